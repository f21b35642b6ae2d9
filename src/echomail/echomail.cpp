// The origin line is searched backwards from the end of the text: a "*"
// two bytes after a line break and followed by a blank starts a candidate,
// and the first candidate whose second word is "Origin:" and that ends in
// ")" decides, whether or not its address is acceptable.
#include "echomail/echomail.h"

#include "address/words.h"
#include "config/queries.h"
#include "driver/run_state.h"
#include "message/intl_line.h"
#include "message/message.h"
#include "message/message_writer.h"
#include "platform/console.h"

namespace dorvane {

bool ParseOriginAddress(const std::string& text, NetAddress* address) {
  if (text.empty() || text.back() != ')') return false;
  std::string t = text.substr(0, text.size() - 1);
  // The scan starts at the second-to-last character: the last one, which
  // stood before the ")", is never looked at.
  if (t.size() < 2) return false;
  size_t found = std::string::npos;
  for (size_t i = t.size() - 1; i-- > 0;) {
    if (t[i] == ' ' || t[i] == '(' || t[i] == '*') {
      found = i;
      break;
    }
  }
  if (found == std::string::npos || t[found] == '*') return false;
  const std::string address_text = t.substr(found + 1);
  return address_text.size() >= 5 && address_text.size() <= 21 &&
         address_text.find('/') != std::string::npos &&
         ParseAddress(address_text, address);
}

namespace {

// Finds the origin line from the end of the text. Returns its index (the
// "*"), or 0 when there is none or its address is not acceptable. Leaves
// MsgPos at the end of the line read and Run.Line holding it.
uint16_t FindOriginLine(NetAddress* origin) {
  const uint8_t* buf = Run.MsgBuf;
  for (size_t p = Run.MsgLen - 1; p >= kHeaderSize + 1; --p) {
    if (buf[p] != '*' || !IsLineBreak(buf[p - 2]) || buf[p + 1] != ' ') {
      continue;
    }
    Run.MsgPos = static_cast<uint16_t>(p);
    Run.Line = ReadNextLine();
    Run.FirstWord = ExtractWord(Run.Line, 2);
    if (Run.FirstWord == "Origin:" && !Run.Line.empty() &&
        Run.Line.back() == ')') {
      return ParseOriginAddress(Run.Line, origin) ? static_cast<uint16_t>(p)
                                                  : 0;
    }
  }
  return 0;
}

}  // namespace

std::string OriginLine(const std::string& origin_text,
                       const NetAddress& address) {
  return " * Origin: " + origin_text + " (" +
         FormatAddress(address, AddressStyle::kDomainFirst) + ")";
}

void GateEchomail() {
  ConsoleLine("Processing: " + Run.Config.NetmailDir + Run.CurrentEntry.Name +
              " -- ECHOMAIL Message.");
  KludgeRecord& k = Run.Kludge;
  if (!ParseIntlLine(ReadNextLine(), &Run.Kludge)) {
    k.IntlDest = Run.Config.OwnAddressList.front().Address;
    k.IntlOrig = Run.Config.OwnAddressList.front().Address;
  }
  NetAddress origin;
  const uint16_t star = FindOriginLine(&origin);
  if (star == 0) {
    NoteEvent(MessageEvent::kEchomailNoOrigin);
    return;
  }
  if (origin.Zone == k.IntlOrig.Zone) {  // from our own zone
    NoteEvent(MessageEvent::kEchomailOwnZone, origin);
    return;
  }
  if (IsOwnZone(Run.Config, &Run.Cursors, origin)) {
    origin.Domain =
        Run.Config.OwnAddressList[Run.Cursors.CurrentOwnAddress].Address.Domain;
  } else if (origin.Zone > 0) {
    NoteEvent(MessageEvent::kEchomailZoneNotServed, origin);
    return;  // a zone that this system does not serve
  } else {
    origin.Domain = Run.Config.OwnAddressList.front().Address.Domain;
  }
  // Without a served zone for our own origin address there is nothing to
  // write: the message is left untouched and not counted.
  if (!IsOwnZone(Run.Config, &Run.Cursors, k.IntlOrig)) {
    NoteEvent(MessageEvent::kEchomailZoneNotServed, k.IntlOrig);
    return;
  }
  k.IntlOrig.Domain =
      Run.Config.OwnAddressList[Run.Cursors.CurrentOwnAddress].Address.Domain;

  const uint16_t line_end = Run.MsgPos;
  Run.Output.assign(reinterpret_cast<const char*>(Run.MsgBuf), star);
  Run.Output += '#';
  Run.Output.append(reinterpret_cast<const char*>(Run.MsgBuf) + star + 1,
                    line_end - star - 1);
  AppendLine("");
  AppendLine(
      "   To respond netmail, use FSC-0038 DOMAIN lines or as 1st line of msg "
      "use:");
  AppendLine("   @DOMAIN " + FormatAddress(origin, AddressStyle::kDomainFirst) +
             " <your address: domain z:n/n>");
  AppendLine(std::string("=== ") + kProductLine);
  AppendLine(OriginLine(Run.Config.OriginText, k.IntlOrig));
  AppendOldText(line_end);
  if (CommitOutput()) {
    ++Run.EchomailGatedCount;
    NoteEvent(MessageEvent::kEchomailGated, origin, origin.Domain);
  }
}

}  // namespace dorvane
