// Built only by the layering check: the model must not see the headers of a library nested in its
// folder (the disk check sits above it), so this file must fail to compile.
#include "server/model/diskcheck/check_disk.h"
