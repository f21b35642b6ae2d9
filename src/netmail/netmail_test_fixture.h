// What the netmail tests share beside the message layer's fixture: kludge
// lines a message may carry, messages not addressed to us, DOMAIN lines
// judged one at a time, and the classification's own kludge scan.
#ifndef DORVANE_NETMAIL_NETMAIL_TEST_FIXTURE_H_
#define DORVANE_NETMAIL_NETMAIL_TEST_FIXTURE_H_

#include <cstdint>
#include <string>

#include "address/words.h"
#include "message/message_test_fixture.h"
#include "netmail/domain_line.h"
#include "netmail/kludge_scan.h"

namespace dorvane::testing {

// Kludge lines that no writer writes itself, as a message may carry them
// above and below its DOMAIN line: KEEPKLUDGES keeps them.
inline const std::string kOtherKludgesAbove =
    "\001MSGID: 1:105/6 5f0e11aa\r\001REPLY: 1:2/3 4a2b0c1d\r"
    "\001CHRS: CP866 2\r";
inline const std::string kOtherKludgesBelow =
    "\001PID: Editor 1.0\r\001FLAGS DIR\r\001TZUTC: 0300\r"
    "\001X-UNKNOWN some value\r";
// A kludge line of 262 characters, longer than a line: the line reader
// gives back its last 7, " \001tail", so the kludge skip passes over it.
inline const std::string kLongKludge =
    "\001SEEN: " + std::string(248, 's') + " \001tail";

// Lines each ended by one bare CR, each ended by CR LF instead, as a
// writer keeps them.
inline std::string WithCrLf(const std::string& lines) {
  std::string out;
  for (char c : lines) {
    out += c;
    if (c == '\r') out += '\n';
  }
  return out;
}

// h with new net/node words and a new attribute.
inline Header Readdressed(Header h, uint16_t dest_net, uint16_t dest_node,
                          uint16_t orig_net, uint16_t orig_node,
                          uint16_t attribute) {
  h.dest_net = dest_net;
  h.dest_node = dest_node;
  h.orig_net = orig_net;
  h.orig_node = orig_node;
  h.attribute = attribute;
  return h;
}

// Messages that a writer checking the destination must leave alone when
// our only net/node is 1:100/200: the header's destination, and the INTL
// line that decides the zone (none when empty).
struct NotForUsCase {
  const char* name;
  uint16_t dest_net, dest_node;
  const char* intl;
};
inline constexpr NotForUsCase kNotForUsCases[] = {
    {"other node", 100, 201, "\001INTL 1:100/201 1:105/6\r"},
    {"other net", 99, 200, ""},
    {"our net/node in another zone", 100, 200, "\001INTL 2:100/200 1:105/6\r"},
};

class NetmailFileTest : public MessageFileTest {
 protected:
  // Judges one DOMAIN line and notes a forward it made.
  DomainVerdict Evaluate(const std::string& line) {
    DomainVerdict verdict = EvaluateDomainLine(ctx(), line);
    Note(verdict.Forward);
    return verdict;
  }

  // Reads lines from MsgPos through the first DOMAIN line (^A kludge or
  // "@DOMAIN" text line), which is returned; MsgPos stands at its end and
  // DomainLineStart at its first character.
  std::string ReadThroughDomainLine() {
    for (;;) {
      std::string line = msg_->ReadNextLine();
      std::string word = ExtractWord(line, 1);
      if (word.empty()) return "";
      UpcaseText(&word);
      if (word == "\001DOMAIN" || word == "@DOMAIN") {
        msg_->Kludge.DomainLineStart = msg_->LineStart;
        return line;
      }
    }
  }

  // The classification's kludge scan from MsgPos, with INTL and FMPT
  // forgotten first as the classification forgets them for every message;
  // a forward a DOMAIN line made is noted.
  KludgeScan ScanKludges() {
    msg_->Kludge.HaveIntl = false;
    msg_->Kludge.FromPoint = 0;
    return ScanKludgeLines(ctx(), &outcomes_);
  }

  // Reads the header's net/node words into SavedHeader, as the
  // classification does before it gates or returns a message.
  void SaveHeader() {
    msg_->Kludge.SavedHeader = ReadSavedHeader(msg_->MsgBuf);
  }
};

}  // namespace dorvane::testing

#endif  // DORVANE_NETMAIL_NETMAIL_TEST_FIXTURE_H_
