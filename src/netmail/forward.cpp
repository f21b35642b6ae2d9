// A forwarded message carries no marker line, so a later run meets its
// DOMAIN line again and forwards it again with the same bytes. Once the
// mailer has sent it (Sent set, header already ours to the gateway), it is
// left alone, so that a mailer keeping sent mail does not send it again.
// The kludge lines KEEPKLUDGES keeps, above and below the DOMAIN line, come
// after the new ones; a later forward keeps them again in the same place,
// and the lines it writes itself it replaces, so the bytes stay the same.
#include "netmail/forward.h"

#include "address/netaddress.h"
#include "config/queries.h"
#include "message/message_writer.h"
#include "netmail/zone_gate.h"

namespace dorvane {

std::optional<Outcome> ForwardToGateway(MessageContext& ctx,
                                        const std::string& line) {
  Message& m = ctx.Msg;
  const ForwardEntry& forward =
      ctx.Config.ForwardList[ctx.Cursors.CurrentForward];
  const NetAddress gateway = forward.Gateway;
  const bool zone_gate_flag = forward.ZoneGate;
  if (!FindOwnDomain(ctx.Config, &ctx.Cursors, gateway.Domain)) {
    // Not with a table the configuration reader built. The destination
    // words are set before this lookup, so they stay changed in MsgBuf (a
    // later writer of the same message sees them); nothing is written.
    EncodeWord(m.MsgBuf, kDestNode, gateway.Node);
    EncodeWord(m.MsgBuf, kDestNet, gateway.Net);
    return std::nullopt;
  }
  const NetAddress ours =
      ctx.Config.OwnAddressList[ctx.Cursors.CurrentOwnAddress].Address;

  const HeaderRoute route = ZoneGateRoute(ours, gateway, zone_gate_flag);
  const uint16_t dest_net = route.Net;
  const uint16_t dest_node = route.Node;
  uint8_t* header = m.MsgBuf;
  const uint16_t attribute = DecodeWord(header, kAttribute);
  const bool already_sent = (attribute & kAttrSent) != 0 &&
                            DecodeWord(header, kDestNet) == dest_net &&
                            DecodeWord(header, kDestNode) == dest_node &&
                            DecodeWord(header, kOrigNet) == ours.Net &&
                            DecodeWord(header, kOrigNode) == ours.Node;
  if (!already_sent) {
    EncodeWord(header, kDestNode, dest_node);
    EncodeWord(header, kDestNet, dest_net);
    EncodeWord(header, kOrigNet, ours.Net);
    EncodeWord(header, kOrigNode, ours.Node);
    SetWrittenAttribute(ctx.Config, &m,
                        static_cast<uint16_t>(attribute & ~kAttrSent));
  }

  // The DOMAIN line's lead character (^A or "@") becomes ^A, so an
  // "@DOMAIN" text line turns into a kludge line; blanks before it stay.
  std::string domain_line = line;
  for (char& c : domain_line) {
    if (c == '\x01' || c == '@') {
      c = '\x01';
      break;
    }
  }
  // The copy starts after the kludge lines that follow the DOMAIN line.
  const uint16_t text_start = SkipLeadingKludges(&m);
  BeginOutput(&m);
  AppendLine(&m, "");
  AppendLine(&m, domain_line);
  if (ours.Zone > 0 && gateway.Zone > 0) AppendIntlLine(&m, gateway, ours);
  if (gateway.Point > 0) AppendToptLine(&m, gateway.Point);
  if (ours.Point > 0) AppendFmptLine(&m, ours.Point);
  AppendKeptKludges(ctx.Config, &m, text_start, KludgesReplaced{});
  AppendOldText(&m, text_start);
  if (already_sent) {
    return Outcome{MessageEvent::kAlreadySent, gateway, forward.Domain};
  }
  return CommitOutput(
      ctx.Commits, &m,
      Outcome{MessageEvent::kForwarded, gateway, forward.Domain});
}

}  // namespace dorvane
