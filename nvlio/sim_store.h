// The machine-wide store of the simulated machine: the files of the state folder (NVLIO_STATE_DIR,
// default <system folder>/nvlsim), shared by every process that uses the library. "state.json" holds
// the machine without its bulky parts (sim_json.h); the pending events, the flash, each disk, each
// configuration area and each entry of device data have files of their own (sim/state_files.h).
//
// Every access runs under a process-wide mutex. A call whose cached machine is current takes no
// file lock: a read answers from the cache, a write runs on a copy and is done when it changed
// nothing. Current means the generation number kept in the first eight bytes of the lock file,
// which every change raises after its files are saved and before it unlocks, is the one the cache
// was read or saved at: one atomic load from a shared mapping of the file (why that is enough:
// sim_store.cpp, MachineStore::Current). A change, and any call whose cache is not current, take an
// exclusive flock on "<state folder>/state.lock". The lock file stays open and mapped between calls
// (a forked child opens its own, so it never shares its parent's lock). The files are re-read only
// when another process has saved since: the generation tells, and the identity (inode, size, time)
// of the lock, state and flash files, which catches files replaced behind the library's back. The
// identity is checked on every call until a caller asks for the change stamp
// (nvl_get_change_stamp); from then on it is checked once per batch (at each stamp request) and the
// calls between compare the generation alone.
//
// A change writes only the files whose content changed, each through a temporary file and a rename (no
// fsync: the machine need not outlive a power loss), the state file last. A state that cannot be
// read or is inconsistent (an unknown id, an array listing itself) is reported on stderr with its
// path, set aside (each file kept with ".bad" appended) and the scenario's initial state is used
// instead. A flash file that cannot be read is reported the same way, kept as "flash.bin.bad", and
// the flash reads erased; the rest of the machine stays.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "nvlio/sim_json.h"
#include "nvlio/sim_machine.h"

namespace nvlsim {

// Simulated time of a machine in ms.
uint64_t Now(const Machine& m);
// Wall clock in ms.
int64_t WallMs();

class MachineStore {
 public:
  static MachineStore& Instance();

  // A read runs fn on the current machine (fn must not change it); a write runs fn on a copy that
  // replaces the machine and is saved only when fn sets `changed`. A write's fn may run twice for
  // one call: first on a copy without the file lock, then, when it changed that copy and the
  // machine moved before the lock was taken, again on a fresh copy (the first copy is thrown
  // away). So fn acts on nothing but the machine and the call's own answer. Before fn, background tasks are
  // advanced to the present. When the call named `name` has injected failures left, one is consumed
  // and `injected` is returned without running fn. When the store cannot be used (folder, lock,
  // scenario or save failure) `unusable` is returned.
  using Fn = std::function<int(Machine& m, uint64_t now, bool& changed)>;
  int Read(const char* name, const std::function<int(const Machine& m, uint64_t now)>& fn, int injected,
           int unusable);
  int Write(const char* name, const Fn& fn, int injected, int unusable);

  // Throws the state away and builds the machine afresh from the current scenario. False with a
  // reason when that fails.
  bool Reset(std::string* error);

  // The state folder in use now.
  static std::string StateDir();

  // What tells a file replaced behind the library's back: inode, size and modification time.
  struct FileIdentity {
    bool present = false;
    ino_t ino = 0;
    off_t size = 0;
    time_t sec = 0;
    long nsec = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  struct StateIdentity {
    FileIdentity state, flash;
    bool operator==(const StateIdentity&) const = default;
  };

  // Starts a batch (see above) and answers a number that differs whenever the machine this process
  // sees may differ from the last time (reloaded, saved, another folder): 0 with it in *stamp and
  // *moving set when answers also change with the wall clock alone; `unusable` when the store
  // cannot be used.
  int Stamp(uint64_t* stamp, bool* moving, int unusable);

 private:
  MachineStore() = default;
  struct Locked;
  // What a save writes: the files whose content differs from `before`, every file (the folder
  // holds nothing else afterwards), or only the flash file.
  enum Scope { kChanges, kEverything, kFlashOnly };
  int Run(const char* name, bool write, const Fn& fn, int injected, int unusable);
  bool Load(const std::string& dir, int lock_fd, std::string* error);
  bool Save(const std::string& dir, int lock_fd, const Machine& m, const Machine* before, Scope scope);

  // The lock file, kept open (and mapped) for `lock_dir_` by process `lock_pid_`; -1 when none is
  // open.
  int OpenLock(const std::string& dir);
  void CloseLock();
  // The generation number of the open lock file (0 when it has none).
  uint64_t Generation(int lock_fd) const;
  // The state folder named by the environment now, kept between calls (no string built per call).
  const std::string& DirNow();
  // True when the cached machine is that of `dir` as saved now (generation, and the files' identity
  // unless the batch trusts it).
  bool Current(const std::string& dir, int lock_fd);
  int lock_fd_ = -1;
  uint64_t* generation_ = nullptr;  // the lock file's first 8 bytes mapped shared; null: pread
  long lock_pid_ = 0;
  dev_t lock_dev_ = 0;  // identity of the lock file when it was opened
  ino_t lock_ino_ = 0;
  std::string lock_dir_;
  std::string dir_now_;  // DirNow's answer, and whether it came from NVLIO_STATE_DIR
  bool dir_known_ = false, dir_from_env_ = false;
  bool batches_ = false;           // a caller asks for stamps: identity once per batch
  bool identity_checked_ = false;  // the identity was checked in this batch
  uint64_t stamp_ = 1;             // raised whenever the cached machine changes or is read afresh

  Machine cached_;
  Machine spare_;  // the copy a write call works on (Run); kept between calls for its storage
  bool valid_ = false;
  std::string cached_dir_;
  uint64_t cached_generation_ = 0;
  CoreTextCache core_text_;  // texts of the state file's objects as last written
  StateIdentity cached_identity_;  // of the state and flash files last read or written
};

}  // namespace nvlsim
