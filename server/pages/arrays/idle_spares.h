// The arrays that a spare of the pool could rebuild but does not, because the controller's auto
// rebuild is off: the array page says so beside each of them.
// Threads: the page request, under the dispatch lock (walks the model).
#pragma once

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace zb {

// When "Auto Rebuild" reads off: an element "idle_spares" with one child "array" per critical
// array of the controller that runs no task and that a spare fits (attributes "name", the array's
// name, and "spare", the label of the first spare that fits). Null when auto rebuild is on, cannot
// be read, or no array waits so.
tinyxml2::XMLElement* BuildIdleSpares(tinyxml2::XMLDocument* doc, int controller);

}  // namespace zb
