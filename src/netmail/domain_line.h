// The decision taken on an FSC-0038 DOMAIN line (gate, forward, return or no
// decision), the nodelist index lookup, and the INTL line parser.
#ifndef DORVANE_NETMAIL_DOMAIN_LINE_H_
#define DORVANE_NETMAIL_DOMAIN_LINE_H_

#include <cstdint>
#include <string>

#include "address/netaddress.h"

namespace dorvane {

// Why a message goes back to its sender.
enum ReturnReasonValue : uint16_t {
  kNoReturn = 0,
  kDomainNotServed = 1,     // destination domain not served, no FORWARD
  kDestinationUnknown = 2,  // not in the served domain's index, no FORWARD
};

struct DomainVerdict {
  bool gate = false;
  uint16_t reason = kNoReturn;
};

// Judges one DOMAIN line (as read, lead character included): fills
// DomainDest and DomainOrig, moves the cursors, prints the console lines of
// the unserved and forward paths, and forwards the message to a FORWARD
// gateway when one takes it. When it gates a destination written without a
// zone, DomainDest takes the zone of the index record that listed it, or
// else that of our address in the domain (DestZoneFrom tells which); with
// neither it stays without a zone.
DomainVerdict EvaluateDomainLine(const std::string& line);

// True when the index QNL_IDX.BBS of the served domain at CurrentOwnAddress
// lists the address (zone 0 matches any zone; the point is ignored), or
// when -A was given. The index is scanned from its first record on every
// call. When record_zone is given, it receives the zone of the first
// record that lists the address, and 0 when none does or none is read
// (-A). A missing index (2), a missing directory (3), refused access (5)
// and a short last record reached without a match (100) end the run.
bool NodelistHas(const NetAddress& address, uint16_t* record_zone = nullptr);

// Parses words 2 and 3 of an INTL line into IntlDest and IntlOrig; true
// when both are addresses. Changes nothing else.
bool ParseIntlLine(const std::string& line);

}  // namespace dorvane

#endif  // DORVANE_NETMAIL_DOMAIN_LINE_H_
