// The dry run is the gateway's own walk with SetDryRun(true), which makes the
// safe rewrite commit nothing (and the removal of stale temporaries do
// nothing). The gateway's console lines are captured per message and shown
// beside the outcome of each message, read from the events the gateway
// recorded for it.
#include "check/dry_run.h"

#include "driver/driver.h"
#include "driver/run_state.h"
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

struct Tally {
  int Messages = 0;
  int Gated = 0;
  int Forwarded = 0;
  int Returned = 0;
  int Echomail = 0;
  int LeftAlone = 0;

  void Add(const std::vector<EventRecord>& events) {
    ++Messages;
    bool written = false;
    for (const EventRecord& event : events) {
      int* counter = nullptr;
      switch (event.event) {
        case MessageEvent::kGated:
          counter = &Gated;
          break;
        case MessageEvent::kForwarded:
          counter = &Forwarded;
          break;
        case MessageEvent::kReturned:
          counter = &Returned;
          break;
        case MessageEvent::kEchomailGated:
          counter = &Echomail;
          break;
        default:
          break;
      }
      if (counter != nullptr) {
        ++*counter;
        written = true;
      }
    }
    if (!written) ++LeftAlone;
  }

  std::string Text() const {
    return Count(Messages, "message", "messages") + ": " +
           std::to_string(Gated) + " netmail gated, " +
           std::to_string(Forwarded) + " forwarded, " +
           std::to_string(Returned) + " returned, " + std::to_string(Echomail) +
           " echomail origin replaced, " + std::to_string(LeftAlone) +
           " left alone";
  }
};

// Shows the gateway's captured console lines, marked as its own.
void ShowGatewayLines(std::string* captured) {
  SayLines(*captured, "  | ");
  captured->clear();
}

std::string OwnIndexText(const OwnAddressEntry& entry) {
  return entry.Address.Domain + "'s nodelist index " +
         Shown(entry.NodelistPath + kIndexFileName);
}

// Why the run would stop at the current message.
std::string StopReason(const RunEnd& end) {
  if (end.message.empty() && end.exit_code == kExitMessageNotWritable) {
    FileStatus status;
    const bool read_only =
        CurrentDisk().Stat(Run.NetmailHostDir + "/" + Run.CurrentEntry.Name,
                           &status) == 0 &&
        (status.mode & 0222) == 0;
    return std::string("the file cannot be opened for reading and writing") +
           (read_only ? " (it is read-only)" : "");
  }
  if (end.where == kSearchWhere) {
    return "the netmail directory " + Shown(Run.Config.NetmailDir) +
           " cannot be searched" +
           (end.exit_code == kAccessDenied ? std::string(" (access denied)")
                                           : std::string());
  }
  const bool lookup =
      end.where == kLookupWhere &&
      Run.Cursors.CurrentOwnAddress < Run.Config.OwnAddressList.size();
  if (lookup) {
    const OwnAddressEntry& entry =
        Run.Config.OwnAddressList[Run.Cursors.CurrentOwnAddress];
    switch (end.exit_code) {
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
  switch (end.exit_code) {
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

void ShowDryRun(bool walk, CheckReport* report) {
  Say("");
  Say("Dry run (nothing is written):");
  if (!walk) {
    Say("  The gateway would stop before it looks at any message.");
    return;
  }
  Tally tally;
  std::string captured;
  try {
    DryRunScope dry_run(&captured);
    WalkNetmailDirectory([&](const DirEntry& entry) {
      CaptureConsole(nullptr);
      ShowGatewayLines(&captured);
      Say(Shown(entry.Name) + ": " +
          MessageOutcome(Run.Events, entry, Run.Kludge.SavedHeader));
      tally.Add(Run.Events);
      CaptureConsole(&captured);
    });
    PrintTotals();
  } catch (const RunEnd& end) {
    ShowGatewayLines(&captured);
    if (!end.message.empty()) Say("  | " + end.message);
    if (Run.CurrentEntry.Name.empty()) {
      Say("The run would stop before the first message with exit code " +
          std::to_string(end.exit_code) + ": " + StopReason(end) +
          "; no totals would be printed");
      Raise(&report->Status, kCheckRunStops);
      return;
    }
    std::string before;
    if (!Run.Events.empty()) {
      before =
          MessageOutcome(Run.Events, Run.CurrentEntry, Run.Kludge.SavedHeader) +
          ", then ";
    }
    Say(Shown(Run.CurrentEntry.Name) + ": " + before +
        "the run would stop here with exit code " +
        std::to_string(end.exit_code) + ": " + StopReason(end) +
        "; no totals would be printed");
    Say("Totals: " + tally.Text() + " before the stop");
    const bool lookup = end.where == kLookupWhere;
    Raise(&report->Status, lookup ? kCheckBadIndex : kCheckRunStops);
    return;
  }
  ShowGatewayLines(&captured);
  Say("Totals: " + tally.Text());
}

}  // namespace check_detail

std::string MessageOutcome(const std::vector<EventRecord>& events,
                           const DirEntry& entry,
                           const SavedHeaderWords& header) {
  if (events.empty()) {
    return "left alone: no DOMAIN line to act on, and not echomail";
  }
  std::string text;
  for (const EventRecord& event : events) {
    if (!text.empty()) text += ", then ";
    const std::string address =
        FormatAddress(event.address, AddressStyle::kWithPoint);
    switch (event.event) {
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
        text += "gated into " + event.domain + ", to " + address;
        if (event.zone_from == ZoneSource::kIndexRecord) {
          text += " (zone " + NumberText(event.address.Zone) +
                  " taken from the nodelist index)";
        } else if (event.zone_from == ZoneSource::kOwnAddress) {
          text += " (zone " + NumberText(event.address.Zone) +
                  " taken from our address in " + event.domain + ")";
        }
        break;
      case MessageEvent::kForwarded:
        text += "forwarded to the " + event.domain + " gateway " + address;
        break;
      case MessageEvent::kReturned:
        text += "returned to " + address + ": " +
                (event.reason == kDomainNotServed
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
                NumberText(event.address.Zone) + " (of " + address +
                ") is not served here";
        break;
      case MessageEvent::kAlreadySent:
        text += "left alone: already forwarded to the " + event.domain +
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
