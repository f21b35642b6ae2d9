// Zone gating: netmail for another zone goes to that zone's gate when the
// sending entry says so (ZONEGATE).
#ifndef DORVANE_NETMAIL_ZONE_GATE_H_
#define DORVANE_NETMAIL_ZONE_GATE_H_

#include <cstdint>

#include "address/netaddress.h"

namespace dorvane {

// The net and node a netmail message is addressed to in its header.
struct HeaderRoute {
  uint16_t Net = 0;
  uint16_t Node = 0;
};

// Where a message from own to dest goes: dest's net and node, or, when
// zone_gate is set and dest lies in another zone (both zones known), the
// zone gate own.Zone/dest.Zone of own's zone.
HeaderRoute ZoneGateRoute(const NetAddress& own, const NetAddress& dest,
                          bool zone_gate);

}  // namespace dorvane

#endif  // DORVANE_NETMAIL_ZONE_GATE_H_
