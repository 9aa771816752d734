#include "shell/editor/line_editor.h"

#include "shell/editor/command_words.h"

namespace zb::shell {
namespace {

// How long the rest of an escape sequence may take to arrive.
constexpr int kSequenceMs = 100;

}  // namespace

int LineEditor::Column() const {
  int width = term_.Columns();
  return static_cast<int>((prompt_.size() + line_.size()) % static_cast<size_t>(width));
}

void LineEditor::Echo(const std::string& text) {
  int width = term_.Columns();
  for (char c : text) {
    line_ += c;
    std::string out(1, c);
    if ((prompt_.size() + line_.size()) % static_cast<size_t>(width) == 0) out += "\r\n";
    term_.Write(out);
  }
}

void LineEditor::EraseLast() {
  if (line_.empty()) return;
  if (Column() == 0) {
    // The cursor stands at the start of a row: erase the last cell of the row above.
    std::string last = "\x1b[" + std::to_string(term_.Columns()) + "G";
    term_.Write("\x1b[A" + last + " " + last);
  } else {
    term_.Write("\b \b");
  }
  line_.pop_back();
}

void LineEditor::Show(const std::string& text) {
  while (!line_.empty()) EraseLast();
  Echo(text.substr(0, kMaxLine));
}

void LineEditor::Redraw() {
  std::string text = line_;
  line_.clear();
  term_.Write("\r\n" + prompt_);
  Echo(text);
}

LineEditor::Key LineEditor::NextKey(char* ch, ReadByteStatus* status) {
  unsigned char b = 0;
  *status = term_.ReadByte(&b, -1);
  if (*status != ReadByteStatus::kByte) return Key::kOther;
  if (b == '\r' || b == '\n') return Key::kEnter;
  if (b == 8 || b == 127) return Key::kBackspace;
  if (b == '\t') return Key::kTab;
  if (b >= 32 && b <= 126) {
    *ch = static_cast<char>(b);
    return Key::kChar;
  }
  if (b != 0x1b) return Key::kOther;
  // ESC [ ... final, or ESC O final: the arrow keys end in A, B, C, D.
  unsigned char next = 0;
  if (term_.ReadByte(&next, kSequenceMs) != ReadByteStatus::kByte) return Key::kOther;
  if (next != '[' && next != 'O') return Key::kOther;
  unsigned char final = 0;
  for (int i = 0; i < 16; ++i) {
    if (term_.ReadByte(&final, kSequenceMs) != ReadByteStatus::kByte) return Key::kOther;
    if (final >= 0x40 && final <= 0x7e) break;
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
    default:
      return Key::kOther;
  }
}

LineStatus LineEditor::ReadCommandLine(const std::string& prompt, std::string* line) {
  line->clear();
  line_.clear();
  prompt_ = prompt;
  browse_ = history_.Size();
  completing_ = false;
  lastOffered_ = -1;
  term_.Write(prompt);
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
          pattern_ = line_;
          completing_ = true;
        }
        int found = CompleteCommandWord(pattern_, lastOffered_ + 1);
        if (found >= 0 && found != lastOffered_) Show(CommandWord(found));
        lastOffered_ = found;
        break;
      }
      case Key::kUp:
      case Key::kDown:
      case Key::kLeft:
      case Key::kRight: {
        size_t n = history_.Size();
        if (n == 0) break;
        if (key == Key::kUp) browse_ = browse_ == 0 || browse_ >= n ? n - 1 : browse_ - 1;
        if (key == Key::kDown) browse_ = browse_ + 1 >= n ? 0 : browse_ + 1;
        if (browse_ >= n) break;  // Left or Right before any browsing
        completing_ = false;
        lastOffered_ = -1;
        Show(history_.At(browse_));
        break;
      }
      default:
        break;
    }
    if (line_.size() >= kMaxLine) break;
  }
  if (raw) term_.LeaveRaw();
  *line = line_;
  return result;
}

}  // namespace zb::shell
