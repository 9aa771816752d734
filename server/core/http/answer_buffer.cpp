/*
 * Holds an answer as separate pieces until Flush passes them on under one shared deadline.
 */
#include "server/core/http/answer_buffer.h"

namespace zb {

int AnswerBuffer::Send(const char* data, int length, int /*timeout*/) {
  if (data == nullptr || length <= 0) return 0;
  pieces_.emplace_back(data, static_cast<size_t>(length));
  size_ += static_cast<size_t>(length);
  return length;
}

bool AnswerBuffer::Flush(int limitMs) {
  bool whole = true;
  if (!pieces_.empty()) {
    real_->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs));
    for (const std::string& piece : pieces_) {
      const int length = static_cast<int>(piece.size());
      // A short send ends the loop, since later pieces would follow a gap in the answer.
      if (real_->Send(piece.data(), length, -1) != length) {
        whole = false;
        break;
      }
    }
    real_->SetDeadline(NoDeadline());
  }
  // Swapping releases the vector's memory too; after a failure the unsent pieces are dropped as
  // well.
  std::vector<std::string>().swap(pieces_);
  size_ = 0;
  return whole;
}

}  // namespace zb
