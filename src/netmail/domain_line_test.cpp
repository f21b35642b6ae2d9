/*
 * Runs EvaluateDomainLine on DOMAIN lines read from loaded messages and checks the verdict, the
 * console text, the two list cursors and the addresses left in the KludgeRecord. Prepare
 * configures three served domains with their indexes, LoadWithDomainLine loads a message and reads
 * through its DOMAIN line, and Evaluate then judges that line. The cursors tell how far the
 * judging got: they start on the last entry of their lists, a search that finds its domain stops
 * on that entry, and one that finds nothing ends on the first.
 */
#include "netmail/domain_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "message/message_context.h"
#include "message/outcome.h"
#include "netmail/netmail_test_fixture.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using namespace std::string_literals;

// Five characters longer than the 40 that are kept of a domain. The FORWARD line and the DOMAIN
// word are both cut to the forty Qs, which is why they match each other.
const std::string kDomain45 = std::string(40, 'Q') + "RSTUV";
const std::string kDomain40 = std::string(40, 'Q');

// What FindForward prints for the domain it is asked for, whether or not it finds an entry. A row
// that expects no such line therefore expects that the FORWARD list was not searched.
std::string Trace(const std::string& domain) {
  return "Entering DomFwd function.  Domain=" + domain + "\n";
}
const char kCannotGate[] = "We cannot gate to this domain\n";
const char kForwardFound[] = "Domain forward found\n";

// Served: FIDONET (empty index), OTHERNET (index lists 7:1/2) and
// THIRDNET; FORWARD entries ANYNET first and LASTNET last, with the row's
// own FORWARD lines between them.
class DomainLineTest : public NetmailFileTest {
 protected:
  // The places in the lists matter. ANYNET comes first, where a failed search leaves the cursor,
  // LASTNET comes last, where LoadWithDomainLine puts it, and the row's own entries lie between,
  // so the three results cannot be confused. The own addresses are laid out alike, with OTHERNET
  // between FIDONET and THIRDNET.
  void Prepare(const std::vector<std::string>& forward_lines) {
    FreshRun();
    std::vector<std::string> config = {
        "ADDRESS 1:100/200@FIDONET D:\\NLF\\",
        "ADDRESS 7:10/20@OTHERNET D:\\NLO\\",
        "ADDRESS 3:3/3@THIRDNET D:\\NLT\\",
        "FORWARD ANYNET 1:9/9@FIDONET",
    };
    config.insert(config.end(), forward_lines.begin(), forward_lines.end());
    config.push_back("FORWARD LASTNET 1:8/8@FIDONET");
    Configure(config);
    PutIndex("NLF", {});
    // One record: zone 7, net 1, node 2. A destination such as 7:5/5 is in a served domain but not
    // listed, which leads on to the FORWARD search.
    PutIndex("NLO", {{7, 1, 2}});
    PutIndex("NLT", {});
  }

  // Loads a message addressed to us that carries line, reads through it,
  // and puts the cursors on the last entries of their lists so that every
  // move shows.
  std::string LoadWithDomainLine(const std::string& line) {
    // The header words agree with the INTL line below: 100/200 is our own 1:100/200, and 2/3 is
    // the sender 1:2/3.
    Header h;
    h.dest_net = 100;
    h.dest_node = 200;
    h.orig_net = 2;
    h.orig_node = 3;
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns a string.
    EXPECT_TRUE(PutAndLoad(
        MessageBytes(h, "\001INTL 1:100/200 1:2/3\r" + line + "\rHello\r\0"s)));
    std::string read = ReadThroughDomainLine();
    EXPECT_EQ(Printable(line), Printable(read));
    // Done after the read, together with emptying the console, so that nothing from loading or
    // reading can pass for the work of Evaluate.
    cursors_.CurrentOwnAddress = config_.OwnAddressList.size() - 1;
    cursors_.CurrentForward = config_.ForwardList.size() - 1;
    console_.clear();
    return read;
  }

