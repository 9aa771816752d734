// Fuzz target of the HTTP request parser. The input is split into chunks as a connection would
// deliver them: the first byte chooses the chunk size, the rest is the request text. After a
// complete request the record is reset and parsing goes on, as on a keep-alive connection; the
// parsed maps are read back and the upload is discarded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/core/http/http_request.h"

using namespace zb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64 * 37;  // 1 .. 2332 bytes
  const char* text = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  HttpRequest request;
  while (left > 0) {
    const size_t n = left < chunk ? left : chunk;
    const int result = request.Parse(text, static_cast<int>(n));
    text += n;
    left -= n;
    if (result == HttpRequest::kParseComplete) {
      std::string value;
      request.GetParam("func", &value);
      for (const auto& [name, v] : request.params) value += name + v;
      for (const auto& [name, v] : request.cookies) value += name + v;
      request.DiscardUpload();
      request.Reset();
    } else if (result != HttpRequest::kParseMoreData) {
      request.Reset();
    }
  }
  return 0;
}
