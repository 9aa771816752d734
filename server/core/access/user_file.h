// The user file "nvlzbuser.dat" in the data folder: one user per line,
//   name:hash:rights:rights2:flags:description      (hexadecimal words, CR LF line ends)
// where a system account's name carries "sys\" in front and a line whose flags lack bit 0 is
// invalid (ignored by every lookup, dropped by the start-up pass). A line whose first non-blank
// character is '#' is a comment. Of a line longer than 2,047 characters the first 2,047 are read.
//
// Every change rewrites the whole file through a temporary file and a rename (mode 0600), so a
// failed change leaves the old file as it was; a change of password or rights marks the old line
// invalid and appends the new line in one rewrite, so no failure can lose the user. Names that
// would break the line format (empty, with ':' or a control character, or starting with '#'
// after blanks) are refused, and so are password fields with ':' or control characters.
//
// Threads and processes: every function holds the machine-wide user-file mutex (kind 1) for its
// whole duration, compound operations from their first file access to their last; any thread may
// call any function. The file path comes from UserFilePath() (BuildDataPaths must have run).
// Results: 0 success, -1 a failed file operation or a refused record, or the ResultCode values
// NotFound, AlreadyExists and NoSuchRecord as each function states.
#pragma once

#include <atomic>

#include "server/core/access/user_record.h"

namespace zb {

// Operations of UpdateUserFile (the low byte of `op`).
inline constexpr int kUserOpAdd = 0;
inline constexpr int kUserOpChangePassword = 1;
inline constexpr int kUserOpChangeRights = 2;
inline constexpr int kUserOpDelete = 3;

// 1 when the last start-up pass created the default management user "RAID"; pages that show the
// password hint set it back to 0. Any thread.
extern std::atomic<int> DefaultUserCreated;
// 0 normally; 1 when the last start-up pass created the default user or found the prompt marker;
// the settings pages set 0 after a password change. Any thread.
extern std::atomic<int> PasswordPromptState;

// Reads one line (NUL-terminated, with or without its line break) into a zero-filled record.
// Returns true for a user line, valid or not. A comment line returns false with *isComment true;
// any other line that is not a user line (fewer than five ':' in its first 2,047 characters)
// returns false with *isComment false. The name runs from the line's start to the first ':'
// (63 characters kept), the password field to the second (63 kept), then rights, rights2 and flags
// in hexadecimal (an empty field reads 0); with flags bit 1 a leading "sys\" (any case) is removed
// from the name. The description is the rest (127 characters kept, line break included).
// The line itself is not changed. Null arguments return false.
bool ParseUserLine(char* line, UserRecord* record, bool* isComment);

// The index-th valid user line (0 first, file order, both kinds) into *record: 0; -1 when the file
// cannot be opened; NoSuchRecord when there are fewer valid lines (or index < 0).
int FindUserByIndex(UserRecord* record, int index);

// The first valid line whose name equals record->name exactly and whose kind matches: true and
// *found filled; else false (also without a file).
bool FindUserByName(UserRecord* record, UserRecord* found, bool windowsAccount);

// True when a valid line of that kind has exactly record->name and exactly the given hash text.
bool MatchUserHash(UserRecord* record, const char* hash, bool windowsAccount);

// The password check of a login: an ordinary (not system-account) user with record->name must
// exist; its rights, rights2 and flags are copied into *record, record->password (the clear
// password) is replaced by its hash, and the hash must match the stored one. 0 or NotFound.
int CheckUserPassword(UserRecord* record);

// Changes the file: op 0 add (a system account must exist on the machine, else NotFound; an
// existing valid user of that name and kind gives AlreadyExists), 1 change password, 2 change
// rights (NotFound without such a user; name, kind, description and flags of the new line come
// from the stored line), 3 delete (-1 when the user does not exist). The password of ops 0 and 1
// is stored as given (UserFileStore::ModifyUser hashes it first). A successful op 1 removes the
// password-prompt marker. Any failure leaves the file unchanged and answers -1 (or the codes
// above).
int UpdateUserFile(UserRecord* record, int op);

// True when the machine knows a local account of that name (getpwnam_r). Null or empty: false.
bool WindowsAccountExists(const char* name);

// In the first valid line with record->name and that kind, sets the flags field to the line's
// flags with bit 0 set (valid) or cleared (not valid) and rewrites the file. False when no such
// line exists or the file cannot be rewritten.
bool InvalidateUserLine(UserRecord* record, bool valid, bool windowsAccount);

// Appends one line for the record (flags with bit 0 set; "sys\" before a system account's name;
// name and password cut to 63, the description to 127 characters and at its first line break).
// Creates the file when missing. False when the record is refused or the file cannot be written.
bool AppendUserRecord(UserRecord* record);

// The start-up pass: drops invalid and malformed lines (comments and valid users stay, in order);
// when no valid user remains, appends the default management user "RAID" (rights and rights2
// ffffffff, flags 1, password: the initial password setting, hashed) and creates the prompt marker.
// Sets DefaultUserCreated and PasswordPromptState as described above. A file that exists but
// cannot be read or rewritten is left alone.
void InitUserFile();

// Facades whose first argument is ignored (callers pass 0).
int ReadUserByIndex(void* context, UserRecord* record, int index);  // FindUserByIndex
int ModifyUserFile(void* context, UserRecord* record, int op);       // UpdateUserFile
int ReadFirstUser(void* context, UserRecord* record);               // FindUserByIndex(record, 0)

}  // namespace zb
