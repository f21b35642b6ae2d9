// What became of a message, in the words the dry run and the log use.
#include "driver/outcome_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netmail/domain_line.h"

namespace dorvane {
namespace {

// Zone 0 and point 0 stand for parts left out of the printed address: (0, 1, 101) appears as
// 1/101, (21, 1, 101) as 21:1/101 and (7, 1, 2, 5) as 7:1/2.5.
NetAddress Address(uint16_t zone, uint16_t net, uint16_t node,
                   uint16_t point = 0) {
  NetAddress address;
  address.Zone = zone;
  address.Net = net;
  address.Node = node;
  address.Point = point;
  return address;
}

// The defaults let a row name only the fields its phrase uses. Because zone_from defaults to
// kDomainLine, a gated row without that argument expects no note about the zone.
Outcome Ev(MessageEvent event, const NetAddress& address = {},
           const std::string& domain = "", uint16_t reason = 0,
           ZoneSource zone_from = ZoneSource::kDomainLine) {
  return Outcome(event, address, domain, reason, zone_from);
}

// Compares whole strings, so any change of wording, spacing or punctuation in MessageOutcome has
// to be made in this table too.
TEST(MessageOutcomeTest, SaysInOneLineWhatHappenedToTheMessage) {
  using E = MessageEvent;
  // Each row pairs the outcomes of one message with its full text, and the first row has none at
  // all. The reasons are plain numbers: 1 has to equal kDomainNotServed for its text to match,
  // while 2 takes the other branch. Passed-over rows use PassedOver because Ev has no parameter
  // for that reason. The last row holds two outcomes, which checks both their order and the ",
  // then " between them.
  const struct {
    std::vector<Outcome> events;
    std::string outcome;
  } cases[] = {
      {{}, "left alone: no DOMAIN line to act on, and not echomail"},
      {{Ev(E::kGated, Address(7, 1, 2, 5), "OTHERNET")},
       "gated into OTHERNET, to 7:1/2.5"},
      {{Ev(E::kGated, Address(21, 1, 101), "FSXNET", 0,
           ZoneSource::kIndexRecord)},
       "gated into FSXNET, to 21:1/101 (zone 21 taken from the nodelist "
       "index)"},
      {{Ev(E::kGated, Address(21, 1, 101, 3), "FSXNET", 0,
           ZoneSource::kOwnAddress)},
       "gated into FSXNET, to 21:1/101.3 (zone 21 taken from our address in "
       "FSXNET)"},
      {{Ev(E::kGated, Address(0, 1, 101), "FSXNET")},
       "gated into FSXNET, to 1/101"},
      {{Ev(E::kForwarded, Address(1, 300, 400), "WIDGETNET")},
       "forwarded to the WIDGETNET gateway 1:300/400"},
      {{Ev(E::kReturned, Address(1, 2, 3), "", 1)},
       "returned to 1:2/3: destination domain not served here"},
      {{Ev(E::kReturned, Address(0, 105, 6), "", 2)},
       "returned to 105/6: destination not known to this gateway"},
      {{Ev(E::kEchomailGated, Address(7, 1, 2), "OTHERNET")},
       "echomail origin replaced"},
      {{Ev(E::kMarked, {}, "DORVANE")}, "left alone: marked by an earlier run"},
      {{PassedOver(PassOverReason::kTooLarge)},
       "left alone: larger than 16384 bytes"},
      {{PassedOver(PassOverReason::kTooShort)},
       "left alone: shorter than a message header"},
      {{PassedOver(PassOverReason::kGone)},
       "left alone: gone before it could be read"},
      {{Ev(E::kNotAddressedToUs, Address(0, 8, 9))},
       "left alone: not addressed to this system (its destination is 8/9)"},
      {{Ev(E::kEchomailOwnZone, Address(1, 2, 3))},
       "left alone: echomail from this system's own zone (1:2/3)"},
      {{Ev(E::kEchomailNoOrigin)},
       "left alone: echomail without a usable origin line"},
      {{Ev(E::kEchomailZoneNotServed, Address(9, 1, 1))},
       "left alone: echomail, but zone 9 (of 9:1/1) is not served here"},
      {{Ev(E::kAlreadySent, Address(1, 300, 400), "WIDGETNET")},
       "left alone: already forwarded to the WIDGETNET gateway 1:300/400 and "
       "sent"},
      {{Ev(E::kForwarded, Address(1, 300, 400), "WIDGETNET"),
        Ev(E::kReturned, Address(1, 2, 3), "", 1)},
       "forwarded to the WIDGETNET gateway 1:300/400, then returned to "
       "1:2/3: destination domain not served here"},
  };
  // EXPECT_EQ does not end the test when it fails, so one run reports every row that differs, with
  // the expected and the actual text.
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome, MessageOutcome(c.events));
  }
}

// Covers both forms of the first word, "6 messages" and "1 message", and shows that a count of 0
// is still printed, not skipped. In both cases the five outcome counts add up to the message
// count: 1 + 2 + 0 + 1 + 3 = 6.
TEST(TotalsSummaryTest, NamesEveryCount) {
  Totals totals;
  totals.MessageCount = 6;
  totals.NetmailGatedCount = 1;
  totals.ForwardedCount = 2;
  totals.ReturnedCount = 0;
  totals.EchomailGatedCount = 1;
  totals.LeftAloneCount = 3;
  EXPECT_EQ(
      "6 messages: 1 netmail gated, 2 forwarded, 0 returned, 1 echomail "
      "origin replaced, 3 left alone",
      TotalsSummary(totals));
  // Starts again from a fresh Totals; otherwise the 2 forwarded and the other counts set above
  // would carry over into the second text, which expects zeros.
  totals = Totals{};
  totals.MessageCount = 1;
  totals.LeftAloneCount = 1;
  EXPECT_EQ(
      "1 message: 0 netmail gated, 0 forwarded, 0 returned, 0 echomail "
      "origin replaced, 1 left alone",
      TotalsSummary(totals));
}

}  // namespace
}  // namespace dorvane
