/* The image files that nvl_load_flash and nvl_load_bios accept: a 64-byte header, then the image
 * bytes. All numbers little-endian.
 *
 *   0   8  magic "ZBIMAGE1" (no terminating NUL)
 *   8   4  kind: 1 controller firmware (nvl_load_flash), 2 BIOS option ROM (nvl_load_bios)
 *  12   4  header length: 64
 *  16   4  payload length: the bytes after the header, 1 to NVL_IMAGE_MAX_PAYLOAD; the file holds
 *          exactly header length + payload length bytes
 *  20   4  checksum: the sum of the payload bytes, modulo 2^32
 *  24  32  version text ("1.4.0.7"), NUL-terminated inside the field
 *  56   8  zero
 *
 * A file that is missing, empty, larger than NVL_IMAGE_MAX_FILE, shorter than its header says, or
 * whose header does not match the call is refused (-1) and nothing is loaded. */
#ifndef NVLIO_IMAGE_H
#define NVLIO_IMAGE_H

#include "nvlio/nvlio.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NVL_IMAGE_MAGIC "ZBIMAGE1"
#define NVL_IMAGE_KIND_FIRMWARE 1u
#define NVL_IMAGE_KIND_BIOS 2u
#define NVL_IMAGE_HEADER_LENGTH 64u
#define NVL_IMAGE_MAX_FILE (2u * 1024u * 1024u)
#define NVL_IMAGE_MAX_PAYLOAD (NVL_IMAGE_MAX_FILE - NVL_IMAGE_HEADER_LENGTH)

typedef struct NVL_PACKED NvlImageHeader {
  char magic[8];             /* 0 */
  uint32_t kind;             /* 8 */
  uint32_t header_length;    /* 12 */
  uint32_t payload_length;   /* 16 */
  uint32_t checksum;         /* 20 */
  char version[32];          /* 24 */
  uint8_t reserved56[8];     /* 56 */
} NvlImageHeader;
NVL_CHECK_SIZE(NvlImageHeader, 64);
NVL_CHECK_OFFSET(NvlImageHeader, kind, 8);
NVL_CHECK_OFFSET(NvlImageHeader, header_length, 12);
NVL_CHECK_OFFSET(NvlImageHeader, payload_length, 16);
NVL_CHECK_OFFSET(NvlImageHeader, checksum, 20);
NVL_CHECK_OFFSET(NvlImageHeader, version, 24);
NVL_CHECK_OFFSET(NvlImageHeader, reserved56, 56);

#ifdef __cplusplus
}
#endif

#endif /* NVLIO_IMAGE_H */
