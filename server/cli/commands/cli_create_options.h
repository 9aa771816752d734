// The option parsers of "create": level, bs=, sector=, disks=, name=, init=, capacity=, cp=,
// matrix= and src=, and ParseCreateOptions that checks them against the driver's limits and fills
// the creation record. Each parser walks all words of the line (word 0 included) and takes the
// first word that begins with its key. ParseCreateOptions first refuses a word that is neither the
// level word nor "key=value" of one of these keys, and a value its key does not take (a capacity
// other than digits with an optional M or G, an init=, cp= or sector= outside their words, a src=
// that names no device), naming the word and what is allowed.
#pragma once

#include <cstdint>

#include "nvlio/nvlio.h"
#include "server/cli/core/cli_context.h"

namespace zb {

// Type code of the "spare" level word.
inline constexpr int kCliSpareType = 0x50;

// CliCreateMemberList: the member ids of the last disks= option (64 entries, 0 after the last).
extern uint32_t CliCreateMemberList[64];

// The type code of the first word that is a level word, or -1.
int ParseCreateLevel(const CliContext* context);
// The block-size code: 7 (64k) without a bs word or '='; -2 when the value is no size between the
// driver's smallest and largest code (the error lines are appended).
int ParseCreateBlockSize(const CliContext* context);
// The sector-size code (0 512B, 1 1k, 2 2k, 3 4k); 0 when absent or not understood.
int ParseCreateSectorSize(const CliContext* context);
// Fills CliCreateMemberList from "disks=" (a comma list of disk names, or "*" for every disk). False
// after an unknown name (its line appended) or without a disks word or '='.
bool ParseCreateDisks(const CliContext* context);
// The number of ids of CliCreateMemberList before the first 0 or -1.
int CliCreateMemberCount();
// The initialisation mode (0 quick, 1 foreground, 2 background, 0x80 keep data), -1 for an init word
// without '=', -2 when no init word gives a usable value.
int ParseCreateInitMode(const CliContext* context);
// The capacity in sectors: 0 when absent; -1 (as an unsigned value: ~0) when the number is negative
// or too large to hold.
uint64_t ParseCreateCapacity(const CliContext* context, bool* invalid);
// The cache policy given, or -1.
int ParseCreateCachePolicy(const CliContext* context);
// n*m of "matrix=n*m" with n and m, or -1.
int ParseCreateMatrix(const CliContext* context, int* n, int* m);
// The source array of "src=": its id, or 0.
uint32_t FindCreateSource(const CliContext* context);

// Checks every option and fills *record (zeroed first); true when complete, false after an error
// (its lines appended). *level gets the type code of the level word.
bool ParseCreateOptions(CliContext* context, NvlCreateArrayParamsV3* record, int* level);

// Starts the process-wide default-name counter again (tests).
void ResetCliDefaultNameCounter();

}  // namespace zb
