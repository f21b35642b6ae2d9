// The kludge scan reads the ^A lines at the top of the text. A DOMAIN line
// that a FORWARD gateway takes is forwarded during the scan itself, which
// then reads on from wherever the forward left MsgPos; the last DOMAIN line
// decides between gating and returning.
#include "driver/classify.h"

#include <string>

#include "address/netaddress.h"
#include "address/words.h"
#include "driver/run_state.h"
#include "echomail/echomail.h"
#include "message/intl_line.h"
#include "message/message.h"
#include "netmail/domain_line.h"
#include "netmail/gate_netmail.h"
#include "netmail/return_to_sender.h"
#include "platform/console.h"

namespace dorvane {

namespace {

uint16_t LineStartOf(const std::string& line) {
  return static_cast<uint16_t>(Run.MsgPos - line.size());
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

}  // namespace

void ProcessMessage() {
  bool should_gate = false;
  uint16_t return_reason = kNoReturn;
  KludgeRecord& k = Run.Kludge;
  k.HaveIntl = false;
  k.FromPoint = 0;
  Run.Events.clear();
  // The message is held open from its load until its commits are done.
  struct ReleaseAtEnd {
    ~ReleaseAtEnd() { ReleaseHeldFile(&Run.MsgHeld); }
  } release_at_end;
  if (!LoadMessage()) {
    if (Run.Events.empty()) NoteEvent(MessageEvent::kPassedOver);
    return;
  }

  std::string scan_line = ReadNextLine();
  std::string scan_word = ExtractWord(scan_line, 1);
  while (!scan_word.empty() && scan_word[0] == '\x01') {
    scan_word.erase(0, 1);
    UpcaseText(&scan_word);
    if (scan_word == "DORVANE" || scan_word == "UFGATE") {
      NoteEvent(MessageEvent::kMarked, {}, scan_word);
      return;
    }
    if (scan_word == "DOMAIN") {
      k.DomainLineStart = LineStartOf(scan_line);
      DomainVerdict verdict = EvaluateDomainLine(scan_line);
      should_gate = verdict.gate;
      return_reason = verdict.reason;
    } else if (scan_word == "INTL") {
      k.HaveIntl = ParseIntlLine(scan_line, &k);
    } else if (scan_word == "FMPT") {
      k.FromPoint = FmptValue(scan_line);
    }
    scan_line = ReadNextLine();
    scan_word = ExtractWord(scan_line, 1);
  }

  if (!scan_word.empty() && scan_word[0] == '@' && !should_gate) {
    scan_word.erase(0, 1);
    UpcaseText(&scan_word);
    if (scan_word == "DOMAIN") {
      ConsoleLine("Processing: " + Run.Config.NetmailDir +
                  Run.CurrentEntry.Name + " -- NETMAIL Message.");
      k.DomainLineStart = LineStartOf(scan_line);
      DomainVerdict verdict = EvaluateDomainLine(scan_line);
      should_gate = verdict.gate;
      return_reason = verdict.reason;
    }
  } else if (scan_word.compare(0, 5, "AREA:") == 0 && !should_gate) {
    GateEchomail();
    return;
  }

  if (should_gate) {
    GateNetmail();
  } else if (return_reason > 0) {
    ConsoleLine("Message failed at gate.");
    const uint8_t* header = Run.MsgBuf;
    k.SavedHeader = {
        DecodeWord(header, kDestNode), DecodeWord(header, kDestNet),
        DecodeWord(header, kOrigNode), DecodeWord(header, kOrigNet)};
    ReturnToSender(return_reason);
  }
}

}  // namespace dorvane
