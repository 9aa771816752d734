/* NVLIO: the device-access library through which the management server reaches the storage
 * controllers. This header is the whole contract: the records that cross the boundary (wire formats,
 * little-endian, packed; every offset below is binding), the result conventions and the functions.
 *
 * Conventions that hold for every function unless its comment says otherwise:
 *  - The result is a signed 32-bit status: 0 success, any other value failure. Functions that answer a
 *    count or a new id say so.
 *  - A device id is a 32-bit value assigned by the library; 0 and 0xFFFFFFFF both mean "no device".
 *    Ids are never reused for another device while the machine exists and stay the same across
 *    restarts of the library.
 *  - Every pointer, size, index and id is checked: a null pointer, a wrong size field, an unknown id or
 *    index fails with -1 and writes nothing. A failed request changes nothing.
 *  - Every call except nvl_dev_init, nvl_dev_deinit, nvl_get_driver_name and nvl_get_version needs an
 *    open device (nvl_dev_init) whose driver is present; otherwise it fails with -1.
 *  - Thread-safe: calls are serialised inside the library and across processes (the machine's state
 *    is shared by every process that uses the same state folder).
 *  - Text fields are NUL-padded 8-bit characters.
 */
#ifndef NVLIO_H
#define NVLIO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define NVL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define NVL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define NVL_PACKED __attribute__((packed))
#define NVL_CHECK_SIZE(type, size) NVL_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define NVL_CHECK_OFFSET(type, field, off) \
  NVL_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

/* ---------------------------------------------------------------------------------------------- */
/* Ids, flag words and codes                                                                     */
/* ---------------------------------------------------------------------------------------------- */

#define NVL_ID_NONE 0u
#define NVL_ID_INVALID 0xFFFFFFFFu
/* True when the id names a device (neither 0 nor 0xFFFFFFFF). */
#define NVL_ID_VALID(id) ((uint32_t)(id) != 0u && (uint32_t)(id) != 0xFFFFFFFFu)

/* NvlDeviceInfoV4.kind */
#define NVL_KIND_ARRAY 1u
#define NVL_KIND_DISK 2u

/* NvlDeviceInfoV4.cache_policy (arrays) and NvlVdevSettings.policy */
#define NVL_CACHE_NONE 0u
#define NVL_CACHE_WRITE_THROUGH 1u
#define NVL_CACHE_WRITE_BACK 2u

/* Disk device types (NvlDeviceInfoV4.disk.device_type) */
#define NVL_DEVTYPE_HARD_DISK 1u
#define NVL_DEVTYPE_CDROM 2u
#define NVL_DEVTYPE_TAPE 3u
#define NVL_DEVTYPE_OTHER 4u /* reported as 3 by the server's wrapper */

/* Disk queueing and cache switches (NvlDeviceInfoV4.disk.features) */
#define NVL_FEAT_READ_AHEAD_SUPPORTED 0x01u
#define NVL_FEAT_READ_AHEAD_ON 0x02u
#define NVL_FEAT_WRITE_CACHE_SUPPORTED 0x04u
#define NVL_FEAT_WRITE_CACHE_ON 0x08u
#define NVL_FEAT_TCQ_SUPPORTED 0x10u
#define NVL_FEAT_TCQ_ON 0x20u
#define NVL_FEAT_NCQ_SUPPORTED 0x40u
#define NVL_FEAT_NCQ_ON 0x80u

/* NvlDiskFlags: u32 at offset 52 of a disk's NvlDeviceInfoV4 */
typedef uint32_t NvlDiskFlags;
#define NVL_DISK_DISABLED 0x1u
#define NVL_DISK_BOOT 0x2u
#define NVL_DISK_FLAG_8 0x8u
#define NVL_DISK_PORT_LOCATION 0x10u
#define NVL_DISK_THREE_PART_LOCATION 0x20u
#define NVL_DISK_SAS 0x40u
#define NVL_DISK_IN_ENCLOSURE 0x80u
#define NVL_DISK_SSD 0x100u
#define NVL_DISK_UNINITIALIZED 0x10000u
#define NVL_DISK_LEGACY 0x20000u
#define NVL_DISK_BAD_SECTOR 0x40000u
#define NVL_DISK_CRITICAL 0x40000000u
#define NVL_DISK_SPARE 0x80000000u

/* NvlArrayState: u32 at offset 148 of an array's NvlDeviceInfoV4 */
typedef uint32_t NvlArrayState;
#define NVL_ARRAY_DISABLED 0x1u
#define NVL_ARRAY_NEED_REBUILD 0x2u
#define NVL_ARRAY_TASK_RUNNING 0x4u /* background rebuild or initialisation runs */
#define NVL_ARRAY_CRITICAL 0x8u
#define NVL_ARRAY_VERIFYING 0x100u
#define NVL_ARRAY_FG_INIT 0x200u /* foreground initialisation runs */
#define NVL_ARRAY_EXPANDING 0x400u /* expansion or migration runs */
#define NVL_ARRAY_NEED_MIGRATE 0x800u
#define NVL_ARRAY_NEED_INIT 0x1000u
#define NVL_ARRAY_RAID6_DEGRADED 0x2000u /* with 0x8 on RAID 6: rebuild and verify stay possible */
#define NVL_ARRAY_HAS_RECOVERY 0x40000000u
#define NVL_ARRAY_TASK_MASK 0x704u /* a background task runs */

/* NvlRaidType: byte at offset 144. 8, 9 and 10 are the server's extended codes (also create types). */
typedef uint8_t NvlRaidType;
#define NVL_RAID_NONE 0u
#define NVL_RAID_0 1u
#define NVL_RAID_1 2u
#define NVL_RAID_5 3u
#define NVL_RAID_6 4u
#define NVL_RAID_3 5u
#define NVL_RAID_JBOD 7u
#define NVL_RAID_10 8u
#define NVL_RAID_01 9u
#define NVL_RAID_50 10u

/* ArrayStateCommand: second argument of nvl_set_array_state */
typedef uint32_t ArrayStateCommand;
#define NVL_CMD_START_REBUILD 1u /* also starts an initialisation */
#define NVL_CMD_PAUSE_REBUILD 2u /* pauses a rebuild or background initialisation */
#define NVL_CMD_START_VERIFY 4u
#define NVL_CMD_ABORT_VERIFY 5u
#define NVL_CMD_PAUSE_FG_INIT 8u
#define NVL_CMD_START_TRANSFORM 13u
#define NVL_CMD_PAUSE_TRANSFORM 14u

/* Initialisation and cache flags of the create records (byte 3 / 15) */
#define NVL_CREATE_INIT_FOREGROUND 0x01u /* also "No Build" / "Create and duplicate" */
#define NVL_CREATE_INIT_BACKGROUND 0x02u /* also "Zero Build" */
#define NVL_CREATE_INIT_SCRUB 0x04u      /* "Scrub(build parity)" on RAID 3/5/6 */
#define NVL_CREATE_CACHE_WRITE_THROUGH 0x04u
#define NVL_CREATE_CACHE_WRITE_BACK 0x08u
#define NVL_CREATE_KEEP_OLD_DATA 0x80u

/* Count word of nvl_query_remove / nvl_remove_devices */
#define NVL_REMOVE_COUNT_MASK 0xFFu
#define NVL_REMOVE_TEST_ONLY 0x100u
#define NVL_REMOVE_FLAG_10000 0x10000u

