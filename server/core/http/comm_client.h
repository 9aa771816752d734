// One accepted connection, as the connection server and the protocol handlers see it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/mutex.h"
#include "server/core/runtime/logged_object.h"

namespace zb {

// CommClient: abstract connection. Time-outs are in whole seconds; -1 means the connection's own
// limit (see SocketCommClient). Results below 1 of Peek/Receive/Send are failures: 0 (not
// connected) or a ResultCode (server/model/result_code.h) as int. A connection is used by one
// thread at a time, except Close, which another thread (the shutdown) may call at any time to wake
// and end a blocked Peek/Receive/Send.
class CommClient : public LoggedObject {
 public:
  CommClient() = default;
  ~CommClient() override = default;

  // Receives up to `length` bytes into `buffer`, leaving them in the connection.
  virtual int Peek(char* buffer, int length, int timeout) = 0;
  // Receives up to `length` bytes into `buffer`: the number received, 0 when not connected,
  // ResultCode::Timeout when nothing came in time, ResultCode::NotFound when the peer closed the
  // connection or receiving failed.
  virtual int Receive(char* buffer, int length, int timeout) = 0;
  // Sends all `length` bytes of `data`: `length` when every byte went out, 0 when not connected,
  // ResultCode::Timeout when the connection could not take more bytes in time, ResultCode::NotFound
  // when waiting failed, -1 when sending failed.
  virtual int Send(const char* data, int length, int timeout) = 0;
  // Sends `head` and then `body` as one answer, with the results of Send for the sum of both
  // lengths. The base joins them and makes one Send (a connection without gathered writes still
  // gets the answer in one piece); a socket writes both from where they are.
  virtual int SendGathered(const char* head, int headLength, const char* body, int bodyLength, int timeout);
  // True until Close.
  virtual bool IsConnected() = 0;
  // Fills 2,000.0 and 1,000.0; returns 0.
  virtual int GetTimeouts(double* first, double* second) = 0;
  // Ends the connection in both directions; returns 0. Safe to call again and from another thread.
  virtual int Close() = 0;
  // Closes the connection, logs "<name> Broken with error code <code>" at the error level and
  // returns `code`.
  virtual int OnBroken(int code) = 0;
  // A name for messages; the base answers "Untitled Client".
  virtual std::string GetName();
  // An overall limit for the following Peek/Receive/Send calls: each of them fails with
  // ResultCode::Timeout once `when` has passed, whatever its own time-out. NoDeadline() lifts it.
  // The base ignores deadlines. Called by the connection's own thread.
  virtual void SetDeadline(std::chrono::steady_clock::time_point when);
  static std::chrono::steady_clock::time_point NoDeadline() { return std::chrono::steady_clock::time_point::max(); }
  // The peer's address as text (dotted IPv4 for TCP connections); empty when unknown. The cgi
  // front uses it to recognise requests from the local machine.
  virtual std::string GetPeerAddress() const;

  // Whether the connection waits for (the rest of) a request head, and since when: set by the
  // protocol handler's thread, read by the connection server, which at its connection limit closes
  // the connection that has waited longest to make room. False until a handler sets it (an HTTP
  // handler does so when the connection is admitted, before a thread serves it).
  void SetAwaitingHead(bool awaiting);
  // True when the connection waits for a head; the time it began waiting into *since.
  bool AwaitingHead(std::chrono::steady_clock::time_point* since) const;
  // Whether the connection receives a request's body (its head is in), and how much of it came:
  // set by the protocol handler's thread (SetAwaitingBody(true) at the end of the head, AddBodyBytes
  // as bytes arrive, SetAwaitingBody(false) when the body is whole), read by the connection server,
  // which at its limit closes the slowest body before it refuses anyone.
  void SetAwaitingBody(bool awaiting);
  void AddBodyBytes(size_t bytes);
  // True while a body is received; the time its head ended into *since, its bytes so far into *bytes.
  bool AwaitingBody(std::chrono::steady_clock::time_point* since, int64_t* bytes) const;
  // Body bytes the connection's request holds in memory right now (counted in flight): set by the
  // protocol handler's thread, read by the connection server when it ends a body to make room.
  void SetBodyBytesHeld(size_t bytes) { bodyBytesHeld_ = static_cast<int64_t>(bytes); }
  int64_t BodyBytesHeld() const { return bodyBytesHeld_.load(); }
  // Who is asking, as every limit per peer counts it (connections, room-making, login checks):
  // the local user owning the other end for a loopback connection whose owner the kernel tells
  // ("local user <uid>"), "loopback" for another loopback connection, else AddressGroup of the peer
  // address. The base answers AddressGroup(GetPeerAddress()). Fixed for the connection; any thread.
  virtual std::string OwnerGroup() const;
  // The group of a peer address alone: "loopback" for 127.0.0.0/8, "::1" and "::ffff:127.x.x.x";
  // the first four groups of another IPv6 address followed by "::/64" (one network, however many
  // addresses it rotates through); "a.b.c.d" for IPv4 (also written "::ffff:a.b.c.d"); any other
  // text as it is.
  static std::string AddressGroup(const std::string& address);
  // The group the connection counts in for the connection server's limit per peer: OwnerGroup
  // until the protocol handler names a narrower one (a client that its session tells apart from
  // the others of its owner; the handler keeps it inside the owner's group). Any thread.
  void SetPeerGroup(const std::string& group);
  std::string PeerGroup() const;

 private:
  mutable zb::Mutex groupLock_;
  std::string group_ GUARDED_BY(groupLock_);  // empty: the peer address
  std::atomic<bool> awaitingHead_{false};
  std::atomic<int64_t> awaitingSince_{std::chrono::steady_clock::now().time_since_epoch().count()};
  std::atomic<bool> headAwaitedBefore_{false};
  std::atomic<bool> awaitingBody_{false};
  std::atomic<int64_t> bodySince_{0};
  std::atomic<int64_t> bodyBytes_{0};
  std::atomic<int64_t> bodyBytesHeld_{0};
};

}  // namespace zb
