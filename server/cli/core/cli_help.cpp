// The help texts of the command interpreter, one row per name, in the order "help" walks them.
#include "server/cli/core/cli_help.h"

#include "server/cli/core/cli_words.h"

#include <cstring>

namespace zb {

namespace {

// Both pointers refer to string literals, so a row owns nothing, and a text handed out by a lookup
// stays valid for the whole run and must not be freed. Names are matched byte for byte, case
// included.
struct CliHelpEntry {
  const char* name;
  const char* text;
};

// Rows in the order "help" searches them; the row "clear" has a text but no command.
const CliHelpEntry kCliHelpTable[] = {
    {"query",
     "Query Command\n"
     "\tThis command allows you to query devices or arrays' informations.\n"
     "Syntax:\n"
     "\tquery controllers\n"
     "\tquery enclosures\n"
     "\tquery devices\n"
     "\tquery devices {device_id}\n"
     "\tquery arrays\n"
     "\tquery arrays {array_id}\n"
     "Note:\n"
     "\tThe query devices {device_id} has add S.M.A.R.T information in version 2.1.\n"},
    {"create",
     "Create Command\n"
     "\tThis command allows you to create a new RAID array or add a spare disk.\n"
     "Syntax:\n"
     "\tcreate {RAID0|RAID1|RAID3|RAID5|RAID6|RAID10|RAID50|JBOD|spare} [create-options]\n"
     "\n"
     "create-option:\n"
     "\n"
     "\tdisks=1/2,1/3... or disks=*\n"
     "\t\tSpecify the disks used to create array.\n"
     "\tname=array name\n"
     "\t\tSpecify the name of the array which will be created.\n"
     "\tsrc=source array ID\n"
     "\t\tIf src argument is specified, OCE/ORLM will be started.\n"
     "\tcp=WB, WT or NONE\n"
     "\t\tCache Policy option (WB: write back, WT: write through).\n"
     "\tinit={foreground|background|keepdata|quickinit}\n"
     "\t\tSpecifies array initialization option.\n"
     "\t\tforeground:\n"
     "\t\t\t Zero out all data on the array. The array is not \n"
     "\t\t\t accessible by the operating system until initialization is completed.\n"
     "\t\tbackground:\n"
     "\t\t\t Allow instant access to the array. Parity blocks \n"
     "\t\t\t will be generated in background.\n"
     "\t\tkeepdata:\n"
     "\t\t\t Setup array information blocks on the drives only.\n"
     "\t\t\t Use this option for array recovery.\n"
     "\t\tquickinit:\n"
     "\t\t\t Setup array information blocks and zero out MBR data on the array.\n"
     "\tcapacity=array capacity\n"
     "\t\tSpecify the capacity (xxM,xxG) of the target array.\n"
     "\tmatrix=n*m\n"
     "\t\tWhen create RAID50 to specify the matrix options.\n"
     "\t\tn : number of subarray's disk, m: number of subarray. \n"
     "\t\tFor example: When create a RAID50 the option matrix\n"
     "\t\tcan be matrix=3*2. That means 2 RAID5s each with 3 disks to form a RAID50\n"
     "\tbs=size\n"
     "\t\tSpecify the block size (16k,32k,64k,128k,256k,512k,1024k)\n"
     "\tsector=size\n"
     "\t\tSpecify the sector size (512B,1k,2k,4k)\n"},
    {"delete",
     "Delete Command\n"
     "\tThis command allows you to delete an existing RAID array or remove\n"
     "\ta spare disk. After deletion, the original array and all data on it\n"
     "\twill be lost. All the member disks will be listed as available single disks.\n"
     "Syntax:\n"
     "\tdelete {array id | spare id}\n"},
    {"unplug",
     "Unplug Command\n"
     "\tThis command allows you to unplug an existing RAID array or device.\n"
     "\tAfter you have unpluged the array or device, you can hot plug it.\n"
     "\tAlso by running the rescan command you can found it back.\n"
     "\tPlease refering the rescan command help.\n"
     "Syntax:\n"
     "\tunplug {array_or_device_ID}\n"},
    {"rebuild",
     "Rebuild Commands\n"
     "\tYou can use rebuild commands to rebuild a RAID1 RAID5 RAID6,\n"
     "\twhen it is critical or broken.\n"
     "Syntax:\n"
     "\trebuild {array_id} {device_id}\n"
     "\trebuild {array_id} {start|stop}\n"},
    {"verify",
     "Verify Command\n"
     "\tThis command starts or stops the verifying process on the specified array.\n"
     "Syntax:\n"
     "\tverify {array_id} {start|stop}\n"},
    {"rescan",
     "Rescan Command\n"
     "\tThis command will rescan all of the physical devices attached to the\n"
     "\tRAID controller.\n"
     "Syntax:\n"
     "rescan\n"},
    {"events",
     "Events Commands\n"
     "\tThe CLI system will auto record three types of events: Information\n"
     "\t(shortened to \"Inf\"), Warning (shortened to \"War\"), and Error\n"
     "\t(shortened to \"Err\") on the screen output.output These commands allow you to\n"
     "\tquery, save, or clear the logged events.\n"
     "Syntax:\n"
     "\tevents \n"
     "\tevents clear\n"
     "\tevents save {file_name}\n"},
    {"mail",
     "Mail Commands\n"
     "\tSet a mail recipient to get the e-mail from system.\n"
     "Syntax:\n"
     "\tmail recipient\n"
     "\tmail recipient add {recipient_name} {mail_address} [Inf|War|Err]\n"
     "\tmail recipient delete {recipient_name}\n"
     "\tmail recipient test {recipient_name}\n"
     "\tmail server\n"
     "\tmail server set {server_address} {port} {ssl} {e|d} {from_address} [username] [password]\n"
     "\tmail server set {a|p|s|m|u|t} {value}\n"},
    {"task",
     "Task Commands\n"
     "\tSet tasks for the server.Syntax:\n"
     "\ttask\n"
     "\ttask {rebuild|verify} {array_id} {name=} {once|daily|monthly|weekly}={day} \n"
     "\t{interval}={interval} start=mm/dd/yyyy end=mm/dd/yyyy time=hh:mm:ss\n"
     "\ttask delete {task_id}\n"},
    {"help",
     "help [query|create|delete|OCE/ORLM|rebuild|verify|unplug|switch|lscard\n"
     "rescan|init|events|mail|task|set|clear|help|exit]\n"},
    {"OCE/ORLM",
     "OCE/ORLM Command\n"
     "\tThis command starts or stops the OCE/ORLM process on the specified array.\n"
     "Syntax:\n"
     "\tOCE/ORLM {array_id} {start|stop}\n"},
    {"init",
     "init command\n"
     "\tInit the array or device.\n"
     "Syntax:\n"
     "\tinit {device id| array id} {start|stop}\n"},
    {"set",
     "set Command\n"
     "\tSet the system, device or array's param.\n"
     "Syntax:\n"
     "\tset\n"
     "\t\tshow the system parameters\n"
     "\tset {name= }\n"
     "\t\tset AR=[y|n]\t\tAuto Rebuild\n"
     "\t\tset CE=[y|n]\t\tContinue Rebuild On Error\n"
     "\t\tset AA=[y|n]\t\tAudible Alarm\n"
     "\t\tset SS=[y|n]\t\tStaggered spinup\n"
     "\t\tset DS=[seconds]\tDelay between spinup (seconds)\n"
     "\t\tset ND=[number]\t\tNumber of drives per spinup\n"
     "\t\tset IT=[y|n]\t\tINT 13 support\n"
     "\t\tset SB=[y|n]\t\tSingle BCV entry\n"
     "\t\tset NC=[y|n]\t\tNCQ\n"
     "\t\tset BP=[y|n]\t\tBeeper\n"
     "\t\tset RP=[1-100]\t\tRebuild Priority\n"
     "\t\tset SD=[minutes]\tSpindown Idle Disk (minutes)\n"
     "\tset {device id} {name= }\n"
     "\t\tset tcq=[y|n]\tset TCQ enable or disable.\n"
     "\t\tset ncq=[y|n]\tset NCQ enable or disable.\n"
     "\t\tset wc=[y|n]\tset Write Cache enable or disable.\n"
     "\t\tset ra=[y|n]\tset Read Ahead enable or disable.\n"
     "\t\tset smart=[y|n]\tset smart enable or disable.\n"
     "\tset {array id} name={name} cp=[wt|wb|none]\n"
     "\t\tname\tSet the array's name.\n"
     "\t\tcp\tSet array's cache policy.\n"},
    {"clear",
     "Clear Command\n"
     "\tClear the screen\n"
     "Syntax:\n"
     "\tclear\n"},
};

// Walks the table from the top and stops at the first row whose name equals the word exactly.
// "delete" is compared with "query", "create" and "delete" and gets the third text; "Delete" or
// "del" runs through to the end and gives null. A repeated name would hide its later row.
const char* FindHelpText(const char* name) {
  // strcmp must not be given a null pointer, so a null name is answered before the loop like an
  // unknown one.
  if (name == nullptr) return nullptr;
  for (const CliHelpEntry& row : kCliHelpTable) {
    if (std::strcmp(row.name, name) == 0) return row.text;
  }
  return nullptr;
}

}  // namespace

// The table and the search are local to this unit; through this function other code, the tests
// among them, reads a text without an output object. The result can be null and has to be tested
// before it is used as a string.
const char* GetCliHelpText(const char* name) { return FindHelpText(name); }

// Searches first and touches the output after a hit, which is what keeps the earlier text intact
// for an unknown name. The output itself is not tested and must not be null when the name has a
// row.
int GetCliHelp(const char* name, CliOutput* output) {
  const char* text = FindHelpText(name);
  if (text == nullptr) return -1;
  // WriteOver empties the buffer and clears the full state before it appends, so even a reply that
  // had overflowed is replaced. The size limit still holds: of 256 bytes, 214 remain beside the 41
  // of the overflow line and the terminator, and a longer text leaves just that line. The return
  // value does not tell the two apart; Full() does.
  output->WriteOver(text);
  return 0;
}

// Chooses one text however many words follow. "help delete query" prints the text of "query",
// since the rows are the outer loop; "help foo delete" prints that of "delete" and passes over the
// word it does not know. An unknown word is reported when none of the words matches.
int32_t CliHelp(CliContext* context) {
  // Without a further word the row "help" is looked up like any other name; removing or renaming
  // that row would turn the bare command into a -1 with no text.
  if (context->argc < 2) return GetCliHelp("help", context->output);
  for (const CliHelpEntry& row : kCliHelpTable) {
    // Starts behind the command word. From 0, argv[0] would match the row "help", and "help foo"
    // would print that text instead of the error.
    for (int i = 1; i < context->argc; ++i) {
      if (std::strcmp(row.name, context->argv[i]) == 0) {
        context->output->WriteOver(row.text);
        return 0;
      }
    }
  }
  // CliUnknownWord appends, so unlike a help text the error stands behind whatever the output
  // already held. It names the first word after "help": for "help foo bar" that is foo.
  return CliUnknownWord(context, "subcommand", context->argv[1], "help",
                        "query, create, delete, OCE/ORLM, rebuild, verify, unplug, switch, lscard, rescan, init, "
                        "events, mail, task, set, clear, help or exit");
}

}  // namespace zb