/* Driver event types (NvlDriverEvent.type) that the simulated driver raises */
#define NVL_EVT_DISK_FAILED 1u
#define NVL_EVT_DISK_PLUGGED 2u
#define NVL_EVT_REBUILD_STARTED 4u   /* data byte 12 != 0: background initialisation */
#define NVL_EVT_REBUILD_ABORTED 5u
#define NVL_EVT_REBUILD_COMPLETED 6u
#define NVL_EVT_SPARE_TOOK_OVER 7u   /* device: the spare disk; u32 at 12: the array */
#define NVL_EVT_REBUILD_FAILED 8u
#define NVL_EVT_VERIFY_STARTED 9u
#define NVL_EVT_VERIFY_ABORTED 10u
#define NVL_EVT_VERIFY_FAILED 11u
#define NVL_EVT_VERIFY_COMPLETED 12u
#define NVL_EVT_FG_INIT_STARTED 13u
#define NVL_EVT_FG_INIT_ABORTED 14u  /* data byte 12 != 0: array name from byte 12 */
#define NVL_EVT_FG_INIT_FAILED 15u
#define NVL_EVT_FG_INIT_COMPLETED 16u
#define NVL_EVT_INCONSISTENT 17u
#define NVL_EVT_TRANSFORM_STARTED 18u
#define NVL_EVT_TRANSFORM_PAUSED 19u
#define NVL_EVT_TRANSFORM_FAILED 20u
#define NVL_EVT_TRANSFORM_COMPLETED 21u
#define NVL_EVT_DISK_UNPLUG_PLUGIN 32u

/* Pseudo offsets of nvl_flash_read_buf / nvl_flash_write_buf */
/* Two u32 answers whose difference (value at -2 minus value at -3) is the flash offset of the
 * 64 KiB recovery area: -2 answers the flash size, -3 the area's distance from the flash's end. */
#define NVL_FLASH_QUERY_SIZE (-2)
#define NVL_FLASH_QUERY_AREA_TAIL (-3)
#define NVL_FLASH_AREA_BASE NVL_FLASH_QUERY_AREA_TAIL  /* subtracted */
#define NVL_FLASH_AREA_END NVL_FLASH_QUERY_SIZE        /* minuend */
#define NVL_FLASH_WRITE_ENABLE (-1) /* one byte written: 15 enables writes, 0 disables them */
#define NVL_FLASH_RECOVERY_AREA_SIZE 65536

/* ---------------------------------------------------------------------------------------------- */
/* Records                                                                                       */
/* ---------------------------------------------------------------------------------------------- */

/* Disk part of NvlDeviceInfoV4 (offsets are those of the whole record). */
typedef struct NVL_PACKED NvlDiskInfoPart {
  uint8_t controller;            /* 44 controller index */
  uint8_t channel;               /* 45 channel (path) index */
  uint8_t device;                /* 46 device index on the channel */
  uint8_t transfer_mode;         /* 47 */
  uint8_t device_type;           /* 48 NVL_DEVTYPE_ */
  uint8_t reserved49;            /* 49 */
  uint8_t features;              /* 50 NVL_FEAT_ */
  uint8_t spinup;                /* 51 bits 0-1: spin-up setting (0..3) */
  uint32_t flags;                /* 52 NvlDiskFlags */
  uint8_t reserved56[12];        /* 56 */
  uint8_t sas_address[8];        /* 68 */
  char serial[20];               /* 76 byte pairs swapped */
  uint8_t reserved96[6];         /* 96 */
  char firmware[8];              /* 102 byte pairs swapped */
  char model[40];                /* 110 natural order, blank-padded */
  uint8_t reserved150[20];       /* 150 */
  uint32_t logical_sector_size;  /* 170 */
  uint8_t reserved174[32];       /* 174 */
  uint64_t total_free;           /* 206 sectors not used by arrays */
  uint64_t largest_free;         /* 214 largest free extent, sectors */
  uint8_t reserved222[8];        /* 222 */
  uint32_t array_ids[8];         /* 230 arrays that use the disk (0 / 0xFFFFFFFF: free slot) */
  uint8_t reserved262[190];      /* 262 .. 451 */
} NvlDiskInfoPart;

/* Array part of NvlDeviceInfoV4 (offsets are those of the whole record). */
typedef struct NVL_PACKED NvlArrayInfoPart {
  char name[16];                 /* 44 */
  uint8_t reserved60[84];        /* 60 */
  uint8_t raid_type;             /* 144 NvlRaidType */
  uint8_t block_shift;           /* 145 stripe block is 2^(shift-1) KiB; 0 none */
  uint8_t member_count;          /* 146 */
  uint8_t reserved147;           /* 147 */
  uint32_t state;                /* 148 NvlArrayState */
  uint32_t progress;             /* 152 rebuild / verify / initialisation, 1/10000 */
  uint8_t reserved156[8];        /* 156 */
  uint32_t transform_source;     /* 164 source array of an expansion or migration */
  uint32_t transform_target;     /* 168 target array of an expansion or migration */
  uint32_t transform_progress;   /* 172 1/10000 */
  uint32_t key;                  /* 176 array key */
  uint8_t sector_code;           /* 180 0: 512 B, 1: 1 KiB, 2: 2 KiB, 3: 4 KiB */
  uint8_t reserved181[7];        /* 181 */
  uint64_t critical_members;     /* 188 bit i: member i is critical */
  uint32_t members[64];          /* 196 member ids in member order */
} NvlArrayInfoPart;

/* Answer of nvl_get_device_info_v4 for a disk or an array (452 bytes). The caller sets size = 452. */
typedef struct NVL_PACKED NvlDeviceInfoV4 {
  uint32_t size;                 /* 0 = 452 */
  uint8_t cleared4;              /* 4 cleared to 0 by the caller */
  uint8_t reserved5[7];          /* 5 */
  uint8_t kind;                  /* 12 NVL_KIND_ */
  uint8_t cache_policy;          /* 13 arrays: NVL_CACHE_ */
  uint8_t os_bus;                /* 14 255 none */
  uint8_t os_target;             /* 15 255 none */
  uint64_t capacity;             /* 16 sectors of 512 bytes */
  uint32_t parent_id;            /* 24 array this device is a member of */
  uint8_t reserved28[16];        /* 28 */
  union {
    NvlDiskInfoPart disk;        /* kind 2 */
    NvlArrayInfoPart array;      /* kind 1 */
  };
} NvlDeviceInfoV4;
NVL_CHECK_SIZE(NvlDiskInfoPart, 408);
NVL_CHECK_SIZE(NvlArrayInfoPart, 408);
NVL_CHECK_SIZE(NvlDeviceInfoV4, 452);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, cleared4, 4);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, kind, 12);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, cache_policy, 13);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, os_bus, 14);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, os_target, 15);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, capacity, 16);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, parent_id, 24);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.controller, 44);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.channel, 45);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.device, 46);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.transfer_mode, 47);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.device_type, 48);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.features, 50);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.spinup, 51);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.flags, 52);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.sas_address, 68);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.serial, 76);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.firmware, 102);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.model, 110);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.logical_sector_size, 170);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.total_free, 206);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.largest_free, 214);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, disk.array_ids, 230);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.name, 44);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.raid_type, 144);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.block_shift, 145);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.member_count, 146);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.state, 148);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.progress, 152);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.transform_source, 164);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.transform_target, 168);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.transform_progress, 172);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.key, 176);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.sector_code, 180);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.critical_members, 188);
NVL_CHECK_OFFSET(NvlDeviceInfoV4, array.members, 196);

