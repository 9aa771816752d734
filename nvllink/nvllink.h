/* NvlLink: which driver instances and controller ports are installed, and how their management
 * server is reached (the section "Connection Options" of "DrvSvr.ini").
 *
 * libnvllink.so exports the seven functions below with C linkage. The records are wire formats
 * shared by the library, the service host and zbnode: packed, little-endian, caller-owned.
 *
 * Threads: every export may be called from any thread of any process at the same time. The library
 * starts no threads and keeps no state between calls but the cached path of "DrvSvr.ini".
 * Machine-wide locks (named mutexes in the run folder):
 *   "nvlio2ioctlmutex"         held around each driver control request of the enumeration;
 *   "nvlzb_drvsvr_file_mutex"  held by every export around its pass over "DrvSvr.ini", so that a
 *                              read-and-write-back never loses another writer's change. The
 *                              mutex is recursive for its owning thread, so a caller that already
 *                              holds it (zbnode around SetDriversToServer) may call in.
 */
#ifndef NVLLINK_NVLLINK_H
#define NVLLINK_NVLLINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* DriverRecord.flags */
#define DRIVER_FLAG_PRESENT 0x1u        /* the record describes a controller port */
#define DRIVER_FLAG_OLD_INTERFACE 0x2u  /* never set by NvlLink; the service then passes "old" */
#define DRIVER_FLAG_SERVER_RUNNING 0x4u /* kept by the service host only */
#define DRIVER_FLAG_NO_START 0x8u       /* "Start Server" is "0" in DrvSvr.ini */

#define DRIVER_NAME_SIZE 36
#define DRIVER_INFO_SIZE 76
#define DRIVER_MODEL_NAME_SIZE 36
#define DRIVER_RECORD_COUNT 8 /* the callers always pass arrays of eight */

#pragma pack(push, 1)

/* One controller port that a management server can serve (948 bytes). Arrays of these are owned by
 * the caller; the filling exports zero them first (GetDrivers excepted). */
typedef struct DriverRecord {
  uint32_t processHandle;                   /* 0: running server's handle (service host only) */
  uint32_t processId;                       /* 4: running server's process id (service host only) */
  int32_t scsiPort;                         /* 8: SCSI port number */
  uint32_t flags;                           /* 12: DRIVER_FLAG_* */
  char driverName[DRIVER_NAME_SIZE];        /* 16: NUL-terminated */
  int32_t systemPort;                       /* 52: "System Port" */
  int32_t eventPort;                        /* 56: "Event Port" */
  uint8_t driverInfo[DRIVER_INFO_SIZE];     /* 60: driver information block, its byte 1 set to 0 */
  uint8_t reserved[764];                    /* 136: zero */
  int32_t currentSystemPort;                /* 900: "Current System Port" */
  int32_t driverControllerCount;            /* 904: controllers of the same driver, as counted so far */
  int32_t driverOrdinal;                    /* 908: 1-based ordinal among the ports of its driver */
  char modelName[DRIVER_MODEL_NAME_SIZE];   /* 912: NUL-padded; 36 characters fill it unterminated */
} DriverRecord;

/* The five connection options (5 bytes), each 0 or 1. */
typedef struct ConnectionOptions {
  uint8_t httpSsl;            /* 0: "Http SSL" */
  uint8_t currentHttpSsl;     /* 1: "Current Http SSL" */
  uint8_t userAuth;           /* 2: "User Auth" */
  uint8_t remoteAccess;       /* 3: "Remote Access" */
  uint8_t optionsConfigured;  /* 4: "Connection Options Configured" */
} ConnectionOptions;

/* DriverServerSettings.flags */
#define SERVER_SETTINGS_NO_START 0x8u   /* "Start Server" off */
#define SERVER_SETTINGS_NO_REMOTE 0x10u /* "Remote Access" off */
/* DriverServerSettings.requestMask */
#define SERVER_SETTINGS_WRITE_START 0x1u  /* write "Start Server" */
#define SERVER_SETTINGS_WRITE_PORTS 0x2u  /* write the three ports */
#define SERVER_SETTINGS_READ 0x4u         /* read (wins over the write bits) */
#define SERVER_SETTINGS_WRITE_REMOTE 0x8u /* write "Remote Access" */

/* The settings request that zbnode reads and writes through SetDriversToServer (56 bytes). */
typedef struct DriverServerSettings {
  char driverName[DRIVER_NAME_SIZE]; /* 0: filled by zbnode; not used by NvlLink */
  uint32_t flags;                    /* 36: SERVER_SETTINGS_NO_START | SERVER_SETTINGS_NO_REMOTE */
  int32_t systemPort;                /* 40 */
  int32_t currentSystemPort;         /* 44 */
  int32_t eventPort;                 /* 48 */
  uint32_t requestMask;              /* 52: SERVER_SETTINGS_READ, else the WRITE bits */
} DriverServerSettings;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DriverRecord) == 948, "DriverRecord is 948 bytes");
static_assert(offsetof(DriverRecord, processHandle) == 0, "DriverRecord layout");
static_assert(offsetof(DriverRecord, processId) == 4, "DriverRecord layout");
static_assert(offsetof(DriverRecord, scsiPort) == 8, "DriverRecord layout");
static_assert(offsetof(DriverRecord, flags) == 12, "DriverRecord layout");
static_assert(offsetof(DriverRecord, driverName) == 16, "DriverRecord layout");
static_assert(offsetof(DriverRecord, systemPort) == 52, "DriverRecord layout");
static_assert(offsetof(DriverRecord, eventPort) == 56, "DriverRecord layout");
static_assert(offsetof(DriverRecord, driverInfo) == 60, "DriverRecord layout");
static_assert(offsetof(DriverRecord, reserved) == 136, "DriverRecord layout");
static_assert(offsetof(DriverRecord, currentSystemPort) == 900, "DriverRecord layout");
static_assert(offsetof(DriverRecord, driverControllerCount) == 904, "DriverRecord layout");
static_assert(offsetof(DriverRecord, driverOrdinal) == 908, "DriverRecord layout");
static_assert(offsetof(DriverRecord, modelName) == 912, "DriverRecord layout");

