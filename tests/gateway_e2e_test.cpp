// The whole gateway through the built binary, over real netmail directories:
// the bytes of every kind of rewrite, the console log, the totals, and what
// later runs do with the results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using ::std::string_literals::operator""s;

// The notice a gated message carries, with the kludge lines that come
// between the DOMAIN line and the quoted reply line.
std::string GatedBlock(const std::string& dest, const std::string& orig,
                       const std::string& kludges, const std::string& own) {
  // Destination comes first on the DOMAIN line and the origin first on the quoted >@DOMAIN line,
  // so an unquoted reply goes back to the sender. The kludges argument is pasted in with nothing
  // added, so each of its lines must bring its own \r\n. The rule here is 69 underscores long,
  // while a returned message has 70.
  return "\r\n\001Dorvane 2.60 Release\r\n"
         "\001DOMAIN " +
         dest + " " + orig + "\r\n" + kludges + ">@DOMAIN " + orig + " " +
         dest +
         "\r\n"
         "To respond with non-FSC-0038-aware software, unquote the above "
         "line:  \r\n"
         "\r\n"
         "Message gated by Dorvane 2.60 Release at:  " +
         own +
         "\r\n"
         "Message originally from:  " +
         orig + "\r\n" + std::string(69, '_') + "\r\n\r\n";
}

// A message before and after its rewrite.
struct BeforeAfter {
  // Both strings are whole message files, header and text, so one comparison covers a wrong header
  // field as well as wrong text.
  std::string before;
  std::string after;
};

// From 2/3 to 100/200, with every header field set so that unchanged ones
// show.
Header NetmailHeader() {
  // The read count, cost and reply links are nonzero and differ from each other. None of the
  // expected headers below sets them again, so a rewrite that cleared or swapped them would show
  // up as a difference.
  Header h;
  h.times_read = 2;
  h.dest_net = 100;
  h.dest_node = 200;
  h.orig_net = 2;
  h.orig_node = 3;
  h.cost = 5;
  h.dest_zone = 1;
  h.orig_zone = 1;
  h.dest_point = 0;
  h.orig_point = 4;
  h.reply_to = 7;
  h.next_reply = 9;
  h.attribute = 257;  // Private and Local
  return h;
}

// The header of a message gated from our address 10/20 to dest_net/node.
Header GatedHeader(Header h, uint16_t dest_net, uint16_t dest_node) {
  // h is a copy, so the caller can still use its own header for the input. 10/20 is the net and
  // node of the ADDRESS line in kOthernet, and the two must change together.
  h.orig_net = 10;
  h.orig_node = 20;
  h.dest_net = dest_net;
  h.dest_node = dest_node;
  // The gated header holds no zones or points; the text carries them instead. For 7:1/2.5 the
  // header says 1/2, the INTL line gives zone 7 and the TOPT line gives point 5.
  h.dest_zone = h.orig_zone = h.dest_point = h.orig_point = 0;
  // 129 is 128 + 1, Kill/Sent and Private in the stored message format. The Local bit (256) of the
  // incoming 257 is gone.
  h.attribute = 129;
  return h;
}

// The usual gating case: a DOMAIN kludge naming 7:1/2.5, which the index from SetUp lists as
// 7:1/2. The old INTL and MSGID lines do not survive, the point becomes a TOPT line, and the text
// after the kludges is carried over byte for byte.
BeforeAfter GatedMessage() {
  const Header h = NetmailHeader();
  // The s suffix applies to the whole run of joined literals and keeps the closing \000 in the
  // string. Without it the text would be taken as a C string and end before that NUL.
  return {
      MessageBytes(h,
                   "\001INTL 1:100/200 1:2/3\r"
                   "\001MSGID: 1:2/3 5f0e11aa\r"
                   "\001DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\r"
                   "Hello Bob,\r\rHow are you?\r\000"s),
      MessageBytes(GatedHeader(h, 1, 2),
                   "\r\n\001Dorvane 2.60 Release\r\n"
                   "\001DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\r\n"
                   "\001INTL 7:1/2 7:10/20\r\n"
                   "\001TOPT 5\r\n"
                   ">@DOMAIN FIDONET 1:2/3 OTHERNET 7:1/2.5\r\n"
                   "To respond with non-FSC-0038-aware software, unquote the "
                   "above line:  \r\n\r\n"
                   "Message gated by Dorvane 2.60 Release at:  OTHERNET "
                   "7:10/20\r\n"
                   "Message originally from:  FIDONET 1:2/3\r\n" +
                       std::string(69, '_') +
                       "\r\n\r\n"
                       "Hello Bob,\r\rHow are you?\r\000"s)};
}

// From 1:105/6 to 1:100/200, Sent among its attributes.
Header ForwardHeader() {
  // The points, zones and counters stay as in NetmailHeader, so orig_point is still 4 in the
  // messages built from this header.
  Header h = NetmailHeader();
  h.orig_net = 105;
  h.orig_node = 6;
  h.attribute = 0x010B;  // Private, Crash, Sent, Local
  return h;
}

// domain_line comes without its closing \r and may be a \001DOMAIN kludge or an @DOMAIN text line,
// in either case of letters. The expected result is the same for all of them: an upper-case
// \001DOMAIN line on top, a new INTL line, no MSGID, then the text.
BeforeAfter ForwardedMessage(const std::string& domain_line) {
  const Header h = ForwardHeader();
  Header forwarded = h;
  // 300/400 is the address on the FORWARD line in kWidgetnet, and 100/200 is our own address in
  // kFidonet. The DOMAIN line still names the final destination 9:9/9, so the next gateway can act
  // on it.
  forwarded.dest_net = 300;
  forwarded.dest_node = 400;
  forwarded.orig_net = 100;
  forwarded.orig_node = 200;
  // 0x010B without 0x0008: Sent is cleared so that the mailer sends the message on, while Private,
  // Crash and Local stay.
  forwarded.attribute = 0x0103;
  return {MessageBytes(h, "\001INTL 1:100/200 1:105/6\r" + domain_line +
                              "\r\001MSGID: 1:105/6 7f3e9a01\r"
                              "Hello\rand more text\r\000"s),
          MessageBytes(forwarded,
                       "\r\n\001DOMAIN WIDGETNET 9:9/9 FIDONET 1:105/6\r\n"
                       "\001INTL 1:300/400 1:100/200\r\n"
                       "Hello\rand more text\r\000"s)};
}