/* Controller information (88 bytes): answer of nvl_get_controller_info_v2, and the same layout for
 * nvl_get_controller_info and for the port-side controller-information request. */
typedef struct NVL_PACKED NvlControllerInfoV2 {
  uint8_t interface_code;        /* 0 0x80: plain model; bits 0-5 select the flash write call */
  uint8_t reserved1;             /* 1 */
  uint8_t channel_count;         /* 2 */
  uint8_t features;              /* 3 0x10: spin-up control supported */
  char product_name[36];         /* 4 */
  char vendor_name[36];          /* 40 */
  uint8_t reserved76[5];         /* 76 */
  uint8_t pci_bus;               /* 81 */
  uint8_t pci_device;            /* 82 */
  uint8_t pci_function;          /* 83 */
  uint32_t has_info_v3;          /* 84 non-zero: nvl_get_controller_info_v3 answers */
} NvlControllerInfoV2;
typedef NvlControllerInfoV2 NvlControllerInfo;
NVL_CHECK_SIZE(NvlControllerInfoV2, 88);
NVL_CHECK_OFFSET(NvlControllerInfoV2, channel_count, 2);
NVL_CHECK_OFFSET(NvlControllerInfoV2, features, 3);
NVL_CHECK_OFFSET(NvlControllerInfoV2, product_name, 4);
NVL_CHECK_OFFSET(NvlControllerInfoV2, vendor_name, 40);
NVL_CHECK_OFFSET(NvlControllerInfoV2, pci_bus, 81);
NVL_CHECK_OFFSET(NvlControllerInfoV2, pci_device, 82);
NVL_CHECK_OFFSET(NvlControllerInfoV2, pci_function, 83);
NVL_CHECK_OFFSET(NvlControllerInfoV2, has_info_v3, 84);

/* PCI Express link of a controller (nvl_get_controller_info_v2_ext), 16 bytes. */
typedef struct NVL_PACKED NvlControllerInfoV2Ext {
  uint8_t max_link_width;        /* 0 lanes */
  uint8_t cur_link_width;        /* 1 */
  uint8_t max_link_speed;        /* 2 1: 2.5 GT/s, 2: 5.0 GT/s, 3: 8.0 GT/s */
  uint8_t cur_link_speed;        /* 3 */
  uint8_t reserved4[12];         /* 4 */
} NvlControllerInfoV2Ext;
NVL_CHECK_SIZE(NvlControllerInfoV2Ext, 16);

/* Extended controller information (nvl_get_controller_info_v3), 256 bytes. */
typedef struct NVL_PACKED NvlControllerInfoV3 {
  uint8_t reserved0[84];         /* 0 */
  uint32_t valid_mask;           /* 84 */
  char iop_model[32];            /* 88  (0x1) */
  uint32_t memory_size;          /* 120 bytes (0x2) */
  uint8_t battery_installed;     /* 124 (0x4) */
  uint8_t battery_charge;        /* 125 (0x8) */
  uint16_t battery_voltage;      /* 126 (0x10) */
  uint32_t battery_backup_time;  /* 128 minutes (0x20) */
  uint8_t firmware_version[4];   /* 132 printed from 135 down to 132 (0x40) */
  char serial[32];               /* 136 (0x80) */
  uint8_t battery_module;        /* 168 (0x4) */
  uint8_t battery_temperature;   /* 169 (0x100) */
  int8_t cpu_temperature;        /* 170 (0x40000) */
  int8_t board_temperature;      /* 171 (0x80000) */
  uint8_t reserved172[6];        /* 172 */
  uint16_t rail_3v3;             /* 178 (0x800) */
  uint16_t rail_2v5;             /* 180 (0x1000) */
  uint16_t rail_1v8;             /* 182 (0x2000) */
  uint8_t reserved184[12];       /* 184 */
  uint16_t rail_1v0;             /* 196 (0x800000) */
  uint16_t rail_1v5;             /* 198 (0x1000000) */
  uint8_t sas_address[8];        /* 200 (0x2000000) */
  uint8_t reserved208[48];       /* 208 */
} NvlControllerInfoV3;
NVL_CHECK_SIZE(NvlControllerInfoV3, 256);
NVL_CHECK_OFFSET(NvlControllerInfoV3, valid_mask, 84);
NVL_CHECK_OFFSET(NvlControllerInfoV3, iop_model, 88);
NVL_CHECK_OFFSET(NvlControllerInfoV3, memory_size, 120);
NVL_CHECK_OFFSET(NvlControllerInfoV3, battery_installed, 124);
NVL_CHECK_OFFSET(NvlControllerInfoV3, battery_charge, 125);
NVL_CHECK_OFFSET(NvlControllerInfoV3, battery_voltage, 126);
NVL_CHECK_OFFSET(NvlControllerInfoV3, battery_backup_time, 128);
NVL_CHECK_OFFSET(NvlControllerInfoV3, firmware_version, 132);
NVL_CHECK_OFFSET(NvlControllerInfoV3, serial, 136);
NVL_CHECK_OFFSET(NvlControllerInfoV3, battery_module, 168);
NVL_CHECK_OFFSET(NvlControllerInfoV3, battery_temperature, 169);
NVL_CHECK_OFFSET(NvlControllerInfoV3, cpu_temperature, 170);
NVL_CHECK_OFFSET(NvlControllerInfoV3, board_temperature, 171);
NVL_CHECK_OFFSET(NvlControllerInfoV3, rail_3v3, 178);
NVL_CHECK_OFFSET(NvlControllerInfoV3, rail_2v5, 180);
NVL_CHECK_OFFSET(NvlControllerInfoV3, rail_1v8, 182);
NVL_CHECK_OFFSET(NvlControllerInfoV3, rail_1v0, 196);
NVL_CHECK_OFFSET(NvlControllerInfoV3, rail_1v5, 198);
NVL_CHECK_OFFSET(NvlControllerInfoV3, sas_address, 200);

/* Channel information (nvl_get_channel_info), 16 bytes. */
typedef struct NVL_PACKED NvlChannelInfo {
  uint32_t reserved0;            /* 0 */
  uint32_t reserved4;            /* 4 */
  uint32_t master_id;            /* 8 device on position 0 */
  uint32_t slave_id;             /* 12 device on position 1 */
} NvlChannelInfo;
NVL_CHECK_SIZE(NvlChannelInfo, 16);
NVL_CHECK_OFFSET(NvlChannelInfo, master_id, 8);
NVL_CHECK_OFFSET(NvlChannelInfo, slave_id, 12);

/* Channel information with up to 15 devices (nvl_get_channel_info_v2), 68 bytes. */
typedef struct NVL_PACKED NvlChannelInfoV2 {
  uint32_t reserved0;            /* 0 */
  uint32_t reserved4;            /* 4 */
  uint32_t device_ids[15];       /* 8 position i; 0 when empty */
} NvlChannelInfoV2;
NVL_CHECK_SIZE(NvlChannelInfoV2, 68);
NVL_CHECK_OFFSET(NvlChannelInfoV2, device_ids, 8);

