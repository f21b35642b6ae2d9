/*
 * Checks when a header gets the destination's own net and node and when it gets the zone gate,
 * with a table row for each condition that decides it.
 */
#include "netmail/zone_gate.h"

#include <gtest/gtest.h>

namespace dorvane {
namespace {

// From zone 1 to 2:5/6 the gate is 1:1/2, so the header gets net 1, node 2; each other row fails
// one condition and keeps 5/6.
TEST(ZoneGateRouteTest, AnotherZoneGoesToItsGateWhenAsked) {
  const NetAddress own{1, 100, 200, 0, "FIDONET"};
  struct Case {
    NetAddress own;
    NetAddress dest;
    bool zone_gate;
    uint16_t net;
    uint16_t node;
  } cases[] = {
      {own, {2, 5, 6, 0, ""}, true, 1, 2},   // another zone: its gate
      {own, {2, 5, 6, 0, ""}, false, 5, 6},  // not asked
      {own, {1, 5, 6, 0, ""}, true, 5, 6},   // our zone
      {own, {0, 5, 6, 0, ""}, true, 5, 6},   // destination zone unknown
      {{0, 100, 200, 0, ""}, {2, 5, 6, 0, ""}, true, 5, 6},  // ours unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dest.Zone << " from " << c.own.Zone
                                    << " gate " << c.zone_gate);
    const HeaderRoute route = ZoneGateRoute(c.own, c.dest, c.zone_gate);
    EXPECT_EQ(c.net, route.Net);
    EXPECT_EQ(c.node, route.Node);
  }
}

}  // namespace
}  // namespace dorvane
