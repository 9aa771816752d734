#include "server/cli/cli_interpreter.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "server/cli/admin/cli_events_command.h"
#include "server/cli/admin/cli_mail_command.h"
#include "server/cli/admin/cli_set_command.h"
#include "server/cli/admin/cli_task_command.h"
#include "server/cli/commands/cli_array_actions.h"
#include "server/cli/commands/cli_create.h"
#include "server/cli/commands/cli_query.h"
#include "server/cli/core/cli_device_table.h"
#include "server/cli/core/cli_dispatch.h"
#include "server/cli/core/cli_help.h"
#include "server/cli/core/cli_level_limits.h"
#include "server/cli/core/cli_words.h"

namespace zb {

namespace {

// The command words in the order they are compared, with the most words a line of each has where
// the table checks them (before the handler runs); the end row has no name.
CliCommandEntry CliCommandTable[] = {
    {"rebuild", CliRebuild, 3, "rebuild {array_id} [start|stop|disk_id]"},
    {"events", CliEvents, 3, "events [page=N|clear|save file_name]"},
    {"rescan", CliRescan, 1, "rescan takes no words"},
    {"verify", CliVerify, 3, "verify {array_id} [start|stop]"},
    {"unplug", CliUnplug},
    {"create", CliCreate},
    {"query", CliQuery},
    {"mail", CliMail},
    {"task", CliTask},
    {"delete", CliDelete, 2, "delete {array_id|disk_id}"},
    {"OCE/ORLM", CliOceOrlm, 3, "OCE/ORLM {array_id} [start|stop]"},
    {"init", CliInit, 3, "init {array_id} [start|stop] or init {disk_id}"},
    {"set", CliSet},
    {"help", CliHelp},
    {nullptr, nullptr},
};

}  // namespace

int32_t ExecuteCliCommand(const char* line, char* output, std::size_t size, uint32_t rights, const char* userName) {
  if (output == nullptr || size < 64) return -1;
  auto context = std::make_unique<CliContext>();
  CliOutput out(output, size);
  context->output = &out;
  context->rights = rights;
  if (userName != nullptr) std::snprintf(context->userName, sizeof context->userName, "%s", userName);
  int32_t result = -1;
  if (SplitCliWords(line, context.get()) == 0) result = DispatchCliCommand(context.get(), CliCommandTable);
  TakeFreshCliDeviceNames();  // the mark of the preparation holds for this one command only
  return result;
}

int32_t PrepareCli() {
  RefreshCliDeviceNames();
  MarkCliDeviceNamesFresh();
  return ReadCliLevelLimits();
}

bool SetCliCommandHandler(const char* word, CliHandler handler) {
  if (word == nullptr) return false;
  for (CliCommandEntry* row = CliCommandTable; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, word) == 0) {
      row->handler = handler;
      return true;
    }
  }
  return false;
}

}  // namespace zb