/* Driver capabilities (nvl_get_driver_capabilities), 44 bytes. The caller sets size = 44. */
typedef struct NVL_PACKED NvlDriverCapabilities {
  uint32_t size;                 /* 0 = 44 */
  uint8_t max_controllers;       /* 4 */
  uint8_t cross_controller;      /* 5 1: arrays may span controllers */
  uint8_t min_block_code;        /* 6 smallest block-size code */
  uint8_t max_block_code;        /* 7 largest block-size code */
  uint8_t reserved8;             /* 8 */
  uint8_t flags9;                /* 9 bit 0 kept by the server */
  uint8_t max_name_length;       /* 10 */
  uint8_t flags;                 /* 11 0x01, 0x02 stops tasks at shutdown, 0x08 hot removal,
                                         0x10 arrays report a sector size */
  uint8_t raid_types[16];        /* 12 type codes, ended by 0 */
  uint8_t max_members[16];       /* 28 one per type code */
} NvlDriverCapabilities;
NVL_CHECK_SIZE(NvlDriverCapabilities, 44);
NVL_CHECK_OFFSET(NvlDriverCapabilities, max_controllers, 4);
NVL_CHECK_OFFSET(NvlDriverCapabilities, cross_controller, 5);
NVL_CHECK_OFFSET(NvlDriverCapabilities, min_block_code, 6);
NVL_CHECK_OFFSET(NvlDriverCapabilities, max_block_code, 7);
NVL_CHECK_OFFSET(NvlDriverCapabilities, flags9, 9);
NVL_CHECK_OFFSET(NvlDriverCapabilities, max_name_length, 10);
NVL_CHECK_OFFSET(NvlDriverCapabilities, flags, 11);
NVL_CHECK_OFFSET(NvlDriverCapabilities, raid_types, 12);
NVL_CHECK_OFFSET(NvlDriverCapabilities, max_members, 28);

#define NVL_CAPS_STOPS_TASKS_AT_SHUTDOWN 0x02u
#define NVL_CAPS_HOT_REMOVAL 0x08u
#define NVL_CAPS_SECTOR_SIZE 0x10u

/* Driver capabilities version 2 (nvl_get_driver_capabilities_v2): the 44-byte head and more, read
 * into a 128-byte buffer cleared by the caller (size field = 44). */
typedef struct NVL_PACKED NvlDriverCapabilitiesV2 {
  NvlDriverCapabilities head;    /* 0 */
  uint8_t type_options[16];      /* 44 per type code: 0x1 none, 0x2 write through, 0x4 write back */
  uint32_t flash_size;           /* 60 0 or 0xFFFFFFFF: no flash size to show */
  uint32_t disk_cache_policy;    /* 64 non-zero: disk cache policy can be set */
  uint8_t capability_bits;       /* 68 0x01 disk check, 0x04 task keys in hex, 0x08 DV mode,
                                         0x20 recovery records, 0x80 report critical to OS */
  uint8_t reserved69[3];         /* 69 */
  uint32_t driver_version;       /* 72 */
  uint8_t reserved76[52];        /* 76 .. 127 */
} NvlDriverCapabilitiesV2;
NVL_CHECK_SIZE(NvlDriverCapabilitiesV2, 128);
NVL_CHECK_OFFSET(NvlDriverCapabilitiesV2, type_options, 44);
NVL_CHECK_OFFSET(NvlDriverCapabilitiesV2, flash_size, 60);
NVL_CHECK_OFFSET(NvlDriverCapabilitiesV2, disk_cache_policy, 64);
NVL_CHECK_OFFSET(NvlDriverCapabilitiesV2, capability_bits, 68);
NVL_CHECK_OFFSET(NvlDriverCapabilitiesV2, driver_version, 72);

#define NVL_CAPS2_DISK_CHECK 0x01u
#define NVL_CAPS2_TASK_KEY_HEX 0x04u
#define NVL_CAPS2_DV_MODE 0x08u
#define NVL_CAPS2_RECOVERY 0x20u
#define NVL_CAPS2_REPORT_CRITICAL 0x80u

/* SSD-cache capabilities (nvl_get_driver_capabilities_cc), 32 bytes. */
typedef struct NVL_PACKED NvlDriverCapabilitiesCc {
  uint32_t max_caches;           /* 0 */
  uint32_t reserved4;            /* 4 */
  uint64_t min_capacity;         /* 8 sectors */
  uint64_t max_capacity;         /* 16 sectors */
  uint8_t reserved24[8];         /* 24 */
} NvlDriverCapabilitiesCc;
NVL_CHECK_SIZE(NvlDriverCapabilitiesCc, 32);
NVL_CHECK_OFFSET(NvlDriverCapabilitiesCc, min_capacity, 8);
NVL_CHECK_OFFSET(NvlDriverCapabilitiesCc, max_capacity, 16);

/* One SSD cache (nvl_get_ccs_info), 44 bytes. */
typedef struct NVL_PACKED NvlCcsInfo {
  uint8_t policy;                /* 0 1 accelerated, 2 optimized */
  uint8_t reserved1[19];         /* 1 */
  uint32_t array_id;             /* 20 cached array */
  uint32_t cache_id;             /* 24 */
  uint32_t page_size;            /* 28 bytes */
  uint32_t page_count;           /* 32 */
  uint32_t dirty_pages;          /* 36 */
  uint8_t state;                 /* 40 1 removing in background, 2 waiting for removal */
  uint8_t reserved41[3];         /* 41 */
} NvlCcsInfo;
NVL_CHECK_SIZE(NvlCcsInfo, 44);
NVL_CHECK_OFFSET(NvlCcsInfo, array_id, 20);
NVL_CHECK_OFFSET(NvlCcsInfo, cache_id, 24);
NVL_CHECK_OFFSET(NvlCcsInfo, page_size, 28);
NVL_CHECK_OFFSET(NvlCcsInfo, page_count, 32);
NVL_CHECK_OFFSET(NvlCcsInfo, dirty_pages, 36);
NVL_CHECK_OFFSET(NvlCcsInfo, state, 40);

/* SSD-cache creation request (nvl_create_cc), 280 bytes. */
typedef struct NVL_PACKED NvlCreateCcParams {
  uint8_t disk_count;            /* 0 */
  uint8_t policy;                /* 1 0 none given, 1 accelerated, 2 optimized */
  uint8_t reserved2[6];          /* 2 */
  uint64_t capacity;             /* 8 sectors */
  uint32_t array_id;             /* 16 */
  uint32_t disk_ids[65];         /* 20 */
} NvlCreateCcParams;
NVL_CHECK_SIZE(NvlCreateCcParams, 280);
NVL_CHECK_OFFSET(NvlCreateCcParams, capacity, 8);
NVL_CHECK_OFFSET(NvlCreateCcParams, array_id, 16);
NVL_CHECK_OFFSET(NvlCreateCcParams, disk_ids, 20);

/* ATA command pass-through (nvl_ide_pass_through): 32-byte head and 512 data bytes. */
typedef struct NVL_PACKED NvlIdePassthroughRequest {
  uint32_t device_id;            /* 0 */
  uint8_t features;              /* 4 */
  uint8_t sector_count;          /* 5 */
  uint8_t lba_low;               /* 6 */
  uint8_t lba_mid;               /* 7 */
  uint8_t lba_high;              /* 8 */
  uint8_t device;                /* 9 */
  uint8_t command;               /* 10 */
  uint8_t read_data11;           /* 11 1 for commands that read data */
  uint8_t read_data12;           /* 12 1 for commands that read data */
  uint8_t reserved13[10];        /* 13 */
  uint8_t out_lba_mid;           /* 23 on return */
  uint8_t out_lba_high;          /* 24 on return */
  uint8_t reserved25[7];         /* 25 */
  uint8_t data[512];             /* 32 */
} NvlIdePassthroughRequest;
NVL_CHECK_SIZE(NvlIdePassthroughRequest, 544);
NVL_CHECK_OFFSET(NvlIdePassthroughRequest, command, 10);
NVL_CHECK_OFFSET(NvlIdePassthroughRequest, read_data12, 12);
NVL_CHECK_OFFSET(NvlIdePassthroughRequest, out_lba_mid, 23);
NVL_CHECK_OFFSET(NvlIdePassthroughRequest, out_lba_high, 24);
NVL_CHECK_OFFSET(NvlIdePassthroughRequest, data, 32);

