// The critical arrays that a spare of the pool does not rebuild: because the controller's auto
// rebuild is off, or because the spare is too small (whatever auto rebuild says). The array page
// says so beside each of them.
// Threads: the page request, under the dispatch lock (walks the model).
#pragma once

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace zb {

// An element "idle_spares" with one child "array" per critical array of the controller that runs
// no task and that either a spare fits while "Auto Rebuild" reads off (attributes "name", the
// array's name, and "spare", the label of the first spare that fits), or no spare fits but one of
// the controller's spares is too small (attribute "spare" its label, "small" what each member
// holds, as "500.00 GB"). Null when no array waits so.
tinyxml2::XMLElement* BuildIdleSpares(tinyxml2::XMLDocument* doc, int controller);

}  // namespace zb
