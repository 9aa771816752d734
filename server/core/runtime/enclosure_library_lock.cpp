/*
 * Creates one heap lock at the first call, even with concurrent callers.
 */
#include "server/core/runtime/enclosure_library_lock.h"

namespace zb {

SectionLock& EnclosureLibraryLock() {
  static SectionLock* lock = new SectionLock;
  return *lock;
}

}  // namespace zb
