// A zone gate of zone Z for zone W is node Z:Z/W; a message for zone W is
// addressed to net Z, node W, and the gate carries it on.
#include "netmail/zone_gate.h"

namespace dorvane {

HeaderRoute ZoneGateRoute(const NetAddress& own, const NetAddress& dest,
                          bool zone_gate) {
  if (zone_gate && dest.Zone != own.Zone && dest.Zone != 0 && own.Zone != 0) {
    return {own.Zone, dest.Zone};
  }
  return {dest.Net, dest.Node};
}

}  // namespace dorvane
