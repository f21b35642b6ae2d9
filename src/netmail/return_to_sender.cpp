// A returned message carries the marker line, so later runs leave it alone.
// With KEEPKLUDGES it keeps the old kludge lines it does not write itself,
// except MSGID: the returned message is not the one that id names.
#include "netmail/return_to_sender.h"

#include <string>

#include "address/netaddress.h"
#include "config/queries.h"
#include "message/message_writer.h"
#include "netmail/domain_line.h"
#include "platform/version.h"

namespace dorvane {

namespace {

// The sender's zone, for a message without an INTL line: that of the
// DOMAIN line's origin when it names the net/node the message came from,
// else the header's OrigZone; 0 when neither tells.
uint16_t SenderZone(const Message& m) {
  const KludgeRecord& k = m.Kludge;
  const NetAddress& named = k.DomainSender;
  if (named.Zone != 0 && named.Net == k.SavedHeader.OrigNet &&
      named.Node == k.SavedHeader.OrigNode) {
    return named.Zone;
  }
  return DecodeWord(m.MsgBuf, kOrigZone);
}

// The INTL line a return without one needs: a tosser gives netmail without
// INTL the zone of our main address, so a sender of another zone must be
// named with its zone, or the return goes to a node of the wrong network.
// False when the zones agree or one of them is unknown.
bool CrossZoneIntl(const Config& config, const Message& m, NetAddress* dest,
                   NetAddress* orig) {
  const SavedHeaderWords& saved = m.Kludge.SavedHeader;
  const uint16_t sender_zone = SenderZone(m);
  const uint16_t main_zone = MainZone(config);
  if (sender_zone == 0 || main_zone == 0 || sender_zone == main_zone) {
    return false;
  }
  *dest = NetAddress{};
  dest->Zone = sender_zone;
  dest->Net = saved.OrigNet;
  dest->Node = saved.OrigNode;
  *orig = NetAddress{};
  orig->Zone = OwnZoneAt(config, saved.DestNet, saved.DestNode);
  orig->Net = saved.DestNet;
  orig->Node = saved.DestNode;
  return true;
}

}  // namespace

Outcome ReturnToSender(MessageContext& ctx, uint16_t return_reason) {
  Message& m = ctx.Msg;
  const KludgeRecord& k = m.Kludge;
  const SavedHeaderWords& saved = k.SavedHeader;
  if (!IsAddressedToUs(ctx.Config, saved.DestNet, saved.DestNode,
                       k.HaveIntl ? &k.IntlDest : nullptr)) {
    return NotAddressedToUs(saved);
  }
  NetAddress intl_dest;
  NetAddress intl_orig;
  const bool cross_zone =
      !k.HaveIntl && CrossZoneIntl(ctx.Config, m, &intl_dest, &intl_orig);
  uint8_t* header = m.MsgBuf;
  EncodeWord(header, kOrigNet, saved.DestNet);
  EncodeWord(header, kOrigNode, saved.DestNode);
  EncodeWord(header, kDestNet, saved.OrigNet);
  EncodeWord(header, kDestNode, saved.OrigNode);
  SetWrittenAttribute(ctx.Config, &m, kAttrPrivate | kAttrKillSent);

  BeginOutput(&m);
  m.MsgPos = kHeaderSize;
  AppendLine(&m, "");
  AppendLine(&m, std::string("\001") + kProductLine);
  if (k.HaveIntl) {
    AppendIntlLine(&m, k.IntlOrig, k.IntlDest);
  } else if (cross_zone) {
    AppendIntlLine(&m, intl_dest, intl_orig);
  }
  if (k.FromPoint > 0) AppendToptLine(&m, k.FromPoint);
  const uint16_t text_start = SkipLeadingKludges(&m);
  AppendKeptKludges(ctx.Config, &m, text_start, KludgesReplaced{0, true});
  AppendLine(&m, "");
  AppendLine(&m, "The following message is being returned to you.");
  AppendLine(&m, "Reason for return is: ");
  if (return_reason == kDestinationUnknown) {
    AppendLine(
        &m, "   Destination address on DOMAIN line not known to this gateway.");
  }
  AppendLine(&m, std::string(70, '_'));
  AppendOldText(&m, text_start);
  NetAddress sender;
  sender.Zone = k.HaveIntl ? k.IntlOrig.Zone : cross_zone ? intl_dest.Zone : 0;
  sender.Net = saved.OrigNet;
  sender.Node = saved.OrigNode;
  sender.Point = k.FromPoint;
  return CommitOutput(
      ctx.Commits, &m,
      Outcome{MessageEvent::kReturned, sender, "", return_reason});
}

}  // namespace dorvane