// The header of a message returned from 100/200 to 105/6.
Header ReturnedHeader(Header h) {
  // Unlike GatedHeader this leaves zones and points as they came, so a returned message keeps
  // orig_point 4. The attribute is replaced outright: 1 and 0x010B both end as 129.
  h.dest_net = 105;
  h.dest_node = 6;
  h.orig_net = 100;
  h.orig_node = 200;
  h.attribute = 129;
  return h;
}

// The reason line is empty when the domain itself is not served. kUnknownReason follows it only
// when the domain is served but the index lacks the destination.
constexpr char kReturnNotice[] =
    "\r\nThe following message is being returned to you.\r\n"
    "Reason for return is: \r\n";
constexpr char kUnknownReason[] =
    "   Destination address on DOMAIN line not known to this gateway.\r\n";

// A served domain whose index does not list the destination.
BeforeAfter ReturnedUnlistedMessage(const std::string& dest = "7:9/9") {
  // The default 7:9/9 is absent from the index of SetUp, which lists 7:1/2 alone. A caller that
  // passes another destination must pick one that is not listed either, or the message would be
  // gated.
  Header h = ForwardHeader();
  h.attribute = 1;
  // The sender's point travels back: FMPT 2 in the message becomes TOPT 2 in the returned one. The
  // DOMAIN kludge is dropped with the other kludges, and the text follows a rule of 70
  // underscores.
  return {MessageBytes(h,
                       "\001INTL 1:100/200 1:105/6\r"
                       "\001DOMAIN OTHERNET " +
                           dest +
                           " FIDONET 1:105/6\r"
                           "\001FMPT 2\r"
                           "Please pass this on.\r\000"s),
          MessageBytes(ReturnedHeader(h),
                       "\r\n\001Dorvane 2.60 Release\r\n"
                       "\001INTL 1:105/6 1:100/200\r\n"
                       "\001TOPT 2\r\n" +
                           std::string(kReturnNotice) + kUnknownReason +
                           std::string(70, '_') +
                           "\r\n"
                           "Please pass this on.\r\000"s)};
}

// The AREA line at the very start is what makes the message echomail. origin_line comes without
// its line end; the \r and NUL added here also close the text after a replacement.
std::string EchoText(const std::string& origin_line) {
  return "AREA:GENERAL\r\001MSGID: 7:1/2 7f3e9a01\rHello all\r--- Editor\r" +
         origin_line + "\r\000"s;
}

// What replaces an origin line whose sender is given, up to the byte that
// ended the old line.
std::string EchoReplacement(const std::string& sender) {
  // The leading \r\n ends the disabled old origin line. The new origin shows our FIDONET address
  // even though the sender is in another domain, because the message goes on into FIDONET.
  return "\r\n"
         "   To respond netmail, use FSC-0038 DOMAIN lines or as 1st line of "
         "msg use:\r\n"
         "   @DOMAIN " +
         sender +
         " <your address: domain z:n/n>\r\n"
         "=== Dorvane 2.60 Release\r\n"
         " * Origin: My Gate BBS (FIDONET 1:100/200)\r\n";
}

BeforeAfter EchomailMessage() {
  // The header is the same before and after; the change is confined to the origin line. Its *
  // becomes #, the replacement is put in behind it, and the old line's own \r and NUL stay at the
  // end.
  return {
      MessageBytes(Header(), EchoText(" * Origin: Far Away BBS (7:1/2)")),
      MessageBytes(Header(),
                   "AREA:GENERAL\r"
                   "\001MSGID: 7:1/2 7f3e9a01\r"
                   "Hello all\r"
                   "--- Editor\r"
                   " # Origin: Far Away BBS (7:1/2)\r\n"
                   "   To respond netmail, use FSC-0038 DOMAIN lines or as 1st "
                   "line of msg use:\r\n"
                   "   @DOMAIN OTHERNET 7:1/2 <your address: domain z:n/n>\r\n"
                   "=== Dorvane 2.60 Release\r\n"
                   " * Origin: My Gate BBS (FIDONET 1:100/200)\r\n"
                   "\r\000"s)};
}

// An ADDRESS line joins our address and domain to the directory holding that domain's nodelist
// index. D: is the fixture's root directory, so D:\NL\FIDO is NL/FIDO on the host.
constexpr char kFidonet[] = "ADDRESS 1:100/200@FIDONET D:\\NL\\FIDO";
constexpr char kOthernet[] = "ADDRESS 7:10/20@OTHERNET D:\\NL\\OTHER";
constexpr char kNetmailDir[] = "NETMAILDIR D:\\NET";
constexpr char kOrigin[] = "ORIGIN My Gate BBS";
// WIDGETNET has no ADDRESS line in any test here, so mail for it is passed on through 1:300/400.
constexpr char kWidgetnet[] = "FORWARD WIDGETNET 1:300/400@FIDONET";

// Console lines for a domain that has a FORWARD line but no ADDRESS line. A served domain that is
// forwarded because its index lacks the destination prints just the middle line.
constexpr char kForwardLines[] =
    "We cannot gate to this domain\n"
    "Entering DomFwd function.  Domain=WIDGETNET\n"
    "Domain forward found\n";

// A root directory mapped as drive D: with dorvane.cfg, NL\FIDO and
// NL\OTHER (their indexes) and NET (the netmail directory).
class GatewayTest : public ::testing::Test {
 protected:
  // The FIDONET index is empty and the OTHERNET index lists 7:1/2 alone. So 7:1/2 can be gated,
  // while any other OTHERNET destination needs -A, a FORWARD line or another index.
  void SetUp() override {
    WriteFile(root_.Path("NL/FIDO/QNL_IDX.BBS"), "");
    WriteFile(root_.Path("NL/OTHER/QNL_IDX.BBS"), IndexBytes({{7, 1, 2}}));
    std::filesystem::create_directories(root_.Path("NET"));
  }

