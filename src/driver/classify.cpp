// The kludge scan reads the ^A lines at the top of the text. A DOMAIN line
// that a FORWARD gateway takes is forwarded during the scan itself, which
// then reads on from wherever the forward left MsgPos; the last DOMAIN line
// decides between gating and returning.
#include "driver/classify.h"

#include <string>

#include "address/netaddress.h"
#include "address/words.h"
#include "echomail/echomail.h"
#include "message/intl_line.h"
#include "message/message.h"
#include "netmail/domain_line.h"
#include "netmail/gate_netmail.h"
#include "netmail/return_to_sender.h"
#include "platform/console.h"

namespace dorvane {

namespace {

uint16_t LineStartOf(const Message& m, const std::string& line) {
  return static_cast<uint16_t>(m.MsgPos - line.size());
}

// FMPT's value: the whole second word as a number in 0..65535, else 0.
uint16_t FmptValue(const std::string& line) {
  int64_t value = 0;
  if (!ConvertNumber(ExtractWord(line, 2), &value) || value < 0 ||
      value > 65535) {
    return 0;
  }
  return static_cast<uint16_t>(value);
}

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
  bool should_gate = false;
  uint16_t return_reason = kNoReturn;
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
  // One DOMAIN line's verdict; a forward it made is an outcome at once.
  auto judge = [&](const std::string& line) {
    k.DomainLineStart = LineStartOf(m, line);
    DomainVerdict verdict = EvaluateDomainLine(ctx, line);
    should_gate = verdict.Gate;
    return_reason = verdict.Reason;
    if (verdict.Forward) outcomes->push_back(std::move(*verdict.Forward));
  };

  std::string scan_line = m.ReadNextLine();
  std::string scan_word = ExtractWord(scan_line, 1);
  while (!scan_word.empty() && scan_word[0] == '\x01') {
    scan_word.erase(0, 1);
    UpcaseText(&scan_word);
    if (scan_word == "DORVANE" || scan_word == "UFGATE") {
      outcomes->push_back(Outcome{MessageEvent::kMarked, {}, scan_word});
      return;
    }
    if (scan_word == "DOMAIN") {
      judge(scan_line);
    } else if (scan_word == "INTL") {
      k.HaveIntl = ParseIntlLine(scan_line, &k);
    } else if (scan_word == "FMPT") {
      k.FromPoint = FmptValue(scan_line);
    }
    scan_line = m.ReadNextLine();
    scan_word = ExtractWord(scan_line, 1);
  }

  if (!scan_word.empty() && scan_word[0] == '@' && !should_gate) {
    scan_word.erase(0, 1);
    UpcaseText(&scan_word);
    if (scan_word == "DOMAIN") {
      ctx.Platform.Console.Line("Processing: " + ctx.Config.NetmailDir +
                                m.Name + " -- NETMAIL Message.");
      judge(scan_line);
    }
  } else if (scan_word.compare(0, 5, "AREA:") == 0 && !should_gate) {
    outcomes->push_back(GateEchomail(ctx));
    return;
  }

  // The header's route, read once here, is what the netmail writers judge
  // the message by (and what an outcome of one not for us names).
  if (should_gate || return_reason > 0) {
    k.SavedHeader = ReadSavedHeader(m.MsgBuf);
  }
  if (should_gate) {
    outcomes->push_back(GateNetmail(ctx));
  } else if (return_reason > 0) {
    ctx.Platform.Console.Line("Message failed at gate.");
    outcomes->push_back(ReturnToSender(ctx, return_reason));
  }
}

}  // namespace dorvane
