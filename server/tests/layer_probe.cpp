// Built only by the layering check: the runtime must not see the web front's headers, so this
// file must fail to compile.
#include "server/core/web/web_gui_handler.h"