  // Writes dorvane.cfg with DOS line ends. Tests that loop over configurations call it once per
  // case and count on the new text taking the place of the old.
  void Configure(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    WriteFile(root_.Path("dorvane.cfg"), text);
  }
  // domain_dir is the directory name under NL, such as OTHER, and not the domain name. The order
  // of the records matters: a destination without a zone takes the zone of the first record that
  // lists it.
  void SetIndex(const std::string& domain_dir,
                const std::vector<IndexRecord>& records) {
    WriteFile(root_.Path("NL/" + domain_dir + "/QNL_IDX.BBS"),
              IndexBytes(records));
  }
  std::string Message(const std::string& name) const {
    return root_.Path("NET/" + name);
  }
  RunResult Gateway(const std::vector<std::string>& args = {}) {
    return RunBinary(root_.path(), args);
  }
  // Runs the gateway over one message; returns the file afterwards.
  std::string GatewayOver(const std::string& name, const std::string& bytes,
                          const std::string& console, int echomail, int netmail,
                          int forwarded,
                          const std::vector<std::string>& args = {}) {
    // The file is written afresh on each call, so a test may reuse a name after an earlier run has
    // rewritten it. console is just what stands between the banner and the totals, and the counts
    // go in the order echomail, netmail, forwarded.
    WriteFile(Message(name), bytes);
    const RunResult run = Gateway(args);
    // These checks are EXPECT, not ASSERT, which could not be used in a function that returns a
    // value. After a failure the file is still returned, and the caller's comparison is reported
    // too.
    EXPECT_EQ(0, run.exit_code);
    EXPECT_EQ("",
              DescribeDifference(BannerText() + console +
                                     TotalsText(echomail, netmail, forwarded),
                                 run.output));
    return ReadFile(Message(name));
  }

  // root_ must stay above drive_: members are built in the order of declaration, and drive_ takes
  // its value from root_.path(). They are destroyed in reverse, so drive_ goes while root_ still
  // exists.
  TempDir root_;
  ScopedEnv drive_{"DORVANE_DRIVE_D", root_.path()};
};

TEST_F(GatewayTest, GatesNetmailIntoServedDomain) {
  Configure({kFidonet, kOthernet, kNetmailDir});
  const BeforeAfter message = GatedMessage();
  const std::string after =
      GatewayOver("gate.msg", message.before, "", 0, 1, 0);
  // 190 bytes of header and 411 of text. The fixed number guards against an expected message that
  // was built wrong by the same helpers the other tests use.
  EXPECT_EQ(601u, after.size());
  EXPECT_EQ("", DescribeDifference(message.after, after));
}

// Header fields and kludge lines are worked out from the same addresses but can disagree on
// purpose, which is why each case gives both.
TEST_F(GatewayTest, GatedHeaderAndKludgesFollowTheAddresses) {
  struct GateCase {
    const char* name;
    std::string own_line;  // our OTHERNET ADDRESS line
    std::string dest;      // destination on the DOMAIN line
    std::string gated;     // and on the DOMAIN lines the gateway writes
    uint16_t dest_net, dest_node;
    std::string kludges;  // between DOMAIN and >@DOMAIN
    std::string own;      // our address in the notice
  };
  // " 8 ZG" marks zone 8 as reached through its zone gate. The header is then addressed to our
  // zone as net and the far zone as node: 8:1/2 seen from 7:10/20 goes to 7/8, while INTL still
  // names 8:1/2. Without it the header gets 1/2.
  const std::string zg = std::string(kOthernet) + " 8 ZG";
  // The last two cases fix the order and form of the point lines: FMPT for our point, then TOPT
  // for the destination's, with INTL showing neither. The notice does show our point, as
  // 7:10/20.3.
  const std::vector<GateCase> cases = {
      {"other zone through the zone gate", zg, "8:1/2", "8:1/2", 7, 8,
       "\001INTL 8:1/2 7:10/20\r\n", "OTHERNET 7:10/20"},
      {"other zone without zone gate", kOthernet, "8:1/2", "8:1/2", 1, 2,
       "\001INTL 8:1/2 7:10/20\r\n", "OTHERNET 7:10/20"},
      {"our zone with zone gate set", zg, "7:1/2", "7:1/2", 1, 2,
       "\001INTL 7:1/2 7:10/20\r\n", "OTHERNET 7:10/20"},
      {"destination without zone: the zone of the first record listing it", zg,
       "1/2", "7:1/2", 1, 2, "\001INTL 7:1/2 7:10/20\r\n", "OTHERNET 7:10/20"},
      {"our address with a point", "ADDRESS 7:10/20.3@OTHERNET D:\\NL\\OTHER",
       "7:1/2", "7:1/2", 1, 2, "\001INTL 7:1/2 7:10/20\r\n\001FMPT 3\r\n",
       "OTHERNET 7:10/20.3"},
      {"both with points", "ADDRESS 7:10/20.3@OTHERNET D:\\NL\\OTHER",
       "7:1/2.5", "7:1/2.5", 1, 2,
       "\001INTL 7:1/2 7:10/20\r\n\001FMPT 3\r\n\001TOPT 5\r\n",
       "OTHERNET 7:10/20.3"},
  };
  // Both zones have to list 1/2. Without the 8:1/2 record the zone 8 cases would be returned to
  // the sender, and with the records swapped the destination without a zone would become 8:1/2.
  SetIndex("OTHER", {{7, 1, 2}, {8, 1, 2}});
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure({kFidonet, c.own_line, kNetmailDir});
    const Header h = NetmailHeader();
    const std::string after = GatewayOver(
        "gate.msg",
        MessageBytes(h, "\001INTL 1:100/200 1:2/3\r\001DOMAIN OTHERNET " +
                            c.dest + " FIDONET 1:2/3\rHello\r\000"s),
        "", 0, 1, 0);
    // The DOMAIN line is expected with c.gated, not c.dest: a destination written as 1/2 comes out
    // as 7:1/2.
    const std::string expected = MessageBytes(
        GatedHeader(h, c.dest_net, c.dest_node),
        GatedBlock("OTHERNET " + c.gated, "FIDONET 1:2/3", c.kludges, c.own) +
            "Hello\r\000"s);
    EXPECT_EQ("", DescribeDifference(expected, after));
  }
}

