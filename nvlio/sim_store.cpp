// The shared state file of the simulated machine.
#include "nvlio/sim_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include "nvlio/sim_engine.h"
#include "nvlio/sim_flash_file.h"
#include "nvlio/sim_json.h"
#include "nvlio/sim_scenario.h"
#include "platform/folders.h"

namespace nvlsim {

namespace {

std::mutex& StoreMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: late threads may still call
  return *m;
}

// Prints a message once per process (repeated failures of every call would drown the console).
void ReportOnce(const std::string& text) {
  static std::set<std::string>* seen = new std::set<std::string>;
  if (seen->insert(text).second) std::fprintf(stderr, "nvlio: %s\n", text.c_str());
}

bool ReadAll(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

uint64_t ReadGeneration(int lock_fd) {
  uint64_t g = 0;
  if (::pread(lock_fd, &g, sizeof g, 0) != static_cast<ssize_t>(sizeof g)) return 0;
  return g;
}

// Holds the machine-wide lock for one call.
struct FileLock {
  int fd = -1;
  explicit FileLock(const std::string& dir) {
    const std::string path = zb::platform::JoinPath(dir, "state.lock");
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd);
        fd = -1;
        return;
      }
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
  ~FileLock() {
    if (fd >= 0) ::close(fd);  // closing releases the lock
  }
};

std::string Identity(const struct stat& st) {
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + ":" +
         std::to_string(st.st_mtim.tv_nsec);
}

// The identity of the state file and the flash file together ("-" for a missing one).
std::string FilesIdentity(const std::string& dir) {
  std::string id;
  for (const char* name : {"state.json", "flash.bin"}) {
    struct stat st {};
    id += ::stat(zb::platform::JoinPath(dir, name).c_str(), &st) == 0 ? Identity(st) : std::string("-");
    id += '|';
  }
  return id;
}

// Replaces path by data through a temporary file, fsync and rename; errno tells on failure.
bool ReplaceFile(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  return true;
}

// Reads the flash file of dir into m, when there is one. A file that cannot be read is reported,
// kept as "flash.bin.bad", and m's flash erased; *rewrite is then set.
void LoadFlash(const std::string& dir, Machine& m, bool* rewrite) {
  const std::string path = zb::platform::JoinPath(dir, "flash.bin");
  std::string data, why;
  if (!ReadAll(path, data)) {
    if (errno == ENOENT) return;
    why = std::strerror(errno);
  } else if (FlashFromBytes(data, m, &why)) {
    return;
  }
  std::fprintf(stderr, "nvlio: the flash file %s cannot be read (%s); it is kept as %s.bad and the flash "
               "reads erased\n", path.c_str(), why.c_str(), path.c_str());
  ::rename(path.c_str(), (path + ".bad").c_str());
  EraseFlash(m);
  *rewrite = true;
}

}  // namespace

int64_t WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t Now(const Machine& m) {
  if (m.manual_clock) return m.clock_offset_ms;
  const int64_t wall = WallMs() - m.clock_base_ms;
  return m.clock_offset_ms + static_cast<uint64_t>(wall > 0 ? wall : 0);
}

MachineStore& MachineStore::Instance() {
  static MachineStore* store = new MachineStore;  // never destroyed: late threads may still call
  return *store;
}

std::string MachineStore::StateDir() {
  const char* env = std::getenv("NVLIO_STATE_DIR");
  if (env && *env) return env;
  return zb::platform::JoinPath(zb::platform::SystemDir(), "nvlsim");
}

bool MachineStore::Load(const std::string& dir, int lock_fd, std::string* error) {
  const std::string path = zb::platform::JoinPath(dir, "state.json");
  const uint64_t generation = ReadGeneration(lock_fd);
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (valid_ && exists && cached_dir_ == dir && cached_generation_ == generation &&
      cached_identity_ == FilesIdentity(dir))
    return true;
  valid_ = false;
  Machine m;
  if (exists) {
    std::string text, why;
    nlohmann::json j;
    bool ok = ReadAll(path, text);
    if (!ok) why = std::strerror(errno);
    if (ok) {
      j = nlohmann::json::parse(text, nullptr, false);
      if (j.is_discarded()) {
        ok = false;
        why = "not valid JSON";
      }
    }
    if (ok) ok = MachineFromJson(j, m, &why);
    if (ok) {
      bool rewrite = false;
      LoadFlash(dir, m, &rewrite);
      if (rewrite && !Save(dir, lock_fd, m, kFlash)) {
        if (error) *error = "the flash file in " + dir + " cannot be written: " + std::strerror(errno);
        return false;
      }
      if (!rewrite) {  // a save above has already noted what it wrote
        cached_dir_ = dir;
        cached_generation_ = generation;
        cached_identity_ = FilesIdentity(dir);
      }
      cached_ = std::move(m);
      valid_ = true;
      return true;
    }
    std::fprintf(stderr, "nvlio: the state file %s cannot be read (%s); it is kept as %s.bad and the "
                 "scenario's initial state is used\n", path.c_str(), why.c_str(), path.c_str());
    ::rename(path.c_str(), (path + ".bad").c_str());
  }
  std::string why;
  if (!BuildCurrentScenario(WallMs(), m, &why)) {
    if (error) *error = why;
    return false;
  }
  if (!Save(dir, lock_fd, m, kAll)) {
    if (error) *error = "the state file " + path + " cannot be written: " + std::strerror(errno);
    return false;
  }
  cached_ = std::move(m);
  valid_ = true;
  return true;
}

