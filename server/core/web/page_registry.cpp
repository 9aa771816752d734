#include "server/core/web/page_registry.h"

#include <atomic>

#include "server/core/runtime/request_vocabulary.h"

namespace zb {

namespace {

// One slot per cgi id; zero-initialised before any code runs, never destroyed.
std::atomic<PageBuilder> builders[kCgiIdCount];

}  // namespace

bool RegisterPage(int cgiId, PageBuilder builder) {
  if (cgiId < 0 || cgiId >= kCgiIdCount) return false;
  builders[cgiId].store(builder);
  return true;
}

PageBuilder FindPage(int cgiId) {
  if (cgiId < 0 || cgiId >= kCgiIdCount) return nullptr;
  return builders[cgiId].load();
}

}  // namespace zb
