// The records of the mail settings file "nvlzbmailset.dat": one MailSettings record at the start,
// followed by MailRecipient slots. Plain fixed-size records (little-endian, no gaps), copied whole;
// they own nothing and any thread may use its own copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zb {

// MailSettings::flags
inline constexpr uint8_t kMailAuthenticate = 0x01;     // authenticate to the server
inline constexpr uint8_t kMailEventMailOff = 0x02;     // event mail switched off

// MailRecipient::flags
inline constexpr uint8_t kRecipientInformation = 0x01;  // 'I' events
inline constexpr uint8_t kRecipientWarning = 0x02;      // 'W' events
inline constexpr uint8_t kRecipientError = 0x04;        // 'E' events
inline constexpr uint8_t kRecipientInUse = 0x80;        // the slot holds a recipient

inline constexpr int kMailTextSize = 64;
inline constexpr int kMailSubjectSize = 128;

#pragma pack(push, 1)

// The SMTP server settings (389 bytes). In memory the password is plain text; in the file it is
// kept in its protected form (password_guard.h).
struct MailSettings {
  char server[kMailTextSize];      // host name or dotted address
  uint16_t port;
  uint8_t tls;                     // non-zero: TLS from the start of the connection
  uint8_t flags;                   // kMailAuthenticate, kMailEventMailOff
  uint8_t reserved;                // 0
  char user[kMailTextSize];        // user name for authentication
  char password[kMailTextSize];    // see above
  char sender[kMailTextSize];      // MAIL FROM and the From header
  char subject[kMailSubjectSize];  // empty: the default subject
};

// One recipient (132 bytes); the address is its key (compared exactly).
struct MailRecipient {
  char address[kMailTextSize];
  char name[kMailTextSize];
  uint8_t flags;                   // kRecipient* bits
  uint8_t reserved[3];             // 0
};

#pragma pack(pop)

static_assert(sizeof(MailSettings) == 389);
static_assert(offsetof(MailSettings, server) == 0);
static_assert(offsetof(MailSettings, port) == 64);
static_assert(offsetof(MailSettings, tls) == 66);
static_assert(offsetof(MailSettings, flags) == 67);
static_assert(offsetof(MailSettings, reserved) == 68);
static_assert(offsetof(MailSettings, user) == 69);
static_assert(offsetof(MailSettings, password) == 133);
static_assert(offsetof(MailSettings, sender) == 197);
static_assert(offsetof(MailSettings, subject) == 261);

static_assert(sizeof(MailRecipient) == 132);
static_assert(offsetof(MailRecipient, address) == 0);
static_assert(offsetof(MailRecipient, name) == 64);
static_assert(offsetof(MailRecipient, flags) == 128);
static_assert(offsetof(MailRecipient, reserved) == 129);

// The recipient bit of an event type letter: 0x01 'I', 0x02 'W', 0x04 'E', 0 for any other.
inline uint8_t MailTypeMask(char type) {
  switch (type) {
    case 'I': return kRecipientInformation;
    case 'W': return kRecipientWarning;
    case 'E': return kRecipientError;
    default: return 0;
  }
}

}  // namespace zb
