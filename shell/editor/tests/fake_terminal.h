// A terminal for the line editor's tests: scripted input and a small screen that interprets what
// the editor writes (printable characters with the usual deferred wrap at the last column, CR, LF,
// BS, ESC [ A (up), ESC [ n G (to column n)), so tests can assert what the user would see.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "shell/editor/terminal.h"

namespace zb::shell::test {

class FakeTerminal : public Terminal {
 public:
  explicit FakeTerminal(int columns = 80) : columns_(columns) { rows_.emplace_back(); }

  // Queues input bytes; an empty queue reads as end of input.
  void Type(const std::string& keys) {
    for (char c : keys) input_.push_back({ReadByteStatus::kByte, static_cast<unsigned char>(c)});
  }
  void Queue(ReadByteStatus status) { input_.push_back({status, 0}); }

  ReadByteStatus ReadByte(unsigned char* out, int) override {
    if (input_.empty()) return ReadByteStatus::kEof;
    auto [status, byte] = input_.front();
    input_.pop_front();
    *out = byte;
    return status;
  }
  void Write(std::string_view text) override {
    written_ += text;
    for (char c : text) Put(c);
  }
  int Columns() override { return columns_; }
  bool EnterRaw() override {
    ++rawEntered_;
    raw_ = true;
    return true;
  }
  void LeaveRaw() override { raw_ = false; }

  const std::string& Written() const { return written_; }
  bool Raw() const { return raw_; }
  int RawEntered() const { return rawEntered_; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return col_; }
  // Row i of the screen with trailing blanks cut.
  std::string Row(size_t i) const {
    if (i >= rows_.size()) return "";
    std::string r = rows_[i];
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  }
  size_t RowCount() const { return rows_.size(); }

 private:
  void Put(char c) {
    if (escape_) {
      seq_ += c;
      if (seq_.size() == 1 && c == '[') return;
      if (c >= 0x40 && c <= 0x7e) {
        int n = seq_.size() > 2 ? std::stoi(seq_.substr(1, seq_.size() - 2)) : 1;
        if (c == 'A') row_ = row_ >= n ? row_ - n : 0;
        if (c == 'B') row_ += n;
        if (c == 'G') col_ = n - 1;
        pending_ = false;
        escape_ = false;
      }
      return;
    }
    switch (c) {
      case '\x1b':
        escape_ = true;
        seq_.clear();
        return;
      case '\r':
        col_ = 0;
        pending_ = false;
        return;
      case '\n':
        ++row_;
        pending_ = false;
        return;
      case '\b':
        pending_ = false;
        if (col_ > 0) --col_;
        return;
      default:
        if (pending_) {
          col_ = 0;
          ++row_;
          pending_ = false;
        }
        while (static_cast<int>(rows_.size()) <= row_) rows_.emplace_back();
        std::string& r = rows_[static_cast<size_t>(row_)];
        if (static_cast<int>(r.size()) <= col_) r.resize(static_cast<size_t>(col_) + 1, ' ');
        r[static_cast<size_t>(col_)] = c;
        if (col_ == columns_ - 1) {
          pending_ = true;
        } else {
          ++col_;
        }
    }
  }

  int columns_;
  std::deque<std::pair<ReadByteStatus, unsigned char>> input_;
  std::string written_;
  std::vector<std::string> rows_;
  int row_ = 0;
  int col_ = 0;
  bool pending_ = false;
  bool escape_ = false;
  std::string seq_;
  bool raw_ = false;
  int rawEntered_ = 0;
};

}  // namespace zb::shell::test