/* SCSI command pass-through request (nvl_scsi_passthrough), 28 bytes; data to send follows it. */
typedef struct NVL_PACKED NvlScsiPassthroughRequest {
  uint32_t device_id;            /* 0 */
  uint8_t direction;             /* 4 1 data in, 2 data out or none */
  uint8_t reserved5[2];          /* 5 */
  uint8_t cdb_length;            /* 7 6, 10 or 16 */
  uint8_t cdb[16];               /* 8 */
  uint32_t data_length;          /* 24 */
} NvlScsiPassthroughRequest;
NVL_CHECK_SIZE(NvlScsiPassthroughRequest, 28);
NVL_CHECK_OFFSET(NvlScsiPassthroughRequest, direction, 4);
NVL_CHECK_OFFSET(NvlScsiPassthroughRequest, cdb_length, 7);
NVL_CHECK_OFFSET(NvlScsiPassthroughRequest, cdb, 8);
NVL_CHECK_OFFSET(NvlScsiPassthroughRequest, data_length, 24);

/* Head of the reply buffer of nvl_scsi_passthrough (the data read follows). */
typedef struct NVL_PACKED NvlScsiPassthroughReply {
  uint8_t status;                /* 0 0 good, 2 check condition */
  uint8_t reserved1[3];          /* 1 */
  uint32_t length;               /* 4 */
} NvlScsiPassthroughReply;
NVL_CHECK_SIZE(NvlScsiPassthroughReply, 8);
NVL_CHECK_OFFSET(NvlScsiPassthroughReply, length, 4);

/* Disk settings (nvl_set_device_info_v2), 64 bytes. */
typedef struct NVL_PACKED NvlDeviceSettings {
  uint32_t mask;                 /* 0 which fields apply (NVL_SET_) */
  uint8_t transfer_mode;         /* 4 */
  uint8_t tcq;                   /* 5 0x2 */
  uint8_t ncq;                   /* 6 0x4 */
  uint8_t write_cache;           /* 7 0x8 */
  uint8_t read_ahead;            /* 8 0x10 */
  uint8_t spinup;                /* 9 0x20 spin-up or standby */
  uint8_t bad_sector_mark;       /* 10 0x40 */
  uint8_t reserved11[53];        /* 11 */
} NvlDeviceSettings;
NVL_CHECK_SIZE(NvlDeviceSettings, 64);
NVL_CHECK_OFFSET(NvlDeviceSettings, transfer_mode, 4);
NVL_CHECK_OFFSET(NvlDeviceSettings, tcq, 5);
NVL_CHECK_OFFSET(NvlDeviceSettings, ncq, 6);
NVL_CHECK_OFFSET(NvlDeviceSettings, write_cache, 7);
NVL_CHECK_OFFSET(NvlDeviceSettings, read_ahead, 8);
NVL_CHECK_OFFSET(NvlDeviceSettings, spinup, 9);
NVL_CHECK_OFFSET(NvlDeviceSettings, bad_sector_mark, 10);

#define NVL_SET_TCQ 0x2u
#define NVL_SET_NCQ 0x4u
#define NVL_SET_WRITE_CACHE 0x8u
#define NVL_SET_READ_AHEAD 0x10u
#define NVL_SET_SPINUP 0x20u
#define NVL_SET_BAD_SECTOR 0x40u

/* Array information update (nvl_set_array_info), 68 bytes. */
typedef struct NVL_PACKED NvlArrayInfoUpdate {
  uint32_t mask;                 /* 0 0x1: a new name follows */
  char name[64];                 /* 4 NUL-terminated */
} NvlArrayInfoUpdate;
NVL_CHECK_SIZE(NvlArrayInfoUpdate, 68);
NVL_CHECK_OFFSET(NvlArrayInfoUpdate, name, 4);
#define NVL_UPDATE_NAME 0x1u

/* Array settings (nvl_set_vdev_info), 5 bytes: {1, 2, u16 1, cache policy} sets an array's cache
 * policy; {0, 5, u16 1, 1 on or 0 off} the locate LED of a disk or an array. */
typedef struct NVL_PACKED NvlVdevSettings {
  uint8_t tag0;                  /* 0 = 1 */
  uint8_t tag1;                  /* 1 = 2 */
  uint16_t tag2;                 /* 2 = 1 */
  uint8_t policy;                /* 4 NVL_CACHE_ */
} NvlVdevSettings;
NVL_CHECK_SIZE(NvlVdevSettings, 5);
NVL_CHECK_OFFSET(NvlVdevSettings, tag2, 2);
NVL_CHECK_OFFSET(NvlVdevSettings, policy, 4);

/* Controller parameter by name (nvl_get_parameter, nvl_set_parameter), 200 bytes, zeroed by the
 * caller. Reads: state = 1 before the call; the driver leaves it 1 for a present and enabled
 * parameter and clears it for a present but not enabled one. Writes: access = 2, state = 1. */
typedef struct NVL_PACKED NvlControllerParameter {
  char name[32];                 /* 0 e.g. "Auto Rebuild" */
  uint8_t value;                 /* 32 */
  uint8_t reserved33[31];        /* 33 */
  uint8_t access;                /* 64 2 on writes */
  uint8_t reserved65[3];         /* 65 */
  uint8_t state;                 /* 68 */
  uint8_t controller;            /* 69 for a per-controller parameter */
  uint8_t reserved70[130];       /* 70 */
} NvlControllerParameter;
NVL_CHECK_SIZE(NvlControllerParameter, 200);
NVL_CHECK_OFFSET(NvlControllerParameter, value, 32);
NVL_CHECK_OFFSET(NvlControllerParameter, access, 64);
NVL_CHECK_OFFSET(NvlControllerParameter, state, 68);
NVL_CHECK_OFFSET(NvlControllerParameter, controller, 69);

/* Configuration-area access of a member disk (nvl_access_config_reg), 2,064 bytes.
 *  op 1 or 2, sub 0: write 512 data bytes at offset 0, 512, 1024 or 1536 of the 2,048-byte area.
 *  op 1 or 2, sub 1: read the 512 bytes at that offset; they come back from byte 16 of the record.
 *  op 4, sub 0: write the whole 2,048-byte record (offset 0).
 *  op 4, sub 1: commit the record written before (no data). */
typedef struct NVL_PACKED NvlConfigRegAccess {
  uint32_t device_id;            /* 0 member disk */
  uint16_t offset;               /* 4 */
  uint8_t op;                    /* 6 */
  uint8_t sub;                   /* 7 */
  uint8_t reserved8[4];          /* 8 */
  uint8_t data[2052];            /* 12 */
} NvlConfigRegAccess;
NVL_CHECK_SIZE(NvlConfigRegAccess, 2064);
NVL_CHECK_OFFSET(NvlConfigRegAccess, offset, 4);
NVL_CHECK_OFFSET(NvlConfigRegAccess, op, 6);
NVL_CHECK_OFFSET(NvlConfigRegAccess, sub, 7);
NVL_CHECK_OFFSET(NvlConfigRegAccess, data, 12);
#define NVL_CONFIG_AREA_SIZE 2048

