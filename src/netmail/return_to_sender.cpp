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

Outcome ReturnToSender(MessageContext& ctx, uint16_t return_reason) {
  Message& m = ctx.Msg;
  const KludgeRecord& k = m.Kludge;
  const SavedHeaderWords& saved = k.SavedHeader;
  if (!IsAddressedToUs(ctx.Config, saved.DestNet, saved.DestNode,
                       k.HaveIntl ? &k.IntlDest : nullptr)) {
    return Outcome{MessageEvent::kNotAddressedToUs};
  }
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
  if (k.HaveIntl) AppendIntlLine(&m, k.IntlOrig, k.IntlDest);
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
  sender.Zone = k.HaveIntl ? k.IntlOrig.Zone : 0;
  sender.Net = saved.OrigNet;
  sender.Node = saved.OrigNode;
  sender.Point = k.FromPoint;
  return CommitOutput(
      ctx.Platform, &m,
      Outcome{MessageEvent::kReturned, sender, "", return_reason});
}

}  // namespace dorvane
