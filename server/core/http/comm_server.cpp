#include "server/core/http/comm_server.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>

namespace zb {

namespace {

// What the accept loop hands to a new client thread. Allocated by the accept loop and owned (and
// deleted) by the thread from the moment the thread starts, so nothing depends on the accept
// loop's frame still existing.
struct ClientStartRecord {
  CommServer* server;
  CommClient* connection;
};

}  // namespace

// A parked client thread's record, on the parked thread's own stack. Whoever takes the record off
// the list sets `connection` (null: the thread ends) and `woken`, and notifies, all under the pool
// lock: the thread sees `woken` only after that lock is released, so the record is not touched once
// the thread may have returned.
struct CommServer::ParkedThread {
  zb::CondVar wake;
  bool woken = false;
  CommClient* connection = nullptr;
};

void LaunchSignal::Release() {
  zb::MutexLock guard(lock_);
  set_ = true;
  cv_.NotifyOne();
}

bool LaunchSignal::Wait(int timeout_ms) {
  zb::MutexLock guard(lock_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (!set_) {
    if (timeout_ms < 0) {
      cv_.Wait(guard);
    } else if (!cv_.WaitUntil(guard, until) && !set_) {
      return false;
    }
  }
  set_ = false;
  return true;
}

CommServer::CommServer(CommAgent* agent, ProtocolHandler* handler) : agent_(agent), handler_(handler) {
  if (handler_) handler_->SetBodyRoomMaker([this](CommClient* requester) { return CloseLargestBody(requester); });
  zb::MutexLock guard(poolLock_);
  parked_.reserve(kParkedThreadLimit);  // never more: no growth later
}

CommServer::~CommServer() {
  if (running_.load()) Shutdown();
  delete agent_;
  delete handler_;
  SectionLockGuard guard(&registryLock_);
  registry_.clear();
}

void CommServer::SetLogger(ConsoleLogger* logger) {
  LoggedObject::SetLogger(logger);
  if (agent_) agent_->SetLogger(logger);
  if (handler_) handler_->SetLogger(logger);
}

void CommServer::SetWaits(int launchWaitMs, int shutdownPauseMs, int parkedIdleMs) {
  launchWaitMs_ = launchWaitMs;
  shutdownPauseMs_ = shutdownPauseMs;
  parkedIdleMs_ = parkedIdleMs < 0 ? 0 : parkedIdleMs;
}

int CommServer::Run() {
  // Busy from here: a shutdown while the listener opens must not let the object be deleted under
  // this thread. Each way out clears it as its last touch of the object.
  loopActive_ = 1;
  if (!agent_ || agent_->Listen() != 0) {
    WriteLog(kLogError, "Failed to start listening\n");
    loopActive_ = 0;
    return -1;
  }
  bool stopped = false;
  {
    // A shutdown that came before the loop started closes the listener and ends here.
    SectionLockGuard guard(&shutdownLock_);
    stopped = stopping_;
    if (stopped) {
      agent_->Close();
    } else {
      running_ = 1;
    }
  }
  if (stopped) {
    loopActive_ = 0;
    return 0;
  }
  // Inside the loop's active span: a shutdown meanwhile waits for it before the object may go.
  if (listeningHook_) listeningHook_();
  AcceptLoop();
  loopActive_ = 0;  // the last touch of this object by the loop's thread
  return 0;
}

void CommServer::AcceptLoop() {
  {
    zb::MutexLock guard(loopLock_);
    loopEnded_ = false;
  }
  SetPoolClosed(false);
  acceptLaunched_.Release();
  running_ = 1;
  while (true) {
    CommClient* connection = nullptr;
    if (agent_->Accept(&connection) == -1) break;
    if (connection == nullptr) continue;
    const std::string group = connection->PeerGroup();
    bool room = true;
    if (CountInGroup(group) >= peerConnectionLimit_) {
      room = CloseToMakeRoom(&group);
    } else if (activeClients_.load() >= connectionLimit_) {
      // The room comes from whoever holds the most: a group holding few is never emptied for one
      // that holds many.
      const std::string largest = LargestGroup(group);
      room = !largest.empty() && CloseToMakeRoom(&largest, true);
    }
    if (!room) {
      // Refused at once: the client sees the connection closed instead of waiting for a thread.
      connection->Close();
      delete connection;
      continue;
    }
    StartClientThread(connection);
  }
  running_ = 0;
  // No connection comes any more: parked threads end (a thread still serving ends after it).
  SetPoolClosed(true);
  acceptLaunched_.Release();
  zb::MutexLock guard(loopLock_);
  loopEnded_ = true;
  loopCv_.NotifyAll();
}

void CommServer::SetPoolClosed(bool closed) {
  std::vector<ParkedThread*> leaving;
  {
    zb::MutexLock guard(poolLock_);
    poolClosed_ = closed;
    if (closed) leaving.swap(parked_);
    parked_.reserve(kParkedThreadLimit);
    for (ParkedThread* parked : leaving) {
      parked->connection = nullptr;
      parked->woken = true;
      parked->wake.NotifyOne();
    }
  }
}

bool CommServer::StartClientThread(CommClient* connection) {
  ThreadHandle handle = nullptr;
  activeClients_.fetch_add(1);
  // Registered here, before a thread has it: a shutdown or a search for room sees it at once, and
  // the accept loop takes the next connection without waiting for that thread to be scheduled.
  // Its handler marks first what it waits for, so that the search for room may choose it.
  if (handler_) handler_->Admitted(connection);
  UpdateClients(1, connection, &handle);
  ParkedThread* taker = nullptr;
  {
    zb::MutexLock guard(poolLock_);
    if (!parked_.empty()) {
      taker = parked_.back();  // the latest parked: its stack is the likeliest still in the caches
      parked_.pop_back();
      taker->connection = connection;
      taker->woken = true;
      taker->wake.NotifyOne();
    }
  }
  if (taker != nullptr) return true;
  auto* record = new ClientStartRecord{this, connection};
  threads_.fetch_add(1);
  if (StartThread(&handle, &CommServer::ClientThread, record) == 0) return true;
  threads_.fetch_sub(1);
  activeClients_.fetch_sub(1);
  UpdateClients(0, connection, nullptr);
  WriteLog(kLogError, "Failed to create client thread.");
  delete record;
  connection->Close();
  delete connection;
  return false;
}

int CommServer::ClientThread(void* startRecord) {
  auto* record = static_cast<ClientStartRecord*>(startRecord);
  CommServer* server = record->server;
  CommClient* connection = record->connection;
  delete record;
  while (connection != nullptr) {
    server->ServeConnection(connection);
    connection = server->NextConnection();
  }
  server->threads_.fetch_sub(1);  // the last touch of the server by this thread
  return 0;
}

void CommServer::ServeConnection(CommClient* connection) {
  try {
    if (handler_) handler_->Serve(connection);
  } catch (...) {
    // A handler that throws still gets its connection closed below.
  }
  try {
    CloseClient(connection);
  } catch (...) {
  }
  activeClients_.fetch_sub(1);
}

CommClient* CommServer::NextConnection() {
  ParkedThread self;
  zb::MutexLock guard(poolLock_);
  if (poolClosed_ || parked_.size() >= static_cast<size_t>(kParkedThreadLimit)) return nullptr;
  parked_.push_back(&self);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(parkedIdleMs_.load());
  while (!self.woken) {
    if (!self.wake.WaitUntil(guard, until) && !self.woken) {
      // Nobody took it within the idle time: the thread ends.
      parked_.erase(std::find(parked_.begin(), parked_.end(), &self));
      return nullptr;
    }
  }
  return self.connection;
}

int CommServer::ParkedThreadCount() {
  zb::MutexLock guard(poolLock_);
  return static_cast<int>(parked_.size());
}

bool CommServer::CloseClient(CommClient* connection) {
  UpdateClients(0, connection, nullptr);
  connection->Close();
  delete connection;
  return true;
}

bool CommServer::UpdateClients(int operation, CommClient* connection, ThreadHandle* handle) {
  bool answer = true;
  bool emptied = false;
  registryLock_.Enter();
  try {
    switch (operation) {
      case 0:
        registry_.erase(connection);
        emptied = registry_.empty();
        break;
      case 1:
        registry_[connection] = handle ? *handle : nullptr;
        break;
      case 2:
        answer = registry_.empty();
        break;
      case 3:
        for (auto& entry : registry_) entry.first->Close();
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    WriteLog(kLogError, "exception ocurred\n");
    WriteLog(kLogError, "%s", e.what());
    answer = false;
  } catch (...) {
    WriteLog(kLogError, "exception ocurred\n");
    answer = false;
  }
  registryLock_.Leave();
  if (emptied) {
    zb::MutexLock guard(registryWaitLock_);
    registryEmptied_.NotifyAll();
  }
  return answer;
}

bool CommServer::CloseToMakeRoom(const std::string* group, bool headsFirst) {
  SectionLockGuard guard(&registryLock_);
  const auto now = std::chrono::steady_clock::now();
  CommClient* oldest = nullptr;  // waiting longest for a head
  std::chrono::steady_clock::time_point oldestSince;
  CommClient* slowest = nullptr;  // receiving a body slowest, below kSlowBodyBytesPerSecond
  double slowestRate = 0;
  CommClient* earliest = nullptr;  // waiting for a head or a body since longest, whatever its rate
  std::chrono::steady_clock::time_point earliestSince;
  for (auto& entry : registry_) {
    if (!entry.first->IsConnected()) continue;
    if (group != nullptr && entry.first->PeerGroup() != *group) continue;
    std::chrono::steady_clock::time_point since;
    int64_t bytes = 0;
    const bool head = entry.first->AwaitingHead(&since);
    const bool body = !head && entry.first->AwaitingBody(&since, &bytes);
    if ((head || body) && (earliest == nullptr || since < earliestSince)) {
      earliest = entry.first;
      earliestSince = since;
    }
    if (head) {
      if (oldest == nullptr || since < oldestSince) {
        oldest = entry.first;
        oldestSince = since;
      }
    } else if (body) {
      // A body that only began gets a second's grace: its rate tells nothing yet.
      const double seconds = std::chrono::duration<double>(now - since).count();
      if (seconds < 1.0) continue;
      const double rate = static_cast<double>(bytes) / seconds;
      if (rate >= kSlowBodyBytesPerSecond) continue;
      if (slowest == nullptr || rate < slowestRate) {
        slowest = entry.first;
        slowestRate = rate;
      }
    }
  }
  // In a group at its limit a slow body goes first, then whatever waits longest: a newcomer of the
  // group (often the owner's next request) is never the first to go while older ones hold on.
  CommClient* victim = group != nullptr && !headsFirst ? (slowest != nullptr ? slowest : earliest)
                                                       : (oldest != nullptr ? oldest : slowest);
  if (victim == nullptr) return false;
  // Its own thread wakes, unregisters and deletes it; the newcomer starts meanwhile.
  victim->Close();
  return true;
}

bool CommServer::CloseLargestBody(CommClient* requester) {
  SectionLockGuard guard(&registryLock_);
  std::map<std::string, int64_t> groupBytes;
  std::map<CommClient*, std::pair<std::string, int64_t>> holders;
  for (auto& entry : registry_) {
    const int64_t bytes = entry.first->BodyBytesHeld();
    if (entry.first == requester || bytes <= 0 || !entry.first->IsConnected()) continue;
    const std::string group = entry.first->PeerGroup();
    groupBytes[group] += bytes;
    holders[entry.first] = {group, bytes};
  }
  const std::string* largestGroup = nullptr;
  int64_t largestGroupBytes = -1;
  for (const auto& g : groupBytes) {
    if (g.second > largestGroupBytes) {
      largestGroup = &g.first;
      largestGroupBytes = g.second;
    }
  }
  CommClient* victim = nullptr;
  int64_t victimBytes = -1;
  for (const auto& h : holders) {
    if (h.second.first == *largestGroup && h.second.second > victimBytes) {
      victim = h.first;
      victimBytes = h.second.second;
    }
  }
  if (victim == nullptr) return false;
  victim->Close();
  return true;
}

int CommServer::CountInGroup(const std::string& group) {
  SectionLockGuard guard(&registryLock_);
  int count = 0;
  for (auto& entry : registry_) {
    if (entry.first->IsConnected() && entry.first->PeerGroup() == group) ++count;
  }
  return count;
}

std::string CommServer::LargestGroup(const std::string& newcomer) {
  SectionLockGuard guard(&registryLock_);
  std::map<std::string, int> counts;
  for (auto& entry : registry_) {
    if (entry.first->IsConnected()) ++counts[entry.first->PeerGroup()];
  }
  std::string largest;
  int most = 0;
  for (const auto& [group, count] : counts) {
    if (count > most || (count == most && largest == newcomer)) {
      largest = group;
      most = count;
    }
  }
  return largest;
}

size_t CommServer::ClientCount() {
  SectionLockGuard guard(&registryLock_);
  return registry_.size();
}

bool CommServer::IsIdle() { return loopActive_.load() == 0 && threads_.load() == 0; }

bool CommServer::WaitIdle(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!IsIdle()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void CommServer::Shutdown() { Shutdown(std::chrono::steady_clock::time_point::max()); }

void CommServer::Shutdown(std::chrono::steady_clock::time_point end) {
  SectionLockGuard guard(&shutdownLock_);
  bool wasStopping = stopping_;
  stopping_ = true;
  if (running_.load() != 1) {
    // Not (yet) running: make sure a listener that is about to start stays closed.
    if (!wasStopping && agent_) agent_->Close();
    return;
  }
  WriteLog(kLogInformation, "Server is shutting down...");
  agent_->Close();
  {
    // Wait for the accept loop's own end (not merely for a signal left from its start).
    zb::MutexLock lock(loopLock_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(launchWaitMs_);
    while (!loopEnded_) {
      if (!loopCv_.WaitUntil(lock, until) && !loopEnded_) {
        running_ = 0;
        break;
      }
    }
  }
  size_t n = ClientCount();
  if (n == 0) return;
  size_t passes = n * 5 + 1;
  for (size_t left = passes; left > 0; --left) {
    UpdateClients(3, nullptr, nullptr);
    {
      zb::MutexLock lock(registryWaitLock_);
      const auto until = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(shutdownPauseMs_));
      while (ClientCount() != 0 && registryEmptied_.WaitUntil(lock, until)) {
      }
    }
    std::printf("wait %zu\n", left);
    std::fflush(stdout);
    if (ClientCount() == 0 || std::chrono::steady_clock::now() >= end) break;
  }
}

}  // namespace zb