/* Array creation parameters (nvl_create_array_v2, nvl_create_transform,
 * nvl_calc_max_array_capacity), 380 bytes. Capacity is in sectors when it reaches the library. */
typedef struct NVL_PACKED NvlCreateArrayParams {
  uint8_t type;                  /* 0 create type (RAID type code) */
  uint8_t member_count;          /* 1 */
  uint8_t block_code;            /* 2 low nibble: block-size code (log2 of 512-byte sectors);
                                        high nibble: disks per sub-array of a composite */
  uint8_t flags;                 /* 3 NVL_CREATE_ */
  char name[16];                 /* 4 */
  uint8_t reserved20[64];        /* 20 */
  uint8_t reserved84[16];        /* 84 */
  uint32_t reserved100;          /* 100 */
  uint64_t capacity;             /* 104 sectors; 0: the largest possible */
  uint32_t members[64];          /* 112 */
  uint8_t reserved368[12];       /* 368 */
} NvlCreateArrayParams;
NVL_CHECK_SIZE(NvlCreateArrayParams, 380);
NVL_CHECK_OFFSET(NvlCreateArrayParams, member_count, 1);
NVL_CHECK_OFFSET(NvlCreateArrayParams, block_code, 2);
NVL_CHECK_OFFSET(NvlCreateArrayParams, flags, 3);
NVL_CHECK_OFFSET(NvlCreateArrayParams, name, 4);
NVL_CHECK_OFFSET(NvlCreateArrayParams, reserved100, 100);
NVL_CHECK_OFFSET(NvlCreateArrayParams, capacity, 104);
NVL_CHECK_OFFSET(NvlCreateArrayParams, members, 112);

/* First-generation creation parameters (nvl_create_array), 136 bytes; up to 8 members. */
typedef struct NVL_PACKED NvlCreateArrayParamsV1 {
  uint8_t type;                  /* 0 */
  uint8_t member_count;          /* 1 */
  uint8_t block_code;            /* 2 */
  uint8_t flags;                 /* 3 */
  char name[16];                 /* 4 */
  uint8_t reserved20[80];        /* 20 */
  uint32_t reserved100;          /* 100 */
  uint32_t members[8];           /* 104 */
} NvlCreateArrayParamsV1;
NVL_CHECK_SIZE(NvlCreateArrayParamsV1, 136);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV1, name, 4);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV1, reserved100, 100);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV1, members, 104);

/* Third-generation creation parameters (nvl_create_array_v3, nvl_create_transform_v2,
 * nvl_calc_max_array_capacity_v2), 380 bytes: a 12-byte head, then the body of
 * NvlCreateArrayParams shifted by 12. */
typedef struct NVL_PACKED NvlCreateArrayParamsV3 {
  uint32_t size;                 /* 0 = 380 */
  uint8_t zero4;                 /* 4 = 0 */
  uint8_t disk_cache;            /* 5 0x01 enable the members' write cache, 0x02 disable it */
  uint8_t reserved6[4];          /* 6 */
  uint8_t r5_group;              /* 10 disks per RAID 5 group of a RAID 5/0 */
  uint8_t sector_shift;          /* 11 0: 512 B, 1: 1 KiB, 2: 2 KiB, 3: 4 KiB */
  uint8_t type;                  /* 12 */
  uint8_t member_count;          /* 13 */
  uint8_t block_code;            /* 14 */
  uint8_t flags;                 /* 15 */
  char name[16];                 /* 16 */
  uint8_t reserved32[64];        /* 32 */
  uint8_t reserved96[16];        /* 96 */
  uint32_t reserved112;          /* 112 */
  uint64_t capacity;             /* 116 sectors; 0: the largest possible */
  uint32_t members[64];          /* 124 */
} NvlCreateArrayParamsV3;
NVL_CHECK_SIZE(NvlCreateArrayParamsV3, 380);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV3, disk_cache, 5);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV3, r5_group, 10);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV3, sector_shift, 11);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV3, type, 12);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV3, member_count, 13);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV3, block_code, 14);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV3, flags, 15);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV3, name, 16);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV3, capacity, 116);
NVL_CHECK_OFFSET(NvlCreateArrayParamsV3, members, 124);

/* A list of device ids as nvl_get_logical_devices / nvl_get_physical_devices fill it. */
typedef uint32_t NvlDeviceIdList;

/* One driver event (nvl_get_event), 44 bytes. */
typedef struct NVL_PACKED NvlDriverEvent {
  uint32_t sequence;             /* 0 not read by the server */
  uint32_t device_id;            /* 4 */
  uint8_t type;                  /* 8 1 .. 32 */
  uint8_t reserved9[3];          /* 9 */
  uint8_t data[32];              /* 12 type-specific: u64 LBA at 12, counts at 20, 22, 24 */
} NvlDriverEvent;
NVL_CHECK_SIZE(NvlDriverEvent, 44);
NVL_CHECK_OFFSET(NvlDriverEvent, device_id, 4);
NVL_CHECK_OFFSET(NvlDriverEvent, type, 8);
NVL_CHECK_OFFSET(NvlDriverEvent, data, 12);

/* Enclosure information, first generation (nvl_get_enclosure_info), 256 bytes. */
typedef struct NVL_PACKED NvlEnclosureInfo {
  uint8_t type;                  /* 0 */
  uint8_t phy_count;             /* 1 */
  uint8_t reserved2;             /* 2 */
  uint8_t state;                 /* 3 1 offline */
  char vendor[8];                /* 4 not terminated */
  char product_id[16];           /* 12 not terminated */
  uint8_t reserved28[4];         /* 28 */
  uint32_t board_bit;            /* 32 a single set bit */
  uint8_t reserved36;            /* 36 */
  uint8_t pci_bus;               /* 37 */
  uint8_t pci_device;            /* 38 */
  uint8_t pci_function;          /* 39 */
  uint8_t reserved40[4];         /* 40 */
  uint8_t max_link_width;        /* 44 */
  uint8_t cur_link_width;        /* 45 */
  uint8_t max_link_speed;        /* 46 */
  uint8_t cur_link_speed;        /* 47 */
  char serial[13];               /* 48 */
  char host_adapter_mode[195];   /* 61 NUL-terminated */
} NvlEnclosureInfo;
NVL_CHECK_SIZE(NvlEnclosureInfo, 256);
NVL_CHECK_OFFSET(NvlEnclosureInfo, product_id, 12);
NVL_CHECK_OFFSET(NvlEnclosureInfo, board_bit, 32);
NVL_CHECK_OFFSET(NvlEnclosureInfo, pci_bus, 37);
NVL_CHECK_OFFSET(NvlEnclosureInfo, max_link_width, 44);
NVL_CHECK_OFFSET(NvlEnclosureInfo, serial, 48);
NVL_CHECK_OFFSET(NvlEnclosureInfo, host_adapter_mode, 61);

