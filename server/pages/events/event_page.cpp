#include "server/pages/events/event_page.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "server/core/access/cgi_admission.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/tray_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/events/log/event_record.h"
#include "server/events/log/packed_time.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/pages/events/event_log_reader.h"
#include "server/pages/events/poll_handlers.h"
#include "server/pages/events/tray_handler.h"
#include "server/views/disk_label.h"

namespace zb {

namespace {

constexpr int kFuncClearEvent = CgiIdOf("ClearEvent");

// The open page: its document, root and "events" element.
struct EventPage {
  PageDocument* doc = nullptr;
  tinyxml2::XMLElement* root = nullptr;
  tinyxml2::XMLElement* events = nullptr;
};

// The page's stylesheet follows the model's interface generation (AttachStylesheet); `plainSheet`
// names it directly, for a caller that knows the generation and must not read the model.
EventPage StartPage(WebGuiHandler* handler, bool plainSheet = false) {
  EventPage page;
  page.doc = new PageDocument(handler->tempDir + "event.xml");
  if (plainSheet) {
    page.doc->AddStylesheet("event.xsl");
  } else {
    AttachStylesheet(page.doc, "event.xsl");
  }
  page.root = page.doc->CreateRoot();
  page.doc->SetTitle("Event Management");
  page.events = page.doc->NewElement("events");
  page.root->InsertEndChild(page.events);
  PackedTime now = 0;
  GetPackedLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(PackedTimeToTime(&now)));
  page.root->InsertEndChild(TextElement(page.doc, "servertime", text));
  return page;
}

// The log's texts name a disk by its model and serial number ("ZB-HD2000S-ZBD00002 at
// Controller1-Channel2", as the log keeps them); the page shows the label of every disk of the
// machine that an event names beside the text (attribute "disks").
void AddDiskLabels(EventPage& page) {
  RaidSystem* root = RaidSystem::GetInstance();
  std::vector<std::pair<std::string, std::string>> names;  // model text with serial, label
  for (int i = 0; i < root->DiskCount(); ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    if (disk == nullptr || !disk->idValid || disk->serialText.empty() || disk->modelText.empty()) continue;
    names.emplace_back(disk->modelText, DiskLabel(*disk));
  }
  if (names.empty()) return;
  for (tinyxml2::XMLElement* event = page.events->FirstChildElement("event"); event != nullptr;
       event = event->NextSiblingElement("event")) {
    const tinyxml2::XMLElement* des = event->FirstChildElement("des");
    const char* text = des != nullptr ? des->GetText() : nullptr;
    if (text == nullptr) continue;
    const std::string line = text;
    std::string labels;
    for (const auto& [model, label] : names) {
      if (line.find(model) == std::string::npos) continue;
      labels += labels.empty() ? label : ", " + label;
    }
    if (!labels.empty()) event->SetAttribute("disks", labels.c_str());
  }
}

PageDocument* FinishPage(EventPage& page, HttpRequest* request) {
  AddDiskLabels(page);
  AddPageFrameBlocks(request, page.root);
  return page.doc;
}

void List(EventPage& page, char type, PackedTime time, const char* text) {
  tinyxml2::XMLElement* event = page.doc->NewElement("event");
  const char letter[2] = {type, '\0'};
  event->InsertEndChild(TextElement(page.doc, "type", letter));
  event->InsertEndChild(TextElement(page.doc, "time", EventTimeText(time).c_str()));
  event->InsertEndChild(TextElement(page.doc, "des", text));
  page.events->InsertEndChild(event);
}

void List(EventPage& page, const ListedEvent& event) { List(page, event.type, event.time, event.text.c_str()); }

int64_t TimeOf(PackedTime time) { return static_cast<int64_t>(PackedTimeToTime(&time)); }

// The request's "time", or false when it has none.
bool RequestTime(HttpRequest* request, int64_t* t) {
  std::string text;
  if (request == nullptr || !request->GetParam("time", &text)) return false;
  *t = ParseLeadingDecimal(text);
  return true;
}

// Lists the log's events newer than t, newest first, in one pass over the whole log.
void ListLogNewerThan(EventPage& page, int64_t t, size_t capacity) {
  VisitEventsNewestFirst(capacity, [&](int, const ListedEvent& event) {
    if (TimeOf(event.time) > t) List(page, event);
    return true;
  });
}

// The paging mode: records 30·P to 30·P + 29 counted from the newest, and tail = 1 when the log
// ends with them. A page outside the log's reach (negative, or too far to count) lists nothing.
void ListPage(EventPage& page, HttpRequest* request, size_t capacity) {
  std::string text;
  const int64_t pageNumber =
      request != nullptr && request->GetParam("NextPageNum", &text) ? ParseLeadingDecimal(text) : 0;
  page.events->SetAttribute("page", pageNumber);
  bool tail = true;
  if (pageNumber >= 0 && pageNumber <= (std::numeric_limits<int>::max() - kEventPageSize) / kEventPageSize) {
    const int first = static_cast<int>(pageNumber) * kEventPageSize;
    const int last = first + kEventPageSize - 1;
    VisitEventsNewestFirst(capacity, [&](int n, const ListedEvent& event) {
      if (n > last) {
        tail = false;  // the log holds a record after the page
        return false;
      }
      List(page, event);
      return true;
    }, first);
  }
  if (tail) page.events->SetAttribute("tail", 1);
}

// A notification's text as a C string (a full text has no NUL of its own).
const char* NoteText(NotificationRecord* n) {
  n->terminator = '\0';
  return static_cast<const char*>(n->text);
}

// Lists every record of both rings, oldest first; with `alarm` only disk failures. The records are
// taken out of the rings only with `remove` (the tray with its token): the queue is the tray's, and
// anyone else may read it but not empty it.
void DrainRings(EventPage& page, WebGuiHandler* handler, bool alarm, bool remove) {
  EventRecord record;
  for (int i = 0; remove ? handler->PopRecentEvent(&record) : handler->GetRecentEvent(&record, i); ++i) {
    record.text[kEventTextSize - 1] = '\0';
    if (!alarm || record.eventData[kEventDataTypeOffset] == 1) List(page, record.type, record.time, record.text);
  }
  std::unique_ptr<NotificationRecord> note(new (std::nothrow) NotificationRecord());
  for (int i = 0; note && (remove ? handler->PopNotification(note.get()) : handler->GetNotification(note.get(), i));
       ++i) {
    if (!alarm || note->reserved2[kEventDataTypeOffset] == 1) List(page, note->type, note->time, NoteText(note.get()));
  }
}

// The tray's drain without the page frame (the web front adds the frame it keeps). It runs without
// the dispatch lock, only for interface generations of 3 or more: it reads nothing of the model.
PageDocument* DrainForTray(WebGuiHandler* handler, HttpRequest* request) {
  EventPage page = StartPage(handler, true);
  std::string value;
  DrainRings(page, handler, request != nullptr && request->GetParam("alarm", &value),
             request != nullptr && CarriesTrayToken(*request));
  return page.doc;
}

int RightsOf(const SessionInfo* session) { return session != nullptr ? static_cast<int>(session->user.rights) : 0; }

}  // namespace

