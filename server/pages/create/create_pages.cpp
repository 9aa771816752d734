/*
 * Ties the func names ShowCreate and CreateArray to their page handlers; the name ids are
 * compile-time constants, so registering costs just two calls at start-up.
 */
#include "server/pages/create/create_pages.h"

#include "server/core/runtime/request_vocabulary.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/create/create_page.h"
#include "server/pages/create/create_request.h"

namespace zb {

namespace {
constexpr int kShowCreate = CgiIdOf("ShowCreate");
constexpr int kCreateArray = CgiIdOf("CreateArray");
}  // namespace

void RegisterCreatePages() {
  RegisterArrayFunc(kShowCreate, ShowCreateArray);
  RegisterArrayFunc(kCreateArray, CreateArrayPage);
}

}  // namespace zb
