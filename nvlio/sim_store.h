// The machine-wide store of the simulated machine: the files of the state folder (NVLIO_STATE_DIR,
// default <system folder>/nvlsim), shared by every process that uses the library. "state.json" holds
// the machine without its bulky parts (sim_json.h); the pending events, the flash, each disk, each
// configuration area and each entry of device data have files of their own (sim/state_files.h).
//
// Every access runs under an exclusive flock on "<state folder>/state.lock" (taken afresh per call, so
// forked children never share it) and a process-wide mutex. The files are re-read only when
// another process has saved since (a generation number in the lock file tells, and the state file's
// identity). A change writes only the files whose content changed, each through a temporary file and
// a rename (no fsync: the machine need not outlive a power loss), the state file last. A state that
// cannot be read or is inconsistent (an unknown id, an array listing itself) is reported on stderr
// with its path, set aside (each file kept with ".bad" appended) and the scenario's initial state is
// used instead. A flash file that cannot be read is reported the same way, kept as "flash.bin.bad",
// and the flash reads erased; the rest of the machine stays.
#pragma once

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
  // replaces the machine and is saved only when fn sets `changed`. Before fn, background tasks are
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

 private:
  MachineStore() = default;
  struct Locked;
  // What a save writes: the files whose content differs from `before`, every file (the folder
  // holds nothing else afterwards), or only the flash file.
  enum Scope { kChanges, kEverything, kFlashOnly };
  int Run(const char* name, bool write, const Fn& fn, int injected, int unusable);
  bool Load(const std::string& dir, int lock_fd, std::string* error);
  bool Save(const std::string& dir, int lock_fd, const Machine& m, const Machine* before, Scope scope);

  Machine cached_;
  bool valid_ = false;
  std::string cached_dir_;
  uint64_t cached_generation_ = 0;
  CoreTextCache core_text_;  // texts of the state file's objects as last written
  std::string cached_identity_;  // inode, size and modification time of the state file last read or written
};

}  // namespace nvlsim