bool MachineStore::Save(const std::string& dir, int lock_fd, const Machine& m, Parts parts) {
  // The flash first: a machine rebuilt from its scenario must not pair new state with old flash.
  bool ok = true;
  if (parts & kFlash) ok = ReplaceFile(zb::platform::JoinPath(dir, "flash.bin"), FlashToBytes(m));
  if (ok && (parts & kState)) ok = ReplaceFile(zb::platform::JoinPath(dir, "state.json"), MachineToJson(m).dump(1));
  if (!ok) {
    valid_ = false;
    return false;
  }
  uint64_t generation = ReadGeneration(lock_fd) + 1;
  if (::pwrite(lock_fd, &generation, sizeof generation, 0) != static_cast<ssize_t>(sizeof generation)) generation = 0;
  cached_dir_ = dir;
  cached_generation_ = generation;
  cached_identity_ = FilesIdentity(dir);
  return true;
}

int MachineStore::Run(const char* name, bool write, Parts parts, const Fn& fn, int injected, int unusable) {
  std::lock_guard<std::mutex> guard(StoreMutex());
  const std::string dir = StateDir();
  FileLock lock(dir);  // the folder usually exists: create it only when the lock cannot be opened
  if (lock.fd < 0) {
    if (!zb::platform::MakeDirs(dir, 0700)) {
      ReportOnce("the state folder " + dir + " cannot be created");
      return unusable;
    }
    lock = FileLock(dir);
  }
  if (lock.fd < 0) {
    ReportOnce("the state folder " + dir + " cannot be locked");
    return unusable;
  }
  std::string error;
  if (!Load(dir, lock.fd, &error)) {
    ReportOnce(error);
    return unusable;
  }
  uint64_t now = Now(cached_);
  bool advanced = false;
  AdvanceTasks(cached_, now, &advanced);
  auto it = name ? cached_.fail_calls.find(name) : cached_.fail_calls.end();
  const bool inject = it != cached_.fail_calls.end() && it->second > 0;
  if (inject) {
    if (--it->second <= 0) cached_.fail_calls.erase(it);
    advanced = true;
  }
  if (advanced && !Save(dir, lock.fd, cached_, kState)) {
    ReportOnce("the state file in " + dir + " cannot be written");
    return unusable;
  }
  if (inject) return injected;
  if (!write) {
    bool ignored = false;
    return fn(cached_, now, ignored);
  }
  Machine work = cached_;
  bool changed = false;
  const int result = fn(work, now, changed);
  if (changed) {
    if (!Save(dir, lock.fd, work, parts)) {
      ReportOnce("the state file in " + dir + " cannot be written");
      return unusable;
    }
    cached_ = std::move(work);
  }
  return result;
}

int MachineStore::Read(const char* name, const std::function<int(const Machine&, uint64_t)>& fn, int injected,
                       int unusable) {
  return Run(
      name, false, kState, [&](Machine& m, uint64_t now, bool&) { return fn(m, now); }, injected, unusable);
}

int MachineStore::Write(const char* name, const Fn& fn, int injected, int unusable) {
  return Run(name, true, kState, fn, injected, unusable);
}

int MachineStore::WriteFlash(const char* name, const Fn& fn, int injected, int unusable) {
  return Run(name, true, kFlash, fn, injected, unusable);
}

bool MachineStore::Reset(std::string* error) {
  std::lock_guard<std::mutex> guard(StoreMutex());
  const std::string dir = StateDir();
  if (!zb::platform::MakeDirs(dir, 0700)) {
    if (error) *error = "the state folder " + dir + " cannot be created";
    return false;
  }
  FileLock lock(dir);
  if (lock.fd < 0) {
    if (error) *error = "the state folder " + dir + " cannot be locked";
    return false;
  }
  Machine m;
  if (!BuildCurrentScenario(WallMs(), m, error)) return false;
  if (!Save(dir, lock.fd, m, kAll)) {
    if (error) *error = "the state file in " + dir + " cannot be written";
    return false;
  }
  cached_ = std::move(m);
  valid_ = true;
  return true;
}

}  // namespace nvlsim
