// The threaded connection server: one listener, one protocol handler, an accept loop in the calling
// thread and one thread per connection being served, up to a limit of open connections; a thread
// whose connection ended waits a little for the next one instead of ending.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

#include "server/core/http/comm_agent.h"
#include "server/core/http/comm_client.h"
#include "server/core/http/protocol_handler.h"
#include "server/core/runtime/logged_object.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/start_thread.h"

namespace zb {

// A count-limited signal private to this process (a semaphore with maximum count 1).
// Any thread may Release or Wait.
class LaunchSignal {
 public:
  // Sets the signal (a second Release before a Wait has no further effect).
  void Release();
  // Waits up to timeout_ms (negative: without a limit) and consumes the signal; false on time-out.
  bool Wait(int timeout_ms);

 private:
  zb::Mutex lock_;
  zb::CondVar cv_;
  bool set_ GUARDED_BY(lock_) = false;
};

// CommServer owns its listener (agent) and handler and deletes both in its destructor.
//
// Threads: Run (and so the accept loop) runs in the caller's thread; each connection is served by
// ClientThread on a thread of its own, which owns its start record and its connection (it closes
// and deletes the connection when the handler returns). A client thread whose connection ended
// then waits (parks) a while (SetWaits) for the next accepted connection, at most
// kParkedThreadLimit threads at once; the accept loop hands a new connection to a parked thread
// and starts a thread only when none is free. Parked threads end when the accept loop ends.
// Shutdown may be called from any other thread, any number of times. The object must outlive every
// client thread: delete it only when IsIdle() answers true (no accept loop, no client thread, parked
// or serving); an owner that cannot wait for that leaves the object alive until the process ends.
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
  // A new connection whose peer group (CommClient::PeerGroup, at the accept its OwnerGroup: the
  // local user at the other end of a loopback connection, else the remote address) already holds
  // the limit per peer makes room in that group (CloseToMakeRoom with the group) or is closed at
  // once; at the connection limit a connection of the group that holds the most is closed to make
  // room (CloseToMakeRoom with LargestGroup), so a group never loses a connection to one that holds
  // more; when none of that group's connections waits, the new one is closed at once.
  void AcceptLoop();
  // Registers `connection` and hands it to a parked client thread or, when none is free, starts a
  // client thread for it, without waiting for the thread to run. True when a thread has it (the
  // connection belongs to that thread from then on); false when no thread could be started ("Failed
  // to create client thread."): the connection is unregistered, closed and deleted here.
  bool StartClientThread(CommClient* connection);
  // The routine of a client thread; `startRecord` is a heap record owned by the thread. Serves its
  // first connection, then each connection handed to it while it is parked.
  static int ClientThread(void* startRecord);
  // Client threads that wait for the next connection at most (more end when their connection ends).
  static constexpr int kParkedThreadLimit = 16;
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
  // The same, but its passes end by `end` whatever the clients do (the process's shutdown budget).
  void Shutdown(std::chrono::steady_clock::time_point end);

  // True while the accept loop runs.
  bool IsRunning() const { return running_.load() != 0; }
  // True when no Run is under way (opening the listener or in the accept loop) and every client
  // thread (serving or parked) has finished with this object: the object may be deleted.
  bool IsIdle();
  // Waits up to timeout_ms for IsIdle; its answer.
  bool WaitIdle(int timeout_ms);
  // The number of registered connections.
  size_t ClientCount();
  // Client threads alive (serving a connection or parked), and those of them parked.
  int ThreadCount() const { return threads_.load(); }
  int ParkedThreadCount();

  // Waits: how long the shutdown waits for the accept loop to end (default 10,000 ms); the pause
  // between the shutdown's passes (default 1,000 ms; a pass ends early when the last connection
  // unregisters); how long a parked client thread waits for a connection before it ends (default
  // kParkedThreadIdleMs). Set before Run.
  static constexpr int kParkedThreadIdleMs = 5000;
  void SetWaits(int launchWaitMs, int shutdownPauseMs, int parkedIdleMs = kParkedThreadIdleMs);