// A destination without a zone takes one only when it is gated (here with
// -A: our zone); forwarded or returned, the message is written as it would
// be with any destination, its DOMAIN line as written.
TEST_F(GatewayTest, DestinationWithoutZoneTakesAZoneOnlyWhenGated) {
  const Header h = NetmailHeader();
  Configure({kFidonet, kOthernet, kNetmailDir});
  // 5/5 is not in the index, so without -A it would fail at the gate. With -A no record can supply
  // a zone, and ours from 7:10/20 is used: 7:5/5.
  std::string after = GatewayOver(
      "gate.msg",
      MessageBytes(h,
                   "\001INTL 1:100/200 1:2/3\r"
                   "@DOMAIN OTHERNET 5/5 FIDONET 1:2/3\rHello\r\000"s),
      "Processing: D:\\NET\\gate.msg -- NETMAIL Message.\n", 0, 1, 0, {"-A"});
  EXPECT_EQ("", DescribeDifference(
                    MessageBytes(GatedHeader(h, 5, 5),
                                 GatedBlock("OTHERNET 7:5/5", "FIDONET 1:2/3",
                                            "\001INTL 7:5/5 7:10/20\r\n",
                                            "OTHERNET 7:10/20") +
                                     "Hello\r\000"s),
                    after));
  // Each part removes its message, so the console and totals of the next run are about one message
  // alone.
  std::filesystem::remove(Message("gate.msg"));

  // 9/9 is in no record, so the message goes back. The notice holds no DOMAIN line on which a zone
  // could appear.
  const BeforeAfter returned = ReturnedUnlistedMessage("9/9");
  after = GatewayOver(
      "ret.msg", returned.before,
      "Entering DomFwd function.  Domain=OTHERNET\nMessage failed at gate.\n",
      0, 0, 0);
  EXPECT_EQ("", DescribeDifference(returned.after, after));
  std::filesystem::remove(Message("ret.msg"));

  // OTHERNET is now both served and forwarded. As the index does not list 9/9, the FORWARD line is
  // used instead of returning the message.
  Configure(
      {kFidonet, kOthernet, "FORWARD OTHERNET 1:300/400@FIDONET", kNetmailDir});
  const std::string line = "\001DOMAIN OTHERNET 9/9 FIDONET 1:105/6";
  Header forwarded = ForwardHeader();
  after = GatewayOver("fwd.msg",
                      MessageBytes(forwarded, "\001INTL 1:100/200 1:105/6\r" +
                                                  line + "\rHello\r\000"s),
                      "Entering DomFwd function.  Domain=OTHERNET\n", 0, 0, 1);
  // The same changes as in ForwardedMessage: new destination, our address as origin, Sent cleared.
  forwarded.dest_net = 300;
  forwarded.dest_node = 400;
  forwarded.orig_net = 100;
  forwarded.orig_node = 200;
  forwarded.attribute = 0x0103;
  EXPECT_EQ(
      "", DescribeDifference(
              MessageBytes(forwarded, "\r\n" + line +
                                          "\r\n\001INTL 1:300/400 1:100/200\r\n"
                                          "Hello\r\000"s),
              after));
}

// An @DOMAIN line counts when it is the first line after the kludges. It is used up by gating and
// not copied into the text, and the console gets a Processing line that a \001DOMAIN kludge does
// not cause.
TEST_F(GatewayTest, GatesByAtDomainFirstLine) {
  Configure({kFidonet, kOthernet, kNetmailDir});
  const Header h = NetmailHeader();
  const std::string after =
      GatewayOver("at.msg",
                  MessageBytes(h,
                               "\001INTL 1:100/200 1:2/3\r"
                               "@DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r"
                               "Hello Bob,\r\000"s),
                  "Processing: D:\\NET\\at.msg -- NETMAIL Message.\n", 0, 1, 0);
  EXPECT_EQ("", DescribeDifference(
                    MessageBytes(GatedHeader(h, 1, 2),
                                 GatedBlock("OTHERNET 7:1/2", "FIDONET 1:2/3",
                                            "\001INTL 7:1/2 7:10/20\r\n",
                                            "OTHERNET 7:10/20") +
                                     "Hello Bob,\r\000"s),
                    after));
}

// What follows the kludges must arrive unchanged, whatever its line lengths or last byte; nothing
// is added to text that lacks a closing NUL or \r.
TEST_F(GatewayTest, GatedTextIsCopiedByPosition) {
  struct CopyCase {
    const char* name;
    std::string old_text;  // after the kludge lines
    std::string copied;
  };
  const std::string long_line(300, 'L');
  // In the case with blanks, the line of spaces already counts as text. The \001Via line behind it
  // is therefore copied, though it would have been dropped as a kludge higher up.
  const std::vector<CopyCase> cases = {
      {"kludges only, ending in NUL", "\000"s, "\000"s},
      {"kludges only, ending in CR", "", ""},
      {"a first line of 300 characters", long_line + "\rBye\r\000"s,
       long_line + "\rBye\r\000"s},
      {"a line of blanks ends the kludges", "   \r\001Via x\rHi\r\000"s,
       "   \r\001Via x\rHi\r\000"s},
      {"last byte a letter", "Hello\rBye", "Hello\rBye"},
  };
  Configure({kFidonet, kOthernet, kNetmailDir});
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Header h = NetmailHeader();
    const std::string after =
        GatewayOver("copy.msg",
                    MessageBytes(h,
                                 "\001INTL 1:100/200 1:2/3\r"
                                 "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r" +
                                     c.old_text),
                    "", 0, 1, 0);
    EXPECT_EQ("", DescribeDifference(
                      MessageBytes(GatedHeader(h, 1, 2),
                                   GatedBlock("OTHERNET 7:1/2", "FIDONET 1:2/3",
                                              "\001INTL 7:1/2 7:10/20\r\n",
                                              "OTHERNET 7:10/20") +
                                       c.copied),
                      after));
  }
}

