#include "server/pages/create/dv_fields.h"

#include "server/core/http/http_request.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/text_utils.h"
#include "server/pages/create/create_params.h"

namespace zb {

bool ReadDvModeFields(HttpRequest* request, int* dvMode, int* margin, std::string& error) {
  std::string text;
  *dvMode = 0;
  // Without the field the array is made without DV mode; a value given must be 0 or 1.
  if (request->GetParam("dvmode", &text) && !ReadFieldNumber("dvmode", text, 0, 1, dvMode, &error)) return false;
  if (*dvMode == 0) return true;
  text.clear();
  request->GetParam("margin", &text);
  return ReadFieldNumber("margin", text, 5, 25, margin, &error);
}

}  // namespace zb