  std::string OwnCursorDomain() const {
    return config_.OwnAddressList[cursors_.CurrentOwnAddress].Address.Domain;
  }
  // Read as a name because the index of LASTNET shifts with the row: it is 1 without extra FORWARD
  // lines and 2 with one.
  std::string ForwardCursorDomain() const {
    return config_.ForwardList[cursors_.CurrentForward].Domain;
  }
};

TEST_F(DomainLineTest, DecidesAndMovesCursorsPerSituation) {
  struct Case {
    const char* name;
    std::vector<std::string> forward_lines;
    bool skip_nodelist;
    std::string line;
    bool gate;
    // 0, 1 and 2 are kNoReturn, kDomainNotServed and kDestinationUnknown. A forwarded message also
    // has gate false and reason 0, so the forwarded count is what sets it apart from a line that
    // led to no decision.
    uint16_t reason;
    std::string console;
    std::string own_cursor;
    std::string forward_cursor;
    int forwarded;
  };
  // With a FORWARD entry, 7:5/5 takes the longest path: OTHERNET is found, its index misses,
  // FindForward prints its trace and stops on OTHERNET, and the forward to 1:7/7@FIDONET leaves
  // the own cursor on FIDONET. In a served domain an address that does not parse is returned
  // before that search, so there is no trace, the forward cursor stays on LASTNET and the reason
  // is 2 despite the FORWARD entry. For an unserved domain the address words do not affect the
  // verdict, so junk gets reason 1.
  const Case cases[] = {
      {"only four words",
       {},
       false,
       "\001DOMAIN OTHERNET 7:1/2 FIDONET",
       false,
       0,
       "",
       "THIRDNET",
       "LASTNET",
       0},
      {"served, listed",
       {},
       false,
       "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3",
       true,
       0,
       "",
       "OTHERNET",
       "LASTNET",
       0},
      {"served, listed, point ignored",
       {},
       false,
       "\001DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3",
       true,
       0,
       "",
       "OTHERNET",
       "LASTNET",
       0},
      {"served, destination without zone matches any zone",
       {},
       false,
       "\001DOMAIN OTHERNET 1/2 FIDONET 1:2/3",
       true,
       0,
       "",
       "OTHERNET",
       "LASTNET",
       0},
      {"served, words after the fifth ignored",
       {},
       false,
       "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3 more words",
       true,
       0,
       "",
       "OTHERNET",
       "LASTNET",
       0},
      {"served, lower-case kludge",
       {},
       false,
       "\001domain othernet 7:1/2 fidonet 1:2/3",
       true,
       0,
       "",
       "OTHERNET",
       "LASTNET",
       0},
      {"served, lower-case @domain text line",
       {},
       false,
       "@domain othernet 7:1/2 fidonet 1:2/3",
       true,
       0,
       "",
       "OTHERNET",
       "LASTNET",
       0},
      {"served, not listed, -A",
       {},
       true,
       "\001DOMAIN OTHERNET 7:5/5 FIDONET 1:2/3",
       true,
       0,
       "",
       "OTHERNET",
       "LASTNET",
       0},
      {"served, not listed, FORWARD entry",
       {"FORWARD OTHERNET 1:7/7@FIDONET"},
       false,
       "\001DOMAIN OTHERNET 7:5/5 FIDONET 1:2/3",
       false,
       0,
       Trace("OTHERNET"),
       "FIDONET",
       "OTHERNET",
       1},
      {"served, not listed, no FORWARD entry",
       {},
       false,
       "\001DOMAIN OTHERNET 7:5/5 FIDONET 1:2/3",
       false,
       2,
       Trace("OTHERNET"),
       "OTHERNET",
       "ANYNET",
       0},
      {"served, destination does not parse",
       {"FORWARD OTHERNET 1:7/7@FIDONET"},
       false,
       "\001DOMAIN OTHERNET 7:1 FIDONET 1:2/3",
       false,
       2,
       "",
       "OTHERNET",
       "LASTNET",
       0},
      {"served, origin does not parse",
       {"FORWARD OTHERNET 1:7/7@FIDONET"},
       false,
       "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2",
       false,
       2,
       "",
       "OTHERNET",
       "LASTNET",
       0},
      {"not served, FORWARD entry",
       {"FORWARD WIDGETNET 1:300/400@FIDONET"},
       false,
       "\001DOMAIN WIDGETNET 9:9/9 FIDONET 1:2/3",
       false,
       0,
       kCannotGate + Trace("WIDGETNET") + kForwardFound,
       "FIDONET",
       "WIDGETNET",
       1},
      {"not served, FORWARD entry, @DOMAIN text line",
       {"FORWARD WIDGETNET 1:300/400@FIDONET"},
       false,
       "@DOMAIN WIDGETNET 9:9/9 FIDONET 1:2/3",
       false,
       0,
       kCannotGate + Trace("WIDGETNET") + kForwardFound,
       "FIDONET",
       "WIDGETNET",
       1},
      {"not served, no FORWARD entry",
       {},
       false,
       "\001DOMAIN WIDGETNET 9:9/9 FIDONET 1:2/3",
       false,
       1,
       kCannotGate + Trace("WIDGETNET"),
       "FIDONET",
       "ANYNET",
       0},
      {"not served, address words never parsed",
       {},
       false,
       "\001DOMAIN WIDGETNET junk FIDONET junk",
       false,
       1,
       kCannotGate + Trace("WIDGETNET"),
       "FIDONET",
       "ANYNET",
       0},
      {"not served, name only begins like a served one",
       {},
       false,
       "\001DOMAIN OTHERNET- 7:1/2 FIDONET 1:2/3",
       false,
       1,
       kCannotGate + Trace("OTHERNET-"),
       "FIDONET",
       "ANYNET",
       0},
      {"45-character domain word looked up by its first 40",
       {"FORWARD " + kDomain45 + " 1:300/400@FIDONET"},
       false,
       "\001DOMAIN " + kDomain45 + " 9:9/9 FIDONET 1:2/3",
       false,
       0,
       kCannotGate + Trace(kDomain40) + kForwardFound,
       "FIDONET",
       kDomain40,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.forward_lines);
    config_.SkipNodelistCheck = c.skip_nodelist;
    const std::string line = LoadWithDomainLine(c.line);
    const DomainVerdict verdict = Evaluate(line);
    EXPECT_EQ(c.gate, verdict.Gate);
    EXPECT_EQ(c.reason, verdict.Reason);
    EXPECT_EQ(c.console, console_);
    EXPECT_EQ(c.own_cursor, OwnCursorDomain());
    EXPECT_EQ(c.forward_cursor, ForwardCursorDomain());
    // Prepare starts a fresh run for each row, so a row that expects 0 is not disturbed by a
    // forward in the row before it.
    EXPECT_EQ(c.forwarded, Count(MessageEvent::kForwarded));
    EXPECT_EQ(Printable(c.line), Printable(line)) << "caller's text changed";
  }
}