  // Closes a registered connection to make room: the one that has waited longest for a request
  // head or, when none waits for one, the one receiving a body slowest (below
  // kSlowBodyBytesPerSecond, after its first second). With a group, only the group's connections
  // count: its slowest body, else the one waiting (for a head or a body) since longest; with
  // `headsFirst` the group's connections are chosen as without a group (the one waiting longest for
  // a head, else the slowest body). False when no connection qualifies. Connections busy with an
  // answer are never closed.
  static constexpr double kSlowBodyBytesPerSecond = 1024.0;
  bool CloseToMakeRoom(const std::string* group, bool headsFirst = false);
  // Closes, for a connection that needs room for body bytes (`requester`, never closed itself),
  // the connection holding the most body bytes in memory (CommClient::BodyBytesHeld; an upload
  // holds only its window) in the peer group whose connections hold the most; false when no other
  // connection holds any.
  bool CloseLargestBody(CommClient* requester);
  // Registered connections whose peer group is `group`.
  int CountInGroup(const std::string& group);
  // The peer group holding the most registered connections ("" when none is registered); of two
  // that hold as many, the one that is not `newcomer`.
  std::string LargestGroup(const std::string& newcomer);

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
  // Serves one connection on the calling client thread, then unregisters, closes and deletes it.
  void ServeConnection(CommClient* connection);
  // Parks the calling client thread until a connection is handed to it (answered), its idle wait
  // passes or the pool closes (null: the thread ends). Null at once when kParkedThreadLimit
  // threads are parked already.
  CommClient* NextConnection() EXCLUDES(poolLock_);
  // Opens (false) or closes (true) the pool of parked threads; closing wakes them all.
  void SetPoolClosed(bool closed) EXCLUDES(poolLock_);

  std::function<void()> listeningHook_;
  LaunchSignal acceptLaunched_;
  std::atomic<int> running_{0};
  std::atomic<int> loopActive_{0};     // Run is under way (opening the listener or in the accept loop)
  std::atomic<int> activeClients_{0};  // connections handed to a client thread and not yet finished
  std::atomic<int> threads_{0};        // client threads started and not yet ended (serving or parked)
  SectionLock shutdownLock_;
  bool stopping_ GUARDED_BY(shutdownLock_) = false;
  zb::Mutex loopLock_ ACQUIRED_AFTER(shutdownLock_);
  bool loopEnded_ GUARDED_BY(loopLock_) = false;
  zb::CondVar loopCv_;  // loopEnded_ became true
  SectionLock registryLock_ ACQUIRED_AFTER(shutdownLock_);
  zb::Mutex registryWaitLock_;
  zb::CondVar registryEmptied_;  // with registryWaitLock_: the registry became empty
  std::map<CommClient*, ThreadHandle> registry_ GUARDED_BY(registryLock_);
  // The pool of parked client threads: each waits on a record of its own (on its stack). Whoever
  // takes a record off the list (a hand-over or the pool's closing) wakes its thread, and only
  // that one: a record on the list has a waiting thread, one taken off gets exactly one wake-up.
  struct ParkedThread;
  zb::Mutex poolLock_;
  std::vector<ParkedThread*> parked_ GUARDED_BY(poolLock_);  // the latest parked last
  bool poolClosed_ GUARDED_BY(poolLock_) = false;
  CommAgent* agent_;
  ProtocolHandler* handler_;
  int launchWaitMs_ = 10000;
  int shutdownPauseMs_ = 1000;
  std::atomic<int> parkedIdleMs_{kParkedThreadIdleMs};  // read by parking threads
  int connectionLimit_ = kDefaultConnectionLimit;
  int peerConnectionLimit_ = kDefaultPeerConnectionLimit;
};

}  // namespace zb
