// A gated message begins with the marker line, so later runs leave it alone;
// the ">@DOMAIN" line is the DOMAIN kludge reversed for a reply, quoted so
// that software unaware of FSC-0038 carries it as text. With KEEPKLUDGES
// the message's other kludge lines (MSGID, CHRS, ...) follow the new ones.
#include "netmail/gate_netmail.h"

#include <string>

#include "address/netaddress.h"
#include "config/queries.h"
#include "message/message_writer.h"
#include "netmail/domain_line.h"
#include "netmail/zone_gate.h"
#include "platform/version.h"

namespace dorvane {

Outcome GateNetmail(MessageContext& ctx) {
  Message& m = ctx.Msg;
  KludgeRecord& k = m.Kludge;
  uint8_t* header = m.MsgBuf;
  header[k.DomainLineStart] = 1;
  if (!IsAddressedToUs(ctx.Config, k.SavedHeader.DestNet,
                       k.SavedHeader.DestNode,
                       k.HaveIntl ? &k.IntlDest : nullptr)) {
    return NotAddressedToUs(k.SavedHeader);
  }

  const OwnAddressEntry& entry =
      ctx.Config.OwnAddressList[ctx.Cursors.CurrentOwnAddress];
  const NetAddress own = entry.Address;  // OwnGateAddress
  const NetAddress& dest = k.DomainDest;
  const NetAddress& orig = k.DomainOrig;
  EncodeWord(header, kOrigNet, own.Net);
  EncodeWord(header, kOrigNode, own.Node);
  for (size_t i = kDestZone; i < kReplyTo; ++i) header[i] = 0;
  const HeaderRoute route = ZoneGateRoute(own, dest, entry.ZoneGate);
  EncodeWord(header, kDestNet, route.Net);
  EncodeWord(header, kDestNode, route.Node);
  SetWrittenAttribute(ctx.Config, &m, kAttrPrivate | kAttrKillSent);

  BeginOutput(&m);
  AppendLine(&m, "");
  AppendLine(&m, std::string("\001") + kProductLine);
  AppendLine(&m, "\001DOMAIN " +
                     FormatAddress(dest, AddressStyle::kDomainFirst) + " " +
                     FormatAddress(orig, AddressStyle::kDomainFirst));
  if (dest.Zone != 0 && own.Zone != 0) AppendIntlLine(&m, dest, own);
  if (own.Point != 0) AppendFmptLine(&m, own.Point);
  if (dest.Point != 0) AppendToptLine(&m, dest.Point);
  // The copy starts after the old kludge lines, the marked DOMAIN line
  // among them.
  m.MsgPos = kHeaderSize;
  const uint16_t text_start = SkipLeadingKludges(&m);
  AppendKeptKludges(ctx.Config, &m, text_start,
                    KludgesReplaced{k.DomainLineStart, false});
  AppendLine(&m, ">@DOMAIN " + FormatAddress(orig, AddressStyle::kDomainFirst) +
                     " " + FormatAddress(dest, AddressStyle::kDomainFirst));
  AppendLine(
      &m,
      "To respond with non-FSC-0038-aware software, unquote the above line:  ");
  AppendLine(&m, "");
  AppendLine(&m, std::string("Message gated by ") + kProductLine +
                     " at:  " + FormatAddress(own, AddressStyle::kDomainFirst));
  AppendLine(&m, "Message originally from:  " +
                     FormatAddress(orig, AddressStyle::kDomainFirst));
  AppendLine(&m, std::string(69, '_'));
  AppendLine(&m, "");
  AppendOldText(&m, text_start);
  return CommitOutput(ctx.Commits, &m,
                      Outcome{MessageEvent::kGated, dest, dest.Domain,
                              kNoReturn, k.DestZoneFrom});
}

}  // namespace dorvane
