// The local clients' readers of the server's answers: the answer's header, the XML page with its
// session block and messages, the card list and the command reply. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/client/card_list.h"
#include "shell/http/page_reply.h"
#include "shell/http/response_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    zb::client::ResponseHead head;
    zb::client::ParseResponseHead(text, &head);
    return 0;
  }
  zb::client::PageReply page;
  std::string error;
  if (!page.Parse(text, &error)) return 0;
  std::vector<zb::shell::CardEntry> cards = zb::shell::ParseCardList(page);
  zb::shell::FormatCardList(cards);
  zb::shell::CommandPath(cards);
  if (const tinyxml2::XMLElement* cli = page.Root()->FirstChildElement("nvl_cli")) {
    zb::client::ElementText(cli->FirstChildElement("res"));
  }
  return 0;
}