TEST_F(DomainLineTest, GateFillsBothAddressesWithDomainsFromTheirWords) {
  Prepare({});
  const DomainVerdict verdict =
      Evaluate(LoadWithDomainLine("@domain othernet 7:1/2.5@elsewhere fidonet "
                                  "1:2/3.4@somewhere"));
  EXPECT_TRUE(verdict.Gate);
  // The address words name domains of their own, @elsewhere and @somewhere. The domain is assigned
  // from words 2 and 4 after ParseAddress has run, so those win, in upper case. The points 5 and 4
  // are kept although the index lookup takes no notice of a point.
  EXPECT_EQ((NetAddress{7, 1, 2, 5, "OTHERNET"}), msg_->Kludge.DomainDest);
  EXPECT_EQ((NetAddress{1, 2, 3, 4, "FIDONET"}), msg_->Kludge.DomainOrig);
}

// Only a gated destination written without a zone takes one: the zone of
// the index record that listed it, or else that of our OTHERNET address.
// A destination that is forwarded or returned keeps the zone it was
// written with, and so do the cursors their places.
TEST_F(DomainLineTest, GatedDestinationWithoutZoneTakesTheZoneItIsListedIn) {
  struct Case {
    const char* name;
    std::vector<std::string> forward_lines;
    bool skip_nodelist;
    std::string line;
    bool gate;
    NetAddress dest;
    ZoneSource from;
    std::string own_cursor, forward_cursor;
  };
  // Each dest is written as NetAddress{...}: from a bare nested brace list
  // g++ 12 -O3 warns that the cleanup may destroy an uninitialized Domain.
  const Case cases[] = {
      {"listed in zone 8",
       {},
       false,
       "\001DOMAIN OTHERNET 1/2 FIDONET 1:2/3",
       true,
       NetAddress{8, 1, 2, 0, "OTHERNET"},
       ZoneSource::kIndexRecord,
       "OTHERNET",
       "LASTNET"},
      {"listed by a record of zone 0",
       {},
       false,
       "@DOMAIN OTHERNET 3/4.5 FIDONET 1:2/3",
       true,
       NetAddress{7, 3, 4, 5, "OTHERNET"},
       ZoneSource::kOwnAddress,
       "OTHERNET",
       "LASTNET"},
      {"-A",
       {},
       true,
       "\001DOMAIN OTHERNET 5/5 FIDONET 1:2/3",
       true,
       NetAddress{7, 5, 5, 0, "OTHERNET"},
       ZoneSource::kOwnAddress,
       "OTHERNET",
       "LASTNET"},
      {"written with a zone",
       {},
       false,
       "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3",
       true,
       NetAddress{7, 1, 2, 0, "OTHERNET"},
       ZoneSource::kDomainLine,
       "OTHERNET",
       "LASTNET"},
      {"not listed, returned",
       {},
       false,
       "\001DOMAIN OTHERNET 5/5 FIDONET 1:2/3",
       false,
       NetAddress{0, 5, 5, 0, "OTHERNET"},
       ZoneSource::kDomainLine,
       "OTHERNET",
       "ANYNET"},
      {"not listed, forwarded",
       {"FORWARD OTHERNET 1:7/7@FIDONET"},
       false,
       "\001DOMAIN OTHERNET 5/5 FIDONET 1:2/3",
       false,
       NetAddress{0, 5, 5, 0, "OTHERNET"},
       ZoneSource::kDomainLine,
       "FIDONET",
       "OTHERNET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.forward_lines);
    // Replaces the index from Prepare. Written without a zone, 1/2 meets the zone 8 record ahead
    // of the zone 7 one and takes 8, which differs from our own zone 7 and so tells the two
    // sources apart. 3/4 meets a record of zone 0, and -A yields no record zone, so both fall back
    // to the 7 of 7:10/20. A written 7:1/2 keeps its 7 even with zone 8 listed first.
    PutIndex("NLO", {{8, 1, 2}, {7, 1, 2}, {0, 3, 4}});
    config_.SkipNodelistCheck = c.skip_nodelist;
    KludgeRecord& k = msg_->Kludge;
    // Preset to a value the row with a written zone does not expect, so that row passes only when
    // the gate stores kDomainLine itself. Since k is read again after the load, loading must
    // refill msg_ in place and not replace the object.
    k.DestZoneFrom = ZoneSource::kOwnAddress;
    const DomainVerdict verdict = Evaluate(LoadWithDomainLine(c.line));
    EXPECT_EQ(c.gate, verdict.Gate);
    EXPECT_EQ(c.dest, k.DomainDest);
    // Both addresses are parsed before the index is asked, so the origin is filled in for the
    // returned and forwarded rows as well.
    EXPECT_EQ((NetAddress{1, 2, 3, 0, "FIDONET"}), k.DomainOrig);
    // FillDestinationZone runs on the gate path alone, so in the other two rows the from column
    // carries no meaning.
    if (c.gate) {
      EXPECT_EQ(c.from, k.DestZoneFrom);
    }
    EXPECT_EQ(c.own_cursor, OwnCursorDomain());
    EXPECT_EQ(c.forward_cursor, ForwardCursorDomain());
  }
}

TEST_F(DomainLineTest, MissingWordsLeaveBothAddressesAsTheyWere) {
  Prepare({});
  const NetAddress dest{5, 6, 7, 8, "OLD"};
  const NetAddress orig{9, 10, 11, 12, "OLDER"};
  // Set before the message is loaded, so the test also relies on loading and reading to leave both
  // addresses alone. The line then lacks its fifth word, and the evaluation returns before it
  // stores anything, although the words that are there are well formed.
  msg_->Kludge.DomainDest = dest;
  msg_->Kludge.DomainOrig = orig;
  Evaluate(LoadWithDomainLine("\001DOMAIN OTHERNET 7:1/2 FIDONET"));
  EXPECT_EQ(dest, msg_->Kludge.DomainDest);
  EXPECT_EQ(orig, msg_->Kludge.DomainOrig);
}

// On the unserved path only the destination's domain is stored; the
// numbers and the origin keep what an earlier line left.
TEST_F(DomainLineTest, UnservedDomainStoresOnlyTheDestinationDomain) {
  Prepare({});
  // 9:9/9 must not replace these numbers, because the destination word is not parsed for an
  // unserved domain. The origin word is parsed, but into DomainSender, so DomainOrig keeps its old
  // value in full.
  msg_->Kludge.DomainDest = {5, 6, 7, 8, "OLD"};
  msg_->Kludge.DomainOrig = {9, 10, 11, 12, "OLDER"};
  Evaluate(
      LoadWithDomainLine("\001DOMAIN " + kDomain45 + " 9:9/9 FIDONET 1:2/3"));
  EXPECT_EQ((NetAddress{5, 6, 7, 8, kDomain40}), msg_->Kludge.DomainDest);
  EXPECT_EQ((NetAddress{9, 10, 11, 12, "OLDER"}), msg_->Kludge.DomainOrig);
}

// The cursors are never reset between messages: a second message starts
// from wherever the first left them, and each query moves them again.
TEST_F(DomainLineTest, CursorsCarryOverToTheNextMessage) {
  Prepare({"FORWARD WIDGETNET 1:300/400@FIDONET"});
  // THIRDNET is served but its index is empty, so 3:1/1 is not listed. The FORWARD search that
  // follows finds nothing and takes its cursor from LASTNET to ANYNET, while the own cursor finds
  // its domain on the entry where it already stood.
  Evaluate(LoadWithDomainLine("\001DOMAIN THIRDNET 3:1/1 FIDONET 1:2/3"));
  EXPECT_EQ("THIRDNET", OwnCursorDomain());
  EXPECT_EQ("ANYNET", ForwardCursorDomain());

  Header h;
  // Loaded directly, since LoadWithDomainLine would put both cursors back on their last entries
  // and wipe out what the first message left.
  ASSERT_TRUE(
      PutAndLoad(MessageBytes(h, "\001DOMAIN OTHERNET 7:1/2\rHi\0"s), "2.MSG"));
  // The origin words are missing, so the evaluation ends before FindOwnDomain: OTHERNET is served,
  // yet the own cursor does not move to it.
  Evaluate(ReadThroughDomainLine());
  EXPECT_EQ("THIRDNET", OwnCursorDomain()) << "not moved by a 4-word line";
  EXPECT_EQ("ANYNET", ForwardCursorDomain()) << "not moved by a 4-word line";
}

}  // namespace
}  // namespace dorvane::testing
