// The record of one web GUI user, as the user store, the sessions, the pages and the command
// interpreter pass it around (272 bytes, plain data; the owner is whoever holds the object).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zb {

// Rights masks of the user record's rights word; any set bit of a mask admits the action.
inline constexpr uint32_t ArrayRights = 0x0000007F;
inline constexpr uint32_t SpareRights = 0x00030000;
inline constexpr uint32_t UserManagementRight = 0x00100000;
inline constexpr uint32_t MailRight = 0x00200000;
inline constexpr uint32_t ClearEventRight = 0x00800000;
inline constexpr uint32_t DeviceRights = 0x0F000000;
inline constexpr uint32_t TaskRight = 0x10000000;

// UserRecord.flags bits.
inline constexpr uint32_t kUserLineValid = 0x1;       // the line is valid
inline constexpr uint32_t kUserWindowsAccount = 0x2;  // the user is a system account of the machine

struct UserRecord {
  char name[64];         // at most 63 characters; a system account's name without "sys\" in front
  char password[64];     // the clear password on input to a check or change, else the 32-char hash
  uint32_t rights;       // privilege bits tested by the pages
  uint32_t rights2;      // a second word of privilege bits
  uint32_t reserved;     // not read or written by the user file
  uint32_t flags;        // kUserLineValid | kUserWindowsAccount
  char description[128]; // at most 127 characters of free text
};

static_assert(sizeof(UserRecord) == 272, "UserRecord is 272 bytes");
static_assert(offsetof(UserRecord, name) == 0, "UserRecord layout");
static_assert(offsetof(UserRecord, password) == 64, "UserRecord layout");
static_assert(offsetof(UserRecord, rights) == 128, "UserRecord layout");
static_assert(offsetof(UserRecord, rights2) == 132, "UserRecord layout");
static_assert(offsetof(UserRecord, reserved) == 136, "UserRecord layout");
static_assert(offsetof(UserRecord, flags) == 140, "UserRecord layout");
static_assert(offsetof(UserRecord, description) == 144, "UserRecord layout");

}  // namespace zb
