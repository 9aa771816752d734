/*
 * Turns the text values of one section of an INI file into ports, flags and option bytes, and
 * writes them back. Reads go through ReadKey, which keeps an absent key apart from an empty value,
 * and ports also through ReadPortKey, which drops numbers out of range. Writes go through Write
 * and WriteFlag, one key at a time, so a group of keys is consistent only under the lock. The
 * functions that read and then write therefore hold a DrvSvrLock from their first file access to
 * their last. WriteConnectionOptions takes no lock itself; its callers here already hold one.
 */
#include "nvllink/connection_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/folders.h"
#include "platform/named_mutex.h"
#include "platform/profile.h"

namespace nvllink {
namespace {

constexpr int kMaxPort = 65535;
// Longer "Remote Access" text is cut to this many characters before it is parsed, so 35 zeros
// followed by a 1 read as 0.
constexpr size_t kRemoteAccessTextMax = 35;
// Values never hold a line break, so this default tells a missing key from any value.
const std::string kMissing = "\n";

// Holds "nvlzb_drvsvr_file_mutex" for the life of the object, when it can be had.
class DrvSvrLock {
 public:
  // When the open or the lock fails, owned_ stays false, the destructor leaves the mutex alone,
  // and the caller goes on without being told.
  DrvSvrLock() {
    if (mutex_.Open(kDrvSvrMutexName)) owned_ = mutex_.Lock(-1);
  }
  ~DrvSvrLock() {
    if (owned_) mutex_.Unlock();
  }
  // A copy would unlock the same mutex a second time.
  DrvSvrLock(const DrvSvrLock&) = delete;
  DrvSvrLock& operator=(const DrvSvrLock&) = delete;