static_assert(sizeof(ConnectionOptions) == 5, "ConnectionOptions is 5 bytes");
static_assert(offsetof(ConnectionOptions, httpSsl) == 0, "ConnectionOptions layout");
static_assert(offsetof(ConnectionOptions, currentHttpSsl) == 1, "ConnectionOptions layout");
static_assert(offsetof(ConnectionOptions, userAuth) == 2, "ConnectionOptions layout");
static_assert(offsetof(ConnectionOptions, remoteAccess) == 3, "ConnectionOptions layout");
static_assert(offsetof(ConnectionOptions, optionsConfigured) == 4, "ConnectionOptions layout");

static_assert(sizeof(DriverServerSettings) == 56, "DriverServerSettings is 56 bytes");
static_assert(offsetof(DriverServerSettings, driverName) == 0, "DriverServerSettings layout");
static_assert(offsetof(DriverServerSettings, flags) == 36, "DriverServerSettings layout");
static_assert(offsetof(DriverServerSettings, systemPort) == 40, "DriverServerSettings layout");
static_assert(offsetof(DriverServerSettings, currentSystemPort) == 44, "DriverServerSettings layout");
static_assert(offsetof(DriverServerSettings, eventPort) == 48, "DriverServerSettings layout");
static_assert(offsetof(DriverServerSettings, requestMask) == 52, "DriverServerSettings layout");
#endif

/* One record per distinct driver instance (ports 0, 1, ... while they open), each with its driver
 * name set. The records are NOT zeroed first: pass zeroed records. Answers 0, or the error of the
 * last present record whose port had no registry key (2). count <= 0 fills nothing. */
int GetDrivers(DriverRecord* records, int count);

/* Zeroes `count` records, fills one per known controller port found (ports 0 to 15; present flag,
 * SCSI port, driver name and information, ordinal, controller count, model name), then fills and
 * writes back the ports and the "Start Server" flag from "DrvSvr.ini" next to the calling program
 * (created when missing). Answers the number of controller records filled (callers need not use it).
 * A null `records` or count <= 0 fills no record. */
int GetDriversToServer(DriverRecord* records, int count);

/* The service host's fallback when no controller is found: zeroes `count` records and makes record 0
 * a present stand-by record (SCSI port 0, driver name "zr416x"), then the same "DrvSvr.ini" step as
 * GetDriversToServer. With a null `records` or count < 1 nothing is done at all; answers the number
 * of records made (1 or 0). */
int GetVirtualDriversToServer(DriverRecord* records, int count);

/* Reads (requestMask has SERVER_SETTINGS_READ) or writes (the WRITE bits) the server's connection
 * settings in "DrvSvr.ini".
 * Read: flags become SERVER_SETTINGS_NO_REMOTE when "Remote Access" is 0, else 0 (also when it is
 * missing or empty: its default is on); then the three ports in the order system, current, event,
 * a missing "Current System Port" reading as the system port. Answers 0 when "System Port" or
 * "Event Port" is missing, empty or outside 1..65535 (the fields read before stay set), else the
 * length of the "Event Port" text (> 0).
 * Write: answers 1 only when every requested write succeeded, else 0. Ports outside 1..65535 are
 * refused (0, nothing written). A null pointer answers 0.
 * Runs under the named mutex "nvlzb_drvsvr_file_mutex" (the caller may already hold it). */
int SetDriversToServer(DriverServerSettings* settings);

/* Fills the five options, each 1 by default, from the section "Connection Options" of "DrvSvr.ini";
 * when the file or the section is missing, writes the defaults (creating both). Null: nothing. */
void GetConnectionOption(ConnectionOptions* out);

/* Writes the five options ("1" for a non-zero byte, else "0"). Answers 1 when all five writes
 * succeeded, else 0; 0 for a null pointer. */
int SetConnectionOption(const ConnectionOptions* options);

/* For an installer: creates or completes the profile file at `path` (an existing file keeps its
 * ports; a new one gets the port of `portText` as "Event Port" and the next one as "System Port"
 * and "Current System Port"; a port text of 0, out of 1..65535 or null gives 7402), then writes the
 * options {secureHttp, secureHttp, userAuth, remoteAccess, 1}. Answers 1 when the five option
 * writes succeeded, else 0 (also for a null or empty path). */
int InitServiceConfig(const char* path, const char* portText, int remoteAccess, int userAuth,
                      int secureHttp, int reserved1, int reserved2);

#ifdef __cplusplus
}
#endif

#endif /* NVLLINK_NVLLINK_H */