// A missing index ends an ordinary run with code 2 and leaves the message as it was. With -A the
// index is not needed, and since the destination states its zone the result is the same as with
// one.
TEST_F(GatewayTest, SkipSwitchGatesWithoutAnIndex) {
  Configure({kFidonet, kOthernet, kNetmailDir});
  std::filesystem::remove(root_.Path("NL/OTHER/QNL_IDX.BBS"));
  const BeforeAfter message = GatedMessage();

  WriteFile(Message("gate.msg"), message.before);
  const RunResult without = Gateway();
  EXPECT_EQ(2, without.exit_code);
  // Only the start of the output is compared; what follows "at " is left open.
  EXPECT_TRUE(without.output.starts_with(BannerText() + "Runtime error 2 at "))
      << without.output;
  EXPECT_EQ("",
            DescribeDifference(message.before, ReadFile(Message("gate.msg"))));

  const std::string after =
      GatewayOver("gate.msg", message.before, "", 0, 1, 0, {"-A"});
  EXPECT_EQ("", DescribeDifference(message.after, after));
}

// Each regular file below dir with its inode and modification time, which
// a rewrite changes even when it writes the same bytes.
std::map<std::string, std::pair<ino_t, int64_t>> Stamps(
    const std::string& dir) {
  // Keys are paths relative to dir, so two calls on the same directory can be compared directly.
  std::map<std::string, std::pair<ino_t, int64_t>> stamps;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st;
    // lstat looks at a symbolic link itself and not at its target, so links are skipped along with
    // directories.
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    // An in-place write moves the modification time, and a file put in place by a rename brings
    // another inode. The int64_t factor makes the sum a 64-bit count of nanoseconds, fine enough
    // to tell apart writes within one second.
    stamps[std::filesystem::relative(entry.path(), dir).string()] = {
        st.st_ino,
        st.st_mtim.tv_sec * int64_t{1000000000} + st.st_mtim.tv_nsec};
  }
  return stamps;
}

// --help, -h and --version are answered on standard output with exit code
// 0 before anything else: in a directory with dorvane.cfg and a message to
// gate, no banner is printed and nothing is touched, and a directory
// without dorvane.cfg gets the same answer.
TEST_F(GatewayTest, HelpAndVersionAreAnsweredBeforeAnythingElse) {
  Configure({kFidonet, kOthernet, kNetmailDir});
  WriteFile(Message("gate.msg"), GatedMessage().before);
  // Both snapshots are taken before the first run, so they cover the reference run for the help
  // text as well.
  const Tree files = ReadTree(root_.path());
  const auto stamps = Stamps(root_.path());
  const RunResult help = Gateway({"--help"});
  const std::string version = "dorvane (Dorvane 2.60 Release)\n";
  const struct {
    std::vector<std::string> Args;
    // The last case has both switches and expects the help text, so -h wins over a --version that
    // follows it.
    bool Help;  // else the version
  } kCases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version"}, false},
      {{"-A", "--version"}, false},
      {{"anything", "-h", "--version"}, true},
  };
  TempDir empty;
  for (const auto& c : kCases) {
    for (const std::string& dir : {root_.path(), empty.path()}) {
      SCOPED_TRACE(c.Args.back() + " in " + dir);
      const RunResult run = RunBinary(dir, c.Args);
      EXPECT_EQ(0, run.exit_code);
      EXPECT_EQ("", run.errors);
      EXPECT_EQ(c.Help ? help.output : version, run.output);
    }
  }
  // The help text was compared with itself in the loop above; here its own content is checked.
  EXPECT_TRUE(help.output.starts_with("Usage: dorvane [-A]\n")) << help.output;
  for (const char* part :
       {"\n  -A ", "\n  -h, --help ", "\n  --version ", "dorvane(1)"}) {
    EXPECT_NE(std::string::npos, help.output.find(part)) << part;
  }
  EXPECT_EQ(std::string::npos, help.output.find(BannerText()));
  // Contents and stamps are both compared, because a file rewritten with the same bytes would pass
  // the first check.
  EXPECT_EQ(files, ReadTree(root_.path()));
  EXPECT_EQ(stamps, Stamps(root_.path()));
  EXPECT_TRUE(ReadTree(empty.path()).empty());
}

// Every other argument is ignored, as before: the run goes ahead.
TEST_F(GatewayTest, OtherArgumentsAreIgnored) {
  Configure({kFidonet, kOthernet, kNetmailDir});
  const BeforeAfter message = GatedMessage();
  // Near misses of the real switches: another case, a single dash, a DOS slash, extra letters.
  // None may be taken for -h or --version, and GatewayOver restores the message for each run.
  const std::vector<std::string> kArgs[] = {{"-H"},       {"/h"}, {"--helpme"},
                                            {"-version"}, {"/?"}, {"help"}};
  for (const std::vector<std::string>& args : kArgs) {
    SCOPED_TRACE(args[0]);
    const std::string after =
        GatewayOver("gate.msg", message.before, "", 0, 1, 0, args);
    EXPECT_EQ("", DescribeDifference(message.after, after));
  }
}

TEST_F(GatewayTest, ForwardsByDomainKludge) {
  Configure({kFidonet, kWidgetnet, kNetmailDir});
  // The kludge is in lower case, but both the console line and the rewritten DOMAIN line show the
  // names in upper case.
  const BeforeAfter message =
      ForwardedMessage("\001domain widgetnet 9:9/9 fidonet 1:105/6");
  const std::string after =
      GatewayOver("fwd.msg", message.before, kForwardLines, 0, 0, 1);
  EXPECT_EQ("", DescribeDifference(message.after, after));
}

TEST_F(GatewayTest, ForwardsByAtDomainFirstLine) {
  Configure({kFidonet, kWidgetnet, kNetmailDir});
  const BeforeAfter message =
      ForwardedMessage("@domain widgetnet 9:9/9 fidonet 1:105/6");
  // The Processing line comes before the forwarding lines. The std::string is needed because a
  // literal and the array kForwardLines cannot be added to each other.
  const std::string after = GatewayOver(
      "fwd.msg", message.before,
      std::string("Processing: D:\\NET\\fwd.msg -- NETMAIL Message.\n") +
          kForwardLines,
      0, 0, 1);
  EXPECT_EQ("", DescribeDifference(message.after, after));
}

