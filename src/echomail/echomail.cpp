// The origin line is searched backwards from the end of the text: a "*"
// two bytes after a line break and followed by a blank starts a candidate,
// and the first candidate whose second word is "Origin:" and that ends in
// ")" decides, whether or not its address is acceptable.
#include "echomail/echomail.h"

#include "address/words.h"
#include "config/queries.h"
#include "message/intl_line.h"
#include "message/message.h"
#include "message/message_writer.h"
#include "platform/console.h"
#include "platform/version.h"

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
// MsgPos at the end of the line read.
uint16_t FindOriginLine(Message* m, NetAddress* origin) {
  const uint8_t* buf = m->MsgBuf;
  for (size_t p = m->MsgLen - 1; p >= kHeaderSize + 1; --p) {
    if (buf[p] != '*' || !IsLineBreak(buf[p - 2]) || buf[p + 1] != ' ') {
      continue;
    }
    m->MsgPos = static_cast<uint16_t>(p);
    const std::string line = m->ReadNextLine();
    if (ExtractWord(line, 2) == "Origin:" && !line.empty() &&
        line.back() == ')') {
      return ParseOriginAddress(line, origin) ? static_cast<uint16_t>(p) : 0;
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

Outcome GateEchomail(MessageContext& ctx) {
  const Config& config = ctx.Config;
  Message& m = ctx.Msg;
  ctx.Platform.Console.Line("Processing: " + config.NetmailDir + m.Name +
                            " -- ECHOMAIL Message.");
  KludgeRecord& k = m.Kludge;
  if (!ParseIntlLine(m.ReadNextLine(), &k)) {
    k.IntlDest = config.OwnAddressList.front().Address;
    k.IntlOrig = config.OwnAddressList.front().Address;
  }
  NetAddress origin;
  const uint16_t star = FindOriginLine(&m, &origin);
  if (star == 0) return Outcome{MessageEvent::kEchomailNoOrigin};
  if (origin.Zone == k.IntlOrig.Zone) {  // from our own zone
    return Outcome{MessageEvent::kEchomailOwnZone, origin};
  }
  if (IsOwnZone(config, &ctx.Cursors, origin)) {
    origin.Domain =
        config.OwnAddressList[ctx.Cursors.CurrentOwnAddress].Address.Domain;
  } else if (origin.Zone > 0) {
    // A zone that this system does not serve.
    return Outcome{MessageEvent::kEchomailZoneNotServed, origin};
  } else {
    origin.Domain = config.OwnAddressList.front().Address.Domain;
  }
  // Without a served zone for our own origin address there is nothing to
  // write: the message is left untouched and not counted.
  if (!IsOwnZone(config, &ctx.Cursors, k.IntlOrig)) {
    return Outcome{MessageEvent::kEchomailZoneNotServed, k.IntlOrig};
  }
  k.IntlOrig.Domain =
      config.OwnAddressList[ctx.Cursors.CurrentOwnAddress].Address.Domain;

  // The old text up to the origin line, which is kept with its "*" turned
  // into "#".
  const uint16_t line_end = m.MsgPos;
  m.Output.assign(reinterpret_cast<const char*>(m.MsgBuf), star);
  m.Output += '#';
  m.Output.append(reinterpret_cast<const char*>(m.MsgBuf) + star + 1,
                  line_end - star - 1);
  AppendLine(&m, "");
  AppendLine(&m,
             "   To respond netmail, use FSC-0038 DOMAIN lines or as 1st line "
             "of msg use:");
  AppendLine(&m, "   @DOMAIN " +
                     FormatAddress(origin, AddressStyle::kDomainFirst) +
                     " <your address: domain z:n/n>");
  AppendLine(&m, std::string("=== ") + kProductLine);
  AppendLine(&m, OriginLine(config.OriginText, k.IntlOrig));
  AppendOldText(&m, line_end);
  return CommitOutput(
      ctx.Commits, &m,
      Outcome{MessageEvent::kEchomailGated, origin, origin.Domain});
}

}  // namespace dorvane
