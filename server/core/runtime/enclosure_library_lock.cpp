#include "server/core/runtime/enclosure_library_lock.h"

SectionLock& EnclosureLibraryLock() {
  static SectionLock* lock = new SectionLock;
  return *lock;
}
