// Process-wide state of zbnode: ServerState, ServerFlags, EventsChanged, DriverTable and the name of
// the stop event.
//
// Every object here has static storage, is zero at program start and is never destroyed before the
// process ends (all are trivially destructible), so threads that still run at exit may touch them.
//
// Threads: main writes ServerState before any other thread exists; afterwards the single-word
// fields are read and written by any thread without a lock (they are atomics, so a reader sees a
// whole value). driverName and scsiPort are replaced together through SetServerDriver and read
// together through GetServerDriver; a reader that needs only the name may use CopyDriverName.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/mutex.h"
#include "server/core/runtime/start_thread.h"

struct DriverRecord;

namespace zb {

class WebServer;

// Guards ServerState.driverName and its pairing with scsiPort; taken only by the driver-name
// functions below (a leaf: nothing is taken while it is held). Never destroyed.
zb::Mutex& DriverNameLock();

// The server's process-wide state (one instance: ServerState).
struct ServerStateRecord {
  std::atomic<int> scsiPort;          // SCSI port of the driver served
  std::atomic<uint16_t> webPort;      // port of the web listener
  std::atomic<uint16_t> eventPort;    // reported back only; nothing listens on it
  std::atomic<int> remoteAccess;      // non-zero: the listener binds every interface
  char driverName[36] GUARDED_BY(DriverNameLock());  // write through SetServerDriver/SetDriverName
  std::atomic<int> controllerIndex;   // controller addressed by the current web request
  std::atomic<int> driverLost;        // 1 while the driver is unusable or must be read again
  std::atomic<uint8_t> noReinit;      // set once the cgi front re-opened the library itself
  std::atomic<int> suppressRefresh;   // while set, the monitor thread skips progress sampling
  std::atomic<int> sepReady;          // 1 when the enclosure library started
  std::atomic<int> tempThreshold;     // disk temperature limit, degrees Fahrenheit
  std::atomic<ThreadHandle> monitorThread;  // owned by the start-up/shutdown sequence
  std::atomic<ThreadHandle> mailThread;     // owned by the start-up/shutdown sequence
  std::atomic<WebServer*> webServer;        // null until the start-up thread creates it
};

extern ServerStateRecord ServerState;

// Replaces driverName (cut to 35 characters, always terminated) and scsiPort together.
// Any thread.
void SetServerDriver(const char* name, int scsiPort);
// Replaces driverName only (cut to 35 characters). Any thread.
void SetDriverName(const char* name);
// Copies driverName into out (36 bytes, terminated). Any thread.
void CopyDriverName(char out[36]);
// The driver name and SCSI port read together. Any thread.
std::string GetServerDriver(int* scsiPort);

// The process-wide flag word. Bits are set and cleared with one atomic operation each, so no bit
// set by one thread is lost through another thread's change.
class ServerFlags {
 public:
  static constexpr uint32_t MailSettingsChanged = 0x2;
  static constexpr uint32_t EventsToMail = 0x4;
  static constexpr uint32_t TasksChanged = 0x8;
  static constexpr uint32_t SupportMailRequested = 0x10;
  static constexpr uint32_t ShuttingDown = 0x80000000u;

  // Sets the given bits. Any thread.
  static void Set(uint32_t bits) { word_.fetch_or(bits); }
  // Clears the given bits. Any thread.
  static void Clear(uint32_t bits) { word_.fetch_and(~bits); }
  // True when any of the given bits is set. Any thread.
  static bool Test(uint32_t bits) { return (word_.load() & bits) != 0; }
  // Clears the given bits and answers whether any of them was set (one atomic step). Any thread.
  static bool TestAndClear(uint32_t bits) { return (word_.fetch_and(~bits) & bits) != 0; }
  // The whole word. Any thread.
  static uint32_t Get() { return word_.load(); }

 private:
  static inline std::atomic<uint32_t> word_{0};
};

// 0 nothing new; 1 a driver event or a disk-check result was logged; 2 a disk check started.
// Read and cleared by the ajax event page. Any thread.
extern std::atomic<int> EventsChanged;

// The change number of what the pages show: moves on with every event appended to the log and
// every notice of EventsChanged, never goes back. A page is drawn with the number taken before it
// was built; the page scripts' poll sends it back and hears whether it moved since, so every open
// page in every tab and session redraws once per change. Any thread; lock-free.
uint64_t PageChangeNumber();
void NotePageChange();
// Sets the EventsChanged notice and moves the change number.
void NoteEventsChanged(int notice);

// The eight driver records refilled by the RAID system root, the monitor thread and the cgi front
// (always zeroed before a refill). Declared here; the storage is defined with the record type once
// the enumeration library's header is available (see driver_table.h).
inline constexpr int kDriverTableSize = 8;

// The stop event's name prefix and the name for a process id: "nvlzb_terminate_node_" followed
// by the id in lower-case hexadecimal without leading zeros.
inline constexpr const char* kTerminateEventPrefix = "nvlzb_terminate_node_";
std::string TerminateEventName(unsigned long pid);

}  // namespace zb
