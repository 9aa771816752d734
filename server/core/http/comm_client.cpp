/*
 * Implements the parts of a connection that need no transport: the marks for awaited heads and
 * bodies, the joined send and the grouping of peers. The marks are atomics, so the server's search
 * for room can read them while the handler's thread changes them. A peer's group is the name set
 * for it, or else is derived from its address.
 */
#include "server/core/http/comm_client.h"

#include <arpa/inet.h>
#include <strings.h>

#include <climits>
#include <cstdio>

namespace zb {

std::string CommClient::GetName() { return "Untitled Client"; }

std::string CommClient::GetPeerAddress() const { return std::string(); }

void CommClient::SetDeadline(std::chrono::steady_clock::time_point) {}

void CommClient::SetAwaitingHead(bool awaiting) {
  // The first head is awaited since the connection was made (its record's construction at the
  // accept), however late its thread got to run.
  if (awaiting && !awaitingHead_.load() && headAwaitedBefore_.exchange(true)) {
    // Stored before the flag, so a reader that sees the flag also finds this wait's start;
    // repeating true during a wait keeps the old start.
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
  // Compared by subtraction because the sum itself could overflow: a head of 10 with a body of
  // INT_MAX - 5 gives 10 > 5 and is refused.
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
    // Repeating true in mid-body skips this reset, so the rate still covers the whole body.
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
    // Released before OwnerGroup, which is virtual, so an override runs without this lock held.
    zb::MutexLock guard(groupLock_);
    if (!group_.empty()) return group_;
  }
  return OwnerGroup();
}

std::string CommClient::OwnerGroup() const { return AddressGroup(GetPeerAddress()); }

std::string CommClient::AddressGroup(const std::string& address) {
  std::string v4 = address;
  if (v4.size() > 7 && strncasecmp(v4.c_str(), "::ffff:", 7) == 0) v4 = v4.substr(7);
  in_addr addr4;
  if (inet_pton(AF_INET, v4.c_str(), &addr4) == 1) {
    if ((ntohl(addr4.s_addr) >> 24) == 127) return "loopback";
    return v4;
  }
  in6_addr addr6;
  // Parses the original text, not v4, so a mapped address with hex groups after the prefix is
  // still recognised.
  if (inet_pton(AF_INET6, address.c_str(), &addr6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&addr6)) return "loopback";
    char text[40];
    // Two bytes form one group: 0x20 and 0x01 give 0x2001. The longest text is 24 characters,
    // which fits the buffer.
    std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", (addr6.s6_addr[0] << 8) | addr6.s6_addr[1],
                  (addr6.s6_addr[2] << 8) | addr6.s6_addr[3], (addr6.s6_addr[4] << 8) | addr6.s6_addr[5],
                  (addr6.s6_addr[6] << 8) | addr6.s6_addr[7]);
    return text;
  }
  return address;
}

}  // namespace zb
