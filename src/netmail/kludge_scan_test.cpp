/*
 * Puts messages with chosen kludge lines through ScanKludgeLines and compares what it returns with
 * what it leaves behind. One test walks a table of texts, checking the returned KludgeScan, the
 * line reached, the console text and the kludge record. The other checks that a forward is already
 * in outcomes_ when the scan returns. Both depend on the domains that the fixture's SetUp
 * configures, and both must load a message before they scan it.
 */
#include "netmail/kludge_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "message/outcome.h"
#include "netmail/domain_line.h"
#include "netmail/netmail_test_fixture.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using namespace std::string_literals;

constexpr char kGating[] = "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6\r";
// NOWHERE is in no ADDRESS or FORWARD line of SetUp, so judging this line gives kDomainNotServed
// and prints kNotServed.
constexpr char kUnserved[] = "\001DOMAIN NOWHERE 9:9/9 FIDONET 1:105/6\r";
constexpr char kNotServed[] =
    "We cannot gate to this domain\n"
    "Entering DomFwd function.  Domain=NOWHERE\n";
// The scan prints this before it judges an "@DOMAIN" text line, so it comes ahead of kNotServed; a
// ^A DOMAIN line prints no such line.
constexpr char kNetmailLine[] =
    "Processing: D:\\MAIL\\1.MSG -- NETMAIL Message.\n";

// We serve FIDONET 1:100/200 and OTHERNET 7:10/20, whose index lists
// 7:1/2; WIDGETNET has a gateway.
class KludgeScanTest : public NetmailFileTest {
 protected:
  void SetUp() override {
    NetmailFileTest::SetUp();
    Configure({"ADDRESS 1:100/200@FIDONET D:\\NLF\\",
               "ADDRESS 7:10/20@OTHERNET D:\\NLO\\",
               "FORWARD WIDGETNET 1:300/400@FIDONET"});
    PutIndex("NLF", {});
    // 7:1/2 is the destination that kGating names, so the two must change together.
    PutIndex("NLO", {{7, 1, 2}});
  }
};

TEST_F(KludgeScanTest, KludgeLinesAndTheFirstTextLineDecide) {
  struct Case {
    const char* name;
    std::string text;
    KludgeScan scan;         // what the scan gives back
    std::string first_line;  // where MsgPos stands: the line read last
    std::string console;
    bool have_intl = false;
    uint16_t from_point = 0;
  };
  // Each scan initializer follows the field order of KludgeScan: Marker, Gate, ReturnReason,
  // FirstTextWord. The s suffix keeps the \0 that ends a text, which a plain literal would lose
  // when joined. FMPT 70000 must give 0, not the 4464 that cutting it to 16 bits would leave.
  const Case cases[] = {
      {"a DOMAIN kludge that gates",
       kGating + "Hello\r\0"s,
       {"", true, kNoReturn, "Hello"},
       "Hello",
       ""},
      {"a marker stops the scan at once, in any case",
       "\001dorvane 2.60\r\001INTL 1:100/200 1:105/6\r"s + kGating + "Hi\r",
       {"DORVANE", false, kNoReturn, ""},
       "\001dorvane 2.60",
       ""},
      {"the other gateway's marker",
       "\001UFGATE\r"s + kGating,
       {"UFGATE", false, kNoReturn, ""},
       "\001UFGATE",
       ""},
      {"INTL and FMPT are recorded",
       "\001INTL 1:100/200 1:105/6\r\001FMPT 7\rHi\r\0"s,
       {"", false, kNoReturn, "Hi"},
       "Hi",
       "",
       true,
       7},
      {"an FMPT out of range is point 0",
       "\001FMPT 70000\rHi\r\0"s,
       {"", false, kNoReturn, "Hi"},
       "Hi",
       ""},
      {"the last DOMAIN kludge decides",
       kGating + std::string(kUnserved) + "Hi\r\0"s,
       {"", false, kDomainNotServed, "Hi"},
       "Hi",
       kNotServed},
      {"an @DOMAIN first text line is judged, after its console line",
       "@DOMAIN NOWHERE 9:9/9 FIDONET 1:105/6\rHi\r\0"s,
       {"", false, kDomainNotServed, "@DOMAIN"},
       "@DOMAIN NOWHERE 9:9/9 FIDONET 1:105/6",
       kNetmailLine + std::string(kNotServed)},
      {"no @DOMAIN line is judged once a kludge gated",
       kGating + "@DOMAIN NOWHERE 9:9/9 FIDONET 1:105/6\rHi\r\0"s,
       {"", true, kNoReturn, "@DOMAIN"},
       "@DOMAIN NOWHERE 9:9/9 FIDONET 1:105/6",
       ""},
      {"an AREA: line is left to the caller",
       "AREA:GENERAL\rHi\r\0"s,
       {"", false, kNoReturn, "AREA:GENERAL"},
       "AREA:GENERAL",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRun();
    // GoogleTest calls SetUp once per test, so each further case has to configure again by hand.
    SetUp();
    ASSERT_TRUE(PutAndLoad(MessageBytes(FromSenderToUs(0), c.text)));
    const KludgeScan scan = ScanKludges();
    EXPECT_EQ(c.scan.Marker, scan.Marker);
    EXPECT_EQ(c.scan.Gate, scan.Gate);
    EXPECT_EQ(c.scan.ReturnReason, scan.ReturnReason);
    EXPECT_EQ(c.scan.FirstTextWord, scan.FirstTextWord);
    EXPECT_EQ(Printable(c.first_line), Printable(LastLineRead()));
    EXPECT_EQ(c.console, console_);
    EXPECT_EQ(c.have_intl, msg_->Kludge.HaveIntl);
    EXPECT_EQ(c.from_point, msg_->Kludge.FromPoint);
    // No case names WIDGETNET, the one domain with a FORWARD line, so nothing is forwarded.
    EXPECT_TRUE(outcomes_.empty());
  }
}

// A DOMAIN line that a FORWARD gateway takes is forwarded during the scan,
// and the forward is an outcome at once.
TEST_F(KludgeScanTest, AForwardIsNotedAtOnce) {
  ASSERT_TRUE(PutAndLoad(
      MessageBytes(FromSenderToUs(0),
                   "\001DOMAIN WIDGETNET 9:9/9 FIDONET 1:105/6\rHello\r\0"s)));
  const KludgeScan scan = ScanKludges();
  // A forwarded message needs no gating by the caller, so Gate stays false.
  EXPECT_FALSE(scan.Gate);
  EXPECT_EQ(1, Count(MessageEvent::kForwarded));
  EXPECT_EQ(1u, outcomes_.size());
}

}  // namespace
}  // namespace dorvane::testing
