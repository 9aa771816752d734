/*
 * Builds the XML of the task page and carries out the delete action posted from it. ManageTasks is
 * the way in: it checks the task right, then the request method, and only then runs an action.
 * DeleteTask changes the store through the RaidSystem singleton and calls ShowTasks afterwards, so
 * its answer lists the tasks as they stand after the change. The two meet in the task id:
 * ShowTasks writes it with TaskId and DeleteTask takes it apart with SplitTaskId, both under the
 * same UsesInterfaceV1 answer. Messages are added to the finished page, last of all.
 */
#include "server/pages/tasks/task_page.h"

#include <ctime>

#include <cstdio>
#include <cstring>
#include <string>

#include "nvlio/nvlio.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_filter.h"
#include "server/model/raid_system.h"
#include "server/model/task_record.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/tasks/rebuild_candidates.h"
#include "server/pages/tasks/task_text.h"
#include "server/views/check_disk_view.h"
#include "server/views/device_tree.h"

namespace zb {

namespace {

// Computed from the text at compile time and compared with GetCgiId(func) at run time, so the text
// here must match the form's func value.
constexpr int kFuncAddTask = CgiIdOf("AddTask");
constexpr int kFuncDeleteTask = CgiIdOf("DeleteTask");
// The operation DeleteTask asks ChangeTask for.
constexpr int kTaskDelete = 2;

// The new element is made by doc, and tinyxml2 links nodes only within one document, so parent
// must come from the same doc.
void AddText(PageDocument* doc, tinyxml2::XMLElement* parent, const char* name, const std::string& text) {
  parent->InsertEndChild(TextElement(doc, name, text.c_str()));
}

}  // namespace

PageDocument* ShowTasks(WebGuiHandler* handler, HttpRequest* request) {
  auto* doc = new PageDocument(handler->tempDir + "task.xml");
  AttachStylesheet(doc, "task.xsl");
  tinyxml2::XMLElement* root = doc->CreateRoot();
  doc->SetTitle("Task Management");

  // The form's default start: the next full hour, never a time that has passed.
  const PackedTime next = PackLocalTime(std::time(nullptr) + 3600);
  // The packed year counts from 2000, hence the 2000 added below.
  const PackedTimeFields f = UnpackTime(next);
  tinyxml2::XMLElement* serverTime = doc->NewElement("server_time");
  serverTime->InsertEndChild(TextElement(doc, "year", 2000 + f.year));
  serverTime->InsertEndChild(TextElement(doc, "month", f.month));
  serverTime->InsertEndChild(TextElement(doc, "day", f.day));
  serverTime->InsertEndChild(TextElement(doc, "hour", f.hour));
  // Minute and second are fixed at 0, which rounds the time one hour ahead down to a full hour: at
  // 14:20 the sum is 15:20 and the form shows 15:00.
  serverTime->InsertEndChild(TextElement(doc, "minute", 0));
  serverTime->InsertEndChild(TextElement(doc, "second", 0));
  root->InsertEndChild(serverTime);

  tinyxml2::XMLElement* tasks = doc->NewElement("tasks");
  root->InsertEndChild(tasks);
  RaidSystem* model = RaidSystem::GetInstance();
  model->RefreshWhenChanged();  // as every page that shows the model
  // Without driver support the check_disk element is left out altogether, unlike the two array
  // lists, which appear even when empty.
  if (DriverSupportsDiskCheck()) {
    tinyxml2::XMLElement* check = doc->NewElement("check_disk");
    tinyxml2::XMLElement* disks = nullptr;
    // With cross-controller access no filter is applied; otherwise the list is limited to the
    // controller of the request, or to controller 0 when there is no request.
    if (model->CrossController()) {
      disks = BuildDisksXml(doc, nullptr);
    } else {
      ControllerDeviceFilter filter(request != nullptr ? request->controllerIndex : 0);
      disks = BuildDisksXml(doc, &filter);
    }
    // A null result leaves check_disk in place but empty.
    if (disks != nullptr) check->InsertEndChild(disks);
    tasks->InsertEndChild(check);
  }
  {
    VerifiableArrayFilter filter;
    tinyxml2::XMLElement* verify = doc->NewElement("verify_arrays");
    if (tinyxml2::XMLElement* arrays = BuildArraysXml(doc, &filter)) verify->InsertEndChild(arrays);
    tasks->InsertEndChild(verify);
  }
  {
    // Wider than its base filter: an array that can still take a disk in is offered too, since the
    // rebuild starts later, when the task runs.
    RebuildTaskArrayFilter filter;
    tinyxml2::XMLElement* rebuild = doc->NewElement("rebuild_arrays");
    if (tinyxml2::XMLElement* arrays = BuildArraysXml(doc, &filter)) rebuild->InsertEndChild(arrays);
    tasks->InsertEndChild(rebuild);
  }
  tasks->InsertEndChild(TextElement(doc, "dqm_task", "1"));

  TaskRecord task;
  // The index runs through the store's own numbering until GetTask answers non-zero, which ends
  // the list.
  for (int n = 0; model->GetTask(&task, n) == 0; ++n) {
    // Skipped tasks still use up an index, so n is not the number of tasks shown.
    if (task.flags & TaskFlags::Smart) continue;
    tinyxml2::XMLElement* element = doc->NewElement("task");
    element->SetAttribute("id", TaskId(task, model->UsesInterfaceV1()).c_str());
    // The name may fill its field without a terminating null, so its length is bounded by the
    // field size.
    AddText(doc, element, "name", std::string(task.name, strnlen(task.name, sizeof task.name)));
    AddText(doc, element, "description", DescribeTask(task));
    AddText(doc, element, "create", FormatPackedDateTime(task.created));
    AddText(doc, element, "last_modify", FormatPackedDateTime(task.modified));
    tasks->InsertEndChild(element);
  }
  AddPageFrameBlocks(request, root);
  return doc;
}

PageDocument* DeleteTask(WebGuiHandler* handler, HttpRequest* request) {
  std::string error;
  int deleted = 0;
  RaidSystem* model = RaidSystem::GetInstance();
  for (const auto& [name, value] : request->params) {
    // The rest of the parameter name is not looked at; the task is named by the value alone.
    if (name.compare(0, 6, "check_") != 0) continue;
    TaskRecord task;
    // SplitTaskId fills just key and created, so the other fields must be zeroed before the record
    // goes to ChangeTask.
    std::memset(&task, 0, sizeof task);
    if (!SplitTaskId(value, model->UsesInterfaceV1(), &task)) {
      error = "Parameter error.";
      break;
    }
    if (model->ChangeTask(&task, kTaskDelete) != 0) {
      // Fetched right after the failed call, before ShowTasks calls the model again.
      error = model->GetResultText();
      break;
    }
    ++deleted;
  }
  PageDocument* doc = ShowTasks(handler, request);
  // An error hides the count: if two tasks are deleted and the third fails, the page gives just
  // the error. With no task ticked there is no message at all.
  if (!error.empty()) {
    doc->AddMessage(1, error.c_str(), nullptr, nullptr);
  } else if (deleted > 0) {
    const std::string done = deleted == 1 ? std::string("1 task has been deleted.")
                                          : std::to_string(deleted) + " tasks have been deleted.";
    doc->AddMessage(2, done.c_str(), nullptr, nullptr);
  }
  return doc;
}

PageDocument* ManageTasks(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  std::string func;
  // 0 stands for no action and leads to the plain task page.
  const int funcId = request != nullptr && request->GetParam("func", &func) ? GetCgiId(func) : 0;
  // A missing session counts as having no rights and is refused below.
  const uint32_t rights = session != nullptr ? session->user.rights : 0;
  if ((rights & TaskRight) == 0) {
    PageDocument* doc = ShowArrays(handler, request, false);
    if (doc != nullptr) doc->AddMessage(1, "Insufficient privilege!", nullptr, nullptr);
    return doc;
  }
  PageDocument* doc = nullptr;
  // Changes come only from the page's posted forms; a link changes nothing.
  const bool posted = request != nullptr && request->method == HttpRequest::kMethodPost;
  // Must stay ahead of the two calls below, which change the store without looking at the method
  // themselves.
  if ((funcId == kFuncAddTask || funcId == kFuncDeleteTask) && !posted) {
    doc = ShowTasks(handler, request);
    doc->AddMessage(1, "This action is accepted only from the form of the task page.", nullptr, nullptr);
    return doc;
  }
  if (funcId == kFuncAddTask) doc = AddTask(handler, request);
  if (funcId == kFuncDeleteTask) doc = DeleteTask(handler, request);
  // doc is still null when func is missing or names neither action; the plain list is the answer
  // then.
  return doc != nullptr ? doc : ShowTasks(handler, request);
}

void RegisterTaskPages() { RegisterPage(kCgiTask, ManageTasks); }

}  // namespace zb
