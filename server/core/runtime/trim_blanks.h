// TrimBlanks: the small text routine of the command interpreter that the disk model also uses.
#pragma once

namespace zb {

// Removes leading and trailing blanks, carriage returns and line feeds of a NUL-terminated text in
// place: the characters after the leading run move to the start, and the text ends after its last
// character that is none of the three. A null pointer is ignored; a text made only of those
// characters becomes empty. Any thread (touches only the caller's buffer).
void TrimBlanks(char* text);

}  // namespace zb
