// Fuzz target of the content negotiation of page answers: the input is a request head; the Accept
// header is looked up and judged, and the whole input is judged as one Accept value as well.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/core/render/accept_header.h"

using namespace zb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string value;
  if (zb::render::FindHeader(text, "Accept", &value) && value.size() > text.size()) __builtin_trap();
  const bool html = zb::render::RequestAcceptsHtml(text);
  if (html && text.find(':') == std::string_view::npos) __builtin_trap();  // needs a header
  zb::render::AcceptsHtml(text);
  return 0;
}
