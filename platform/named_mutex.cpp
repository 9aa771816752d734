// Machine-wide named mutexes over flock, recursive for the owning thread.
#include "platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "platform/folders.h"
#include "platform/mutex.h"

namespace zb::platform {

// What every object of one name shares inside one process.
struct NamedMutex::State {
  zb::Mutex lock;
  zb::CondVar freed;                       // signalled when owner becomes empty
  std::thread::id owner GUARDED_BY(lock);  // the thread that holds (or is taking) the mutex, or the empty id
  int depth GUARDED_BY(lock) = 0;          // levels held by `owner`
  // The lock file, flock'ed while depth > 0, and the process that opened it: set before the state
  // is shared; a child made with fork closes the file under the registry's lock, with no other
  // thread running.
  int fd = -1;
  pid_t pid = 0;

  ~State() {
    if (fd >= 0 && pid == getpid()) close(fd);
  }
};

namespace {

using State = NamedMutex::State;
using Clock = std::chrono::steady_clock;

// Objects of one name in this process, so that they share one lock file and one recursion count.
struct Registry {
  zb::Mutex lock;
  std::map<std::string, std::weak_ptr<State>> byName GUARDED_BY(lock);
};

Registry& Reg();

// A child made with fork keeps copies of the parent's lock files, which would share the parent's
// locks: it closes them, and its own objects open fresh ones. The registry's lock is held from
// before the fork to after it, across these handlers.
void BeforeFork() ACQUIRE(Reg().lock) { Reg().lock.Lock(); }
void AfterForkParent() RELEASE(Reg().lock) { Reg().lock.Unlock(); }
void AfterForkChild() RELEASE(Reg().lock) {
  for (auto& [name, weak] : Reg().byName) {
    if (std::shared_ptr<State> s = weak.lock()) {
      if (s->fd >= 0) close(s->fd);
      s->fd = -1;
    }
  }
  Reg().byName.clear();
  Reg().lock.Unlock();
}

Registry& Reg() {
  static Registry* r = [] {
    auto* reg = new Registry;  // never destroyed: late threads may still open mutexes
    pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);
    return reg;
  }();
  return *r;
}

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

bool FlockWait(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Polls for the lock with a short, growing pause until the deadline.
bool FlockUntil(int fd, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::Open(const std::string& name) {
  Close();
  if (!ValidName(name)) return false;
  Registry& r = Reg();
  zb::MutexLock g(r.lock);
  auto it = r.byName.find(name);
  if (it != r.byName.end()) {
    if (std::shared_ptr<State> s = it->second.lock()) {
      state_ = std::move(s);
      return true;
    }
  }
  int fd = open(JoinPath(RunDir(), name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  auto s = std::make_shared<State>();
  s->fd = fd;
  s->pid = getpid();
  r.byName[name] = s;
  state_ = std::move(s);
  return true;
}

void NamedMutex::Close() {
  if (!state_) return;
  Registry& r = Reg();
  zb::MutexLock g(r.lock);  // the last reference may go: keep Open from reviving it
  state_.reset();
}

bool NamedMutex::Lock(int timeout_ms) {
  std::shared_ptr<State> s = state_;
  if (!s || s->pid != getpid() || s->fd < 0) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  const std::thread::id me = std::this_thread::get_id();
  zb::MutexLock g(s->lock);
  if (s->owner == me) {
    ++s->depth;
    return true;
  }
  if (timeout_ms < 0) {
    while (s->owner != std::thread::id()) s->freed.Wait(g);
  } else {
    while (s->owner != std::thread::id() && s->freed.WaitUntil(g, deadline)) {
    }
    if (s->owner != std::thread::id()) return false;
  }
  // Claimed inside the process; the other threads wait above while this one takes the file lock.
  s->owner = me;
  g.Unlock();
  bool got = timeout_ms < 0 ? FlockWait(s->fd) : FlockUntil(s->fd, deadline);
  g.Lock();
  if (!got) {
    s->owner = std::thread::id();
    s->freed.NotifyOne();
    return false;
  }
  s->depth = 1;
  return true;
}

void NamedMutex::Unlock() {
  std::shared_ptr<State> s = state_;
  if (!s) return;
  zb::MutexLock g(s->lock);
  // Only the owning thread releases; a call from any other thread is ignored.
  if (s->owner != std::this_thread::get_id() || s->depth <= 0) return;
  if (--s->depth == 0) {
    flock(s->fd, LOCK_UN);
    s->owner = std::thread::id();
    s->freed.NotifyOne();
  }
}

}  // namespace zb::platform
