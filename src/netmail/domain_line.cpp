// A DOMAIN line names the destination domain and address, then the origin
// domain and address. A served destination domain is gated when its
// nodelist index lists the destination; otherwise a FORWARD gateway for the
// domain takes the message, or it goes back to its sender with a reason.
#include "netmail/domain_line.h"

#include "address/words.h"
#include "config/queries.h"
#include "netmail/forward.h"
#include "netmail/nodelist.h"
#include "platform/console.h"

namespace dorvane {

namespace {

// A destination written without a zone means "in my zone" to any tosser,
// which for a domain of another zone is a node of the wrong network. Once
// the index has listed it, it takes the zone of the record that did, or
// (with -A, or a record of zone 0) the zone of our own address in the
// domain, the address the gated message is sent from. With neither it
// stays without a zone. From here on the message is gated exactly as one
// whose DOMAIN line gave that zone.
void FillDestinationZone(MessageContext& ctx, uint16_t record_zone) {
  KludgeRecord& k = ctx.Msg.Kludge;
  k.DestZoneFrom = ZoneSource::kDomainLine;
  if (k.DomainDest.Zone != 0) return;
  const uint16_t own_zone =
      ctx.Config.OwnAddressList[ctx.Cursors.CurrentOwnAddress].Address.Zone;
  if (record_zone != 0) {
    k.DomainDest.Zone = record_zone;
    k.DestZoneFrom = ZoneSource::kIndexRecord;
  } else if (own_zone != 0) {
    k.DomainDest.Zone = own_zone;
    k.DestZoneFrom = ZoneSource::kOwnAddress;
  }
}

}  // namespace

DomainVerdict EvaluateDomainLine(MessageContext& ctx, const std::string& line) {
  std::string copy = line;
  UpcaseText(&copy);
  const std::string dest_domain = ExtractWord(copy, 2);
  const std::string dest_address = ExtractWord(copy, 3);
  const std::string orig_domain = ExtractWord(copy, 4);
  const std::string orig_address = ExtractWord(copy, 5);
  if (dest_domain.empty() || dest_address.empty() || orig_domain.empty() ||
      orig_address.empty()) {
    return {};
  }
  KludgeRecord& k = ctx.Msg.Kludge;
  // Kept whatever the verdict: a return reads the sender's zone from it.
  if (!ParseAddress(orig_address, &k.DomainSender)) k.DomainSender = {};
  k.DomainDest.Domain = DomainText(dest_domain);
  if (FindOwnDomain(ctx.Config, &ctx.Cursors, k.DomainDest.Domain)) {
    // An address that does not parse cannot be gated; the sender gets the
    // message back rather than it lying unanswered.
    if (!ParseAddress(dest_address, &k.DomainDest) ||
        !ParseAddress(orig_address, &k.DomainOrig)) {
      return {false, kDestinationUnknown, std::nullopt};
    }
    k.DomainDest.Domain = DomainText(dest_domain);
    k.DomainOrig.Domain = DomainText(orig_domain);
    // The lookup sees the destination as written: without a zone it
    // matches a record of any zone.
    uint16_t record_zone = 0;
    if (NodelistHas(ctx.Platform, ctx.Config, ctx.Cursors, &ctx.Indexes,
                    k.DomainDest, &record_zone)) {
      FillDestinationZone(ctx, record_zone);
      return {true, kNoReturn, std::nullopt};
    }
    if (FindForward(ctx.Config, &ctx.Cursors, k.DomainDest.Domain,
                    ctx.Platform.Console)) {
      return {false, kNoReturn, ForwardToGateway(ctx, copy)};
    }
    return {false, kDestinationUnknown, std::nullopt};
  }
  k.DomainDest.Domain = DomainText(dest_domain);
  ctx.Platform.Console.Line("We cannot gate to this domain");
  if (FindForward(ctx.Config, &ctx.Cursors, k.DomainDest.Domain,
                  ctx.Platform.Console)) {
    ctx.Platform.Console.Line("Domain forward found");
    return {false, kNoReturn, ForwardToGateway(ctx, copy)};
  }
  return {false, kDomainNotServed, std::nullopt};
}

}  // namespace dorvane
