/*
 * Edits one command line on a raw terminal. ReadCommandLine loops over the keys that NextKey
 * decodes and passes each to a helper that changes both the line and the screen. The helpers build
 * on WriteFrom and Move, which turn positions in the line into rows and columns, counting the
 * prompt as its first cells. They stay right only while the screen cursor stands at cursor_, so
 * each helper must leave the two in step.
 */
#include "shell/editor/line_editor.h"

#include <algorithm>

#include "shell/editor/command_words.h"

namespace zb::shell {
namespace {

// How long the rest of an escape sequence may take to arrive.
constexpr int kSequenceMs = 100;

}  // namespace

// One byte counts as one column. With a 10-character prompt, a width of 20 and cursor_ 10 the
// result is 0, the start of the second row.
int LineEditor::Column() const {
  int width = term_.Columns();
  return static_cast<int>((prompt_.size() + cursor_) % static_cast<size_t>(width));
}

std::string LineEditor::WriteFrom(size_t from, const std::string& text) {
  size_t width = static_cast<size_t>(term_.Columns());
  std::string out;
  size_t at = prompt_.size() + from;
  for (char c : text) {
    out += c;
    // A filled last column: go on at the start of the next row, so column 0 means "after a wrap".
    if (++at % width == 0) out += "\r\n";
  }
  return out;
}

// Works with relative rows and an absolute, 1-based column. At width 20, going from cell 20 to
// cell 19 gives one row up and column 20.
std::string LineEditor::Move(size_t from, size_t to) const {
  if (from == to) return "";
  size_t width = static_cast<size_t>(term_.Columns());
  size_t a = prompt_.size() + from, b = prompt_.size() + to;
  std::string out;
  size_t rowA = a / width, rowB = b / width;
  if (rowA > rowB) out += "\x1b[" + std::to_string(rowA - rowB) + "A";
  if (rowB > rowA) out += "\x1b[" + std::to_string(rowB - rowA) + "B";
  if (a % width != b % width || rowA != rowB) out += "\x1b[" + std::to_string(b % width + 1) + "G";
  return out;
}

void LineEditor::Echo(const std::string& text) {
  if (cursor_ == line_.size()) {
    term_.Write(WriteFrom(cursor_, text));
    line_ += text;
    cursor_ = line_.size();
    return;
  }
  line_.insert(cursor_, text);
  // The tail starts with the new text, so everything from the insertion point on is rewritten
  // before the cursor goes back behind the insert.
  std::string tail = line_.substr(cursor_);
  std::string out = WriteFrom(cursor_, tail);
  out += Move(line_.size(), cursor_ + text.size());
  term_.Write(out);
  cursor_ += text.size();
}

void LineEditor::EraseLast() {
  if (cursor_ == 0) return;
  if (cursor_ < line_.size()) {
    // Inside the line: the rest moves one place left and a blank covers its old last cell.
    std::string out = Move(cursor_, cursor_ - 1);
    line_.erase(cursor_ - 1, 1);
    --cursor_;
    std::string tail = line_.substr(cursor_) + " ";
    out += WriteFrom(cursor_, tail);
    // The blank went one cell past the shortened line, hence the + 1.
    out += Move(line_.size() + 1, cursor_);
    term_.Write(out);
    return;
  }
  // "\b" does not reliably go back to the row above, so a wrapped row needs explicit moves.
  if (Column() == 0) {
    // The cursor stands at the start of a row: erase the last cell of the row above.
    std::string last = "\x1b[" + std::to_string(term_.Columns()) + "G";
    term_.Write("\x1b[A" + last + " " + last);
  } else {
    term_.Write("\b \b");
  }
  line_.pop_back();
  cursor_ = line_.size();
}

void LineEditor::MoveCursor(size_t to) {
  to = std::min(to, line_.size());
  term_.Write(Move(cursor_, to));
  cursor_ = to;
}

void LineEditor::Show(const std::string& text) {
  std::string shown = text.substr(0, kMaxLine);
  // Must be built before line_ changes: the old cursor and length decide where to start and how
  // much to blank. Replacing "switch" by "set" writes "set" and three blanks, then moves from 6
  // back to 3.
  std::string out = Move(cursor_, 0);
  out += WriteFrom(0, shown);
  size_t end = shown.size();
  if (line_.size() > shown.size()) {
    // Blanks cover what is left of the longer old line.
    out += WriteFrom(end, std::string(line_.size() - shown.size(), ' '));
    end = line_.size();
  }
  out += Move(end, shown.size());
  term_.Write(out);
  line_ = shown;
  cursor_ = line_.size();
}

void LineEditor::Redraw() {
  std::string out = "\r\n" + prompt_ + WriteFrom(0, line_) + Move(line_.size(), cursor_);
  term_.Write(out);
}

LineEditor::Key LineEditor::NextKey(char* ch, ReadByteStatus* status) {
  unsigned char b = 0;
  *status = term_.ReadByte(&b, -1);
  if (*status != ReadByteStatus::kByte) return Key::kOther;
  if (b == '\r' || b == '\n') return Key::kEnter;
  if (b == 8 || b == 127) return Key::kBackspace;
  if (b == '\t') return Key::kTab;
  if (b == 1) return Key::kHome;    // Ctrl-A
  if (b == 5) return Key::kEnd;     // Ctrl-E
  if (b == 21) return Key::kClear;  // Ctrl-U
  if (b == 4) return Key::kEndOfInput;  // Ctrl-D
  if (b >= 32 && b <= 126) {
    *ch = static_cast<char>(b);
    return Key::kChar;
  }
  if (b != 0x1b) return Key::kOther;
  // ESC [ parameters final, or ESC O final: arrows end in A to D, Home and End in H and F or are
  // ESC [ 1 ~, 7 ~ (Home), 4 ~, 8 ~ (End); ESC [ 3 ~ is Delete.
  unsigned char next = 0;
  // A lone Escape key ends here after the timeout and is ignored.
  if (term_.ReadByte(&next, kSequenceMs) != ReadByteStatus::kByte) return Key::kOther;
  if (next != '[' && next != 'O') return Key::kOther;
  unsigned char final = 0;
  std::string parameters;
  for (int i = 0; i < 16; ++i) {
    if (term_.ReadByte(&final, kSequenceMs) != ReadByteStatus::kByte) return Key::kOther;
    // Bytes from 0x40 to 0x7e end a sequence. For Delete, ESC [ 3 ~, the 3 is collected as a
    // parameter and ~ is the final byte. The limit of 16 stops an endless sequence.
    if (final >= 0x40 && final <= 0x7e) break;
    parameters += static_cast<char>(final);
  }
  switch (final) {
    case 'A':
      return Key::kUp;
    case 'B':
      return Key::kDown;
    case 'C':
      return Key::kRight;
    case 'D':
      return Key::kLeft;
    case 'H':
      return Key::kHome;
    case 'F':
      return Key::kEnd;
    case '~':
      if (parameters == "1" || parameters == "7") return Key::kHome;
      if (parameters == "4" || parameters == "8") return Key::kEnd;
      if (parameters == "3") return Key::kDelete;
      return Key::kOther;
    default:
      return Key::kOther;
  }
}

LineStatus LineEditor::ReadCommandLine(const std::string& prompt, std::string* line) {
  line->clear();
  line_.clear();
  cursor_ = 0;
  prompt_ = prompt;
  browse_ = history_.Size();
  completing_ = false;
  lastOffered_ = -1;
  term_.Write(prompt);
  // Modes are put back at the end only if this call changed them.
  bool raw = term_.EnterRaw();
  LineStatus result = LineStatus::kLine;
  for (;;) {
    char ch = 0;
    ReadByteStatus status = ReadByteStatus::kByte;
    Key key = NextKey(&ch, &status);
    if (status == ReadByteStatus::kEof) {
      result = LineStatus::kEof;
      break;
    }
    if (status == ReadByteStatus::kInterrupted) {
      result = LineStatus::kInterrupted;
      break;
    }
    if (status == ReadByteStatus::kRedraw) {
      Redraw();
      continue;
    }
    if (key == Key::kEnter) break;
    if (key == Key::kEndOfInput) {
      // On an empty line it ends the input, as a shell does; elsewhere it deletes the character under
      // the cursor.
      if (line_.empty()) {
        result = LineStatus::kEof;
        break;
      }
      key = Key::kDelete;
    }
    switch (key) {
      case Key::kChar:
        completing_ = false;
        lastOffered_ = -1;
        Echo(std::string(1, ch));
        break;
      case Key::kBackspace:
        completing_ = false;
        lastOffered_ = -1;
        EraseLast();
        break;
      case Key::kTab: {
        if (line_.empty()) break;
        if (!completing_) {
          // Show replaces line_ with the offered word, so the typed text is kept for further Tabs.
          // "re" offers "rebuild" (5), then from 6 "rescan" (8), then "rebuild" again.
          pattern_ = line_;
          completing_ = true;
        }
        int found = CompleteCommandWord(pattern_, lastOffered_ + 1);
        // A single match is found again by the next Tab and is not redrawn.
        if (found >= 0 && found != lastOffered_) Show(CommandWord(found));
        lastOffered_ = found;
        break;
      }
      case Key::kDelete:
        completing_ = false;
        lastOffered_ = -1;
        if (cursor_ < line_.size()) {
          // Delete is a step to the right followed by a backspace; at the end of the line there is
          // nothing to remove.
          MoveCursor(cursor_ + 1);
          EraseLast();
        }
        break;
      case Key::kLeft:
        if (cursor_ > 0) MoveCursor(cursor_ - 1);
        break;
      case Key::kRight:
        MoveCursor(cursor_ + 1);
        break;
      case Key::kHome:
        MoveCursor(0);
        break;
      case Key::kEnd:
        MoveCursor(line_.size());
        break;
      case Key::kClear:
        completing_ = false;
        lastOffered_ = -1;
        Show("");
        break;
      case Key::kUp:
      case Key::kDown: {
        size_t n = history_.Size();
        if (n == 0) break;
        // With three entries browse_ starts at 3, and repeated Up gives 2, 1, 0 and then 2 again.
        // Down from 3 goes to 0, the oldest.
        if (key == Key::kUp) browse_ = browse_ == 0 || browse_ >= n ? n - 1 : browse_ - 1;
        if (key == Key::kDown) browse_ = browse_ + 1 >= n ? 0 : browse_ + 1;
        completing_ = false;
        lastOffered_ = -1;
        Show(history_.At(browse_));
        break;
      }
      default:
        break;
    }
    // A full line ends as if Enter had been pressed, with kLine.
    if (line_.size() >= kMaxLine) break;
  }
  // Puts the cursor behind the text, so that what the caller writes next does not land inside it.
  MoveCursor(line_.size());
  if (raw) term_.LeaveRaw();
  *line = line_;
  return result;
}

}  // namespace zb::shell
