// The kludge scan (netmail/kludge_scan.h) decides between gating and
// returning, or finds a marker line; an "AREA:" first text line makes the
// message echomail.
#include "driver/classify.h"

#include <string>

#include "address/netaddress.h"
#include "echomail/echomail.h"
#include "message/message.h"
#include "netmail/gate_netmail.h"
#include "netmail/kludge_scan.h"
#include "netmail/return_to_sender.h"
#include "platform/console.h"

namespace dorvane {

namespace {

// The outcome of a message that was not loaded.
Outcome LeftAlone(LoadResult result) {
  switch (result) {
    case LoadResult::kBeingWritten:
      return Outcome{MessageEvent::kBeingWritten};
    case LoadResult::kChangedMeanwhile:
      return Outcome{MessageEvent::kChangedMeanwhile};
    case LoadResult::kTooLarge:
      return PassedOver(PassOverReason::kTooLarge);
    case LoadResult::kTooShort:
      return PassedOver(PassOverReason::kTooShort);
    case LoadResult::kGone:
    case LoadResult::kLoaded:
      break;
  }
  return PassedOver(PassOverReason::kGone);
}

}  // namespace

void ProcessMessage(MessageContext& ctx, const std::string& host_dir,
                    const DirEntry& entry, std::vector<Outcome>* outcomes) {
  Message& m = ctx.Msg;
  KludgeRecord& k = m.Kludge;
  k.HaveIntl = false;
  k.FromPoint = 0;
  // The message is held open from its load until its commits are done.
  struct ReleaseAtEnd {
    HeldFile* held;
    ~ReleaseAtEnd() { ReleaseHeldFile(held); }
  } release_at_end{&m.MsgHeld};
  if (const LoadResult loaded =
          LoadMessage(ctx.Platform, ctx.Commits.ForLoad(), host_dir, entry, &m);
      loaded != LoadResult::kLoaded) {
    outcomes->push_back(LeftAlone(loaded));
    return;
  }
  const KludgeScan scan = ScanKludgeLines(ctx, outcomes);
  if (!scan.Marker.empty()) {
    outcomes->push_back(Outcome{MessageEvent::kMarked, {}, scan.Marker});
    return;
  }
  if (!scan.Gate && scan.FirstTextWord.compare(0, 5, "AREA:") == 0) {
    outcomes->push_back(GateEchomail(ctx));
    return;
  }

  // The header's route, read once here, is what the netmail writers judge
  // the message by (and what an outcome of one not for us names).
  if (scan.Gate || scan.ReturnReason > 0) {
    k.SavedHeader = ReadSavedHeader(m.MsgBuf);
  }
  if (scan.Gate) {
    outcomes->push_back(GateNetmail(ctx));
  } else if (scan.ReturnReason > 0) {
    ctx.Platform.Console.Line("Message failed at gate.");
    outcomes->push_back(ReturnToSender(ctx, scan.ReturnReason));
  }
}

}  // namespace dorvane
