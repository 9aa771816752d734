// Plugs the create-array page (ShowCreate) and the create request (CreateArray) into
// "arrman.cgi". Called once at start-up, before the web server starts.
#pragma once

namespace zb {

void RegisterCreatePages();

}  // namespace zb
