// A DOMAIN line that a FORWARD gateway takes is forwarded during the scan
// itself, which then reads on from wherever the forward left MsgPos.
#include "netmail/kludge_scan.h"

#include <string>
#include <utility>

#include "address/words.h"
#include "message/intl_line.h"
#include "message/message.h"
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

}  // namespace

KludgeScan ScanKludgeLines(MessageContext& ctx,
                           std::vector<Outcome>* outcomes) {
  Message& m = ctx.Msg;
  KludgeRecord& k = m.Kludge;
  KludgeScan scan;
  // One DOMAIN line's verdict; a forward it made is an outcome at once.
  auto judge = [&](const std::string& line) {
    k.DomainLineStart = LineStartOf(m, line);
    DomainVerdict verdict = EvaluateDomainLine(ctx, line);
    scan.Gate = verdict.Gate;
    scan.ReturnReason = verdict.Reason;
    if (verdict.Forward) outcomes->push_back(std::move(*verdict.Forward));
  };

  std::string line = m.ReadNextLine();
  std::string word = ExtractWord(line, 1);
  while (!word.empty() && word[0] == '\x01') {
    word.erase(0, 1);
    UpcaseText(&word);
    if (word == "DORVANE" || word == "UFGATE") {
      scan.Marker = word;
      return scan;
    }
    if (word == "DOMAIN") {
      judge(line);
    } else if (word == "INTL") {
      k.HaveIntl = ParseIntlLine(line, &k);
    } else if (word == "FMPT") {
      k.FromPoint = FmptValue(line);
    }
    line = m.ReadNextLine();
    word = ExtractWord(line, 1);
  }
  scan.FirstTextWord = word;

  if (!word.empty() && word[0] == '@' && !scan.Gate) {
    word.erase(0, 1);
    UpcaseText(&word);
    if (word == "DOMAIN") {
      ctx.Platform.Console.Line("Processing: " + ctx.Config.NetmailDir +
                                m.Name + " -- NETMAIL Message.");
      judge(line);
    }
  }
  return scan;
}

}  // namespace dorvane
