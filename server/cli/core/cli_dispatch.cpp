/*
 * Matches the first word of a command line against a command table and runs the handler of the row
 * that fits. The rights come first, then the word count, then the handler, so a refused line has
 * no effect. The rights depend on the words as well as the command, because disks and arrays need
 * different ones.
 */
#include "server/cli/core/cli_dispatch.h"

#include <cstring>
#include <string>

#include "server/cli/core/cli_words.h"
#include "server/core/access/user_record.h"

namespace zb {

namespace {

bool Is(const char* word, const char* text) { return std::strcmp(word, text) == 0; }

bool Word1HasSlash(const CliContext* c) { return c->argc > 1 && std::strchr(c->argv[1], '/') != nullptr; }

// The level word of a create line: the first word that equals one of the level words.
bool CreatesSpare(const CliContext* c) {
  static const char* const kLevels[] = {"RAID0", "RAID1", "RAID3", "RAID5", "RAID6", "JBOD", "spare", "RAID10", "RAID50"};
  for (int i = 0; i < c->argc; ++i) {
    for (const char* level : kLevels) {
      // The first level word on the line settles it: with "RAID1" before "spare" the answer is
      // false.
      if (Is(c->argv[i], level)) return Is(level, "spare");
    }
  }
  return false;
}

}  // namespace

// Reads word 0 without checking the count; the dispatcher turns away empty lines before it calls
// this.
uint32_t CliRequiredRights(const CliContext* c) {
  const char* command = c->argv[0];
  if (Is(command, "query") || Is(command, "help")) return 0;
  if (Is(command, "events")) return c->argc > 1 && Is(c->argv[1], "clear") ? ClearEventRight : 0;
  if (Is(command, "create")) return CreatesSpare(c) ? SpareRights : ArrayRights;
  if (Is(command, "delete")) return Word1HasSlash(c) ? SpareRights : ArrayRights;
  if (Is(command, "unplug") || Is(command, "init")) return Word1HasSlash(c) ? DeviceRights : ArrayRights;
  if (Is(command, "rebuild") || Is(command, "verify") || Is(command, "OCE/ORLM")) return ArrayRights;
  if (Is(command, "rescan")) return ArrayRights | DeviceRights;
  if (Is(command, "mail")) return MailRight;
  if (Is(command, "task")) return TaskRight;
  if (Is(command, "set")) {
    if (c->argc < 2) return 0;
    // "set 2" names an array, while "set 1/2" or a word without a leading digit needs the device
    // rights.
    return !BeginsWithDigit(c->argv[1]) || Word1HasSlash(c) ? DeviceRights : ArrayRights;
  }
  // Commands not listed above get 0, which means no rights test, so a new command that needs
  // rights needs a line here too.
  return 0;
}

int32_t DispatchCliCommand(CliContext* context, const CliCommandEntry* table) {
  if (context->argc == 0) return -1;
  for (const CliCommandEntry* row = table; row->name != nullptr; ++row) {
    if (!Is(context->argv[0], row->name)) continue;
    const uint32_t required = CliRequiredRights(context);
    // One shared bit is enough: "rescan" runs with either the array or the device rights.
    if (required != 0 && (context->rights & required) == 0) {
      context->output->Error("Insufficient privilege!");
      return -1;
    }
    if (row->most > 0 && CliRefuseExtraWords(context, row->most, row->usage) != 0) return -1;
    return row->handler != nullptr ? row->handler(context) : -1;
  }
  context->output->WriteOver("ERROR: Unknown command ");
  context->output->Append(context->argv[0]);
  context->output->Append(" .\n");
  return -1;
}

}  // namespace zb
