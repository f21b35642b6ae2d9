// The dry run is the gateway's own walk on a platform whose commit session
// is a dry run, which makes the safe rewrite commit nothing (and the removal
// of stale temporaries do nothing). The gateway's console lines are captured
// per message and shown beside the outcome of each message, as the walk hands
// it to its observer.
#include "check/dry_run.h"

#include <memory>

#include "driver/driver.h"
#include "driver/outcome_text.h"
#include "driver/walk.h"
#include "message/message.h"
#include "netmail/domain_line.h"
#include "netmail/nodelist.h"
#include "nodelist/index.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/run_error.h"
#include "platform/safe_rewrite.h"

namespace dorvane {
namespace check_detail {
namespace {

// Where the gateway's run-time error line places a failed index lookup.
constexpr const char* kLookupWhere = kNodelistHasWhere;
// Where it places a netmail directory that cannot be searched.
constexpr const char* kSearchWhere = kSearchMessagesWhere;

// Shows the gateway's captured console lines, marked as its own.
void ShowGatewayLines(const CheckReport& report, std::string* captured) {
  report.SayLines(*captured, "  | ");
  captured->clear();
}

std::string OwnIndexText(const OwnAddressEntry& entry) {
  return entry.Address.Domain + "'s nodelist index " +
         Shown(entry.NodelistPath + kIndexFileName);
}

// Why the run would stop at the walk's current message.
std::string StopReason(const RunEnd& end, Disk& disk, const Config& config,
                       const Walk& walk) {
  if (end.Message.empty() && end.ExitCode == kExitMessageNotWritable) {
    FileStatus status;
    const bool read_only =
        disk.Stat(walk.NetmailHostDir + "/" + walk.CurrentEntry.Name,
                  &status) == 0 &&
        (status.Mode & 0222) == 0;
    return std::string("the file cannot be opened for reading and writing") +
           (read_only ? " (it is read-only)" : "");
  }
  if (end.Where == kSearchWhere) {
    return "the netmail directory " + Shown(config.NetmailDir) +
           " cannot be searched" +
           (end.ExitCode == kAccessDenied ? std::string(" (access denied)")
                                          : std::string());
  }
  const bool lookup =
      end.Where == kLookupWhere &&
      walk.Cursors.CurrentOwnAddress < config.OwnAddressList.size();
  if (lookup) {
    const OwnAddressEntry& entry =
        config.OwnAddressList[walk.Cursors.CurrentOwnAddress];
    switch (end.ExitCode) {
      case kFileNotFound:
        return OwnIndexText(entry) + " is missing";
      case kPathNotFound:
        return entry.Address.Domain + "'s nodelist directory " +
               Shown(entry.NodelistPath) + " is not found";
      case kAccessDenied:
        return OwnIndexText(entry) + " cannot be opened (access denied)";
      case kReadPastEnd:
        return OwnIndexText(entry) +
               " is not a whole number of records (or cannot be read): the "
               "lookup read past its end";
      default:
        return OwnIndexText(entry) + " cannot be used";
    }
  }
  switch (end.ExitCode) {
    case kPathNotFound:
      return "a path is not found";
    case kTooManyOpenFiles:
      return "too many open files";
    case kAccessDenied:
      return "access is denied";
    case kReadPastEnd:
      return "a read failed";
    case kWriteFailure:
      return "a write failed";
    case kOutOfMemory:
      return "memory ran out";
    default:
      return "a file operation failed";
  }
}

}  // namespace

void ShowDryRun(bool walk_messages, CheckReport* report) {
  report->Say("");
  report->Say("Dry run (nothing is written):");
  if (!walk_messages) {
    report->Say("  The gateway would stop before it looks at any message.");
    return;
  }
  // The gateway's own walk, from where the configuration reader left the
  // cursors, observed message by message.
  const Config& config = report->Config;
  auto walk = std::make_unique<Walk>();
  walk->Cursors = report->Cursors;
  // The gateway runs on the checker's disk and drives, with its console
  // lines captured and its commits not made.
  std::string captured;
  Console gateway_console(&captured);
  CommitSession dry_run;
  dry_run.DryRun = true;
  const Platform gateway{report->Platform.Files, gateway_console,
                         report->Platform.Drives, dry_run};
  try {
    WalkNetmailDirectory(gateway, config, walk.get(), [&](const Walk& done) {
      ShowGatewayLines(*report, &captured);
      report->Say(Shown(done.CurrentEntry.Name) + ": " +
                  MessageOutcome(done.Outcomes, done.CurrentEntry,
                                 done.Msg.Kludge.SavedHeader));
    });
    PrintTotals(gateway_console, walk->Totals);
  } catch (const RunEnd& end) {
    ShowGatewayLines(*report, &captured);
    if (!end.Message.empty()) report->Say("  | " + end.Message);
    if (walk->CurrentEntry.Name.empty()) {
      report->Say(
          "The run would stop before the first message with exit code " +
          std::to_string(end.ExitCode) + ": " +
          StopReason(end, report->Platform.Files, config, *walk) +
          "; no totals would be printed");
      Raise(&report->Status, kCheckRunStops);
      return;
    }
    std::string before;
    if (!walk->Outcomes.empty()) {
      before = MessageOutcome(walk->Outcomes, walk->CurrentEntry,
                              walk->Msg.Kludge.SavedHeader) +
               ", then ";
    }
    report->Say(Shown(walk->CurrentEntry.Name) + ": " + before +
                "the run would stop here with exit code " +
                std::to_string(end.ExitCode) + ": " +
                StopReason(end, report->Platform.Files, config, *walk) +
                "; no totals would be printed");
    report->Say("Totals: " + TotalsSummary(walk->Totals) + " before the stop");
    const bool lookup = end.Where == kLookupWhere;
    Raise(&report->Status, lookup ? kCheckBadIndex : kCheckRunStops);
    return;
  }
  ShowGatewayLines(*report, &captured);
  report->Say("Totals: " + TotalsSummary(walk->Totals));
}

}  // namespace check_detail

}  // namespace dorvane
