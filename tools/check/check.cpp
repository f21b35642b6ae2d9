// dorvane-check's command line and the order of its report: the
// configuration, the tables, the drives, the paths, the warnings, the dry
// run when asked, and the result with its exit status.
#include "check/check.h"

#include <initializer_list>
#include <iostream>
#include <new>

#include "check/config_text.h"
#include "check/config_warnings.h"
#include "check/dry_run.h"
#include "check/paths.h"
#include "check/report.h"
#include "commit/safe_rewrite.h"
#include "platform/console.h"
#include "platform/run_error.h"
#include "platform/version.h"

namespace dorvane {
namespace {

using namespace check_detail;

// Opens the report, the --version line and the messages on standard error.
constexpr const char kProgram[] = "dorvane-check";

// HelpDocumentsEveryExitStatus searches this text for the usage line and for each status with its
// padding, such as "  0   " and "  64  ", so a new status or a change of columns has to be matched
// there.
constexpr const char kHelp[] =
    "Usage: dorvane-check [-A] [--dry-run] [--strict | --strict-mail] "
    "[CONFIG]\n"
    "Explains how the Dorvane gateway reads its configuration and what it\n"
    "would meet when run here: run it with the same drive variables\n"
    "(DORVANE_DRIVE_<L>) and in the same directory as the gateway.\n"
    "\n"
    "CONFIG is the configuration file to read (default: dorvane.cfg, in any\n"
    "case, in the current directory, as the gateway reads it).\n"
    "\n"
    "It prints each line's number and fate (accepted with what it set, a\n"
    "comment, an ignored keyword, or skipped with the reason), the tables\n"
    "the lines built, the drive mapping, the host path of the netmail\n"
    "directory, of the log and of every nodelist directory, each\n"
    "QNL_IDX.BBS with its number of records, the number of *.msg files,\n"
    "warnings for what the gateway would silently do wrong (every line it\n"
    "skips or ignores among them), and notes for what it does that a sysop\n"
    "should know.\n"
    "\n"
    "Options:\n"
    "  -A         check as the gateway would run with -A (no nodelist index\n"
    "             is opened, so the indexes do not matter); also -a\n"
    "  --dry-run  then walk the netmail directory as the gateway would, with\n"
    "             the gateway's own code, and print its console lines and\n"
    "             each message's outcome; nothing is created, changed or\n"
    "             removed\n"
    "  --strict   end with status 5 when there is any warning (for cron: the\n"
    "             statuses 1 to 4 still come first); notes do not count\n"
    "  --strict-mail\n"
    "             as --strict, but the warnings about the log alone (shown\n"
    "             as \"warning (log)\") do not count: the gateway does all\n"
    "             its work on the mail without its log, so a gate that asks\n"
    "             for the verdict on the mail runs it all the same\n"
    "  -h, --help show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0   the gateway would run cleanly (without --strict, warnings may\n"
    "      still be printed)\n"
    "  1   the gateway would end with exit code 1: dorvane.cfg cannot be\n"
    "      opened\n"
    "  2   the gateway would end with exit code 2: no ADDRESS line is\n"
    "      accepted\n"
    "  3   a nodelist index that a lookup would open is missing, cannot be\n"
    "      opened (or is not a regular file), or is damaged (its length is\n"
    "      not a whole number of 7-byte records); never with -A\n"
    "  4   the gateway would stop with another error: a *.msg file it cannot\n"
    "      open for reading and writing (exit code 255), a netmail directory\n"
    "      it cannot list, or where no file can be created while it holds a\n"
    "      message the gateway would load (it stops at the first it\n"
    "      rewrites; with --dry-run, only when the dry run rewrites one), a\n"
    "      run-time error while reading the configuration, or any run-time\n"
    "      error the dry run meets\n"
    "  5   with --strict: the gateway would run, but there are warnings\n"
    "      (with --strict-mail: warnings other than the log's)\n"
    "  64  usage error\n"
    "  70  the report could not be written, or memory ran out\n"
    "Where several apply, the lowest is returned.";

// A section of findings: "Warnings: none", or the title and each finding
// after its label ("  warning: ...").
// The findings of each label come in the order given.
struct Findings {
  // Without indentation or colon: ShowFindings adds both.
  const char* label;
  // A reference, not a copy: the list must outlive the call. RunCheck passes members of its own
  // report, which does.
  const std::vector<std::string>& found;
};
void ShowFindings(const CheckReport& report, const char* title,
                  std::initializer_list<Findings> findings) {
  report.Say("");
  bool any = false;
  // Emptiness is settled over all the kinds before any title is printed, so a section whose first
  // list is empty and whose second holds one finding still gets its title, and "none" appears at
  // most once.
  for (const Findings& kind : findings) any = any || !kind.found.empty();
  if (!any) {
    report.Say(std::string(title) + ": none");
    return;
  }
  report.Say(std::string(title) + ":");
  for (const Findings& kind : findings) {
    for (const std::string& finding : kind.found) {
      report.Say(std::string("  ") + kind.label + ": " + finding);
    }
  }
}

// Words the final status, so it has to run after the last Raise; a status raised later would be
// returned but not shown.
void ShowResult(const CheckReport& report) {
  report.Say("");
  std::string text;
  switch (report.Status) {
    case kCheckClean:
      // Status 0 does not mean that nothing was found: without --strict warnings leave the status
      // alone, and with --strict-mail the log's warnings do too. Both lists are therefore looked
      // at here.
      text = report.Warnings.empty() && report.LogWarnings.empty()
                 ? "the gateway would run cleanly"
                 : "the gateway would run cleanly, but see the warnings";
      break;
    case kCheckNoConfig:
      text =
          "the gateway would end with exit code 1: it cannot open "
          "dorvane.cfg";
      break;
    case kCheckNoAddress:
      text =
          "the gateway would end with exit code 2: no ADDRESS line is "
          "accepted";
      break;
    case kCheckBadIndex:
      text =
          "a nodelist index that a lookup would open is missing or "
          "damaged; compile it from the domain's nodelist with "
          "dorvane-nodelist, as Paths shows";
      break;
    case kCheckWarnings:
      text = "the gateway would run, but --strict counts the warnings";
      break;
    default:
      // kCheckRunStops has no case of its own and gets its text here.
      text = "the gateway would stop with an error";
      break;
  }
  report.Say("Result: " + text + " (exit status " +
             std::to_string(report.Status) + ")");
}

// Returns the status so that a caller can report and leave in one statement. The message goes to
// standard error, which keeps the console for the report.
int UsageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n"
            << "Try '" << kProgram << " --help'.\n";
  return kCheckUsage;
}

}  // namespace

