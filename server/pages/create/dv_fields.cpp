#include "server/pages/create/dv_fields.h"

#include "server/core/http/http_request.h"
#include "server/core/runtime/text_utils.h"
#include "server/pages/create/create_params.h"

namespace zb {

bool ReadDvModeFields(HttpRequest* request, int* dvMode, int* margin, std::string& error) {
  std::string text;
  *dvMode = request->GetParam("dvmode", &text) ? DecimalAtoi(text) : 0;
  if (*dvMode == 0) return true;
  if (!request->GetParam("margin", &text)) {
    error = kParameterErrorText;
    return false;
  }
  *margin = DecimalAtoi(text);
  return true;
}

}  // namespace zb