 private:
  zb::platform::NamedMutex mutex_;
  bool owned_ = false;
};

// An empty value comes back as an empty string, not as nullopt. Callers that want empty to count
// as missing test for it themselves.
std::optional<std::string> ReadKey(const std::string& path, const char* key) {
  std::string v = zb::platform::ProfileGetString(kConnectionSection, key, kMissing, path);
  if (v == kMissing) return std::nullopt;
  return v;
}

bool Write(const std::string& path, const char* key, const std::string& value) {
  return zb::platform::ProfileWriteString(kConnectionSection, key, value, path);
}

bool WriteFlag(const std::string& path, const char* key, bool on) {
  return Write(path, key, on ? "1" : "0");
}

bool ValidPort(long long port) { return port >= 1 && port <= kMaxPort; }

// The port next to `port` for its partner: one above, or one below at the top of the range.
int NeighbourPort(int port) { return port < kMaxPort ? port + 1 : port - 1; }

// For ApplyDrvSvrSettings both kCreated and kFailed mean that there is nothing to read, so the
// ports start from the default.
enum class FileState { kExisted, kCreated, kFailed };

// Creates the file empty when it is missing; never truncates one that exists.
FileState CreateIfMissing(const std::string& path) {
  // O_EXCL makes the test and the creation one step: a file that another process creates just
  // before this call gives EEXIST and is then read, not taken for a new one.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return FileState::kCreated;
  }
  if (errno == EEXIST) return FileState::kExisted;
  return FileState::kFailed;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks at the first character only, unlike ParseProfileNumber: "0" and "01" match, " 0" and "-0"
// do not. A missing or empty value does not match, so the server start stays on.
bool StartsWithZero(const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '0'; }

}  // namespace

const std::string& GetDrvSvrIniPath() {
  static const std::string path = zb::platform::ConnectionSettingsFile();
  return path;
}

int ParseProfileNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // One sign is taken, so "-12abc" gives -12, while "--5" stops at the second sign and gives 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    // The cap is applied after each digit, so n cannot overflow however long the text is. It is
    // one above INT_MAX so that "-2147483648" still reaches INT_MIN; without a sign that value is
    // lowered to INT_MAX below.
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

// Trailing text is tolerated but the range is not stretched: "7402abc" gives 7402, while "70000"
// and text without digits give nothing.
std::optional<int> ReadPortKey(const std::string& path, const char* key) {
  std::optional<std::string> v = ReadKey(path, key);
  if (!v) return std::nullopt;
  const int port = ParseProfileNumber(*v);
  if (!ValidPort(port)) return std::nullopt;
  return port;
}

void ApplyDrvSvrSettings(const std::string& path, DriverRecord* records, int count) {
  DrvSvrLock lock;
  const FileState state = CreateIfMissing(path);
  // With a count of 0 the file is still created, but no record is touched and no key is written.
  if (records == nullptr) count = 0;

  // The highest valid "System Port" or "Event Port" that was read; 0 means none. "Current System
  // Port" does not raise it.
  int base = 0;
  if (state == FileState::kExisted && count > 0 && !zb::platform::ProfileSectionNames(path).empty()) {
    // Every record reads the one section, so the values are read once.
    const bool noStart = StartsWithZero(ReadKey(path, kKeyStartServer));
    const std::optional<int> system = ReadPortKey(path, kKeySystemPort);
    const std::optional<int> current = ReadPortKey(path, kKeyCurrentSystemPort);
    const std::optional<int> event = ReadPortKey(path, kKeyEventPort);
    for (int i = 0; i < count; ++i) {
      DriverRecord& r = records[i];
      if (!(r.flags & DRIVER_FLAG_PRESENT)) continue;
      // The flag is only ever set here. A record that arrives with it keeps it, and the loop below
      // then writes "Start Server" as "0".
      if (noStart) r.flags |= DRIVER_FLAG_NO_START;
      if (system) {
        r.systemPort = *system;
        if (*system > base) base = *system;
      }
      if (current) r.currentSystemPort = *current;
      if (event) {
        r.eventPort = *event;
        if (*event > base) base = *event;
      }
    }
  }
  // A new file, or one without a valid system or event port, leads to system port 7402 and event
  // port 7403 in records whose ports are 0.
  if (state != FileState::kExisted || count <= 0 || base == 0) base = kDefaultSystemPort;

  // The four keys are written once per distinct set of values (all records carry the same).
  bool written = false;
  bool lastNoStart = false;
  int lastSystem = 0, lastCurrent = 0, lastEvent = 0;
  for (int i = 0; i < count; ++i) {
    DriverRecord& r = records[i];
    if (!(r.flags & DRIVER_FLAG_PRESENT)) continue;
    // Only ports that are still 0 are filled. With "System Port" 8000 and no event port, base is
    // 8000 and the event port becomes 8001; with 65535 it becomes 65534. systemPort must be
    // settled before currentSystemPort copies it.
    if (r.systemPort == 0) r.systemPort = base;
    if (r.eventPort == 0) r.eventPort = NeighbourPort(base);
    if (r.currentSystemPort == 0) r.currentSystemPort = r.systemPort;
    const bool noStart = (r.flags & DRIVER_FLAG_NO_START) != 0;
    // The comparison is with the set written last. As all records share the same four keys, the
    // last differing record decides what the file holds.
    if (written && noStart == lastNoStart && r.systemPort == lastSystem &&
        r.currentSystemPort == lastCurrent && r.eventPort == lastEvent) {
      continue;
    }
    WriteFlag(path, kKeyStartServer, !noStart);
    Write(path, kKeySystemPort, std::to_string(r.systemPort));
    Write(path, kKeyCurrentSystemPort, std::to_string(r.currentSystemPort));
    Write(path, kKeyEventPort, std::to_string(r.eventPort));
    written = true;
    lastNoStart = noStart;
    lastSystem = r.systemPort;
    lastCurrent = r.currentSystemPort;
    lastEvent = r.eventPort;
  }
}

// The read bit wins: a request that also carries write bits only reads. A read answers the length
// of the event port's text, or 0 when a port is missing or invalid; a write answers 1 or 0. A read
// that fails may already have changed flags and the system ports.
int SetDriversToServerAt(const std::string& path, DriverServerSettings* settings) {
  if (settings == nullptr) return 0;
  DrvSvrLock lock;
  if (settings->requestMask & SERVER_SETTINGS_READ) {
    // A missing or empty "Remote Access" reads as its default, on; a missing "Current System Port"
    // as the "System Port" (a file written by hand or by an older start lacks them).
    std::optional<std::string> remote = ReadKey(path, kKeyRemoteAccess);
    if (remote && remote->size() > kRemoteAccessTextMax) remote->resize(kRemoteAccessTextMax);
    // The whole of flags is replaced, so bits set by the caller are lost. Non-empty text that
    // parses to 0, "off" as well as "0", sets the flag.
    settings->flags = remote && !remote->empty() && ParseProfileNumber(*remote) == 0 ? SERVER_SETTINGS_NO_REMOTE : 0u;
    const std::optional<int> system = ReadPortKey(path, kKeySystemPort);
    if (!system) return 0;
    settings->systemPort = *system;
    const std::optional<int> current = ReadPortKey(path, kKeyCurrentSystemPort);
    settings->currentSystemPort = current ? *current : *system;
    // The raw text is needed beside the number because its length is the answer: "7403" gives 4. A
    // valid port has at least one digit, so success is never 0.
    const std::optional<std::string> eventText = ReadKey(path, kKeyEventPort);
    const std::optional<int> event = ReadPortKey(path, kKeyEventPort);
    if (!event || !eventText) return 0;
    settings->eventPort = *event;
    return static_cast<int>(eventText->size());
  }

  const uint32_t mask = settings->requestMask;
  // Tested before the first write, so a bad port also cancels the start and remote changes of the
  // same request. Without the ports bit the port fields are ignored.
  if ((mask & SERVER_SETTINGS_WRITE_PORTS) &&
      (!ValidPort(settings->systemPort) || !ValidPort(settings->eventPort))) {
    return 0;  // nothing written: a port the file could not hold
  }
  // Each write stands to the left of "&& ok", so it still runs after an earlier one failed. A
  // request without write bits answers 1.
  bool ok = true;
  if (mask & SERVER_SETTINGS_WRITE_START) {
    ok = WriteFlag(path, kKeyStartServer, !(settings->flags & SERVER_SETTINGS_NO_START)) && ok;
  }
  if (mask & SERVER_SETTINGS_WRITE_REMOTE) {
    ok = WriteFlag(path, kKeyRemoteAccess, !(settings->flags & SERVER_SETTINGS_NO_REMOTE)) && ok;
  }
  if (mask & SERVER_SETTINGS_WRITE_PORTS) {
    const std::string system = std::to_string(settings->systemPort);
    ok = Write(path, kKeySystemPort, system) && ok;
    // Both system keys get systemPort; the caller's currentSystemPort is not used when writing.
    ok = Write(path, kKeyCurrentSystemPort, system) && ok;
    ok = Write(path, kKeyEventPort, std::to_string(settings->eventPort)) && ok;
  }
  return ok ? 1 : 0;
}

int RecordServerStartAt(const std::string& path, int port, int remoteAccess) {
  if (!ValidPort(port)) return 0;
  DrvSvrLock lock;
  // "Remote Access" first: a client that sees the new port also sees the choice it runs with.
  bool ok = true;
  const std::optional<std::string> remote = ReadKey(path, kKeyRemoteAccess);
  // A non-empty value already in the file is kept, whatever remoteAccess says.
  if (!remote || remote->empty()) ok = WriteFlag(path, kKeyRemoteAccess, remoteAccess != 0);
  ok = Write(path, kKeyCurrentSystemPort, std::to_string(port)) && ok;
  return ok ? 1 : 0;
}

int WriteConnectionOptions(const std::string& path, const ConnectionOptions& o) {
  bool ok = WriteFlag(path, kKeyRemoteAccess, o.remoteAccess != 0);
  ok = WriteFlag(path, kKeyHttpSsl, o.httpSsl != 0) && ok;
  ok = WriteFlag(path, kKeyCurrentHttpSsl, o.currentHttpSsl != 0) && ok;
  ok = WriteFlag(path, kKeyUserAuth, o.userAuth != 0) && ok;
  ok = WriteFlag(path, kKeyOptionsConfigured, o.optionsConfigured != 0) && ok;
  return ok ? 1 : 0;
}

// Not a pure read: when the file or its section is missing, the defaults, all on, are also written
// out. When the section exists, a key that is missing from it keeps its default in out and is not
// added to the file.
void GetConnectionOptionAt(const std::string& path, ConnectionOptions* out) {
  if (out == nullptr) return;
  *out = ConnectionOptions{1, 1, 1, 1, 1};
  DrvSvrLock lock;
  bool hasSection = false;
  if (FileExists(path)) {
    for (const std::string& name : zb::platform::ProfileSectionNames(path)) {
      // Case is ignored, so a section spelled "[connection options]" counts as present and is not
      // overwritten with defaults.
      if (strcasecmp(name.c_str(), kConnectionSection) == 0) hasSection = true;
    }
  }
  if (!hasSection) {
    WriteConnectionOptions(path, *out);
    return;
  }
  struct {
    const char* key;
    uint8_t* option;
  } const keys[] = {{kKeyHttpSsl, &out->httpSsl},
                    {kKeyCurrentHttpSsl, &out->currentHttpSsl},
                    {kKeyUserAuth, &out->userAuth},
                    {kKeyRemoteAccess, &out->remoteAccess},
                    {kKeyOptionsConfigured, &out->optionsConfigured}};
  for (const auto& k : keys) {
    // An empty value parses to 0 and turns the option off, whereas SetDriversToServerAt reads an
    // empty "Remote Access" as on.
    if (std::optional<std::string> v = ReadKey(path, k.key)) *k.option = ParseProfileNumber(*v) != 0;
  }
}

int SetConnectionOptionAt(const std::string& path, const ConnectionOptions* options) {
  if (options == nullptr) return 0;
  DrvSvrLock lock;
  return WriteConnectionOptions(path, *options);
}

int InitServiceConfigAt(const char* path, const char* portText, int remoteAccess, int userAuth,
                        int secureHttp) {
  if (path == nullptr || *path == '\0') return 0;
  const std::string file(path);
  // A null text, or one that gives no valid port, falls back to 7402.
  int port = portText != nullptr ? ParseProfileNumber(portText) : 0;
  if (!ValidPort(port)) port = kDefaultSystemPort;
  // The values are positional, so their order must follow the fields of ConnectionOptions.
  const ConnectionOptions options{static_cast<uint8_t>(secureHttp != 0),
                                  static_cast<uint8_t>(secureHttp != 0),
                                  static_cast<uint8_t>(userAuth != 0),
                                  static_cast<uint8_t>(remoteAccess != 0), 1};

  DrvSvrLock lock;
  bool noStart = false;
  int system = 0;
  int event = 0;
  // Ports already in the file take precedence over portText, and a stored "Start Server" of 0 is
  // kept.
  if (CreateIfMissing(file) == FileState::kExisted) {
    noStart = StartsWithZero(ReadKey(file, kKeyStartServer));
    std::optional<int> p = ReadPortKey(file, kKeySystemPort);
    if (!p) p = ReadPortKey(file, kKeyCurrentSystemPort);
    if (p) system = port = *p;
    if (std::optional<int> e = ReadPortKey(file, kKeyEventPort)) event = *e;
  }
  if (system == 0) system = port;
  // Without a distinct event port, the event port takes the chosen number and the system port
  // moves beside it: "8000" on a new file gives event 8000 and system 8001. A second run finds two
  // different ports and leaves them as they are.
  if (event == 0 || event == system) {
    event = system;
    system = NeighbourPort(system);
  }
  bool ok = WriteFlag(file, kKeyStartServer, !noStart);
  ok = Write(file, kKeySystemPort, std::to_string(system)) && ok;
  ok = Write(file, kKeyCurrentSystemPort, std::to_string(system)) && ok;
  ok = Write(file, kKeyEventPort, std::to_string(event)) && ok;
  // The call comes first so that the options are written even when a port write failed.
  return WriteConnectionOptions(file, options) && ok ? 1 : 0;
}

}  // namespace nvllink