/* One enclosure element (nvl_get_enclosure_element_info), 40 bytes. */
typedef struct NVL_PACKED NvlEnclosureElementInfo {
  uint8_t type;                  /* 0 2 power supply, 3 fan, 4 temperature, 18 voltage */
  uint8_t reserved1;             /* 1 */
  uint8_t status;                /* 2 element status code 0..8 */
  uint8_t reserved3;             /* 3 */
  uint32_t value;                /* 4 fan speed, temperature, or millivolts */
  char name[32];                 /* 8 NUL-terminated */
} NvlEnclosureElementInfo;
NVL_CHECK_SIZE(NvlEnclosureElementInfo, 40);
NVL_CHECK_OFFSET(NvlEnclosureElementInfo, status, 2);
NVL_CHECK_OFFSET(NvlEnclosureElementInfo, value, 4);
NVL_CHECK_OFFSET(NvlEnclosureElementInfo, name, 8);

/* Enclosure information with its elements (nvl_get_enclosure_info_v2), 3,236 bytes. */
typedef struct NVL_PACKED NvlEnclosureInfoV2 {
  uint8_t type;                  /* 0 */
  uint8_t reserved1[3];          /* 1 */
  char vendor[8];                /* 4 */
  char product_id[16];           /* 12 */
  char revision[8];              /* 28 */
  NvlEnclosureElementInfo elements[80]; /* 36 a type of 0 ends the list */
} NvlEnclosureInfoV2;
NVL_CHECK_SIZE(NvlEnclosureInfoV2, 3236);
NVL_CHECK_OFFSET(NvlEnclosureInfoV2, vendor, 4);
NVL_CHECK_OFFSET(NvlEnclosureInfoV2, product_id, 12);
NVL_CHECK_OFFSET(NvlEnclosureInfoV2, revision, 28);
NVL_CHECK_OFFSET(NvlEnclosureInfoV2, elements, 36);

/* Enclosure information, fourth generation (nvl_get_enclosure_info_v4), 172 bytes. The third
 * generation (nvl_get_enclosure_info_v3) has the same layout. */
typedef struct NVL_PACKED NvlEnclosureInfoV4 {
  uint8_t flags;                 /* 0 enclosure type; bit 1: disk cache settings apply enclosure-wide */
  uint8_t reserved1[3];          /* 1 */
  char vendor[8];                /* 4 */
  char product_id[16];           /* 12 */
  char revision[4];              /* 28 */
  uint32_t board_bit;            /* 32 a single set bit */
  uint32_t address;              /* 36 low byte: I2C sub-address of the enclosure processor */
  uint32_t element_count;        /* 40 */
  uint8_t reserved44[128];       /* 44 */
} NvlEnclosureInfoV4;
typedef NvlEnclosureInfoV4 NvlEnclosureInfoV3;
NVL_CHECK_SIZE(NvlEnclosureInfoV4, 172);
NVL_CHECK_OFFSET(NvlEnclosureInfoV4, vendor, 4);
NVL_CHECK_OFFSET(NvlEnclosureInfoV4, product_id, 12);
NVL_CHECK_OFFSET(NvlEnclosureInfoV4, revision, 28);
NVL_CHECK_OFFSET(NvlEnclosureInfoV4, board_bit, 32);
NVL_CHECK_OFFSET(NvlEnclosureInfoV4, address, 36);
NVL_CHECK_OFFSET(NvlEnclosureInfoV4, element_count, 40);

/* Metadata dump request (nvl_dump_metadata), 5,128 bytes. */
typedef struct NVL_PACKED NvlMetadataDumpRequest {
  uint32_t device_id;            /* 0 */
  uint8_t sector_count;          /* 4 */
  uint8_t back_sector_count;     /* 5 */
  uint8_t reserved6[2];          /* 6 */
  uint8_t data[5120];            /* 8 */
} NvlMetadataDumpRequest;
NVL_CHECK_SIZE(NvlMetadataDumpRequest, 5128);
NVL_CHECK_OFFSET(NvlMetadataDumpRequest, data, 8);

/* ---------------------------------------------------------------------------------------------- */
/* Functions                                                                                     */
/* ---------------------------------------------------------------------------------------------- */

/* Device. nvl_dev_init opens the driver instance of the SCSI port named by path
 * ("\\\\.\\scsi%d:", case-insensitive) or, with a null path, the first present driver instance;
 * mode is 1 for the "new" interface, 0 for "old" (both accepted). 0 when the device is open; -1 when
 * the port has no driver or the driver is lost. Re-opening replaces the open device. */
int nvl_dev_init(const char* path, int mode);
/* Closes the device; 0 (also when none was open). */
int nvl_dev_deinit(void);
/* Interface version of the open driver (e.g. 0x02010000); 0 when no device is open, 0xFFFFFFFF when
 * its driver is lost. The reserved argument is ignored. */
uint32_t nvl_get_version(int reserved);
/* Name of the driver (at most size - 1 characters and a NUL into buffer) and, as the result, its SCSI
 * port (>= 0): the open driver, or without an open device the first present one. Negative when the
 * driver is gone or an argument is bad. */
int nvl_get_driver_name(const void* reserved, char* buffer, int size);

/* Change stamp, for callers that keep what they read: a number that differs whenever an answer of
 * the open driver may differ from the last time it was asked (the machine was changed by any
 * process, the device was opened or closed). 0 with the stamp in *stamp; 1 with the stamp when the
 * answers also change with time alone (background tasks run on the wall clock): such a caller must
 * read again; -1 without an open device. It also starts a batch of calls: until the next stamp the
 * library checks the state files' identity only once. */
int nvl_get_change_stamp(uint64_t* stamp);

/* Capabilities: the caller sets the size field to 44 (every variant); 0 when filled. */
int nvl_get_driver_capabilities(NvlDriverCapabilities* caps);
int nvl_get_driver_capabilities_v2(NvlDriverCapabilitiesV2* caps);
/* 0 and the record when SSD caching is supported; -1 otherwise (the simulated driver has none). */
int nvl_get_driver_capabilities_cc(NvlDriverCapabilitiesCc* caps);

/* Controllers and channels of the open driver. Controller indexes run from 0. */
int nvl_get_controller_count(int reserved); /* number of controllers, -1 without a device */
int nvl_get_controller_info(int controller, NvlControllerInfo* info);
int nvl_get_controller_info_v2(int controller, NvlControllerInfoV2* info);
int nvl_get_controller_info_v2_ext(int controller, NvlControllerInfoV2Ext* info);
/* 0 when the controller has extended information (NvlControllerInfoV2.has_info_v3 != 0). */
int nvl_get_controller_info_v3(int controller, NvlControllerInfoV3* info);
int nvl_get_channel_info(int controller, int channel, NvlChannelInfo* info);
int nvl_get_channel_info_v2(int controller, int channel, NvlChannelInfoV2* info);

/* Device lists: fill at most capacity ids and answer how many were written (never more than
 * capacity); negative on failure. Arrays are the top-level arrays (the parts of a composite array
 * and the target of an expansion or migration are reached through their array's record); disks are
 * the present disks of every controller of the driver. */
int nvl_get_logical_devices(NvlDeviceIdList* ids, int capacity);
int nvl_get_physical_devices(NvlDeviceIdList* ids, int capacity);
/* Record of a disk or an array (parts of composite arrays and transformation targets included), or
 * of an SSD cache: an array named "Array As Cache" whose members are its SSDs. info->size must be
 * 452; on failure the record is left as it was. */
int nvl_get_device_info_v4(uint32_t id, NvlDeviceInfoV4* info);

/* Array creation: the id of the new array, or 0 on failure (nothing created). */
uint32_t nvl_create_array(NvlCreateArrayParamsV1* params);
uint32_t nvl_create_array_v2(NvlCreateArrayParams* params);
uint32_t nvl_create_array_v3(NvlCreateArrayParamsV3* params);
/* Expansion or migration of source into a new target array over the listed disks (the source's
 * disks included): the target's id, or 0. The data moves when the transform is started
 * (nvl_set_array_state 13); on completion the target takes the source's place and name. */
