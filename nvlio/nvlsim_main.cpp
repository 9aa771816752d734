// nvlsim: shows and changes the simulated machine behind the device library.
//
// It works on the state folder that the library uses (NVLIO_STATE_DIR, default
// <system folder>/nvlsim) and the scenario of NVLIO_SCENARIO when the machine is (re)built.
// Exit status: 0 done, 1 the machine refused or could not be used, 2 a usage error.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "nvlio/nvlsim.h"
#include "platform/folders.h"
#include "platform/program_info.h"
#include "platform/standard_output.h"

namespace {

// Printed on standard output for help, and on standard error after the problem for each usage
// error.
const char kUsage[] =
    "usage: nvlsim COMMAND [ARGUMENTS]\n"
    "  show                      print the machine\n"
    "  fail-disk DISK            the disk fails\n"
    "  pull-disk DISK            the disk is pulled out\n"
    "  insert-disk DISK          the disk is put back in\n"
    "  in-use DEVICE yes|no      the host uses the device (removal is refused) or not\n"
    "  lose-driver [N]           driver instance N (default: all) disappears\n"
    "  restore-driver [N]        driver instance N (default: all) comes back\n"
    "  fail-call NAME N          the next N calls of library function NAME fail (0 clears)\n"
    "  advance-clock MS          simulated time moves MS milliseconds on\n"
    "  push-event TYPE ID [DATA] queue driver event TYPE (1-255) for device ID; DATA: up to 32 bytes\n"
    "                            in hexadecimal (\"0a0b\"), the event's bytes from 12 on\n"
    "  reset                     build the machine afresh from the scenario\n"
    "  set-fan ENC N RPM         fan N of enclosure ENC turns at RPM\n"
    "  set-sensor ENC NAME VALUE sensor enclosure or power-supply (degrees C), 12v, 5v or 3.3v (mV)\n"
    "  set-fault ENC BITS        the latched fault word of enclosure ENC becomes BITS (0 clears)\n"
    "  vz-fault ENC corrupt OFFSET|none\n"
    "                            firmware writes of enclosure ENC store the byte at OFFSET flipped\n"
    "  lcd-fault CTL KIND        the LCD module of controller CTL gets fault KIND: none, no-loader\n"
    "                            (stays in its application), checksum (wrong packet checksums) or\n"
    "                            data (the first byte of every packet inverted)\n"
    "  set-element CTL ENC N STATUS VALUE\n"
    "                            element N of enclosure ENC of controller CTL (as show lists them)\n"
    "                            reports status code STATUS and value VALUE (rpm, degrees, mV)\n"
    "  set-board CTL ENC REGISTER VALUE\n"
    "                            register 16-18, 32-35, 48-51 or 64 of the enclosure's sensor board\n"
    "  set-smart DISK ID VALUE   S.M.A.R.T. attribute ID of a SATA disk gets normalised VALUE (194 and\n"
    "                            190: degrees C)\n"
    "  set-temp DISK C           the disk reads C degrees Celsius\n"
    "  set-ie DISK ASC ASCQ      a SAS disk reports informational exception ASC/ASCQ (0 0 clears)\n"
    "  add-bad-sectors DISK LBA COUNT\n"
    "                            COUNT sectors from LBA cannot be read\n"
    "  set-verify-pace DISK SECTORS_PER_SECOND\n"
    "                            the disk verifies that many sectors per second of real time (0: at\n"
    "                            once), so that a disk check takes its time\n"
    "  break-array ID            array ID loses its metadata: it is gone, its members keep their\n"
    "                            configuration areas and the flash its recovery record\n"
    "DISK and DEVICE are a device id in hexadecimal with 0x (0x101) or a disk's serial number.\n";

// Returns the status for a malformed command line, so that a branch of main can report and leave
// in one statement.
int Usage(const char* problem) {
  std::fprintf(stderr, "nvlsim: %s\n%s", problem, kUsage);
  return 2;
}

// Reads the library's last error, so it has to follow the failed call directly, on the same
// thread; another library call in between could replace or clear the reason.
int Failed(const std::string& what) {
  std::fprintf(stderr, "nvlsim: %s: %s\n", what.c_str(), nvlsim_last_error());
  return 1;
}

// Parses a decimal or 0x-hexadecimal number; false unless the whole text is one.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long* out) {
  // strtoull accepts a sign and would turn "-1" into the largest value, so a leading sign is
  // refused before it gets that far.
  if (!text || !*text || *text == '-' || *text == '+') return false;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would look like a failure.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "0x10" gives 16 and "10" gives 10.
  const unsigned long long v = std::strtoull(text, &end, 0);
  // Refuses overflow, trailing text such as the x in "12x", and values above max, which itself is
  // allowed. The output is untouched on each of these paths.
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

// A device named by 0x id or by serial number.
bool ResolveDevice(const char* text, uint32_t* id, std::string* problem) {
  // The prefix alone decides how the text is read. "0x101" is an id and is not checked against the
  // machine here, while "257" is looked up as a serial number.
  if (std::strncmp(text, "0x", 2) == 0 || std::strncmp(text, "0X", 2) == 0) {
    unsigned long long v = 0;
    // Neither 0 nor 0xFFFFFFFF passes as a device id; the second is kept out by the maximum.
    if (!ParseNumber(text, 0xFFFFFFFEull, &v) || v == 0) {
      *problem = std::string("\"") + text + "\" is not a device id";
      return false;
    }
    *id = static_cast<uint32_t>(v);
    return true;
  }
  // This lookup covers disks only, so an array can be named only by its 0x id. On success the
  // library has already written the id.
  if (nvlsim_find_disk(text, id) != 0) {
    *problem = nvlsim_last_error();
    return false;
  }
  return true;
}

// Shared by the commands that take one disk; fn is the library function that does the work. A
// wrong number of words ends with status 2, a disk that cannot be resolved or a refused change
// with 1.
int DiskCommand(const std::vector<std::string>& args, int (*fn)(uint32_t)) {
  if (args.size() != 2) return Usage((args[0] + " needs one DISK").c_str());
  uint32_t id = 0;
  std::string problem;
  if (!ResolveDevice(args[1].c_str(), &id, &problem)) {
    std::fprintf(stderr, "nvlsim: %s\n", problem.c_str());
    return 1;
  }
  if (fn(id) != 0) return Failed(args[0] + " " + args[1]);
  return 0;
}

// Without a number, fn gets -1, which the library takes as all instances. ParseNumber refuses
// signs, so "-1" cannot be typed. The limit of 63 only bounds the input; whether that instance
// exists is decided by the library, with status 1.
int DriverCommand(const std::vector<std::string>& args, int (*fn)(int)) {
  if (args.size() > 2) return Usage((args[0] + " takes at most one instance number").c_str());
  unsigned long long n = 0;
  int instance = -1;
  if (args.size() == 2) {
    if (!ParseNumber(args[1].c_str(), 63, &n)) return Usage(("\"" + args[1] + "\" is not an instance number").c_str());
    instance = static_cast<int>(n);
  }
  if (fn(instance) != 0) return Failed(args[0]);
  return 0;
}

}  // namespace

