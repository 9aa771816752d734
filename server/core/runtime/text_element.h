// Text elements of the page documents: an element with exactly one text child.
//
// TinyXML-2 elements belong to the document that creates them, so both forms take the document
// (a parent element's GetDocument() will do). The new element is not linked anywhere: the caller
// links it into the tree (InsertEndChild), from then on the document owns it; an element never
// linked is freed with its document. Threads: the caller's document, one thread at a time.
#pragma once

#include <tinyxml2.h>

namespace zb {

// An element `name` whose text child holds a copy of `text` passed through SanitizeXmlText (every
// byte other than TAB, LF, CR and 0x20 to 0x7F becomes '*'); the caller's text is not changed.
// A null text gives an empty text child. Returns null only when doc or name is null.
tinyxml2::XMLElement* TextElement(tinyxml2::XMLDocument* doc, const char* name, const char* text);

// An element `name` whose text child holds `value` written with "%d" (not sanitised).
tinyxml2::XMLElement* TextElement(tinyxml2::XMLDocument* doc, const char* name, int value);

}  // namespace zb