uint32_t nvl_create_transform(uint32_t source, NvlCreateArrayParams* params);
uint32_t nvl_create_transform_v2(uint32_t source, NvlCreateArrayParamsV3* params);
/* Largest capacity in sectors that the record's disks and level allow; 0 when written. */
int nvl_calc_max_array_capacity(int option, NvlCreateArrayParams* params, uint64_t* capacity);
int nvl_calc_max_array_capacity_v2(int option, NvlCreateArrayParamsV3* params, uint64_t* capacity);

/* Array maintenance. */
int nvl_delete_array(uint32_t array, uint32_t option);
int nvl_add_disk_to_array(uint32_t array, uint32_t disk); /* a critical redundant array only */
int nvl_set_array_state(uint32_t array, ArrayStateCommand command);
int nvl_set_array_info(uint32_t array, const NvlArrayInfoUpdate* update);
int nvl_set_vdev_info(uint32_t array, const NvlVdevSettings* settings);
int nvl_reenable_array(uint32_t array);        /* a disabled array whose members are all present */
int nvl_online_critical_array(uint32_t array); /* a critical array: marks it needing a rebuild */

/* Disks. */
int nvl_add_spare_disk(uint32_t disk);
int nvl_remove_spare_disk(uint32_t disk);
int nvl_set_device_info_v2(uint32_t disk, const NvlDeviceSettings* settings);
/* Initialises count disks for RAID use (clears legacy / uninitialised); 0 when all were done; a
 * disk that is an array member, a spare or disabled fails the whole request before any change. */
int nvl_init_disks(uint32_t count, const uint32_t* ids);
/* Removal question: 0 when the devices may be removed, n >= 1 when the n-th id is in use, negative
 * when the driver cannot answer (bad arguments). Low byte of count_word: number of ids. */
int nvl_query_remove(uint32_t count_word, const uint32_t* ids);
/* Removes devices from the running system (disks: unplugged; arrays: taken offline with their
 * member disks). Bits 8-15 set: only the test, nothing removed. Answers as nvl_query_remove. */
int nvl_remove_devices(uint32_t count_word, const uint32_t* ids);
/* Rescans the channels: removed devices that are still plugged come back. */
int nvl_rescan_devices(int reserved);
/* Re-reads one device after an expansion; 0 when the device exists. */
int nvl_reenumerate_device(uint32_t id);

/* Parameters by name ("Audible Alarm", "Rebuild Priority", "Spindown Idle Disk (minutes)",
 * "Auto Rebuild"), per controller (byte 69). See NvlControllerParameter. */
int nvl_get_parameter(NvlControllerParameter* parameter);
int nvl_set_parameter(NvlControllerParameter* parameter);

/* Driver events: 0 and the oldest pending event (removed from the queue); non-zero when none. */
int nvl_get_event(NvlDriverEvent* event);

/* Controller flash. Offsets >= 0 address the flash; the pseudo offsets NVL_FLASH_AREA_BASE and
 * NVL_FLASH_AREA_END answer a u32 each (length 4); NVL_FLASH_WRITE_ENABLE takes one byte. Writes
 * through nvl_flash_write_buf need the write enable (15) on controllers whose interface code has
 * bits 0-5 clear; nvl_flash_write_buf_v2 serves the others. */
int nvl_flash_read_buf(int controller, int offset, void* buffer, int length);
int nvl_flash_write_buf(int controller, int offset, const void* buffer, int length);
int nvl_flash_write_buf_v2(int controller, int offset, const void* buffer, int length);
/* Firmware images (a NUL-terminated path to the image file, format in nvlio_image.h): 0 when the
 * image was loaded (active after the controller restarts), -1 when the controller does not exist
 * or the file is missing, empty, oversized or not an image of the call's kind. */
int nvl_load_bios(int controller, const void* image, int option1, int option2);
int nvl_load_flash(int controller, const void* image);

/* Configuration area of a member disk, see NvlConfigRegAccess. */
int nvl_access_config_reg(NvlConfigRegAccess* access);

/* Disk surface: 0 the range reads well, 1 bad data in the range, negative on failure. The first
 * sector is given as two u32 halves, low first. */
int nvl_verify_data_block_v2(uint32_t disk, uint32_t lba_low, uint32_t lba_high, uint32_t count);
int nvl_rebuild_data_block_v2(uint32_t disk, uint32_t lba_low, uint32_t lba_high, uint32_t count);

/* Pass-through commands. The simulated disks do not answer them yet: -1. */
int nvl_ide_pass_through(NvlIdePassthroughRequest* request);
int nvl_scsi_passthrough(NvlScsiPassthroughRequest* request, uint32_t request_length, void* reply,
                         uint32_t reply_length);
int nvl_do_smart_per_device(uint32_t disk);
/* The first and last sectors of a disk (configuration area and RAID metadata), see the request
 * record. 1 on success (counts used left in bytes 4 and 5), 0 on failure. */
int nvl_dump_metadata(NvlMetadataDumpRequest* request);

/* Enclosures and I2C, answered by the simulated devices of the controller (a controller without an
 * enclosure device answers the count with -1 and fails the information calls). */
int nvl_get_enclosure_count(int controller);
int nvl_get_enclosure_info(int controller, int enclosure, NvlEnclosureInfo* info);
int nvl_get_enclosure_info_v2(int controller, int enclosure, NvlEnclosureInfoV2* info);
int nvl_get_enclosure_info_v3(int controller, int enclosure, NvlEnclosureInfoV3* info);
int nvl_get_enclosure_info_v4(int controller, int enclosure, NvlEnclosureInfoV4* info);
int nvl_get_enclosure_element_info(int controller, int enclosure, int element,
                                   NvlEnclosureElementInfo* info);
/* One I2C request on a controller's bus (request byte 0: controller index, byte 1: bus, byte 2:
 * device address byte). The devices the scenario gives a controller answer: its back-plane board
 * ("backplane": bus 0x40, address 0x46, 0x8C write / 0x8D read), its front-panel LCD module
 * ("lcd_module": bus 0x40, address 0x36, 0x6C write / 0x6D read) and its enclosure processor
 * ("enclosure_processor": bus 0x00, its address in byte 3); 0 with the received length in
 * *reply_length. Any other device, a controller without one and a malformed request: -1 and
 * *reply_length 0. */
int nvl_i2c_transaction(const uint8_t* request, uint32_t request_length, uint8_t* reply,
                        uint32_t reply_capacity, uint32_t* reply_length);

/* SSD caches. nvl_get_ccs_info: the number of entries written (also of caches whose array is gone).
 * nvl_create_cc: controller is the controller's number (index + 1); 0 when the cache was attached.
 * nvl_delete_cc: by cache id or cached array id; 0 removed, 1 removal deferred until the cache's
 * dirty data reached the array. In the simulated driver only controllers whose scenario offers
 * caches have them (nvlio/scenarios/README.md); elsewhere the count is 0 and the others fail. */
int nvl_get_ccs_info(int capacity, NvlCcsInfo* entries);
int nvl_create_cc(int controller, NvlCreateCcParams* params);
int nvl_delete_cc(uint32_t array);

#ifdef __cplusplus
}
#endif

#endif /* NVLIO_H */
