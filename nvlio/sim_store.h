// The machine-wide store of the simulated machine: a state file (and a flash file, below) in the state folder
// (NVLIO_STATE_DIR, default <system folder>/nvlsim), shared by every process that uses the library.
//
// Every access runs under an exclusive flock on "<state folder>/state.lock" (taken afresh per call, so
// forked children never share it) and a process-wide mutex. The files are re-read only when
// another process has saved since (a generation number in the lock file tells), and written by a
// temporary file, fsync and rename. A state file that cannot be read is reported on stderr with its
// path, kept as "state.json.bad", and the scenario's initial state is used instead.
//
// The controllers' flash is kept in "flash.bin" beside it (sim_flash_file.h), written the same safe
// way, so a flash write saves only the flash file. A flash file that cannot be read is reported the
// same way, kept as "flash.bin.bad", and the flash reads erased.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
  // As Write, for calls that change only the flash of controllers (pages and write-enable): only the
  // flash file is saved. Anything else fn changes is lost.
  int WriteFlash(const char* name, const Fn& fn, int injected, int unusable);

  // Throws the state away and builds the machine afresh from the current scenario. False with a
  // reason when that fails.
  bool Reset(std::string* error);

  // The state folder in use now.
  static std::string StateDir();

 private:
  MachineStore() = default;
  struct Locked;
  // What a save writes.
  enum Parts { kState = 1, kFlash = 2, kAll = 3 };
  int Run(const char* name, bool write, Parts parts, const Fn& fn, int injected, int unusable);
  bool Load(const std::string& dir, int lock_fd, std::string* error);
  bool Save(const std::string& dir, int lock_fd, const Machine& m, Parts parts);

  Machine cached_;
  bool valid_ = false;
  std::string cached_dir_;
  uint64_t cached_generation_ = 0;
  std::string cached_identity_;  // inode, size and modification time of the files last read or written
};

}  // namespace nvlsim
