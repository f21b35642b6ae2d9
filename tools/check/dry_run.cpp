// The dry run is the gateway's own walk on a platform whose commit session
// is a dry run, which makes the safe rewrite commit nothing (and the removal
// of stale temporaries do nothing), over a disk that refuses every write. In
// a netmail directory where no file can be created, the commits are made on
// that disk instead, which refuses each create as the directory does: the
// gateway's first commit ends the run where the real one would, with its own
// line, after exactly the console lines printed by then (a forward during
// the kludge scan commits before the rest of its message is read). The
// gateway's console lines are captured per message and shown beside the
// outcome of each message, as the walk hands it to its observer.
#include "check/dry_run.h"

#include <cerrno>
#include <memory>
#include <optional>

#include "commit/direct_committer.h"
#include "commit/dry_run_committer.h"
#include "commit/safe_rewrite.h"
#include "driver/driver.h"
#include "driver/outcome_text.h"
#include "driver/walk.h"
#include "message/message.h"
#include "netmail/domain_line.h"
#include "netmail/nodelist.h"
#include "nodelist/index.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/forwarding_disk.h"
#include "platform/run_error.h"

namespace dorvane {
namespace check_detail {
namespace {

// Where the gateway's run-time error line places a failed index lookup.
constexpr const char* kLookupWhere = kNodelistHasWhere;
// Where it places a netmail directory that cannot be searched.
constexpr const char* kSearchWhere = kSearchMessagesWhere;

// The disk the dry run's gateway works on: it reads through the checker's
// disk and writes nothing. A create answers create_error, what the netmail
// directory answered the protection probe (EROFS when a file can be created
// there: the dry run's commits never get that far); every other call that
// would change a file or a name fails with EROFS without reaching the disk.
// A loaded message is held as a dry run holds it: no flock is taken, and a
// read lease, when one is granted, is given up at once and answered as on a
// file system without leases, while a lease refused because of a writer is
// answered as refused.
class NothingWrittenDisk final : public ForwardingDisk {
 public:
  NothingWrittenDisk(Disk& inner, int create_error)
      : ForwardingDisk(&inner),
        create_error_(create_error != 0 ? create_error : EROFS) {}

  int Open(const std::string& path, OpenMode mode, uint32_t create_mode,
           int* handle) override {
    if (mode == OpenMode::kCreateNew) return create_error_;
    if (mode == OpenMode::kReadWrite) return EROFS;
    return ForwardingDisk::Open(path, mode, create_mode, handle);
  }
  int SetLease(int handle, Lease lease) override {
    const int err = ForwardingDisk::SetLease(handle, lease);
    if (err != 0 || lease == Lease::kNone) return err;
    ForwardingDisk::SetLease(handle, Lease::kNone);
    return EINVAL;
  }

 protected:
  bool Refuses(DiskCall call, const std::string&, int* err) override {
    switch (call) {
      case DiskCall::kRename:
      case DiskCall::kExchange:
      case DiskCall::kRemove:
      case DiskCall::kSyncDir:
        *err = EROFS;
        return true;
      default:
        return false;
    }
  }
  bool RefusesOn(DiskCall call, int, int* err) override {
    switch (call) {
      case DiskCall::kWrite:
      case DiskCall::kSync:
      case DiskCall::kSetMode:
      case DiskCall::kSetOwner:
      case DiskCall::kSetAttribute:
      case DiskCall::kRemoveAttribute:
        *err = EROFS;
        return true;
      case DiskCall::kLock:
        *err = 0;  // no flock: a dry run takes none
        return true;
      default:
        return false;
    }
  }

 private:
  const int create_error_;
};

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
std::string StopReason(const RunEnd& end, const CheckReport& report,
                       const Walk& walk) {
  Disk& disk = report.Platform.Files;
  const Config& config = report.Config;
  const int create_error = report.NetmailCreateError;
  if (create_error != 0 && end.Where == kSafeRewriteWhere &&
      end.ExitCode == DosErrorFor(FileOp::kCreate, create_error)) {
    return "the gateway would write the message's new contents to a new "
           "file beside it, and no file can be created in the netmail "
           "directory " +
           Shown(config.NetmailDir) + " (" + ErrnoText(create_error) + ")";
  }
  if (end.Message.empty() && end.ExitCode == kExitMessageNotWritable) {
    FileStatus status;
    const bool read_only =
        disk.Stat(walk.NetmailHostDir + "/" + walk.InHand.Entry.Name,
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
  // The gateway runs on the checker's drives, and on its disk through one
  // that writes nothing, with its console lines captured. Its commits are
  // not made; where no file can be created, they are made, and refused as
  // the directory refuses them.
  std::string captured;
  Console gateway_console(&captured);
  NothingWrittenDisk disk(report->Platform.Files, report->NetmailCreateError);
  const Platform gateway{disk, gateway_console, report->Platform.Drives};
  std::optional<DryRunCommitter> dry_run;
  std::optional<DirectCommitter> refused;
  if (report->NetmailCreateError == 0) {
    dry_run.emplace();
  } else {
    refused.emplace(gateway);
  }
  Committer& commits = dry_run ? static_cast<Committer&>(*dry_run) : *refused;
  try {
    WalkNetmailDirectory(gateway, commits, config, walk.get(),
                         [&](const FinishedMessage& done) {
                           ShowGatewayLines(*report, &captured);
                           report->Say(Shown(done.Entry.Name) + ": " +
                                       MessageOutcome(done.Outcomes));
                         });
    PrintTotals(gateway_console, walk->Totals);
  } catch (const RunEnd& end) {
    ShowGatewayLines(*report, &captured);
    if (!end.Message.empty()) report->Say("  | " + end.Message);
    // What the gateway would tell the sysop on standard error.
    if (!end.Report.empty()) report->Say("  ! dorvane: " + end.Report);
    const FinishedMessage& in_hand = walk->InHand;
    if (in_hand.Entry.Name.empty()) {
      report->Say(
          "The run would stop before the first message with exit code " +
          std::to_string(end.ExitCode) + ": " +
          StopReason(end, *report, *walk) + "; no totals would be printed");
      Raise(&report->Status, kCheckRunStops);
      return;
    }
    std::string before;
    if (!in_hand.Outcomes.empty()) {
      before = MessageOutcome(in_hand.Outcomes) + ", then ";
    }
    report->Say(Shown(in_hand.Entry.Name) + ": " + before +
                "the run would stop here with exit code " +
                std::to_string(end.ExitCode) + ": " +
                StopReason(end, *report, *walk) +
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
