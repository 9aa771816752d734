#include "server/core/access/user_store.h"

#include "server/core/access/password_hash.h"
#include "server/core/access/user_file.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/core/runtime/result_code.h"

namespace zb {

int UserFileStore::ModifyUser(UserRecord* record, int op) {
  if (record == nullptr) return kModifyUserFailed;
  const int code = op & 0xFF;
  if (code == kUserOpAdd || code == kUserOpChangePassword) HashPassword(record->password);
  const int result = ModifyUserFile(nullptr, record, op);
  if (result == 0) return kModifyUserDone;
  if (result == AsResult(ResultCode::NotFound)) return kModifyUserNotFound;
  if (result == AsResult(ResultCode::AlreadyExists)) return kModifyUserAlreadyExists;
  return kModifyUserFailed;
}

int UserFileStore::ListUsers(std::vector<UserRecord>* list) {
  if (list == nullptr) return -1;
  // One hold of the mutex over the walk, so another process cannot change the file between two
  // indexes (the mutex is recursive for this thread).
  FileMutexGuard guard(kUserFileMutex);
  for (int index = 0;; ++index) {
    UserRecord record;
    const int result = ReadUserByIndex(nullptr, &record, index);
    if (result != 0) return result;
    list->push_back(record);
  }
}

bool UserFileStore::Authenticate(UserRecord* record) {
  return record != nullptr && CheckUserPassword(record) == 0;
}

}  // namespace zb
