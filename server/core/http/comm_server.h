// The threaded connection server: one listener, one protocol handler, an accept loop in the calling
// thread and one thread per accepted connection, up to a limit of open connections.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "server/core/http/comm_agent.h"
#include "server/core/http/comm_client.h"
#include "server/core/http/protocol_handler.h"
#include "server/core/runtime/logged_object.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/start_thread.h"

// A count-limited signal private to this process (a semaphore with maximum count 1).
// Any thread may Release or Wait.
class LaunchSignal {
 public:
  // Sets the signal (a second Release before a Wait has no further effect).
  void Release();
  // Waits up to timeout_ms (negative: without a limit) and consumes the signal; false on time-out.
  bool Wait(int timeout_ms);

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool set_ = false;
};

// CommServer owns its listener (agent) and handler and deletes both in its destructor.
//
// Threads: Run (and so the accept loop) runs in the caller's thread; each connection is served by
// ClientThread on a thread of its own, which owns its start record and its connection (it closes
// and deletes the connection when the handler returns). Shutdown may be called from any other
// thread, any number of times. The object must outlive every client thread: delete it only when
// IsIdle() answers true (no accept loop, no registered connection); an owner that cannot wait for
// that leaves the object alive until the process ends.
class CommServer : public LoggedObject {
 public:
  // Takes ownership of agent and handler.
  CommServer(CommAgent* agent, ProtocolHandler* handler);
  ~CommServer() override;

  // Sets its own logger, the agent's and the handler's.
  void SetLogger(ConsoleLogger* logger) override;

  // Starts listening and runs the accept loop until the listener is closed. 0 when the loop ran
  // (or a shutdown came first), -1 when listening failed ("Failed to start listening\n").
  int Run();
  // Called by Run on its thread once the listener is open (and no shutdown came first), before the
  // accept loop takes the first connection; the object is not idle while it runs. Set before Run.
  void SetListeningHook(std::function<void()> hook) { listeningHook_ = std::move(hook); }
  // The accept loop: every accepted connection goes to StartClientThread until Accept answers -1.
  // A new connection whose peer group (CommClient::PeerGroup, at the accept its address) already
  // holds the limit per peer makes room in that group (CloseToMakeRoom with the group) or is closed
  // at once; at the connection limit a registered connection is closed to make room for the new
  // one (CloseToMakeRoom: the one waiting longest for a head, else the slowest body); when every
  // connection is busy with a request, the new one is closed at once instead.
  void AcceptLoop();
  // Registers `connection` and starts its client thread, without waiting for the thread to run.
  // True when the thread was started (the connection belongs to it from then on); false when none
  // could be ("Failed to create client thread."): the connection is unregistered, closed and
  // deleted here.
  bool StartClientThread(CommClient* connection);
  // The routine of one connection's thread; `startRecord` is a heap record owned by the thread.
  static int ClientThread(void* startRecord);
  // Unregisters, closes and deletes the connection; true.
  bool CloseClient(CommClient* connection);
  // Under the registry lock: 0 removes the connection; 1 inserts it (the handle is stored and not
  // used); 2 answers whether the registry is empty; 3 closes every registered connection (they
  // stay registered). Any other operation answers true. An exception inside is logged
  // ("exception ocurred\n" and its text) and answers false.
  bool UpdateClients(int operation, CommClient* connection, ThreadHandle* handle);
  // Stops the accept loop (closes the listener and waits up to the launch wait for the loop to
  // end), then closes the registered connections again and again, up to n x 5 + 1 passes of at
  // most the shutdown pause each (printing "wait <passes left>"), until every client thread has
  // unregistered. Only the first call on a running server acts.
  void Shutdown();

  // True while the accept loop runs.
  bool IsRunning() const { return running_.load() != 0; }
  // True when no Run is under way (opening the listener or in the accept loop) and every client
  // thread has finished with this object: the object may be deleted.
  bool IsIdle();
  // Waits up to timeout_ms for IsIdle; its answer.
  bool WaitIdle(int timeout_ms);
  // The number of registered connections.
  size_t ClientCount();

  // Waits: how long the shutdown waits for the accept loop to end (default 10,000 ms); the pause
  // between the shutdown's passes (default 1,000 ms; a pass ends early when the last connection
  // unregisters).
  void SetWaits(int launchWaitMs, int shutdownPauseMs);

  // Closes a registered connection to make room: the one that has waited longest for a request
  // head or, when none waits for one, the one receiving a body slowest (below
  // kSlowBodyBytesPerSecond, after its first second). With a group, only the group's connections
  // count: its slowest body, else the one waiting (for a head or a body) since longest. False when
  // no connection qualifies. Connections busy with an answer are never closed.
  static constexpr double kSlowBodyBytesPerSecond = 1024.0;
  bool CloseToMakeRoom(const std::string* group);
  // Closes, for a connection that needs room for body bytes (`requester`, never closed itself),
  // the connection holding the most body bytes in memory (CommClient::BodyBytesHeld; an upload
  // holds only its window) in the peer group whose connections hold the most; false when no other
  // connection holds any.
  bool CloseLargestBody(CommClient* requester);
  // Registered connections whose peer group is `group`.
  int CountInGroup(const std::string& group);

  // Open connections served at once (default kDefaultConnectionLimit); more make room or are
  // refused at accept (AcceptLoop).
  // Set before Run.
  static constexpr int kDefaultConnectionLimit = 256;
  void SetConnectionLimit(int limit) { connectionLimit_ = limit < 1 ? 1 : limit; }
  // Open connections of one peer group at once (default kDefaultPeerConnectionLimit), so that one
  // peer cannot take every slot. Set before Run.
  static constexpr int kDefaultPeerConnectionLimit = 32;
  void SetPeerConnectionLimit(int limit) { peerConnectionLimit_ = limit < 1 ? 1 : limit; }

 protected:
  CommAgent* agent() const { return agent_; }
  ProtocolHandler* handler() const { return handler_; }

 private:
  std::function<void()> listeningHook_;
  LaunchSignal acceptLaunched_;
  std::atomic<int> running_{0};
  std::atomic<int> loopActive_{0};     // Run is under way (opening the listener or in the accept loop)
  std::atomic<int> activeClients_{0};  // client threads started and not yet finished
  bool stopping_ = false;           // guarded by shutdownLock_
  bool loopEnded_ = false;          // guarded by loopLock_
  std::mutex loopLock_;
  std::condition_variable loopCv_;
  SectionLock registryLock_;
  SectionLock shutdownLock_;
  std::condition_variable registryEmptied_;  // with registryWaitLock_
  std::mutex registryWaitLock_;
  std::map<CommClient*, ThreadHandle> registry_;
  CommAgent* agent_;
  ProtocolHandler* handler_;
  int launchWaitMs_ = 10000;
  int shutdownPauseMs_ = 1000;
  int connectionLimit_ = kDefaultConnectionLimit;
  int peerConnectionLimit_ = kDefaultPeerConnectionLimit;
};