// The first word selects a branch, and each branch returns the exit status itself. The number and
// form of the arguments are mostly checked here and give status 2, while what depends on the
// machine is left to the library and gives status 1.
int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  // The check above guarantees at least one word, which args[0] relies on. From here on args must
  // stay unchanged, because cmd and the word lists built below point into it.
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string& cmd = args[0];
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    std::fputs(kUsage, stdout);
    return zb::platform::FinishOutput("nvlsim", 0);
  }
  if (cmd == "--version") {
    std::fputs(zb::platform::VersionLine("nvlsim").c_str(), stdout);
    return zb::platform::FinishOutput("nvlsim", 0);
  }
  if (cmd == "show") {
    if (args.size() != 1) return Usage("show takes no arguments");
    // The first call only measures the text and the second fills a buffer with one byte more for
    // the end mark: 500 characters need 501 bytes. Should the text grow between the two calls, the
    // library cuts it to the buffer.
    const int n = nvlsim_show(nullptr, 0);
    if (n < 0) return Failed("show");
    std::vector<char> text(static_cast<size_t>(n) + 1);
    if (nvlsim_show(text.data(), text.size()) < 0) return Failed("show");
    std::fputs(text.data(), stdout);
    return zb::platform::FinishOutput("nvlsim", 0);
  }
  if (cmd == "fail-disk") return DiskCommand(args, nvlsim_fail_disk);
  if (cmd == "pull-disk") return DiskCommand(args, nvlsim_pull_disk);
  if (cmd == "insert-disk") return DiskCommand(args, nvlsim_insert_disk);
  if (cmd == "lose-driver") return DriverCommand(args, nvlsim_lose_driver);
  if (cmd == "restore-driver") return DriverCommand(args, nvlsim_restore_driver);
  if (cmd == "in-use") {
    if (args.size() != 3 || (args[2] != "yes" && args[2] != "no")) return Usage("in-use needs DEVICE and yes or no");
    uint32_t id = 0;
    std::string problem;
    if (!ResolveDevice(args[1].c_str(), &id, &problem)) {
      std::fprintf(stderr, "nvlsim: %s\n", problem.c_str());
      return 1;
    }
    // DEVICE may be a disk or an array here, but an array has to be given by its 0x id, since
    // serial numbers are searched among disks only.
    if (nvlsim_set_in_use(id, args[2] == "yes") != 0) return Failed("in-use " + args[1]);
    return 0;
  }
  if (cmd == "fail-call") {
    unsigned long long n = 0;
    if (args.size() != 3) return Usage("fail-call needs NAME and N");
    // A bad count is a usage error with status 2, whereas an unknown function name is found out by
    // the library and ends with status 1.
    if (!ParseNumber(args[2].c_str(), 1000000, &n)) return Usage(("\"" + args[2] + "\" is not a count").c_str());
    if (nvlsim_fail_call(args[1].c_str(), static_cast<int>(n)) != 0) return Failed("fail-call " + args[1]);
    return 0;
  }
  if (cmd == "advance-clock") {
    unsigned long long ms = 0;
    if (args.size() != 2) return Usage("advance-clock needs MS");
    // Uses the same maximum as nvlsim_advance_clock, so a step that is too large is reported as a
    // usage error before the library sees it.
    if (!ParseNumber(args[1].c_str(), 1ull << 50, &ms)) return Usage(("\"" + args[1] + "\" is not a duration").c_str());
    if (nvlsim_advance_clock(ms) != 0) return Failed("advance-clock");
    return 0;
  }
  if (cmd == "push-event") {
    unsigned long long type = 0, id = 0;
    if (args.size() < 3 || args.size() > 4) return Usage("push-event needs TYPE, ID and maybe DATA");
    if (!ParseNumber(args[1].c_str(), 255, &type) || type == 0) return Usage(("\"" + args[1] + "\" is not an event type").c_str());
    // This id is parsed as a plain number and not resolved: a serial number is refused, while
    // decimal ids, 0 and 0xFFFFFFFF pass, so events can also be queued for devices that the
    // machine does not have.
    if (!ParseNumber(args[2].c_str(), 0xFFFFFFFFull, &id)) return Usage(("\"" + args[2] + "\" is not a device id").c_str());
    std::vector<uint8_t> data;
    if (args.size() == 4) {
      const std::string& hex = args[3];
      // Two digits make a byte, so 64 digits are the limit of 32 bytes. An empty DATA passes and
      // means no data.
      if (hex.size() % 2 != 0 || hex.size() > 64) return Usage("DATA is up to 32 bytes in hexadecimal");
      for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned long long byte = 0;
        const std::string pair = "0x" + hex.substr(i, 2);
        // Both characters must be hexadecimal digits before the pair is converted: "0a0b" becomes
        // the bytes 10 and 11. The casts are needed because isxdigit is undefined for negative
        // char values.
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])) ||
            !ParseNumber(pair.c_str(), 255, &byte))
          return Usage("DATA is up to 32 bytes in hexadecimal");
        data.push_back(static_cast<uint8_t>(byte));
      }
    }
    // Without DATA the vector is empty and its pointer may be null, which the library accepts for
    // length 0.
    if (nvlsim_push_event(static_cast<uint8_t>(type), static_cast<uint32_t>(id), data.data(), data.size()) != 0)
      return Failed("push-event");
    return 0;
  }
  if (cmd == "reset") {
    if (args.size() != 1) return Usage("reset takes no arguments");
    if (nvlsim_reset() != 0) return Failed("reset");
    return 0;
  }
  if (cmd == "set-fan" || cmd == "set-sensor" || cmd == "set-fault" || cmd == "vz-fault") {
    // The counts include the command word itself. vz-fault has its own check because "none" makes
    // three words and "corrupt OFFSET" four.
    const size_t want = cmd == "set-fault" ? 3 : 4;
    if (cmd == "vz-fault" && (args.size() < 3 || args.size() > 4)) return Usage("vz-fault needs ENC and corrupt OFFSET or none");
    if (cmd != "vz-fault" && args.size() != want) {
      return Usage(cmd == "set-fan" ? "set-fan needs ENC, N and RPM"
                   : cmd == "set-sensor" ? "set-sensor needs ENC, NAME and VALUE"
                                         : "set-fault needs ENC and BITS");
    }
    // The pointers borrow the text held by args, so no copies are made. The command word stays in
    // front because the device tells its commands apart by it.
    std::vector<const char*> words;
    for (const std::string& a : args) words.push_back(a.c_str());
    // Values are passed on as text without a check; if the device refuses them, the result is
    // status 1 and not a usage error.
    if (nvlsim_device_command("enclosure-processor", words.data(), static_cast<int>(words.size())) != 0)
      return Failed(cmd);
    return 0;
  }
  if (cmd == "set-smart" || cmd == "set-temp" || cmd == "set-ie" || cmd == "add-bad-sectors" ||
      cmd == "set-verify-pace") {
    // Two operands after the command word for set-temp and set-verify-pace, three for the others
    // of this group.
    const size_t want = cmd == "set-temp" || cmd == "set-verify-pace" ? 3 : 4;
    if (args.size() != want) return Usage((cmd + " needs " + (cmd == "set-temp" ? "DISK and C" : cmd == "set-verify-pace" ? "DISK and SECTORS_PER_SECOND" : cmd == "set-smart" ? "DISK, ID and VALUE" : cmd == "set-ie" ? "DISK, ASC and ASCQ" : "DISK, LBA and COUNT")).c_str());
    std::vector<const char*> words;
    for (const std::string& a : args) words.push_back(a.c_str());
    if (nvlsim_device_command("disk-health", words.data(), static_cast<int>(words.size())) != 0) return Failed(cmd);
    return 0;
  }
  if (cmd == "lcd-fault") {
    // Only the number of words is checked here; whether KIND is a known fault is left to the
    // device.
    if (args.size() != 3) return Usage("lcd-fault needs CTL and KIND");
    std::vector<const char*> words;
    for (const std::string& a : args) words.push_back(a.c_str());
    if (nvlsim_device_command("lcd-module", words.data(), static_cast<int>(words.size())) != 0) return Failed(cmd);
    return 0;
  }
  if (cmd == "set-element" || cmd == "set-board") {
    // The unsigned constants match the type of size(), which avoids a comparison of signed with
    // unsigned.
    if (args.size() != (cmd == "set-element" ? 6u : 5u)) {
      return Usage(cmd == "set-element" ? "set-element needs CTL, ENC, N, STATUS and VALUE"
                                        : "set-board needs CTL, ENC, REGISTER and VALUE");
    }
    std::vector<const char*> words;
    for (const std::string& a : args) words.push_back(a.c_str());
    if (nvlsim_device_command("enclosures", words.data(), static_cast<int>(words.size())) != 0) return Failed(cmd);
    return 0;
  }
  if (cmd == "break-array") {
    if (args.size() != 2) return Usage("break-array needs one array ID");
    std::vector<const char*> words;
    for (const std::string& a : args) words.push_back(a.c_str());
    // The device parses the id itself and takes numbers only, so a serial number is refused with
    // status 1.
    if (nvlsim_device_command("array-break", words.data(), static_cast<int>(words.size())) != 0) return Failed(cmd);
    return 0;
  }
  return Usage(("unknown command \"" + cmd + "\"").c_str());
}
