// An answer collected in memory while the web front's locks are held, and sent after they are left.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "server/core/http/comm_client.h"

namespace zb {

// AnswerBuffer: a CommClient standing for the real connection while an answer is built. Every Send
// is kept as one piece (in order) and answers its full length; Peek, Receive, Close and the
// questions about the connection go to the real one. Flush then sends the pieces to the real
// connection, each with a send of its own (clients read the header as the first piece), within an
// overall deadline. Owned by the connection's thread; the real connection must outlive it.
class AnswerBuffer : public CommClient {
 public:
  explicit AnswerBuffer(CommClient* real) : real_(real) {}

  int Peek(char* buffer, int length, int timeout) override { return real_->Peek(buffer, length, timeout); }
  int Receive(char* buffer, int length, int timeout) override { return real_->Receive(buffer, length, timeout); }
  // Keeps a copy of the bytes; answers `length` (0 for a null or negative length).
  int Send(const char* data, int length, int timeout) override;
  bool IsConnected() override { return real_->IsConnected(); }
  int GetTimeouts(double* first, double* second) override { return real_->GetTimeouts(first, second); }
  int Close() override { return real_->Close(); }
  int OnBroken(int code) override { return real_->OnBroken(code); }
  std::string GetName() override { return real_->GetName(); }
  std::string GetPeerAddress() const override { return real_->GetPeerAddress(); }
  std::string OwnerGroup() const override { return real_->OwnerGroup(); }

  // Sends the kept pieces in order and forgets them. The real connection's waits end at
  // now + limitMs at the latest; its deadline is lifted again afterwards. True when every piece went
  // out whole (also when there was nothing to send).
  bool Flush(int limitMs);
  // Bytes kept so far.
  size_t Size() const { return size_; }

 private:
  CommClient* real_;
  std::vector<std::string> pieces_;
  size_t size_ = 0;
};

}  // namespace zb