// Fills *options while it reads, so after a usage error they may be half set: "a.cfg b.cfg" leaves
// ConfigPath at a.cfg. They are meant for use when the result is nullopt.
std::optional<int> ParseCheckArgs(const std::vector<std::string>& args,
                                  CheckOptions* options, Console& console) {
  bool only_config = false;
  bool have_config = false;
  for (const std::string& arg : args) {
    // The length test comes before arg[0] and makes both "" and a lone "-" a CONFIG rather than an
    // option. After "--" everything is a CONFIG, so "-- -A" names a file called -A.
    if (only_config || arg.size() < 2 || arg[0] != '-') {
      // A flag of its own is needed because ConfigPath may be empty after a CONFIG was given: ""
      // followed by a.cfg is still two of them.
      if (have_config) return UsageError("more than one CONFIG given");
      options->ConfigPath = arg;
      have_config = true;
    } else if (arg == "--") {
      only_config = true;
    } else if (arg == "-A" || arg == "-a") {
      // Single letters are not combined: "-Ax" matches no option and ends as a usage error.
      options->SkipNodelistCheck = true;
    } else if (arg == "--dry-run") {
      options->DryRun = true;
    } else if (arg == "--strict") {
      options->Strict = true;
    } else if (arg == "--strict-mail") {
      options->StrictMail = true;
    } else if (arg == "--help" || arg == "-h") {
      SayLines(console, kHelp);
      // Returns at once, so later arguments are not looked at: "--help --bogus" gives 0, while
      // "--bogus --help" is a usage error.
      return kCheckClean;
    } else if (arg == "--version") {
      Say(console, std::string(kProgram) + " (" + kProductLine + ")");
      return kCheckClean;
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  // Tested after the loop so that the order of the two switches does not matter.
  if (options->Strict && options->StrictMail) {
    return UsageError("--strict and --strict-mail exclude each other");
  }
  // An empty ConfigPath stands for the current directory's dorvane.cfg, so an empty argument,
  // perhaps from an unset shell variable, would otherwise check the default file without a word.
  if (have_config && options->ConfigPath.empty()) {
    return UsageError("CONFIG is empty");
  }
  return std::nullopt;
}

// The steps share one report: each prints its part and may add warnings, notes or a status to it.
// That is why the findings are shown after the checks that collect them, and the result last.
int RunCheck(const Platform& platform, const CheckOptions& options) {
  CheckReport report(platform);
  report.Say(std::string(kProgram) + " (" + kProductLine + ")" +
             (options.SkipNodelistCheck ? ", checking as with -A" : ""));
  report.Say("");
  // When this is false the tables and paths are left out, but the drives are still shown and the
  // run still ends with findings and a result.
  const bool loaded = ReadConfiguration(options, &report);
  if (loaded) {
    // The switch comes from the command line, not from the file, so it is put into the
    // configuration after the reading and before the path checks use the report.
    report.Config.SkipNodelistCheck = options.SkipNodelistCheck;
    ShowTables(report);
  }
  ShowDrives(&report);
  if (loaded) {
    report.Say("");
    report.Say("Paths:");
    ShowNetmailPath(&report);
    ShowNodelistPaths(&report);
    ShowMessages(&report);
    CheckNodelistCuts(&report);
    CheckOrigin(&report);
    CheckSetLocal(&report);
  }
  ShowFindings(
      report, "Warnings",
      {{"warning", report.Warnings}, {"warning (log)", report.LogWarnings}});
  ShowFindings(report, "Notes", {{"note", report.Notes}});
  // Where no file can be created, the gateway's first rewrite ends the run:
  // the dry run finds out whether a message would be rewritten; without it,
  // any message the gateway would load may be.
  if (options.DryRun) {
    // Called even when no configuration was loaded; the flag tells it so.
    ShowDryRun(loaded, &report);
  } else if (report.NetmailCreateError != 0 && report.LoadedMessages > 0) {
    // Goes through Raise because a plain assignment could replace a 3 found among the indexes with
    // this 4, while --help promises the lowest status that applies.
    Raise(&report.Status, kCheckRunStops);
  }
  // With one log warning and nothing else, this is true under --strict (status 5) and false under
  // --strict-mail (status 0). An ordinary warning counts under both.
  const bool counted = !report.Warnings.empty() ||
                       (options.Strict && !report.LogWarnings.empty());
  if ((options.Strict || options.StrictMail) && counted) {
    // Comes after the dry run, so that any lower status is already known when the warnings are
    // weighed.
    Raise(&report.Status, kCheckWarnings);
  }
  ShowResult(report);
  return report.Status;
}

int CheckMain(const std::vector<std::string>& args) {
  Console console;
  // The environment is read here, once; the overload below takes its drives from the platform
  // alone, which lets a test supply others.
  const DriveMap drives = DriveMap::FromEnvironment();
  return CheckMain(Platform{RealDisk(), console, drives}, args);
}

// Turns the exceptions caught below into status 70, and flushes the console on each of these ways
// out, after --help and usage errors too.
int CheckMain(const Platform& platform, const std::vector<std::string>& args) {
  int status = kCheckClean;
  try {
    CheckOptions options;
    const std::optional<int> done =
        ParseCheckArgs(args, &options, platform.Console);
    status = done ? *done : RunCheck(platform, options);
  } catch (const ReportWriteFailed&) {
    // No message here; the one for an unwritten report follows the Flush below.
    status = kCheckFailed;
  } catch (const std::bad_alloc&) {
    std::cerr << kProgram << ": out of memory\n";
    status = kCheckFailed;
  } catch (const RunEnd& end) {
    // A step of the gateway's code that fails outside the guarded places.
    std::cerr << kProgram << ": " << end.Message << "\n";
    status = kCheckFailed;
  }
  // Buffered output may fail as late as this. The failure replaces whatever status was found, even
  // a lower one, because a verdict without its complete report must not pass for a result.
  if (!platform.Console.Flush()) {
    std::cerr << kProgram << ": the report could not be written\n";
    status = kCheckFailed;
  }
  return status;
}

}  // namespace dorvane
