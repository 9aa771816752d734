/*
 * Updates the firmware of a VZ2960 enclosure processor over the I2C bus from an uploaded image
 * file. UpdateVzFirmware checks the numbers in the request, looks up the enclosure, takes the
 * upload and runs the flash as a job on the controller's bus lane. That job loads the image into
 * memory, tells its kind from its first words, and walks it twice in chunks: all writes first,
 * then a read-back that compares each chunk. Both passes build the same frame head and send
 * through one replaceable function pointer. Progress goes to the console, while the result, 0 or
 * -1, becomes the page's message.
 */
#include "server/pages/devices/vz_firmware.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_device_job.h"
#include "server/core/web/page_message.h"
#include "server/pages/devices/request_numbers.h"

namespace zb {

namespace {

constexpr uint8_t kBusEnclosureProcessor = 0x00;
constexpr uint8_t kProcessorTarget = 0x04;
constexpr uint8_t kCommandWrite = 0x3B;
constexpr uint8_t kCommandReadBack = 0x3C;
// Kind 0 gives buffer 0x82 and kind 1 gives 0x83.
constexpr uint8_t kImageBufferBase = 0x82;  // + image kind
constexpr uint32_t kWriteReplySize = 64;
constexpr uint32_t kDotEvery = 65536;

// Head of both frames: the target and the range of the image they concern.
struct __attribute__((packed)) VzFrameHead {
  uint8_t controller;
  uint8_t bus;
  uint8_t target;
  uint8_t enclosure;
  uint8_t command;
  uint8_t buffer;
  uint8_t length[3];  // big-endian
  uint8_t offset[3];  // big-endian
};
// The structs are sent byte for byte, so a shifted field would change what the processor reads.
// These checks stop the build instead.
static_assert(sizeof(VzFrameHead) == 12, "frame head is 12 bytes");
static_assert(offsetof(VzFrameHead, enclosure) == 3 && offsetof(VzFrameHead, command) == 4, "frame head");
static_assert(offsetof(VzFrameHead, buffer) == 5 && offsetof(VzFrameHead, length) == 6, "frame head");
static_assert(offsetof(VzFrameHead, offset) == 9, "frame head");

// Write frame: the head and up to 1,024 image bytes (12 + n bytes are sent).
struct __attribute__((packed)) VzWriteFrame {
  VzFrameHead head;
  uint8_t data[kVzChunkSize];
};
static_assert(sizeof(VzWriteFrame) == 12 + kVzChunkSize, "write frame is 12 + 1,024 bytes");
static_assert(offsetof(VzWriteFrame, data) == 12, "write frame data");

// Read-back frame: the head and zeros, 64 bytes.
struct __attribute__((packed)) VzReadBackFrame {
  VzFrameHead head;
  // Padding that is always sent: the read-back request is 64 bytes whatever the chunk length.
  uint8_t zero[52];
};
static_assert(sizeof(VzReadBackFrame) == 64, "read-back frame is 64 bytes");

// Both chunk functions send through this pointer, so a replacement sees every frame of an update.
VzI2cCall g_i2c = nvl_i2c_transaction;

// The high byte goes first: 476 (0x1DC) becomes 00 01 DC.
void Put24(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 16);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value);
}

// Built from single bytes, so neither the alignment of the pointer nor the byte order of the host
// matters.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// False (nothing to send) for arguments that the frame cannot carry.
bool FillHead(VzFrameHead* head, int controller, int enclosure, uint8_t command, uint32_t offset, uint32_t n,
              int kind) {
  // The offset has three bytes in the frame, hence the 2^24 limit. The limit on n also protects
  // the copy into the write frame, which has room for one chunk.
  if (n == 0 || n > kVzChunkSize || offset >= (1u << 24) || (kind != 0 && kind != 1)) return false;
  head->controller = static_cast<uint8_t>(controller);
  head->bus = kBusEnclosureProcessor;
  head->target = kProcessorTarget;
  head->enclosure = static_cast<uint8_t>(enclosure);
  head->command = command;
  head->buffer = static_cast<uint8_t>(kImageBufferBase + kind);
  Put24(head->length, n);
  Put24(head->offset, offset);
  return true;
}

