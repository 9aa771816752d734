// EnclosureLibraryLock: the enclosure script library serves one caller at a time, so every call the
// server makes into it (start and stop, the property poll, slot-status reports, the enclosure page)
// is made while holding this lock. Process-wide, never destroyed; re-entrant for its owner.
#pragma once

#include "server/core/runtime/section_lock.h"

namespace zb {

SectionLock& EnclosureLibraryLock();

}  // namespace zb
