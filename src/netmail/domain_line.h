// The decision taken on an FSC-0038 DOMAIN line (gate, forward, return or no
// decision).
#ifndef DORVANE_NETMAIL_DOMAIN_LINE_H_
#define DORVANE_NETMAIL_DOMAIN_LINE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "address/netaddress.h"
#include "message/message_context.h"
#include "message/outcome.h"

namespace dorvane {

// Why a message goes back to its sender.
enum ReturnReasonValue : uint16_t {
  kNoReturn = 0,
  kDomainNotServed = 1,     // destination domain not served, no FORWARD
  kDestinationUnknown = 2,  // not in the served domain's index, no FORWARD
};

struct DomainVerdict {
  bool Gate = false;
  uint16_t Reason = kNoReturn;
  // What the forward to a FORWARD gateway did, when one took the message.
  std::optional<Outcome> Forward;
};

// Judges one DOMAIN line (as read, lead character included): fills
// DomainDest and DomainOrig (and DomainSender from word 5), moves the cursors,
// prints the console lines of the unserved and forward paths, and forwards the
// message to a FORWARD gateway when one takes it. When it gates a destination
// written without a zone, DomainDest takes the zone of the index record that
// listed it, or else that of our address in the domain (DestZoneFrom tells
// which); with neither it stays without a zone.
DomainVerdict EvaluateDomainLine(MessageContext& ctx, const std::string& line);

}  // namespace dorvane

#endif  // DORVANE_NETMAIL_DOMAIN_LINE_H_
