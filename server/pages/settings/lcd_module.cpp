/*
 * Drives the front-panel LCD module over I2C: it programs a firmware image, reads the version and
 * writes the welcome screen. Each procedure builds fixed frames, sends them through one
 * replaceable call, fetches answers with a separate read request and, when flashing, waits through
 * a replaceable sleeper. Flashing loads and checks the whole file before the first frame goes out,
 * then goes through mode check, loader switch, erase, start and data packets in that order. The
 * two replaceable pointers are shared by all procedures.
 */
#include "server/pages/settings/lcd_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/runtime/text_utils.h"
#include "server/pages/settings/lcd_frames.h"
#include "server/pages/settings/lcd_image.h"

namespace zb {

namespace {

// Waits in milliseconds for the flashing steps. kAfterPacketMs is spent once per packet and soon
// outweighs the rest: 60,000 bytes make 1,000 packets and 500 s of waiting.
constexpr int kAfterLoaderSwitchMs = 2000;
constexpr int kAfterEraseMs = 1500;
constexpr int kAfterEraseReplyMs = 500;
constexpr int kAfterStartMs = 1000;
constexpr int kAfterPacketMs = 500;
constexpr int kFrameDumpBytes = 64;  // frame bytes 3 to 66

// The cap of NVLZB_LCD_WAIT_MS, or -1 when it is not set (or not a whole number).
int WaitCap() {
// A test hook from the environment, not outside input.
  const char* text = std::getenv("NVLZB_LCD_WAIT_MS");
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The whole text must be a number, so "50ms" gives -1, as do negative values and those over
  // 60000. A number too large for long comes back from strtol as LONG_MAX and fails the same range
  // test.
  return *end == '\0' && value >= 0 && value <= 60000 ? static_cast<int>(value) : -1;
}

// The cap is read on the first call and kept for the life of the process. It only shortens waits:
// a cap of 10 turns 2000 ms into 10, a cap of 0 skips sleeping, and -1 leaves the wait as asked.
void RealSleep(int ms) {
  static const int cap = WaitCap();
  if (cap >= 0 && ms > cap) ms = cap;
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Neither pointer becomes null, because the setters put the default back instead; the procedures
// therefore call both without a check.
LcdSleeper g_sleeper = RealSleep;
LcdI2cCall g_i2c = nvl_i2c_transaction;

// A write-only transaction: no reply buffer and no count are handed over, and a result of 0 means
// success. Where the module's answer matters, ReadReply fetches it in a transaction of its own.
bool Send(const void* frame, size_t length) {
  return g_i2c(static_cast<const uint8_t*>(frame), static_cast<uint32_t>(length), nullptr, 0, nullptr) == 0;
}

bool SendCommand(int controller, uint8_t command) {
  const LcdCommandFrame frame = MakeLcdCommand(controller, command);
  return Send(&frame, sizeof frame);
}

// Which line a read prints.
enum class ReplyLine { Full, NoMode, None };

// The read request and the module's answer into *reply (zeroed first) with its byte count.
bool ReadReply(int controller, LcdReply* reply, uint32_t* count, ReplyLine line) {
  // Callers reuse one LcdReply for several reads. Without the zeroing, a short answer would leave
  // bytes of the previous one in place, and an old mode byte could be taken for the current one.
  std::memset(reply, 0, sizeof *reply);
  *count = 0;
  const LcdReadRequest request = MakeLcdRead(controller);
  if (g_i2c(reinterpret_cast<const uint8_t*>(&request), sizeof request, reinterpret_cast<uint8_t*>(reply),
            sizeof *reply, count) != 0) {
    return false;
  }
  if (line == ReplyLine::Full) {
    PrintConsoleLine("sum %04x packetid %x stat %x mode %x\n", LcdReplyChecksum(*reply), LcdReplyPacketId(*reply),
        LcdReplyStatus(*reply), reply->mode);
  } else if (line == ReplyLine::NoMode) {
    PrintConsoleLine("sum %04x packetid %x stat %x\n", LcdReplyChecksum(*reply), LcdReplyPacketId(*reply), LcdReplyStatus(*reply));
  }
  return true;
}

bool ReadReply(int controller, LcdReply* reply, ReplyLine line) {
  uint32_t count = 0;
  return ReadReply(controller, reply, &count, line);
}

void DumpFrame(const LcdCommandFrame& frame) { PrintHexDump(&frame.reserved, kFrameDumpBytes, 0); }

// Reads the whole file at `path` into *bytes: 0, or -1 after its console line.
int ReadImageFile(const std::string& path, std::vector<uint8_t>* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // Only a regular file has an st_size that can size the buffer, so folders and devices are
  // refused along with empty files.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    if (fd >= 0) ::close(fd);
    PrintConsoleLine("file %s failed to open\n", path.c_str());
    return -1;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxLcdImageFileBytes) {
    ::close(fd);
    PrintConsoleLine("file %s is larger than %zu bytes\n", path.c_str(), kMaxLcdImageFileBytes);
    return -1;
  }
  // Running out of memory becomes a console line and -1; an exception leaving from here would also
  // leave the descriptor open.
  try {
    bytes->assign(static_cast<size_t>(st.st_size), 0);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    PrintConsoleLine("Out of memory\n");
    return -1;
  }
  size_t done = 0;
  // A read may deliver less than asked or be interrupted by a signal, so the loop goes on until
  // the buffer is full. A file that shrank after fstat ends it early with n == 0, and the resize
  // below cuts the buffer to the bytes really read; one that grew is read up to its earlier size.
  while (done < bytes->size()) {
    const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      PrintConsoleLine("file %s failed to open\n", path.c_str());
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes->resize(done);
  if (done == 0) {
    PrintConsoleLine("file %s failed to open\n", path.c_str());
    return -1;
  }
  return 0;
}

// Writes the data packets of `image` (padded to whole packets) and compares each echo.
int SendPackets(int controller, const std::vector<uint8_t>& image, size_t payloadSize) {
  // The id fits 16 bits because FlashLcdFirmware refuses a payload of more than 65,535 packets
  // before calling this.
  uint16_t id = 1;
  for (size_t offset = 0; offset < image.size(); offset += kLcdPacketBytes, ++id) {
    PrintConsoleLine("Flash to %4zu/%zu\n", offset, image.size());
    const LcdCommandFrame frame = MakeLcdData(controller, id, image.data() + offset);
    const uint16_t sum = LcdPacketChecksum(frame);
    if (!Send(&frame, sizeof frame)) {
      PrintConsoleLine("Failed to perform I2C transaction.\n");
      return -1;
    }
    g_sleeper(kAfterPacketMs);
    LcdReply reply;
    if (!ReadReply(controller, &reply, ReplyLine::None)) return -1;
    if (LcdReplyChecksum(reply) != sum || LcdReplyPacketId(reply) != id) {
      PrintConsoleLine("mismatch s %04x sum %04x packet %x packet %x\n", sum, LcdReplyChecksum(reply), id, LcdReplyPacketId(reply));
    }
    const bool last = offset + kLcdPacketBytes >= image.size();
    const size_t compared = last ? payloadSize % kLcdPacketBytes : kLcdPacketBytes;
    // In the answer to a data packet the echoed body starts where the answer to a command has its
    // status, hence the offset of that field.
    const uint8_t* echo = reinterpret_cast<const uint8_t*>(&reply) + offsetof(LcdReply, status);
    if (compared > 0 && std::memcmp(echo, frame.body, compared) != 0) {
      PrintConsoleLine("data compare failed\n");
      DumpFrame(frame);
      PrintHexDump(&reply, static_cast<int>(compared + 4), 1);
      return -1;
    }
  }
  return 0;
}

}  // namespace

void SetLcdSleeper(LcdSleeper sleeper) { g_sleeper = sleeper != nullptr ? sleeper : RealSleep; }

void SetLcdI2cCall(LcdI2cCall call) { g_i2c = call != nullptr ? call : nvl_i2c_transaction; }

// Whatever can be refused without the module is settled before step 1, so an unreadable file, a
// wrong format, an oversized payload or a lack of memory ends the call before the first frame is
// sent.
int FlashLcdFirmware(const std::string& path, int controller) {
  PrintConsoleLine("flash LCD FW Controller id:%d, file: %s\n", controller, path.c_str());
  std::vector<uint8_t> file;
  if (ReadImageFile(path, &file) != 0) return -1;

  LcdPayload payload;
  if (FindLcdPayload(file, &payload) != 0) {
    PrintConsoleLine("invalid file format\n");
    return -2;
  }
  PrintConsoleLine("lcd file len:%zu\n", payload.size);
  // A well-formed file whose program headers are all empty arrives here with size 0. It answers
  // -1, unlike the -2 of a file that is no image.
  if (payload.size == 0) return -1;
  if (payload.size > kMaxLcdPayloadBytes) {
    PrintConsoleLine("lcd file is larger than %zu bytes\n", kMaxLcdPayloadBytes);
    return -1;
  }

  // Rounds up to whole packets: 130 bytes give (130 + 59) / 60 * 60 = 180, so three packets, the
  // last one ending in 50 zero bytes.
  const size_t padded = (payload.size + kLcdPacketBytes - 1) / kLcdPacketBytes * kLcdPacketBytes;
  std::vector<uint8_t> image;
  try {
    image.assign(padded, 0);
  } catch (const std::bad_alloc&) {
    PrintConsoleLine("Failed to alloc memory size 0x%zx\n", padded);
    return -1;
  }
  // The 32-bit total cannot overflow: at most 3,932,100 bytes of up to 255 add up to about 1.0
  // billion. The checksum is its low 16 bits, so a total of 70,000 becomes 4,464.
  uint32_t total = 0;
  for (size_t i = 0; i < payload.size; ++i) {
    image[i] = file[payload.offset + i];
    total += image[i];
  }
  // The swap gives the file's memory back before the long packet loop; clear() would keep the
  // capacity allocated.
  std::vector<uint8_t>().swap(file);
  const uint16_t checksum = static_cast<uint16_t>(total);
  PrintConsoleLine("Send %zu(%zu) bytes fw to i2c device @ 0x%x\n", padded, payload.size, kLcdModuleAddress);

  LcdReply reply;
  PrintConsoleLine("1. check lcd running mode\n");
  if (!SendCommand(controller, kLcdQueryMode)) {
    PrintConsoleLine("failed to check lcd runnning mode\n");
    return -1;
  }
  if (!ReadReply(controller, &reply, ReplyLine::Full)) return -1;

  PrintConsoleLine("2. disable lcd access from driver side\n");
  // This is the one frame whose send result is dropped: flashing goes on even when it fails.
  const LcdDriverAccessFrame access = MakeLcdDriverAccessOff();
  (void)Send(&access, sizeof access);

  PrintConsoleLine("3. switch to load mode\n");
  if (!SendCommand(controller, kLcdToLoader)) return -1;
  g_sleeper(kAfterLoaderSwitchMs);

  PrintConsoleLine("4. recheck lcd running mode\n");
  if (!SendCommand(controller, kLcdQueryMode)) return -1;
  if (!ReadReply(controller, &reply, ReplyLine::Full)) return -1;
  // This test stands before the erase, so a module that did not report loader mode gets neither
  // the erase nor any data.
  if (reply.mode != kLcdLoaderMode) {
    PrintConsoleLine("failed to switch to load rom.\n");
    return -1;
  }

  PrintConsoleLine("5. erase aprom flash\n");
  if (!SendCommand(controller, kLcdErase)) return -1;
  g_sleeper(kAfterEraseMs);
  if (!ReadReply(controller, &reply, ReplyLine::NoMode)) return -1;
  g_sleeper(kAfterEraseReplyMs);

  PrintConsoleLine("6. start program\n");
  // The start frame announces the unpadded size and the checksum of those bytes, while SendPackets
  // sends the padded image. Both must come from the same payload.
  const LcdCommandFrame start = MakeLcdStart(controller, static_cast<uint32_t>(payload.size), checksum);
  DumpFrame(start);
  if (!Send(&start, sizeof start)) {
    PrintConsoleLine("Failed to perform I2C transaction.\n");
    return -1;
  }
  g_sleeper(kAfterStartMs);
  if (!ReadReply(controller, &reply, ReplyLine::Full)) return -1;

  return SendPackets(controller, image, payload.size);
}

int GetLcdFirmwareVersion(std::string* out, int controller) {
  LcdReply reply;
  if (!SendCommand(controller, kLcdQueryMode)) {
    PrintConsoleLine("failed to check lcd runnning mode\n");
    return -1;
  }
  if (!ReadReply(controller, &reply, ReplyLine::Full)) return -1;
  if (reply.mode == kLcdLoaderMode) {
    PrintConsoleLine("3. switch to app mode\n");
    if (!SendCommand(controller, kLcdToApplication)) return -1;
  }
  if (!SendCommand(controller, kLcdReadVersion)) {
    PrintConsoleLine("failed to get lcd fw version\n");
    return -1;
  }
  if (!ReadReply(controller, &reply, ReplyLine::Full)) return -1;
  char text[32];
  // After the version query the mode field holds the first number and rest the next two, so 1, 4
  // and 7 give "v1.4.7". The loader test above must therefore use the first answer, before this
  // read replaces it.
  std::snprintf(text, sizeof text, "v%d.%d.%d", reply.mode, reply.rest[0], reply.rest[1]);
  PrintConsoleLine("lcd version:%s\n", text);
  if (out != nullptr) *out = text;
  return 0;
}

// The switch back to the loader is the last step, so a failed send or read after the first switch
// returns without asking for it.
int UpdateWelcomeMessage(const uint8_t* bytes, size_t length, int controller) {
  PrintConsoleLine("UpdateWelcomeMessage %zu\n", length);
  PrintConsoleLine("3. switch to app mode\n");
  if (!SendCommand(controller, kLcdToApplication)) return -1;
  PrintConsoleLine("4. switch to load mode ok\n");

  const LcdCommandFrame frame = MakeLcdWelcome(controller, bytes, length);
  DumpFrame(frame);
  if (!Send(&frame, sizeof frame)) {
    PrintConsoleLine("failed to update message\n");
    return -1;
  }
  LcdReply reply;
  uint32_t count = 0;
  if (!ReadReply(controller, &reply, &count, ReplyLine::None)) return -1;
  PrintConsoleLine("outbuf,len:%u\n", count);
  // The count comes from the I2C call; capping it at the size of the reply keeps the dump inside
  // the buffer.
  PrintHexDump(&reply, static_cast<int>(count > sizeof reply ? sizeof reply : count), 1);

  PrintConsoleLine("3. switch to load mode\n");
  if (!SendCommand(controller, kLcdToLoader)) return -1;
  PrintConsoleLine("4. switch to load mode ok\n");
  return 0;
}

}  // namespace zb