// One walk over the image with `step` per chunk; a dot on the console at every 64 KiB.
bool WalkImage(int controller, int enclosure, const uint8_t* image, uint32_t length, int kind,
               int (*step)(int, int, const uint8_t*, uint32_t, uint32_t, int), const char* failure) {
  for (uint32_t offset = 0; offset < length; offset += kVzChunkSize) {
    // The last chunk takes what is left: 1,500 bytes give 1,024 at offset 0 and 476 at offset
    // 1,024. The subtraction cannot wrap, because the loop keeps offset below length.
    const uint32_t n = length - offset < kVzChunkSize ? length - offset : kVzChunkSize;
    // The first failure ends the walk. The printed offset is the start of the chunk, so a
    // difference at 0x500 is reported as 400.
    if (step(controller, enclosure, image, offset, n, kind) != 0) {
      PrintConsoleLine(failure, offset);
      return false;
    }
    // Printed only after the step succeeded; offset 0 counts, so even a small image gets one dot.
    if (offset % kDotEvery == 0) PrintConsoleLine(".");
  }
  PrintConsoleLine("  Success\n");
  return true;
}

// Reads the whole image file into `image` (kVzImageLimit bytes, zero after the file): its length,
// or -1 after the console line of the failure.
long ReadImageFile(const std::string& path, std::vector<uint8_t>* image) {
  FILE* file = std::fopen(path.c_str(), "rb");
  struct stat info;
  // The size comes from the open file, not from a second look at the path. Anything but a regular
  // file is refused, as its size would not tell how much to read.
  if (file == nullptr || ::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    if (file != nullptr) std::fclose(file);
    PrintConsoleLine("Cannot open the BIOS file.\n");
    return -1;
  }
  // The length decides before a byte is read.
  if (info.st_size > static_cast<off_t>(kVzImageLimit)) {
    PrintConsoleLine("BIOS file is too large (out of memory)\n");
    std::fclose(file);
    return -1;
  }
  const size_t length = static_cast<size_t>(info.st_size);
  image->assign(kVzImageLimit, 0);
  const size_t got = length > 0 ? std::fread(image->data(), 1, length, file) : 0;
  std::fclose(file);
  // A short read is a failure; otherwise the zeros behind it would be flashed as part of the
  // image.
  if (got != length) {
    PrintConsoleLine("Error reading file\n");
    return -1;
  }
  return static_cast<long>(length);
}

}  // namespace

// Needs 16 bytes because four words are read. Kind 0 ignores the first word and kind 1 looks only
// at the first two; their second words differ, so no image can match both.
int VzImageKind(const uint8_t* image, size_t length) {
  if (image == nullptr || length < 16) return -1;
  const uint32_t w0 = Le32(image), w1 = Le32(image + 4), w2 = Le32(image + 8), w3 = Le32(image + 12);
  if (w1 == 0xB0EABCA7u && w2 == 0xB0BCEAA7u && w3 == 0xB0BCA7EAu) return 0;
  if (w1 == 0x0100FFFFu && w0 == 0x081004F9u) return 1;
  return -1;
}

int WriteVz2960Chunk(int controller, int enclosure, const uint8_t* image, uint32_t offset, uint32_t n, int kind) {
  VzWriteFrame frame;
  std::memset(&frame, 0, sizeof frame);
  // FillHead must pass before the copy below, since it bounds n. The caller guarantees that the
  // image holds offset + n bytes.
  if (image == nullptr || !FillHead(&frame.head, controller, enclosure, kCommandWrite, offset, n, kind)) return -1;
  std::memcpy(frame.data, image + offset, n);
  uint8_t reply[kWriteReplySize] = {};
  uint32_t received = 0;
  // Sends only the filled part of the frame: a chunk of 476 bytes goes out as 488.
  return g_i2c(reinterpret_cast<const uint8_t*>(&frame), 12 + n, reply, kWriteReplySize, &received) == 0 ? 0 : -1;
}

int VerifyVz2960Chunk(int controller, int enclosure, const uint8_t* image, uint32_t offset, uint32_t n, int kind) {
  VzReadBackFrame frame;
  std::memset(&frame, 0, sizeof frame);
  if (image == nullptr || !FillHead(&frame.head, controller, enclosure, kCommandReadBack, offset, n, kind)) return -1;
  // Exactly n bytes, and never empty, because FillHead refuses n = 0.
  std::vector<uint8_t> reply(n, 0);
  uint32_t received = 0;
  if (g_i2c(reinterpret_cast<const uint8_t*>(&frame), sizeof frame, reply.data(), n, &received) != 0) return -1;
  // A short answer is no match: the bytes it did not fill were never read back.
  if (received != n) return -1;
  return std::memcmp(reply.data(), image + offset, n) == 0 ? 0 : -1;
}

