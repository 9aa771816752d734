// Status values of the form 0xC00000nn that the server's own layers return besides 0 and -1.
// They cross module boundaries as int (or unsigned) results; compare with these constants.
#pragma once

#include <cstdint>

namespace zb {

namespace ResultCode {
inline constexpr uint32_t Timeout = 0xC0000001u;          // a socket did not become ready in time
inline constexpr uint32_t NotFound = 0xC0000002u;         // record or user not found, socket failed, mail step refused
inline constexpr uint32_t AuthFailed = 0xC0000003u;       // the mail server rejected the credentials
inline constexpr uint32_t AlreadyExists = 0xC0000004u;    // a user of that name exists
inline constexpr uint32_t NoSuchRecord = 0xC0000005u;     // no record at that position of a data file
inline constexpr uint32_t ReceiveTimeout = 0xC0000009u;   // nothing received in time on the mail socket
inline constexpr uint32_t PeerClosed = 0xC000000Au;       // the mail server closed the connection
inline constexpr uint32_t ConnectFailed = 0xC000000Cu;    // the connection to the mail server failed
inline constexpr uint32_t AuthRefused = 0xC000000Eu;      // the authentication command was not accepted
inline constexpr uint32_t AddressExists = 0xC000000Fu;    // the recipient address is already in the list
inline constexpr uint32_t NoFile = 0xC0000010u;           // the data file is missing
inline constexpr uint32_t SmtpGreeting = 0xC0000012u;     // no 220 greeting
inline constexpr uint32_t SmtpHello = 0xC0000013u;        // "EHLO" not answered with 250
inline constexpr uint32_t SmtpMailFrom = 0xC0000014u;     // "MAIL FROM" refused
inline constexpr uint32_t SmtpRcptTo = 0xC0000015u;       // "RCPT TO" refused
inline constexpr uint32_t SmtpData = 0xC0000016u;         // "DATA" not answered with 354
inline constexpr uint32_t SmtpEndOfData = 0xC0000017u;    // the message was not accepted after its end
inline constexpr uint32_t TaskExists = 0xC0000018u;       // a task of that name exists
inline constexpr uint32_t TaskNotFound = 0xC0000019u;     // no task of that name
inline constexpr uint32_t TaskTargetMissing = 0xC000001Au;  // the task's target device does not resolve
}  // namespace ResultCode

// The int form of a result code, as the functions that return int hand it out.
constexpr int AsResult(uint32_t code) { return static_cast<int>(code); }

}  // namespace zb