TEST_F(GatewayTest, ReturnsUnservedDomainToSender) {
  // Neither an ADDRESS nor a FORWARD line names WIDGETNET, so the message can go nowhere but back.
  Configure({kFidonet, kNetmailDir});
  const Header h = ForwardHeader();
  // The returned text begins with the @DOMAIN line as written: it is part of the text, not a
  // kludge, so the sender sees the address that failed. The FMPT 7 kludge comes back as TOPT 7.
  const std::string old_text =
      "@DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\rPlease deliver.\r\000"s;
  const std::string after = GatewayOver(
      "ret.msg",
      MessageBytes(h, "\001INTL 1:100/200 1:105/6\r\001FMPT 7\r" + old_text),
      "Processing: D:\\NET\\ret.msg -- NETMAIL Message.\n"
      "We cannot gate to this domain\n"
      "Entering DomFwd function.  Domain=WIDGETNET\n"
      "Message failed at gate.\n",
      0, 0, 0);
  EXPECT_EQ("", DescribeDifference(
                    MessageBytes(ReturnedHeader(h),
                                 "\r\n\001Dorvane 2.60 Release\r\n"
                                 "\001INTL 1:105/6 1:100/200\r\n"
                                 "\001TOPT 7\r\n" +
                                     std::string(kReturnNotice) +
                                     std::string(70, '_') + "\r\n" + old_text),
                    after));
}

// The domain is served, so the line "We cannot gate to this domain" is absent from the console and
// the notice gives a reason. A return adds to none of the three totals.
TEST_F(GatewayTest, ReturnsUnlistedDestinationWithItsReason) {
  Configure({kFidonet, kOthernet, kNetmailDir});
  const BeforeAfter message = ReturnedUnlistedMessage();
  const std::string after = GatewayOver(
      "ret.msg", message.before,
      "Entering DomFwd function.  Domain=OTHERNET\nMessage failed at gate.\n",
      0, 0, 0);
  EXPECT_EQ("", DescribeDifference(message.after, after));
}

TEST_F(GatewayTest, ReplacesEchomailOriginFromOtherServedZone) {
  // The ORIGIN line supplies the "My Gate BBS" of the new origin line, so this test needs it
  // besides the two addresses.
  Configure({kFidonet, kOthernet, kNetmailDir, kOrigin});
  const BeforeAfter message = EchomailMessage();
  const std::string after = GatewayOver(
      "echo.msg", message.before,
      "Processing: D:\\NET\\echo.msg -- ECHOMAIL Message.\n", 1, 0, 0);
  EXPECT_EQ("", DescribeDifference(message.after, after));
}

TEST_F(GatewayTest, EchomailOriginShapes) {
  struct ShapeCase {
    std::string origin_line;
    std::string sender;  // on the @DOMAIN line; "" when left alone
  };
  // An address in our FIDONET zone 1 or in zone 3, which no ADDRESS line has, is left alone. A
  // domain may stand before the address or after an @ and comes out in front in upper case:
  // 7:1/2.3@othernet gives OTHERNET 7:1/2.3. Blanks inside the parentheses or after them, or no
  // blank before the *, keep the line from being replaced.
  const std::vector<ShapeCase> cases = {
      {" * Origin: Far Away BBS (7:1/2)", "OTHERNET 7:1/2"},
      {" * Origin: Far Away BBS (1:105/6)", ""},
      {" * Origin: Far Away BBS (3:4/5)", ""},
      {" * Origin: Far Away BBS (105/6)", "FIDONET 105/6"},
      {" * Origin: Far Away BBS (OTHERNET 7:1/2)", "OTHERNET 7:1/2"},
      {" * Origin: Far Away BBS (7:1/2.3@othernet)", "OTHERNET 7:1/2.3"},
      {" * Origin: Far Away BBS ( 7:1/2 )", ""},
      {" * Origin: Far Away BBS (7:1/2) ", ""},
      {" * Origin: Far Away BBS (1/2)", ""},
      {"* Origin: Far Away BBS (7:1/2)", ""},
  };
  Configure({kFidonet, kOthernet, kNetmailDir, kOrigin});
  // The pointers lead into cases, which is const and outlives the map, so they stay valid.
  std::map<std::string, const ShapeCase*> by_name;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "shape" + std::to_string(i) + ".msg";
    by_name[name] = &cases[i];
    WriteFile(Message(name),
              MessageBytes(Header(), EchoText(cases[i].origin_line)));
  }
  std::string console;
  int gated = 0;
  // Directory order is not sorted and can differ between file systems, so the expected console is
  // built from a listing made after the last file is written. It assumes that the gateway reads
  // the directory in that same order.
  for (const auto& entry :
       std::filesystem::directory_iterator(root_.Path("NET"))) {
    const std::string name = entry.path().filename().string();
    console += "Processing: D:\\NET\\" + name + " -- ECHOMAIL Message.\n";
    // A message left alone still has its Processing line but does not count as gated. Four of the
    // ten cases have a sender, so the total is 4.
    if (!by_name.at(name)->sender.empty()) ++gated;
  }
  const RunResult run = Gateway();
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("",
            DescribeDifference(BannerText() + console + TotalsText(gated, 0, 0),
                               run.output));
  for (const auto& [name, c] : by_name) {
    SCOPED_TRACE(c->origin_line);
    std::string expected = MessageBytes(Header(), EchoText(c->origin_line));
    if (!c->sender.empty()) {
      // The first * is the one that opens the origin line, and it alone is turned into #.
      std::string disabled = c->origin_line;
      disabled[disabled.find('*')] = '#';
      expected = MessageBytes(
          Header(),
          "AREA:GENERAL\r\001MSGID: 7:1/2 7f3e9a01\rHello all\r--- Editor\r" +
              disabled + EchoReplacement(c->sender) + "\r\000"s);
    }
    EXPECT_EQ("", DescribeDifference(expected, ReadFile(Message(name))));
  }
}