// One file per controller, with the number in decimal; the enclosures of a controller share it.
std::string VzImageFilePath(int controller) { return FirmwareImagePath() + std::to_string(controller); }

int FlashVz2960Image(int controller, int enclosure) {
  return FlashVz2960ImageFile(VzImageFilePath(controller & 0xFF), controller, enclosure);
}

int FlashVz2960ImageFile(const std::string& path, int controller, int enclosure) {
  std::vector<uint8_t> image;
  const long length = ReadImageFile(path, &image);
  if (length < 0) return -1;
  // Passes the whole zero-filled buffer, not the file's length, so an empty file can be judged
  // too: its zero words match neither kind.
  const int kind = VzImageKind(image.data(), image.size());
  if (kind < 0) {
    PrintConsoleLine("invalid fw image\n");
    return -1;
  }
  const uint32_t total = static_cast<uint32_t>(length);
  PrintConsoleLine("Flashing ...");
  // A failed write skips the read-back pass. A failed read-back comes after all writes, so the
  // processor then already holds the new data.
  if (!WalkImage(controller, enclosure, image.data(), total, kind, WriteVz2960Chunk, "update failed offset %x\n"))
    return -1;
  PrintConsoleLine("Verifing ...");
  if (!WalkImage(controller, enclosure, image.data(), total, kind, VerifyVz2960Chunk, "verify failed offset %x\n"))
    return -1;
  return 0;
}

DeviceMessage UpdateVzFirmware(HttpRequest* request) {
  // The controller and the enclosure are named, never defaulted to 0.
  uint32_t named = 0;
  int enclosure = 0;
  std::string refusal;
  PrintConsoleLine("VZ2960 product flash utility v1.0.11.603\n");
  if (!request->ReadIdParam("ControlId", 255, &named, &refusal)) return {kMessageError, "Parameter error: " + refusal};
  const int controller = static_cast<int>(named);
  // From here on the controller is known and with it the upload's name, so a refusal also removes
  // the file. With a bad ControlId there is no name to remove.
  if (!request->ReadNumberParam("EnclosureId", 0, 255, &enclosure, &refusal)) {
    ::unlink(VzImageFilePath(controller).c_str());
    return {kMessageError, "Parameter error: " + refusal};
  }
  DeviceMessage message{kMessageError, ""};
  {
    NvlEnclosureInfoV4 info;
    std::memset(&info, 0, sizeof info);
    int found = nvl_get_enclosure_info_v4(controller, enclosure, &info);
    if (found != 0) {
      // Clears whatever the failed call may have left before the older query fills the same
      // structure.
      std::memset(&info, 0, sizeof info);
      found = nvl_get_enclosure_info_v3(controller, enclosure, &info);
    }
    if (found != 0) {
      message.text = "No VZ2960 found";
    } else if (info.flags == 1) {
      PrintConsoleLine("========= VZ2960 %x =========\n", info.address + 1);
      // One wording for both uses: it is handed to the job and also forms the direct answer below.
      const auto outcome = [](int result) {
        return std::string(result == 0
                               ? "Firmware has been updated. It will take effect after power off enclosure and restart."
                               : "Failed to update firmware.");
      };
      // The job gets the path returned here, not the upload path, because the unlink at the end of
      // this function runs even while the job is still going.
      const std::string taken = TakeUploadedFile(VzImageFilePath(controller));
      int result = -1;
      // The job captures copies, since it can outlast this call when the wait time runs out.
      const bool ended = RunPageDeviceJob(
          I2cBusLane(controller),
          [taken, controller, enclosure] {
            const int flashed = FlashVz2960ImageFile(taken, controller, enclosure);
            ::unlink(taken.c_str());
            return flashed;
          },
          outcome, static_cast<uint8_t>(controller), DeviceWaitLeftMs(), &result);
      // Without an end there is no result to report, so the page only says that the update has
      // started.
      if (!ended) {
        message = {kMessageInfo, kVzFirmwareStarted};
      } else {
        message = {result == 0 ? kMessageInfo : kMessageError, outcome(result)};
      }
    } else {
      // Address 4 prints as Enclosure(5). The message text stays empty, so the page shows none.
      PrintConsoleLine("Invalid Enclosure(%x) Device\n", info.address + 1);
    }
  }
  // The uploaded image serves this one request.
  ::unlink(VzImageFilePath(controller).c_str());
  return message;
}

// Null restores the real bus call, so the pointer is never left empty.
void SetVzI2cCall(VzI2cCall call) { g_i2c = call != nullptr ? call : nvl_i2c_transaction; }

}  // namespace zb
