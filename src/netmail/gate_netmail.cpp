// A gated message begins with the marker line, so later runs leave it alone;
// the ">@DOMAIN" line is the DOMAIN kludge reversed for a reply, quoted so
// that software unaware of FSC-0038 carries it as text.
#include "netmail/gate_netmail.h"

#include <string>

#include "address/netaddress.h"
#include "config/queries.h"
#include "driver/run_state.h"
#include "message/message_writer.h"
#include "netmail/domain_line.h"
#include "netmail/zone_gate.h"

namespace dorvane {

void GateNetmail() {
  KludgeRecord& k = Run.Kludge;
  uint8_t* header = Run.MsgBuf;
  header[k.DomainLineStart] = 1;
  k.SavedHeader = {DecodeWord(header, kDestNode), DecodeWord(header, kDestNet),
                   DecodeWord(header, kOrigNode), DecodeWord(header, kOrigNet)};
  if (!IsAddressedToUs(Run.Config, k.SavedHeader.DestNet,
                       k.SavedHeader.DestNode,
                       Run.Kludge.HaveIntl ? &Run.Kludge.IntlDest : nullptr)) {
    NoteEvent(MessageEvent::kNotAddressedToUs);
    return;
  }

  const OwnAddressEntry& entry =
      Run.Config.OwnAddressList[Run.Cursors.CurrentOwnAddress];
  const NetAddress own = entry.Address;  // OwnGateAddress
  const NetAddress& dest = k.DomainDest;
  const NetAddress& orig = k.DomainOrig;
  EncodeWord(header, kOrigNet, own.Net);
  EncodeWord(header, kOrigNode, own.Node);
  for (size_t i = kDestZone; i < kReplyTo; ++i) header[i] = 0;
  const HeaderRoute route = ZoneGateRoute(own, dest, entry.ZoneGate);
  EncodeWord(header, kDestNet, route.Net);
  EncodeWord(header, kDestNode, route.Node);
  EncodeWord(header, kAttribute,
             WrittenAttribute(kAttrPrivate | kAttrKillSent));

  BeginOutput();
  AppendLine("");
  AppendLine(std::string("\001") + kProductLine);
  AppendLine("\001DOMAIN " + FormatAddress(dest, AddressStyle::kDomainFirst) +
             " " + FormatAddress(orig, AddressStyle::kDomainFirst));
  if (dest.Zone != 0 && own.Zone != 0) {
    AppendLine("\001INTL " + FormatAddress(dest, AddressStyle::kNetNode) + " " +
               FormatAddress(own, AddressStyle::kNetNode));
  }
  if (own.Point != 0) AppendLine("\001FMPT " + NumberText(own.Point));
  if (dest.Point != 0) AppendLine("\001TOPT " + NumberText(dest.Point));
  AppendLine(">@DOMAIN " + FormatAddress(orig, AddressStyle::kDomainFirst) +
             " " + FormatAddress(dest, AddressStyle::kDomainFirst));
  AppendLine(
      "To respond with non-FSC-0038-aware software, unquote the above line:  ");
  AppendLine("");
  AppendLine(std::string("Message gated by ") + kProductLine +
             " at:  " + FormatAddress(own, AddressStyle::kDomainFirst));
  AppendLine("Message originally from:  " +
             FormatAddress(orig, AddressStyle::kDomainFirst));
  AppendLine(std::string(69, '_'));
  AppendLine("");
  Run.MsgPos = kHeaderSize;
  AppendTextAfterKludges();
  if (CommitOutput()) {
    ++Run.NetmailGatedCount;
    NoteEvent(MessageEvent::kGated, dest, dest.Domain, kNoReturn,
              k.DestZoneFrom);
  }
}

}  // namespace dorvane