TEST_F(GatewayTest, ProcessingLineShowsTheNetmailDirectoryAsConfigured) {
  struct DirCase {
    std::string netmail_line;  // "" for none
    std::string host_dir;      // where the message lies
    std::string shown;         // before the file name
  };
  // In the second case d:\net finds the host directory NET, as names match in any case, yet the
  // console shows the letters as configured with a backslash added.
  const std::vector<DirCase> cases = {
      {"NETMAILDIR D:\\NET\\", root_.Path("NET"), "D:\\NET\\"},
      {"NETMAILDIR d:\\net", root_.Path("NET"), "d:\\net\\"},
      // A host path ends in "/", as its own separators do.
      {"NETMAILDIR " + root_.Path("NET"), root_.Path("NET"),
       root_.Path("NET") + "/"},
      {"NETMAILDIR " + root_.Path("NET") + "/", root_.Path("NET"),
       root_.Path("NET") + "/"},
      // Any other form is a DOS path, whose "/" does not end it.
      {"NETMAILDIR D:/NET", root_.Path("NET"), "D:/NET\\"},
      // Without NETMAILDIR: the current directory, on the drive that maps it.
      {"", root_.path(), "D:\\"},
  };
  const BeforeAfter message = EchomailMessage();
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.netmail_line);
    std::vector<std::string> lines = {kFidonet, kOthernet, kOrigin};
    if (!c.netmail_line.empty()) lines.push_back(c.netmail_line);
    Configure(lines);
    // The capital in Echo.msg shows that file names are printed as the directory has them.
    const std::string path = c.host_dir + "/Echo.msg";
    WriteFile(path, message.before);
    const RunResult run = Gateway();
    EXPECT_EQ(0, run.exit_code);
    EXPECT_EQ("", DescribeDifference(BannerText() + "Processing: " + c.shown +
                                         "Echo.msg -- ECHOMAIL Message.\n" +
                                         TotalsText(1, 0, 0),
                                     run.output));
    EXPECT_EQ("", DescribeDifference(message.after, ReadFile(path)));
    std::filesystem::remove(path);
  }
}

// A nodelist directory given as a host path is used as written (its case
// kept; names match in any case), with or without its final "/".
TEST_F(GatewayTest, GatesThroughAHostNodelistDirectory) {
  const BeforeAfter gated = GatedMessage();
  // The second path differs in case from the directory SetUp made and ends in a slash; the index
  // must be found through both, or the run would stop with an error.
  for (const std::string& dir :
       {root_.Path("NL/OTHER"), root_.Path("nl/other/")}) {
    SCOPED_TRACE(dir);
    Configure({kFidonet, "ADDRESS 7:10/20@OTHERNET " + dir, kNetmailDir});
    EXPECT_EQ("", DescribeDifference(
                      gated.after,
                      GatewayOver("gated.msg", gated.before, "", 0, 1, 0)));
  }
}

TEST_F(GatewayTest, LogShowsAHostNetmailDirectoryWithItsSlash) {
  Configure({kFidonet, kOthernet, kOrigin, "NETMAILDIR " + root_.Path("NET"),
             "LOGFILE " + root_.Path("dorvane.log")});
  // No message is needed, since the start line is written in any case. find is used because the
  // text before "] start:" is not fixed here.
  const RunResult run = Gateway();
  EXPECT_EQ(0, run.exit_code);
  const std::string log = ReadFile(root_.Path("dorvane.log"));
  EXPECT_NE(std::string::npos,
            log.find("] start: Dorvane 2.60 Release, netmail directory " +
                     root_.Path("NET") + "/\n"))
      << log;
}

// The *.msg names of dir in the order the directory lists them.
std::vector<std::string> MessageNamesInDirectoryOrder(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The copy in lower case serves for the comparison alone; the name is returned as it is, since
    // it appears that way on the console.
    std::string lower = name;
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can have.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The size check leaves out a file named just ".msg".
    if (lower.size() > 4 && lower.ends_with(".msg")) names.push_back(name);
  }
  return names;
}

