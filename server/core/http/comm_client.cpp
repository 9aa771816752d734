#include "server/core/http/comm_client.h"

#include <climits>

namespace zb {

std::string CommClient::GetName() { return "Untitled Client"; }

std::string CommClient::GetPeerAddress() const { return std::string(); }

void CommClient::SetDeadline(std::chrono::steady_clock::time_point) {}

void CommClient::SetAwaitingHead(bool awaiting) {
  // The first head is awaited since the connection was made (its record's construction at the
  // accept), however late its thread got to run.
  if (awaiting && !awaitingHead_.load() && headAwaitedBefore_.exchange(true)) {
    awaitingSince_ = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  awaitingHead_ = awaiting;
}

bool CommClient::AwaitingHead(std::chrono::steady_clock::time_point* since) const {
  if (!awaitingHead_.load()) return false;
  if (since != nullptr) {
    *since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(awaitingSince_.load()));
  }
  return true;
}

int CommClient::SendGathered(const char* head, int headLength, const char* body, int bodyLength, int timeout) {
  if (headLength < 0 || bodyLength < 0 || headLength > INT_MAX - bodyLength) return -1;
  if (bodyLength == 0) return Send(head, headLength, timeout);
  if (headLength == 0) return Send(body, bodyLength, timeout);
  if (head == nullptr || body == nullptr) return -1;
  std::string joined;
  joined.reserve(static_cast<size_t>(headLength) + static_cast<size_t>(bodyLength));
  joined.append(head, static_cast<size_t>(headLength));
  joined.append(body, static_cast<size_t>(bodyLength));
  return Send(joined.data(), static_cast<int>(joined.size()), timeout);
}

void CommClient::SetAwaitingBody(bool awaiting) {
  if (awaiting && !awaitingBody_.load()) {
    bodyBytes_ = 0;
    bodySince_ = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  awaitingBody_ = awaiting;
}

void CommClient::AddBodyBytes(size_t bytes) { bodyBytes_ += static_cast<int64_t>(bytes); }

bool CommClient::AwaitingBody(std::chrono::steady_clock::time_point* since, int64_t* bytes) const {
  if (!awaitingBody_.load()) return false;
  if (since != nullptr) {
    *since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(bodySince_.load()));
  }
  if (bytes != nullptr) *bytes = bodyBytes_.load();
  return true;
}

void CommClient::SetPeerGroup(const std::string& group) {
  zb::MutexLock guard(groupLock_);
  group_ = group;
}

std::string CommClient::PeerGroup() const {
  {
    zb::MutexLock guard(groupLock_);
    if (!group_.empty()) return group_;
  }
  // Every loopback address is the same machine: one group, however many addresses a client uses.
  const std::string address = GetPeerAddress();
  if (address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0) return "loopback";
  return address;
}

}  // namespace zb
