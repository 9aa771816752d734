// The user store that the session manager owns: an abstract interface and its implementation over
// the user file (user_file.h).
//
// Threads: UserFileStore has no state of its own; the user file's machine-wide mutex serialises
// the file work, so any thread may call it. The session manager calls it under its own lock.
#pragma once

#include <vector>

#include "server/core/access/user_record.h"

namespace zb {

// Results of UserStore::ModifyUser.
inline constexpr int kModifyUserDone = 0;
inline constexpr int kModifyUserFailed = 1;         // the file could not be changed, or refused
inline constexpr int kModifyUserAlreadyExists = 2;  // add: a user of that name and kind exists
inline constexpr int kModifyUserNotFound = 3;       // no such user (or no such system account)

class UserStore {
 public:
  virtual ~UserStore() = default;
  // Adds (op 0), changes the password (1) or rights (2) of, or deletes (3) a user; for ops 0 and 1
  // record->password holds the clear password and is replaced by its hash first. Returns one of
  // the kModifyUser results.
  virtual int ModifyUser(UserRecord* record, int op) = 0;
  // Appends every valid user of the store to *list in file order. Returns the result that ended
  // the walk: NoSuchRecord after the last user, -1 without a user file.
  virtual int ListUsers(std::vector<UserRecord>* list) = 0;
  // True when record->name is an ordinary user whose password is record->password (clear text);
  // then record holds the hashed password and the stored rights and flags.
  virtual bool Authenticate(UserRecord* record) = 0;
};

class UserFileStore : public UserStore {
 public:
  int ModifyUser(UserRecord* record, int op) override;
  int ListUsers(std::vector<UserRecord>* list) override;
  bool Authenticate(UserRecord* record) override;
};

}  // namespace zb