int64_t ParseLeadingDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\f' || text[i] == '\v')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (!negative) {
      value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    } else {
      value = value < (kMin + digit) / 10 ? kMin : value * 10 - digit;
    }
  }
  return value;
}

std::string EventTimeText(uint32_t packedTime) {
  const PackedTimeFields f = UnpackTime(packedTime);
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%d %02d:%02d:%02d", 2000 + f.year, f.month, f.day, f.hour, f.minute, f.second);
  return text;
}

PageDocument* ShowEventPage(WebGuiHandler* handler, HttpRequest* request) {
  EventPage page = StartPage(handler);
  int64_t t = 0;
  if (RequestTime(request, &t)) {
    EventRecord record;
    if (t != 0 && handler->GetRecentEvent(&record, 0)) {
      if (TimeOf(record.time) > t) {
        // The ring may have lost records since t: the log has them all.
        ListLogNewerThan(page, t, kEventTextSize - 1);
      } else {
        for (int i = 0; handler->GetRecentEvent(&record, i); ++i) {
          record.text[kEventTextSize - 1] = '\0';
          if (TimeOf(record.time) > t) List(page, record.type, record.time, record.text);
        }
      }
    }
  } else {
    ListPage(page, request, kEventTextSize - 1);
  }
  return FinishPage(page, request);
}

PageDocument* ShowEventPageV3(WebGuiHandler* handler, HttpRequest* request) {
  EventPage page = StartPage(handler);
  std::unique_ptr<NotificationRecord> note(new (std::nothrow) NotificationRecord());
  EventRecord record;
  std::string value;
  const bool queue = request != nullptr && request->GetParam("queue", &value);
  const bool alarm = request != nullptr && request->GetParam("alarm", &value);
  int64_t t = 0;
  if (queue) {
    DrainRings(page, handler, alarm, CarriesTrayToken(*request));
  } else if (RequestTime(request, &t)) {
    if (t != 0 && note) {
      const bool haveRecent = handler->GetRecentEvent(&record, 0);
      const bool haveNote = handler->GetNotification(note.get(), 0);
      const bool recentNewer = haveRecent && TimeOf(record.time) > t;
      const bool noteNewer = haveNote && TimeOf(note->time) > t;
      if (haveRecent || haveNote) {
        if (recentNewer || noteNewer) {
          ListLogNewerThan(page, t, kNotificationTextSize);
        } else {
          for (int i = 0; haveRecent && handler->GetRecentEvent(&record, i); ++i) {
            record.text[kEventTextSize - 1] = '\0';
            if (TimeOf(record.time) > t) List(page, record.type, record.time, record.text);
          }
          for (int i = 0; haveNote && handler->GetNotification(note.get(), i); ++i) {
            if (TimeOf(note->time) > t) List(page, note->type, note->time, NoteText(note.get()));
          }
        }
      }
    }
  } else {
    ListPage(page, request, kNotificationTextSize);
  }
  return FinishPage(page, request);
}

PageDocument* ManageEvents(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  std::string func;
  const int funcId = request != nullptr && request->GetParam("func", &func) ? GetCgiId(func) : 0;
  bool refused = false;
  RaidSystem* root = RaidSystem::GetInstance();
  if (funcId == kFuncClearEvent) {
    if ((static_cast<uint32_t>(RightsOf(session)) & ClearEventRight) != 0) {
      root->ClearEventLog();
    } else {
      refused = true;
    }
  }
  PageDocument* doc = !root->UsesInterfaceV3() ? ShowEventPage(handler, request) : ShowEventPageV3(handler, request);
  if (refused && doc != nullptr) doc->AddMessage(1, "Insufficient privilege!", nullptr, nullptr);
  return doc;
}

void RegisterEventPages() {
  RegisterPage(kCgiEvent, ManageEvents);
  RegisterPage(kCgiTray, ServeTray);
  RegisterEventDrain(DrainForTray);
  RegisterPage(kCgiAjaxGetEvent, AjaxGetEvent);
  RegisterPage(kCgiCheckDiskTime, AjaxCheckDiskTime);
}

}  // namespace zb
