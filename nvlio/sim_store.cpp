// The shared state file of the simulated machine.
#include "nvlio/sim_store.h"

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "nvlio/sim/machine_check.h"
#include "nvlio/sim/state_files.h"
#include "nvlio/sim_engine.h"
#include "nvlio/sim_flash_file.h"
#include "nvlio/sim_internal.h"
#include "nvlio/sim_json.h"
#include "nvlio/sim_scenario.h"
#include "platform/folders.h"

namespace nvlsim {

namespace {

constexpr char kStateFile[] = "state.json";
constexpr char kEventsFile[] = "events.bin";
constexpr char kFlashFile[] = "flash.bin";
constexpr char kDisksDir[] = "disks";
constexpr char kConfigDir[] = "config";
constexpr char kDataDir[] = "data";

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

// flock with EINTR retried; false on failure.
bool Flock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Releases the flock of a descriptor when it goes.
struct Unlocker {
  int fd;  // -1: none to release
  ~Unlocker() {
    if (fd >= 0) (void)Flock(fd, LOCK_UN);
  }
};

// stat of "<dir>/<name>" without building a string (it runs at every call that checks identities).
bool StatIn(const std::string& dir, const char* name, struct stat* st) {
  char path[4096];
  const int n = std::snprintf(path, sizeof path, "%s/%s", dir.c_str(), name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return ::stat(zb::platform::JoinPath(dir, name).c_str(), st) == 0;
  return ::stat(path, st) == 0;
}

// True when "<dir>/state.lock" is no longer the file (inode `ino` of device `dev`) the process has
// open (the folder was removed and made again): the process must open it afresh or it would lock a
// file no other process uses.
bool LockFileReplaced(const std::string& dir, dev_t dev, ino_t ino) {
  struct stat named {};
  if (!StatIn(dir, "state.lock", &named)) return true;
  return named.st_ino != ino || named.st_dev != dev;
}

// The process id, kept without a system call per use: a forked child learns its own at the fork.
std::atomic<long> processId{0};

long ProcessId() {
  static const bool watched = [] {
    processId = static_cast<long>(::getpid());
    ::pthread_atfork(nullptr, nullptr, [] { processId = static_cast<long>(::getpid()); });
    return true;
  }();
  (void)watched;
  return processId.load();
}

MachineStore::FileIdentity Identity(const struct stat& st) {
  return {true, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Replaces path by data: the data go to a temporary file, the old file is removed and the temporary
// file renamed into its place. Files are read only under the store's lock, so no reader sees the
// moment between; a process that dies in it leaves the complete temporary file, which SavedFolder
// reads in place of the missing file. Removing first avoids ext4's flush of a file renamed over
// another (about 1.7 ms here), and there is no fsync: the machine need not outlive a power loss,
// and a change must stay cheap. errno tells on failure.
bool ReplaceFile(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data);
  ok = (::close(fd) == 0) && ok;
  if (ok && ::unlink(path.c_str()) != 0 && errno != ENOENT) ok = false;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  return true;
}

// Names of the entries of a folder (none when it is missing).
std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// The saved files of one folder, listed once: a file that is missing but has a complete temporary
// file (its writer died between removing the old file and the rename, see ReplaceFile) is read
// from that temporary file.
class SavedFolder {
 public:
  explicit SavedFolder(std::string dir) : dir_(std::move(dir)) {
    for (std::string& name : ListFiles(dir_)) {
      const size_t tmp = name.find(".tmp.");
      if (tmp == std::string::npos) files_[name] = name;
      else files_.emplace(name.substr(0, tmp), name);  // the file itself, when listed, wins
    }
  }
  // The names of the saved files (without the temporary suffix).
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [name, real] : files_) out.push_back(name);
    return out;
  }
  // Reads file `name`: true with its content; false with *missing set when there is none, or
  // with *missing clear when it cannot be read.
  bool Read(const std::string& name, std::string& out, bool* missing) const {
    auto it = files_.find(name);
    *missing = it == files_.end();
    return !*missing && ReadAll(zb::platform::JoinPath(dir_, it->second), out);
  }
  std::string Path(const std::string& name) const { return zb::platform::JoinPath(dir_, name); }

 private:
  std::string dir_;
  std::map<std::string, std::string> files_;  // saved name -> file to read
};

// Identity of the state file and the flash file (the state file's not `present` when it is
// missing), so that a file replaced behind the library's back is read afresh.
MachineStore::StateIdentity IdentityOf(const std::string& dir) {
  MachineStore::StateIdentity id;
  struct stat st {};
  if (!StatIn(dir, kStateFile, &st)) return id;
  id.state = Identity(st);
  if (StatIn(dir, kFlashFile, &st)) id.flash = Identity(st);
  return id;
}

// Reads the flash file into m, when there is one. A file that cannot be read is reported, kept as
// "flash.bin.bad", and m's flash erased; *rewrite is then set.
void LoadFlash(const SavedFolder& root, Machine& m, bool* rewrite) {
  const std::string path = root.Path(kFlashFile);
  std::string data, why;
  bool missing = false;
  if (!root.Read(kFlashFile, data, &missing)) {
    if (missing) return;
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

// Reads the whole machine of dir. False with a reason.
// *whole_rewrite is set for a state file of format 1 (everything in one file): it must be written
// out whole in today's files before a change writes only some of them.
bool ReadMachine(const std::string& dir, Machine& m, bool* flash_rewrite, bool* whole_rewrite, std::string* why) {
  const SavedFolder root(dir), disks(zb::platform::JoinPath(dir, kDisksDir)),
      configs(zb::platform::JoinPath(dir, kConfigDir)), data(zb::platform::JoinPath(dir, kDataDir));
  std::string text;
  bool missing = false;
  if (!root.Read(kStateFile, text, &missing)) {
    *why = missing ? "no state file" : std::strerror(errno);
    return false;
  }
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *why = "not valid JSON";
    return false;
  }
  std::vector<uint32_t> disk_ids;
  if (!MachineFromJson(j, m, &disk_ids, why)) return false;
  *whole_rewrite = j.at("format").get<int>() == 1;
  for (uint32_t id : disk_ids) {
    const std::string name = DiskFileName(id);
    if (!disks.Read(name, text, &missing)) {
      *why = "the disk file " + disks.Path(name) + (missing ? " is missing" : " cannot be read");
      return false;
    }
    const nlohmann::json jd = nlohmann::json::parse(text, nullptr, false);
    Disk d;
    std::string reason;
    if (jd.is_discarded() || !DiskFromJson(jd, d, &reason) || d.id != id) {
      *why = "the disk file " + disks.Path(name) + " is damaged" + (reason.empty() ? "" : " (" + reason + ")");
      return false;
    }
    d.config.assign(NVL_CONFIG_AREA_SIZE, 0);
    const std::string config = ConfigFileName(id);
    if (configs.Read(config, text, &missing)) {
      if (!ConfigFromBytes(text, d, &reason)) {
        *why = "the configuration file " + configs.Path(config) + " is damaged (" + reason + ")";
        return false;
      }
    } else if (!missing) {
      *why = "the configuration file " + configs.Path(config) + " cannot be read";
      return false;
    }
    m.disks.push_back(std::move(d));
  }
  if (root.Read(kEventsFile, text, &missing)) {
    std::string reason;
    if (!EventsFromBytes(text, m, &reason)) {
      *why = "the event file is damaged (" + reason + ")";
      return false;
    }
  }
  for (const std::string& name : data.Names()) {
    std::string key;
    if (!DataKeyOfFile(name, &key)) continue;
    if (!data.Read(name, text, &missing)) {
      *why = "the device data file " + data.Path(name) + " cannot be read";
      return false;
    }
    m.device_data[key].assign(text.begin(), text.end());
  }
  LoadFlash(root, m, flash_rewrite);
  return CheckMachine(m, why);
}

// Moves the state files of dir aside (each kept with ".bad" appended; older ".bad" ones go).
void SetAside(const std::string& dir) {
  for (const char* name : {kStateFile, kEventsFile, kFlashFile, kDisksDir, kConfigDir, kDataDir}) {
    const std::string path = zb::platform::JoinPath(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const std::string bad = path + ".bad";
    struct stat old {};
    if (::lstat(bad.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) {
      for (const std::string& f : ListFiles(bad)) ::unlink(zb::platform::JoinPath(bad, f).c_str());
      ::rmdir(bad.c_str());
    }
    ::rename(path.c_str(), bad.c_str());
  }
}

bool SameFlash(const Machine& a, const Machine& b) {
  if (a.controllers.size() != b.controllers.size()) return false;
  for (size_t i = 0; i < a.controllers.size(); ++i)
    if (a.controllers[i].flash_write_enabled != b.controllers[i].flash_write_enabled ||
        a.controllers[i].flash_pages != b.controllers[i].flash_pages)
      return false;
  return true;
}

bool SameEvents(const Machine& a, const Machine& b) {
  if (a.instances.size() != b.instances.size()) return false;
  for (size_t i = 0; i < a.instances.size(); ++i)
    if (a.instances[i].events != b.instances[i].events) return false;
  return true;
}

// Everything of the state file itself.
bool SameCore(const Machine& a, const Machine& b) {
  if (a.scenario != b.scenario || a.manual_clock != b.manual_clock || a.clock_offset_ms != b.clock_offset_ms ||
      a.clock_base_ms != b.clock_base_ms || !(a.rates == b.rates) || a.next_disk_id != b.next_disk_id ||
      a.next_array_id != b.next_array_id || a.next_key != b.next_key || a.arrays != b.arrays ||
      a.fail_calls != b.fail_calls || a.flash_writes_left != b.flash_writes_left || a.device_state != b.device_state ||
      a.instances.size() != b.instances.size() || a.controllers.size() != b.controllers.size() ||
      a.disks.size() != b.disks.size())
    return false;
  for (size_t i = 0; i < a.instances.size(); ++i)
    if (!(static_cast<const DriverInstanceCore&>(a.instances[i]) == b.instances[i])) return false;
  for (size_t i = 0; i < a.controllers.size(); ++i)
    if (!(static_cast<const ControllerCore&>(a.controllers[i]) == b.controllers[i])) return false;
  for (size_t i = 0; i < a.disks.size(); ++i)
    if (a.disks[i].id != b.disks[i].id) return false;
  return true;
}

// The disk of `before` with the id of d (usually at the same index), or null.
const Disk* Counterpart(const Machine& before, const Disk& d, size_t index) {
  if (index < before.disks.size() && before.disks[index].id == d.id) return &before.disks[index];
  for (const Disk& o : before.disks)
    if (o.id == d.id) return &o;
  return nullptr;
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
  // Only the path: the folder (and the system folder above it) is made by the first write.
  return zb::platform::JoinPath(zb::platform::SystemDirPath(), "nvlsim");
}

const std::string& MachineStore::DirNow() {
  const char* env = std::getenv("NVLIO_STATE_DIR");
  const bool from_env = env && *env;
  if (!dir_known_ || from_env != dir_from_env_ || (from_env && dir_now_ != env)) {
    dir_now_ = StateDir();
    dir_from_env_ = from_env;
    dir_known_ = true;
  }
  return dir_now_;
}

void MachineStore::CloseLock() {
  if (generation_) ::munmap(generation_, sizeof *generation_);
  generation_ = nullptr;
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

uint64_t MachineStore::Generation(int lock_fd) const {
  if (generation_) return std::atomic_ref<uint64_t>(*generation_).load(std::memory_order_acquire);
  uint64_t g = 0;
  if (::pread(lock_fd, &g, sizeof g, 0) != static_cast<ssize_t>(sizeof g)) return 0;
  return g;
}

int MachineStore::OpenLock(const std::string& dir) {
  const long pid = ProcessId();
  if (lock_fd_ >= 0 && lock_pid_ == pid && lock_dir_ == dir) return lock_fd_;
  // Another folder, or a descriptor inherited from the parent process (whose lock it would share).
  CloseLock();
  lock_fd_ = ::open(zb::platform::JoinPath(dir, "state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct stat st {};
  if (lock_fd_ >= 0 && ::fstat(lock_fd_, &st) != 0) CloseLock();
  // The generation word is read through a shared mapping: the file must hold its eight bytes first
  // (a new file is empty, and a mapped page wholly past the end of a file faults). Growing a file
  // that another process grew or wrote meanwhile changes nothing: ftruncate to its own size keeps
  // the content. Without the mapping every read takes the lock (Run).
  if (lock_fd_ >= 0 && (st.st_size >= static_cast<off_t>(sizeof(uint64_t)) ||
                        ::ftruncate(lock_fd_, sizeof(uint64_t)) == 0)) {
    void* map = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, lock_fd_, 0);
    if (map != MAP_FAILED) generation_ = static_cast<uint64_t*>(map);
  }
  lock_dev_ = st.st_dev;
  lock_ino_ = st.st_ino;
  lock_pid_ = pid;
  lock_dir_ = dir;
  identity_checked_ = false;
  return lock_fd_;
}

// Runs without the file lock (Run calls it before taking any). Why a read that finds the cached
// machine current may answer from it without the lock, as if it had run under the lock at the moment
// of its load of the generation word:
// - Every process that saves holds the exclusive lock from before its first file is written until
//   after it raised the word (Save: files first, the word last, then the unlock). Another process
//   sees the new files only under the lock, so only after the word moved; a process that reads the
//   word before it moved answers with the machine as it was before that change, which no one can
//   have seen yet: that read comes before the change in every order the others can observe.
// - The cached machine is the one saved at generation cached_generation_: this process read it, or
//   saved it and raised the word to that number, under the exclusive lock. The word only grows
//   while the lock file is the same file (each save stores the word it found plus one), so finding
//   it unchanged means no save since; a save that returned before this read began raised it before
//   it returned, so the load (an atomic 8-byte load from the page every process maps, the same page
//   pwrite and the saver's store reach) sees the raised number and the read goes to the lock.
// - A file replaced behind the library's back takes no lock and raises no word: the identity check
//   (state and flash files, and the lock file in Run) catches it as before, on every call or once
//   per batch. A state file renamed into place by a saver that has not raised the word yet shows a
//   new identity, and the read waits for the lock.
// - The rest of what a read needs is in this process: cached_ changes only under the store's mutex,
//   which the caller holds.
bool MachineStore::Current(const std::string& dir, int lock_fd) {
  if (!valid_ || cached_dir_ != dir || Generation(lock_fd) != cached_generation_) return false;
  if (batches_ && identity_checked_) return true;
  const StateIdentity identity = IdentityOf(dir);
  if (!identity.state.present || identity != cached_identity_) return false;
  identity_checked_ = true;
  return true;
}

bool MachineStore::Load(const std::string& dir, int lock_fd, std::string* error) {
  const std::string path = zb::platform::JoinPath(dir, kStateFile);
  const uint64_t generation = Generation(lock_fd);
  const StateIdentity identity = IdentityOf(dir);
  if (valid_ && identity.state.present && cached_dir_ == dir && cached_generation_ == generation &&
      cached_identity_ == identity) {
    identity_checked_ = true;
    return true;
  }
  valid_ = false;
  ++stamp_;  // read afresh (or built): answers may differ
  Machine m;
  const std::vector<std::string> names =
      identity.state.present ? std::vector<std::string>{} : SavedFolder(dir).Names();
  if (identity.state.present || std::find(names.begin(), names.end(), kStateFile) != names.end()) {
    std::string why;
    bool flash_rewrite = false, whole_rewrite = false;
    if (ReadMachine(dir, m, &flash_rewrite, &whole_rewrite, &why)) {
      cached_ = std::move(m);
      valid_ = true;
      cached_dir_ = dir;
      cached_generation_ = generation;
      cached_identity_ = identity;
      if (whole_rewrite && !Save(dir, lock_fd, cached_, nullptr, kEverything)) {
        if (error) *error = "the state in " + dir + " cannot be written: " + std::strerror(errno);
        return false;
      }
      if (!whole_rewrite && flash_rewrite && !Save(dir, lock_fd, cached_, nullptr, kFlashOnly)) {
        if (error) *error = "the flash file in " + dir + " cannot be written: " + std::strerror(errno);
        return false;
      }
      return true;
    }
    std::fprintf(stderr, "nvlio: the state file %s cannot be used (%s); it is kept as %s.bad (with the other "
                 "state files of the folder) and the scenario's initial state is used\n", path.c_str(), why.c_str(),
                 path.c_str());
    SetAside(dir);
  }
  std::string why;
  if (!BuildCurrentScenario(WallMs(), m, &why)) {
    if (error) *error = why;
    return false;
  }
  if (!Save(dir, lock_fd, m, nullptr, kEverything)) {
    if (error) *error = "the state file " + path + " cannot be written: " + std::strerror(errno);
    return false;
  }
  cached_ = std::move(m);
  valid_ = true;
  return true;
}

bool MachineStore::Save(const std::string& dir, int lock_fd, const Machine& m, const Machine* before, Scope scope) {
  bool ok = true, wrote = false;
  auto put = [&](const std::string& path, const std::string& data) {
    if (!ok) return;
    ok = ReplaceFile(path, data);
    wrote = true;
  };
  const std::string disks_dir = zb::platform::JoinPath(dir, kDisksDir);
  const std::string config_dir = zb::platform::JoinPath(dir, kConfigDir);
  const std::string data_dir = zb::platform::JoinPath(dir, kDataDir);
  const bool everything = scope == kEverything;
  if (everything) {  // a machine built afresh: nothing of an earlier one may stay
    for (const char* sub : {kDisksDir, kConfigDir, kDataDir}) {
      const std::string folder = zb::platform::JoinPath(dir, sub);
      for (const std::string& f : ListFiles(folder)) ::unlink(zb::platform::JoinPath(folder, f).c_str());
      ok = ok && zb::platform::MakeDirs(folder, 0700);
    }
  }
  // The flash first: a machine rebuilt from its scenario must not pair new state with old flash.
  if (everything || scope == kFlashOnly || !before || !SameFlash(*before, m))
    put(zb::platform::JoinPath(dir, kFlashFile), FlashToBytes(m));
  if (scope != kFlashOnly) {
    for (size_t i = 0; i < m.disks.size(); ++i) {
      const Disk& d = m.disks[i];
      const Disk* old = before ? Counterpart(*before, d, i) : nullptr;
      if (everything || !old || !(static_cast<const DiskCore&>(*old) == d))
        put(zb::platform::JoinPath(disks_dir, DiskFileName(d.id)), DiskToJson(d).dump());
      if (old ? (old->config != d.config || old->staged != d.staged) : (!everything || !ConfigIsBlank(d))) {
        const std::string path = zb::platform::JoinPath(config_dir, ConfigFileName(d.id));
        if (ConfigIsBlank(d)) {
          ::unlink(path.c_str());
          wrote = true;
        } else {
          put(path, ConfigToBytes(d));
        }
      }
    }
    for (const auto& [key, bytes] : m.device_data) {
      const auto old = before ? before->device_data.find(key) : m.device_data.end();
      if (everything || !before || old == before->device_data.end() || old->second != bytes) {
        ok = ok && zb::platform::MakeDirs(data_dir, 0700);
        put(zb::platform::JoinPath(data_dir, DataFileName(key)), std::string(bytes.begin(), bytes.end()));
      }
    }
    if (everything || !before || !SameEvents(*before, m)) put(zb::platform::JoinPath(dir, kEventsFile), EventsToBytes(m));
    // The state file last: it names the disks, so every disk file it names exists by then.
    if (everything || !before || !SameCore(*before, m))
      put(zb::platform::JoinPath(dir, kStateFile), CoreToText(m, core_text_));
    // What the machine no longer has goes after the state file stopped naming it.
    if (before && ok) {
      std::set<uint32_t> kept;
      for (const Disk& d : m.disks) kept.insert(d.id);
      for (const Disk& d : before->disks)
        if (!kept.count(d.id)) {
          ::unlink(zb::platform::JoinPath(disks_dir, DiskFileName(d.id)).c_str());
          ::unlink(zb::platform::JoinPath(config_dir, ConfigFileName(d.id)).c_str());
          wrote = true;
        }
      for (const auto& [key, bytes] : before->device_data)
        if (!m.device_data.count(key)) {
          ::unlink(zb::platform::JoinPath(data_dir, DataFileName(key)).c_str());
          wrote = true;
        }
    }
  }
  if (!ok) {
    valid_ = false;
    return false;
  }
  if (!wrote) return true;
  ++stamp_;
  // The word last, after every file is in place (the reads that take no lock rely on it: Current).
  uint64_t generation = Generation(lock_fd) + 1;
  if (generation_) std::atomic_ref<uint64_t>(*generation_).store(generation, std::memory_order_release);
  else if (::pwrite(lock_fd, &generation, sizeof generation, 0) != static_cast<ssize_t>(sizeof generation))
    generation = 0;
  cached_dir_ = dir;
  cached_generation_ = generation;
  cached_identity_ = IdentityOf(dir);
  return true;
}

int MachineStore::Run(const char* name, bool write, const Fn& fn, int injected, int unusable) {
  std::lock_guard<std::mutex> guard(StoreMutex());
  const std::string& dir = DirNow();
  int fd = OpenLock(dir);  // the folder usually exists: create it only when the lock cannot be opened
  if (fd < 0) {
    if (!zb::platform::MakeDirs(dir, 0700)) {
      ReportOnce("the state folder " + dir + " cannot be created");
      return unusable;
    }
    fd = OpenLock(dir);
  }
  if (fd >= 0 && !(batches_ && identity_checked_) && LockFileReplaced(dir, lock_dev_, lock_ino_)) {
    CloseLock();
    fd = OpenLock(dir);
  }
  if (fd < 0) {
    ReportOnce("the state folder " + dir + " cannot be locked");
    return unusable;
  }
  // A call on a current machine takes no file lock (see Current); without the mapped generation
  // word a read takes a shared one and a write goes to the exclusive one below. A read answers
  // from the cached machine; a write runs on a copy (the one kept from the last write: its strings,
  // vectors and map nodes are reused), and a write that changed nothing is a read and is done.
  // A write that changed its copy keeps it for the exclusive lock below, where it is saved when
  // the machine is still the one it ran on. A failure to inject or a task that fell due is a
  // change: it goes to the exclusive lock too.
  bool ran = false;      // fn ran on spare_ (and changed it) ...
  uint64_t ran_on = 0;   // ... while stamp_ had this value
  int ran_result = 0;
  Machine& work = spare_;
  if (generation_ || (!write && Flock(fd, LOCK_SH))) {
    Unlocker shared{generation_ ? -1 : fd};
    if (Current(dir, fd)) {
      const uint64_t now = Now(cached_);
      const auto it = name ? cached_.fail_calls.find(name) : cached_.fail_calls.end();
      if ((it == cached_.fail_calls.end() || it->second <= 0) && !TasksDue(cached_, now)) {
        bool changed = false;
        if (!write) return fn(cached_, now, changed);
        work = cached_;
        ran_result = fn(work, now, changed);
        if (!changed) return ran_result;
        ran = true;
        ran_on = stamp_;
      }
    }
  }
  if (!Flock(fd, LOCK_EX)) {
    ReportOnce("the state folder " + dir + " cannot be locked");
    return unusable;
  }
  Unlocker exclusive{fd};
  std::string error;
  if (!Load(dir, fd, &error)) {
    ReportOnce(error);
    return unusable;
  }
  const uint64_t now = Now(cached_);
  auto it = name ? cached_.fail_calls.find(name) : cached_.fail_calls.end();
  const bool inject = it != cached_.fail_calls.end() && it->second > 0;
  if (inject || TasksDue(cached_, now)) {  // background work that ended, or a consumed failure
    Machine before = cached_;
    bool advanced = false;
    AdvanceTasks(cached_, now, &advanced);
    if (inject) {
      it = cached_.fail_calls.find(name);
      if (--it->second <= 0) cached_.fail_calls.erase(it);
    }
    if (!Save(dir, fd, cached_, &before, kChanges)) {
      ReportOnce("the state in " + dir + " cannot be written");
      return unusable;
    }
  }
  if (inject) return injected;
  if (!write) {
    bool ignored = false;
    return fn(cached_, now, ignored);
  }
  // The copy made without the lock stands when nothing was read afresh or saved since (stamp_
  // moves with both; only this call, under the store's mutex, can change cached_ meanwhile): the
  // exclusive lock is held now, so the machine it ran on is the one saved, and the change is saved
  // as made (its `now` a moment ago). Otherwise fn runs again on a fresh copy of the machine as
  // it is now. A call that fails, changes nothing or cannot be saved leaves cached_ as it was.
  bool changed = ran && stamp_ == ran_on;
  int result = ran_result;
  if (!changed) {
    work = cached_;
    result = fn(work, now, changed);
  }
  if (changed) {
    if (!Save(dir, fd, work, &cached_, kChanges)) {
      ReportOnce("the state in " + dir + " cannot be written");
      return unusable;
    }
    std::swap(cached_, work);
  }
  return result;
}

int MachineStore::Read(const char* name, const std::function<int(const Machine&, uint64_t)>& fn, int injected,
                       int unusable) {
  return Run(
      name, false, [&](Machine& m, uint64_t now, bool&) { return fn(m, now); }, injected, unusable);
}

int MachineStore::Write(const char* name, const Fn& fn, int injected, int unusable) {
  return Run(name, true, fn, injected, unusable);
}

int MachineStore::Stamp(uint64_t* stamp, bool* moving, int unusable) {
  {
    std::lock_guard<std::mutex> guard(StoreMutex());
    batches_ = true;
    identity_checked_ = false;  // a new batch: the files' identity is checked once more
  }
  return Run(
      nullptr, false,
      [&](Machine& m, uint64_t now, bool&) {
        *stamp = stamp_;
        *moving = AnswersMoveWithTime(m, now);
        return 0;
      },
      unusable, unusable);
}

bool MachineStore::Reset(std::string* error) {
  std::lock_guard<std::mutex> guard(StoreMutex());
  const std::string dir = StateDir();
  if (!zb::platform::MakeDirs(dir, 0700)) {
    if (error) *error = "the state folder " + dir + " cannot be created";
    return false;
  }
  int fd = OpenLock(dir);
  if (fd >= 0 && LockFileReplaced(dir, lock_dev_, lock_ino_)) {
    CloseLock();
    fd = OpenLock(dir);
  }
  if (fd < 0 || !Flock(fd, LOCK_EX)) {
    if (error) *error = "the state folder " + dir + " cannot be locked";
    return false;
  }
  Unlocker exclusive{fd};
  Machine m;
  if (!BuildCurrentScenario(WallMs(), m, error)) return false;
  if (!Save(dir, fd, m, nullptr, kEverything)) {
    if (error) *error = "the state in " + dir + " cannot be written";
    return false;
  }
  cached_ = std::move(m);
  valid_ = true;
  return true;
}

}  // namespace nvlsim
