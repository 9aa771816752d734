/*
 * LoadImage confirms that the controller exists, hands the path to ReadImageFile and touches the
 * device state once that returns true, so a refusal changes nothing in the machine. ReadImageFile
 * first settles from the file's status whether it is worth opening, then reads it whole and tests
 * the bytes in memory. The caller's header is filled after the last test, so on false it keeps its
 * old contents.
 */
#include "nvlio/sim/firmware_load.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace nvlsim {

std::string ImageStateKey(int c) { return "firmware/" + std::to_string(c); }

bool ReadImageFile(const char* path, uint32_t kind, NvlImageHeader* header, std::string* why) {
  if (path == nullptr || *path == '\0') {
    *why = "no image file named";
    return false;
  }
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "the image file is missing";
    return false;
  }
  if (st.st_size == 0) {
    *why = "the image file is empty";
    return false;
  }
  // This limit comes before the read because st_size sets the size of the buffer allocated below.
  if (static_cast<uint64_t>(st.st_size) > NVL_IMAGE_MAX_FILE) {
    *why = "the image file is larger than " + std::to_string(NVL_IMAGE_MAX_FILE) + " bytes";
    return false;
  }
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    *why = "the image file cannot be read";
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  // One read past the expected size: a byte here means the file grew after stat, while a short
  // fread means it shrank.
  const bool more = std::fgetc(f) != EOF;
  std::fclose(f);
  if (got != bytes.size() || more) {
    *why = "the image file changed while it was read";
    return false;
  }
  if (bytes.size() < sizeof(NvlImageHeader)) {
    *why = "the image file is shorter than its header";
    return false;
  }
  NvlImageHeader h;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (std::memcmp(h.magic, NVL_IMAGE_MAGIC, sizeof h.magic) != 0) {
    *why = "the image file has no image header";
    return false;
  }
  if (h.kind != kind) {
    *why = kind == NVL_IMAGE_KIND_FIRMWARE ? "the image is not a controller firmware image"
                                           : "the image is not a BIOS image";
    return false;
  }
  if (h.header_length != NVL_IMAGE_HEADER_LENGTH) {
    *why = "the image header has a wrong length";
    return false;
  }
  // The payload must fill the rest of the file exactly, so extra bytes at the end are refused like
  // a cut-off payload.
  if (h.payload_length == 0 || h.payload_length != bytes.size() - NVL_IMAGE_HEADER_LENGTH) {
    *why = "the image's length does not match its header";
    return false;
  }
  // A plain sum of the payload bytes modulo 2^32, without the header: bytes FF and 02 give 0x101.
  uint32_t sum = 0;
  for (size_t i = NVL_IMAGE_HEADER_LENGTH; i < bytes.size(); ++i) sum += bytes[i];
  if (sum != h.checksum) {
    *why = "the image's checksum does not match its header";
    return false;
  }
  // LoadImage builds a std::string from this field, which reads until it meets a NUL.
  if (memchr(h.version, '\0', sizeof h.version) == nullptr) {
    *why = "the image's version text is not terminated";
    return false;
  }
  *header = h;
  return true;
}

int LoadImage(Machine& m, int c, uint32_t kind, const char* path, uint64_t now) {
  if (c < 0 || m.GetController(c) == nullptr) return -1;
  NvlImageHeader header;
  std::string why;
  if (!ReadImageFile(path, kind, &header, &why)) return -1;
  // The first load for a controller creates the entry as null, hence the object made next.
  // Firmware and BIOS have separate keys in it, so a load replaces the earlier record of its own
  // kind and keeps the other.
  nlohmann::json& state = m.device_state[ImageStateKey(c)];
  if (!state.is_object()) state = nlohmann::json::object();
  state[kind == NVL_IMAGE_KIND_FIRMWARE ? "firmware" : "bios"] = {
      {"version", std::string(header.version)},
      {"bytes", static_cast<uint64_t>(header.payload_length)},
      {"loaded_ms", now},
      {"state", "loaded, active after restart"},
  };
  return 0;
}

}  // namespace nvlsim
