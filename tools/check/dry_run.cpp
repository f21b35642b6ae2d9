// The dry run is the gateway's own walk with SetDryRun(true), which makes the
// safe rewrite commit nothing (and the removal of stale temporaries do
// nothing). The gateway's console lines are captured per message and shown
// beside the outcome of each message, as the walk hands it to its
// observer.
#include "check/dry_run.h"

#include <memory>

#include "driver/driver.h"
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

// The walk's totals in the report's words.
std::string TotalsText(const Totals& totals) {
  return Count(totals.MessageCount, "message", "messages") + ": " +
         std::to_string(totals.NetmailGatedCount) + " netmail gated, " +
         std::to_string(totals.ForwardedCount) + " forwarded, " +
         std::to_string(totals.ReturnedCount) + " returned, " +
         std::to_string(totals.EchomailGatedCount) +
         " echomail origin replaced, " + std::to_string(totals.LeftAloneCount) +
         " left alone";
}

// Shows the gateway's captured console lines, marked as its own.
void ShowGatewayLines(std::string* captured) {
  SayLines(*captured, "  | ");
  captured->clear();
}

std::string OwnIndexText(const OwnAddressEntry& entry) {
  return entry.Address.Domain + "'s nodelist index " +
         Shown(entry.NodelistPath + kIndexFileName);
}

// Why the run would stop at the walk's current message.
std::string StopReason(const RunEnd& end, const Config& config,
                       const Walk& walk) {
  if (end.Message.empty() && end.ExitCode == kExitMessageNotWritable) {
    FileStatus status;
    const bool read_only =
        CurrentDisk().Stat(walk.NetmailHostDir + "/" + walk.CurrentEntry.Name,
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

// The dry run's settings for the guard's lifetime: the commit protocol
// writes nothing, and the gateway's console lines go to *captured. Both are
// put back on every way out, an exception included.
class DryRunScope {
 public:
  explicit DryRunScope(std::string* captured) {
    SetDryRun(true);
    CaptureConsole(captured);
  }
  ~DryRunScope() {
    CaptureConsole(nullptr);
    SetDryRun(false);
  }
  DryRunScope(const DryRunScope&) = delete;
  DryRunScope& operator=(const DryRunScope&) = delete;
};

}  // namespace

void ShowDryRun(bool walk_messages, CheckReport* report) {
  Say("");
  Say("Dry run (nothing is written):");
  if (!walk_messages) {
    Say("  The gateway would stop before it looks at any message.");
    return;
  }
  // The gateway's own walk, from where the configuration reader left the
  // cursors, observed message by message.
  const Config& config = report->Config;
  auto walk = std::make_unique<Walk>();
  walk->Cursors = report->Cursors;
  std::string captured;
  try {
    DryRunScope dry_run(&captured);
    WalkNetmailDirectory(config, walk.get(), [&](const Walk& done) {
      CaptureConsole(nullptr);
      ShowGatewayLines(&captured);
      Say(Shown(done.CurrentEntry.Name) + ": " +
          MessageOutcome(done.Outcomes, done.CurrentEntry,
                         done.Msg.Kludge.SavedHeader));
      CaptureConsole(&captured);
    });
    PrintTotals(walk->Totals);
  } catch (const RunEnd& end) {
    ShowGatewayLines(&captured);
    if (!end.Message.empty()) Say("  | " + end.Message);
    if (walk->CurrentEntry.Name.empty()) {
      Say("The run would stop before the first message with exit code " +
          std::to_string(end.ExitCode) + ": " +
          StopReason(end, config, *walk) + "; no totals would be printed");
      Raise(&report->Status, kCheckRunStops);
      return;
    }
    std::string before;
    if (!walk->Outcomes.empty()) {
      before = MessageOutcome(walk->Outcomes, walk->CurrentEntry,
                              walk->Msg.Kludge.SavedHeader) +
               ", then ";
    }
    Say(Shown(walk->CurrentEntry.Name) + ": " + before +
        "the run would stop here with exit code " +
        std::to_string(end.ExitCode) + ": " + StopReason(end, config, *walk) +
        "; no totals would be printed");
    Say("Totals: " + TotalsText(walk->Totals) + " before the stop");
    const bool lookup = end.Where == kLookupWhere;
    Raise(&report->Status, lookup ? kCheckBadIndex : kCheckRunStops);
    return;
  }
  ShowGatewayLines(&captured);
  Say("Totals: " + TotalsText(walk->Totals));
}

}  // namespace check_detail

std::string MessageOutcome(const std::vector<Outcome>& outcomes,
                           const DirEntry& entry,
                           const SavedHeaderWords& header) {
  if (outcomes.empty()) {
    return "left alone: no DOMAIN line to act on, and not echomail";
  }
  std::string text;
  for (const Outcome& event : outcomes) {
    if (!text.empty()) text += ", then ";
    const std::string address =
        FormatAddress(event.Address, AddressStyle::kWithPoint);
    switch (event.Event) {
      case MessageEvent::kPassedOver:
        if (entry.Size > static_cast<int64_t>(kMsgMax)) {
          text +=
              "left alone: larger than " + std::to_string(kMsgMax) + " bytes";
        } else if (entry.Size < kHeaderSize) {
          text += "left alone: shorter than a message header";
        } else {
          text += "left alone: gone before it could be read";
        }
        break;
      case MessageEvent::kMarked:
        text += "left alone: marked by an earlier run";
        break;
      case MessageEvent::kGated:
        text += "gated into " + event.Domain + ", to " + address;
        if (event.ZoneFrom == ZoneSource::kIndexRecord) {
          text += " (zone " + NumberText(event.Address.Zone) +
                  " taken from the nodelist index)";
        } else if (event.ZoneFrom == ZoneSource::kOwnAddress) {
          text += " (zone " + NumberText(event.Address.Zone) +
                  " taken from our address in " + event.Domain + ")";
        }
        break;
      case MessageEvent::kForwarded:
        text += "forwarded to the " + event.Domain + " gateway " + address;
        break;
      case MessageEvent::kReturned:
        text += "returned to " + address + ": " +
                (event.Reason == kDomainNotServed
                     ? "destination domain not served here"
                     : "destination not known to this gateway");
        break;
      case MessageEvent::kNotAddressedToUs:
        text +=
            "left alone: not addressed to this system (its destination "
            "is " +
            NumberText(header.DestNet) + "/" + NumberText(header.DestNode) +
            ")";
        break;
      case MessageEvent::kEchomailGated:
        text += "echomail origin replaced";
        break;
      case MessageEvent::kEchomailOwnZone:
        text += "left alone: echomail from this system's own zone (" + address +
                ")";
        break;
      case MessageEvent::kEchomailNoOrigin:
        text += "left alone: echomail without a usable origin line";
        break;
      case MessageEvent::kEchomailZoneNotServed:
        text += "left alone: echomail, but zone " +
                NumberText(event.Address.Zone) + " (of " + address +
                ") is not served here";
        break;
      case MessageEvent::kAlreadySent:
        text += "left alone: already forwarded to the " + event.Domain +
                " gateway " + address + " and sent";
        break;
      case MessageEvent::kChangedMeanwhile:
        text += "left alone: changed by someone else meanwhile";
        break;
      case MessageEvent::kBeingWritten:
        text += "being written: left for the next run";
        break;
    }
  }
  return text;
}

}  // namespace dorvane