TEST_F(GatewayTest, RunsOverOneMessageOfEachKindAndAgain) {
  // NETMAILDIR as the sysop wrote it; the host directory is NET.
  Configure({kFidonet, kOthernet, kWidgetnet, "NETMAILDIR D:\\Net", kOrigin});
  const BeforeAfter gated = GatedMessage();
  const BeforeAfter forwarded =
      ForwardedMessage("\001DOMAIN WIDGETNET 9:9/9 FIDONET 1:105/6");
  const BeforeAfter returned = ReturnedUnlistedMessage();
  const BeforeAfter echomail = EchomailMessage();
  // Netmail without any DOMAIN line is none of the gateway's business: it is not changed, printed
  // or counted.
  const std::string plain = MessageBytes(
      NetmailHeader(), "\001INTL 1:100/200 1:2/3\rJust netmail.\r\000"s);
  const std::string gating_text = "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r";
  // The text would be gated if the file were smaller. resize brings the whole file, header
  // included, to 16385 bytes, one more than 16384, and it must be left alone.
  std::string oversized = MessageBytes(NetmailHeader(), gating_text + "Big\r");
  oversized.resize(16385, 'x');
  // 100 bytes are fewer than the 190 of a header, so there is no complete message to read.
  const std::string undersized = std::string(100, 'x');
  // A text that opens with the Dorvane line is skipped even though a usable DOMAIN line follows.
  // Gated and returned messages open the same way, which keeps a later run from handling them
  // twice.
  const std::string marked =
      MessageBytes(NetmailHeader(), "\r\n\001Dorvane 2.60 Release\r\n" +
                                        gating_text + "Hello\r\000"s);
  // A message that would be gated, saved as notes.txt, so that only its name keeps it from being
  // read.
  const std::string not_a_message =
      MessageBytes(NetmailHeader(), gating_text + "Hello\r\000"s);

  struct Entry {
    std::string before, after;
    std::string first_console, later_console;  // run 1; runs 2 and 3
  };
  const std::string echo_line =
      "Processing: D:\\Net\\Echo.MSG -- ECHOMAIL Message.\n";
  // Forwarded mail carries no Dorvane line and echomail is looked at each time, so these two print
  // the same lines in later runs. The gated and returned messages fall silent after the first.
  std::map<std::string, Entry> entries = {
      {"gated.msg", {gated.before, gated.after, "", ""}},
      {"forward.msg",
       {forwarded.before, forwarded.after, kForwardLines, kForwardLines}},
      {"return.msg",
       {returned.before, returned.after,
        "Entering DomFwd function.  Domain=OTHERNET\nMessage failed at "
        "gate.\n",
        ""}},
      {"Echo.MSG", {echomail.before, echomail.after, echo_line, echo_line}},
      {"plain.msg", {plain, plain, "", ""}},
      {"big.msg", {oversized, oversized, "", ""}},
      {"short.msg", {undersized, undersized, "", ""}},
      {"marked.msg", {marked, marked, "", ""}},
  };
  for (const auto& [name, e] : entries) WriteFile(Message(name), e.before);
  WriteFile(Message("notes.txt"), not_a_message);

  const std::vector<std::string> order =
      MessageNamesInDirectoryOrder(root_.Path("NET"));
  // An ASSERT, because the lookups with at() below would throw for a name that is not in entries.
  // notes.txt is not in the listing and so not in the count.
  ASSERT_EQ(entries.size(), order.size());
  std::string first_console, later_console;
  for (const std::string& name : order) {
    first_console += entries.at(name).first_console;
    later_console += entries.at(name).later_console;
  }

  // Eight messages, but totals of 1, 1 and 1: the echomail, the gated and the forwarded one. The
  // returned message is not counted.
  RunResult run = Gateway();
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ(
      "", DescribeDifference(BannerText() + first_console + TotalsText(1, 1, 1),
                             run.output));
  for (const auto& [name, e] : entries) {
    SCOPED_TRACE(name);
    EXPECT_EQ("", DescribeDifference(e.after, ReadFile(Message(name))));
  }
  EXPECT_EQ(not_a_message, ReadFile(Message("notes.txt")));
  std::vector<std::string> left;  // no temporaries stay behind
  for (const auto& [name, contents] : ReadTree(root_.Path("NET"))) {
    left.push_back(name);
  }
  std::vector<std::string> written = {"notes.txt"};
  for (const auto& [name, e] : entries) written.push_back(name);
  // ReadTree yields names in byte order, where Echo.MSG stands before the lower-case names, so the
  // expected list has to be sorted the same way.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, left);
  // The snapshot covers the whole root, so the next comparison also catches a change to the
  // configuration or the indexes.
  const std::map<std::string, std::string> after_first = ReadTree(root_.path());

  // Only the forwarded message is rewritten again, to the same bytes.
  run = Gateway();
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ(
      "", DescribeDifference(BannerText() + later_console + TotalsText(0, 0, 1),
                             run.output));
  EXPECT_EQ(after_first, ReadTree(root_.path()));

  // Once the mailer has sent it, the forwarded message is left alone.
  std::string sent = ReadFile(Message("forward.msg"));
  // Byte 186 is the low byte of the attribute word, stored low byte first: 0x03 becomes 0x0B,
  // which turns 0x0103 into 0x010B. Sent alone does not stop forwarding, as the first run
  // forwarded a message from 105/6 with that bit; this one now has our address as its origin.
  sent[186] = static_cast<char>(sent[186] | 0x08);
  WriteFile(Message("forward.msg"), sent);
  // Taken after the Sent bit is set, so the comparison at the end is about the third run alone.
  const std::map<std::string, std::string> before_third =
      ReadTree(root_.path());
  run = Gateway();
  EXPECT_EQ(0, run.exit_code);
  // The forwarding lines are still printed, but the total is 0 because nothing is written.
  EXPECT_EQ(
      "", DescribeDifference(BannerText() + later_console + TotalsText(0, 0, 0),
                             run.output));
  EXPECT_EQ(before_third, ReadTree(root_.path()));
}

TEST_F(GatewayTest, ReadOnlyMessageEndsTheRun) {
  Configure({kFidonet, kOthernet, kNetmailDir});
  const BeforeAfter message = GatedMessage();
  WriteFile(Message("ro.msg"), message.before);
  // The mode is changed after the file is written, or the test could not write it itself.
  ASSERT_EQ(0, chmod(Message("ro.msg").c_str(), 0444));
  const RunResult run = Gateway();
  // The run stops with code 255 right after the banner, without totals, and the message keeps its
  // old bytes.
  EXPECT_EQ(255, run.exit_code);
  EXPECT_EQ("", DescribeDifference(BannerText(), run.output));
  EXPECT_EQ("",
            DescribeDifference(message.before, ReadFile(Message("ro.msg"))));
}

// Whoever can send netmail chooses the DOMAIN word: its control bytes (a
// terminal's title, a clear screen) reach the console, and the checker's
// dry run of the same message, as "?", each byte one.
TEST_F(GatewayTest, ControlBytesFromMailAreShownAsQuestionMarks) {
  Configure({kFidonet, kNetmailDir});
  // Five control bytes (1b, 07, 1b, 7f, 01) give five question marks. A \x escape takes in all hex
  // digits that follow, so each one here is followed by a character that is not a hex digit. The
  // letters are capitals already, as domain names are printed in upper case. There is no blank,
  // which would end the word.
  const std::string word = "\x1b]2;OWNED\x07\x1b[2J\x7f\x01";
  const std::string shown = "?]2;OWNED??[2J??";
  const std::string console =
      "We cannot gate to this domain\n"
      "Entering DomFwd function.  Domain=" +
      shown +
      "\n"
      "Message failed at gate.\n";
  WriteFile(Message("ret.msg"), MessageBytes(ForwardHeader(),
                                             "\001INTL 1:100/200 1:105/6\r"
                                             "\001DOMAIN " +
                                                 word +
                                                 " 3:4/5 FIDONET 1:105/6\r"
                                                 "Please deliver.\r\000"s));
  // The dry run comes first, because the real run rewrites the message and would leave nothing to
  // report. The checker puts "  | " before the console lines it shows.
  const RunResult check =
      RunBinary(root_.path(), {"--dry-run"}, "dorvane-check");
  EXPECT_NE(check.output.find("  | Entering DomFwd function.  Domain=" + shown +
                              "\n"),
            std::string::npos)
      << Printable(check.output);
  const RunResult run = Gateway();
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("", DescribeDifference(BannerText() + console + TotalsText(0, 0, 0),
                                   run.output));
  for (const std::string& output : {check.output, run.output}) {
    EXPECT_EQ(std::count_if(output.begin(), output.end(),
                            [](char c) {
                              // Through a signed char, bytes from 128 up would be negative and
                              // count as below 32. As unsigned char, only 0 to 31 except the
                              // newline, and 127, are counted.
                              const unsigned char byte =
                                  static_cast<unsigned char>(c);
                              return (byte < 32 && c != '\n') || byte == 127;
                            }),
              0)
        << Printable(output);
  }
}

}  // namespace
}  // namespace dorvane::testing
