/*
 * Checks that GateNetmail turns a message with a gating DOMAIN line into one addressed inside the
 * destination domain, and that it leaves a message for somebody else unwritten. A case configures
 * addresses and node indexes with Prepare, then LoadAndGate stores and loads the message, scans
 * its kludges, saves the header words and calls the writer, in this order, since the writer
 * depends on what the scan and the saved header leave in the message. The expected file is built
 * from a gated header, the marker, the new kludges, any kept ones, the notice and the old text,
 * and is compared byte for byte.
 */
#include "netmail/gate_netmail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/message_context.h"
#include "message/outcome.h"
#include "netmail/domain_line.h"
#include "netmail/netmail_test_fixture.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using namespace std::string_literals;

// The two blanks at the end belong to the written line and are compared with it.
const char kRespond[] =
    "To respond with non-FSC-0038-aware software, unquote the above line:  ";
const char kGatedBy[] = "Message gated by Dorvane 2.60 Release at:  ";
const char kFrom[] = "Message originally from:  ";
// Parentheses are needed here: with braces the string would be a list of two characters, the one
// with code 69 and the underscore.
const std::string kRule(69, '_');
// The empty line comes first, so the marker is the second line of every gated text.
const std::string kMarker = Lines({"", "\001Dorvane 2.60 Release"});

// The address that incoming test messages are sent to. The OTHERNET address below is the one the
// writer puts in as the new origin when it gates into that domain.
const char kFidonet[] = "ADDRESS 1:100/200@FIDONET D:\\NLF\\";
const char kOthernet[] = "ADDRESS 7:10/20@OTHERNET D:\\NLO\\";
// Gives the destination zone 1, which the net and node words alone do not tell; with it the writer
// can compare the full address 1:100/200 with ours.
const char kIntlToUs[] = "\001INTL 1:100/200 1:105/6\r";
// Ends with its CR, so text can be appended directly.
const std::string kDomainLine = "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6\r";

// The quoted reply line and the notice that follow the new kludges.
std::string Notice(const std::string& orig, const std::string& dest,
                   const std::string& own) {
  // The quoted line has the two addresses in the opposite order to the new DOMAIN line, origin
  // first, because a reply travels the other way. The origin appears once more in the notice,
  // while our own address is used only in the "gated by" line.
  return Lines({">@DOMAIN " + orig + " " + dest, kRespond, "", kGatedBy + own,
                kFrom + orig, kRule, ""});
}

// What the gated header holds: the new net/node words, no zones or
// points, and Attribute 129.
Header Gated(const Header& h, uint16_t dest_net, uint16_t dest_node,
             uint16_t orig_net, uint16_t orig_node) {
  // 129 is Private (1) plus KillSent (128). It replaces the old attribute instead of being merged
  // with it, so the Local bit in the 257 of many cases is gone afterwards.
  Header gated = Readdressed(h, dest_net, dest_node, orig_net, orig_node, 129);
  // Mirrors the loop in the writer that zeroes the header bytes from the destination zone up to
  // the reply field; zones and points travel only in the kludge lines.
  gated.dest_zone = gated.orig_zone = gated.dest_point = gated.orig_point = 0;
  return gated;
}

// The methods below split a test into its two halves: the state before a message exists, and the
// path of one message up to the recorded outcome. A test may change config_ or an index between
// the two calls.
class GateNetmailTest : public NetmailFileTest {
 protected:
  // Starts a new run each time, so a test can call it in a loop and still expect a count of one
  // per message.
  void Prepare(const std::vector<std::string>& config) {
    FreshRun();
    Configure(config);
    PutIndex("NLF", {});
    // Node 1/2 is listed in zones 7 and 8, which lets the cases gate to either one. A destination
    // written as plain 1/2 takes zone 7, because that record comes first.
    PutIndex("NLO", {{7, 1, 2}, {8, 1, 2}});
  }

  // Loads the message, scans its kludges as the classification does and,
  // when its DOMAIN line gates, hands it to the writer.
  void LoadAndGate(const std::string& bytes) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the checks after
    // the call still run and may report further failures.
    ASSERT_TRUE(PutAndLoad(bytes));
    const KludgeScan scan = ScanKludges();
    // The writer relies on the position and the addresses that a gating DOMAIN line leaves in the
    // kludge record, so it must not be called without one.
    ASSERT_TRUE(scan.Gate);
    // Has to come before the writer, which tests the saved destination to see whether the message
    // is ours and then overwrites those words in MsgBuf.
    SaveHeader();
    // The scan may have printed something by now, so only what is added from here on counts.
    const size_t console_before = console_.size();
    Note(GateNetmail(ctx()));
    EXPECT_EQ(console_before, console_.size()) << "the writer prints nothing";
  }
};

TEST_F(GateNetmailTest, GatesIntoServedDomain) {
  Prepare({kFidonet, kOthernet});
  // From 1:2/3 to us at 1:100/200, Private and Local.
  const Header h = Readdressed(FromSenderToUs(0), 100, 200, 2, 3, 257);
  // The double CR is an empty line and the literal ends in a NUL; both have to arrive unchanged.
  const std::string old_text = "Hello Bob,\r\rHow are you?\r\0"s;
  LoadAndGate(MessageBytes(h,
                           "\001INTL 1:100/200 1:2/3\r"
                           "\001MSGID: 1:2/3 5f0e11aa\r"
                           "\001DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\r"s +
                               old_text));

  // Spelled out in full, so this test does not depend on Lines and Notice being right. The
  // destination point 5 appears in the DOMAIN line and in TOPT but not in INTL, and there is no
  // FMPT because our address has no point.
  const std::string expected_text =
      "\r\n\001Dorvane 2.60 Release\r\n"
      "\001DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\r\n"
      "\001INTL 7:1/2 7:10/20\r\n"
      "\001TOPT 5\r\n"
      ">@DOMAIN FIDONET 1:2/3 OTHERNET 7:1/2.5\r\n"
      "To respond with non-FSC-0038-aware software, unquote the above "
      "line:  \r\n\r\n"
      "Message gated by Dorvane 2.60 Release at:  OTHERNET 7:10/20\r\n"
      "Message originally from:  FIDONET 1:2/3\r\n" +
      std::string(69, '_') + "\r\n\r\n" + old_text;
  // The destination 7:1/2.5 gives the words 1 and 2, and our OTHERNET address 7:10/20 gives 10 and
  // 20; the sender's 2/3 remains only in the text.
  const std::string expected =
      MessageBytes(Gated(h, 1, 2, 10, 20), expected_text);
  // A check of the expectation itself: 385 bytes of new lines and 26 of old text. With the 190
  // bytes of the header the file comes to 601.
  ASSERT_EQ(411u, expected_text.size());
  const std::string written = ReadFile(MessagePath());
  EXPECT_EQ(601u, written.size());
  EXPECT_EQ("", DescribeDifference(expected, written));
  EXPECT_EQ(1, Count(MessageEvent::kGated));
  EXPECT_EQ(0, Count(MessageEvent::kForwarded));
  EXPECT_EQ(129, DecodeWord(msg_->MsgBuf, kAttribute));
  // The saved words still show the message as it came in, from 2/3 to 100/200, although the header
  // in MsgBuf has been re-addressed by now.
  const SavedHeaderWords& saved = msg_->Kludge.SavedHeader;
  EXPECT_EQ(200, saved.DestNode);
  EXPECT_EQ(100, saved.DestNet);
  EXPECT_EQ(3, saved.OrigNode);
  EXPECT_EQ(2, saved.OrigNet);
  EXPECT_EQ("", console_);
}

// The re-addressing and the new kludge lines for the two addresses, with
// and without zones and points and the zone-gate rule.
TEST_F(GateNetmailTest, ReaddressesForEachAddressPair) {
  // The kludges field begins with the new DOMAIN line. The notice needs dest and own as text, with
  // the domain in front and the point included, which the header words cannot supply.
  struct Case {
    const char* name;
    std::string own_line;  // ADDRESS line of OTHERNET
    std::string domain_line;
    uint16_t dest_net, dest_node, orig_net, orig_node;
    std::string kludges;    // the new DOMAIN line and what follows it
    std::string dest, own;  // style-3 texts in the notice
  };
  // From 7:10/20 to 8:1/2 with ZG the header goes to net 7, node 8, that is our zone and the
  // destination's zone; INTL still names 8:1/2. Without ZG, in the same zone, or with no zone in
  // our address, the words are simply 1 and 2. A missing zone on our side also drops INTL, but
  // FMPT stays. The order here is FMPT before TOPT, the reverse of what the forward writes.
  const Case cases[] = {
      {"other zone with ZG: to the zone gate",
       "ADDRESS 7:10/20@OTHERNET D:\\NLO\\ 0 ZG",
       "\001DOMAIN OTHERNET 8:1/2 FIDONET 1:105/6", 7, 8, 10, 20,
       Lines({"\001DOMAIN OTHERNET 8:1/2 FIDONET 1:105/6",
              "\001INTL 8:1/2 7:10/20"}),
       "OTHERNET 8:1/2", "OTHERNET 7:10/20"},
      {"other zone without ZG", kOthernet,
       "\001DOMAIN OTHERNET 8:1/2 FIDONET 1:105/6", 1, 2, 10, 20,
       Lines({"\001DOMAIN OTHERNET 8:1/2 FIDONET 1:105/6",
              "\001INTL 8:1/2 7:10/20"}),
       "OTHERNET 8:1/2", "OTHERNET 7:10/20"},
      {"same zone with ZG", "ADDRESS 7:10/20@OTHERNET D:\\NLO\\ 0 ZG",
       "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6", 1, 2, 10, 20,
       Lines({"\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6",
              "\001INTL 7:1/2 7:10/20"}),
       "OTHERNET 7:1/2", "OTHERNET 7:10/20"},
      {"destination without zone takes the zone of its record, ZG",
       "ADDRESS 7:10/20@OTHERNET D:\\NLO\\ 0 ZG",
       "\001DOMAIN OTHERNET 1/2 FIDONET 1:105/6", 1, 2, 10, 20,
       Lines({"\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6",
              "\001INTL 7:1/2 7:10/20"}),
       "OTHERNET 7:1/2", "OTHERNET 7:10/20"},
      {"our address without zone, ZG", "ADDRESS 10/20@OTHERNET D:\\NLO\\ 0 ZG",
       "\001DOMAIN OTHERNET 8:1/2 FIDONET 1:105/6", 1, 2, 10, 20,
       Lines({"\001DOMAIN OTHERNET 8:1/2 FIDONET 1:105/6"}), "OTHERNET 8:1/2",
       "OTHERNET 10/20"},
      {"our address with a point", "ADDRESS 7:10/20.3@OTHERNET D:\\NLO\\",
       "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6", 1, 2, 10, 20,
       Lines({"\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6",
              "\001INTL 7:1/2 7:10/20", "\001FMPT 3"}),
       "OTHERNET 7:1/2", "OTHERNET 7:10/20.3"},
      {"both with points: FMPT before TOPT",
       "ADDRESS 7:10/20.3@OTHERNET D:\\NLO\\",
       "\001DOMAIN OTHERNET 7:1/2.5 FIDONET 1:105/6", 1, 2, 10, 20,
       Lines({"\001DOMAIN OTHERNET 7:1/2.5 FIDONET 1:105/6",
              "\001INTL 7:1/2 7:10/20", "\001FMPT 3", "\001TOPT 5"}),
       "OTHERNET 7:1/2.5", "OTHERNET 7:10/20.3"},
      {"point without zone", "ADDRESS 10/20.3@OTHERNET D:\\NLO\\",
       "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6", 1, 2, 10, 20,
       Lines({"\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6", "\001FMPT 3"}),
       "OTHERNET 7:1/2", "OTHERNET 10/20.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Our FIDONET address is the same in all cases, so the message always counts as addressed to
    // us and only the OTHERNET line varies.
    Prepare({kFidonet, c.own_line});
    const Header h = FromSenderToUs(257);  // Private, Local
    LoadAndGate(MessageBytes(h, kIntlToUs + c.domain_line + "\rHello\r\0"s));
    // The sender 1:105/6 is fixed by FromSenderToUs and the DOMAIN lines, so the origin in the
    // notice is a constant.
    const std::string expected = MessageBytes(
        Gated(h, c.dest_net, c.dest_node, c.orig_net, c.orig_node),
        kMarker + c.kludges + Notice("FIDONET 1:105/6", c.dest, c.own) +
            "Hello\r\0"s);
    EXPECT_EQ("", DescribeDifference(expected, ReadFile(MessagePath())));
    EXPECT_EQ(1, Count(MessageEvent::kGated));
  }
}

// A destination written without a zone takes one once the index has listed
// it: the zone of the first record that lists it, or else (with -A, or a
// record of zone 0) the zone of our address in the domain. The message is
// then written byte for byte as one whose DOMAIN line gave that zone; with
// no zone from either, it is written without one, as before.
TEST_F(GateNetmailTest, DestinationWithoutZoneTakesTheZoneItIsListedIn) {
  const char kKludge[] = "\001DOMAIN OTHERNET ";
  const char kFirstLine[] = "@DOMAIN OTHERNET ";
  const char kOthernetZg8[] = "ADDRESS 7:10/20@OTHERNET D:\\NLO\\ 8 ZG";
  const char kNoZone[] = "ADDRESS 10/20@OTHERNET D:\\NLO\\ 0 ZG";
  // An empty zoned means that no zone could be found and the destination stays as written. The
  // from field is the source of the zone that the outcome has to report.
  struct Case {
    const char* name;
    std::string own_line;  // ADDRESS line of OTHERNET
    std::vector<IndexRecord> index;
    bool skip_nodelist;
    std::string lead;   // the DOMAIN line up to the destination
    std::string dest;   // written on it, without a zone
    std::string zoned;  // with the zone it takes ("" when none)
    ZoneSource from;
    uint16_t dest_net, dest_node;
    std::string kludges;  // after the new DOMAIN line
    std::string own;      // our address in the notice
  };
  // The first record that lists the node decides, even if a later one lists it too: with 7:3/3,
  // 8:1/2 and 7:1/2 in the index, 1/2 becomes 8:1/2, and ZG then sends it to net 7, node 8. If
  // that first record has zone 0, our zone 7 is taken and the 8:1/2 behind it is not considered.
  // With -A the record 8:5/5 is ignored and 5/5 becomes 7:5/5. If our address has no zone either,
  // 1/2 stays without one.
  const Case cases[] = {
      {"the zone of the record",
       kOthernet,
       {{7, 1, 2}},
       false,
       kKludge,
       "1/2",
       "7:1/2",
       ZoneSource::kIndexRecord,
       1,
       2,
       Lines({"\001INTL 7:1/2 7:10/20"}),
       "OTHERNET 7:10/20"},
      {"the record's zone, from an @DOMAIN first line",
       kOthernet,
       {{7, 1, 2}},
       false,
       kFirstLine,
       "1/2",
       "7:1/2",
       ZoneSource::kIndexRecord,
       1,
       2,
       Lines({"\001INTL 7:1/2 7:10/20"}),
       "OTHERNET 7:10/20"},
      {"another zone of the domain, ZG: to the zone gate",
       kOthernetZg8,
       {{7, 3, 3}, {8, 1, 2}, {7, 1, 2}},
       false,
       kKludge,
       "1/2",
       "8:1/2",
       ZoneSource::kIndexRecord,
       7,
       8,
       Lines({"\001INTL 8:1/2 7:10/20"}),
       "OTHERNET 7:10/20"},
      {"another zone of the domain without ZG",
       "ADDRESS 7:10/20@OTHERNET D:\\NLO\\ 8",
       {{8, 1, 2}, {7, 1, 2}},
       false,
       kKludge,
       "1/2",
       "8:1/2",
       ZoneSource::kIndexRecord,
       1,
       2,
       Lines({"\001INTL 8:1/2 7:10/20"}),
       "OTHERNET 7:10/20"},
      {"-A: our zone, not that of a record",
       kOthernetZg8,
       {{8, 5, 5}},
       true,
       kKludge,
       "5/5",
       "7:5/5",
       ZoneSource::kOwnAddress,
       5,
       5,
       Lines({"\001INTL 7:5/5 7:10/20"}),
       "OTHERNET 7:10/20"},
      {"a record of zone 0: our zone",
       kOthernet,
       {{0, 1, 2}, {8, 1, 2}},
       false,
       kKludge,
       "1/2",
       "7:1/2",
       ZoneSource::kOwnAddress,
       1,
       2,
       Lines({"\001INTL 7:1/2 7:10/20"}),
       "OTHERNET 7:10/20"},
      {"a record of zone 0, both with points",
       "ADDRESS 7:10/20.3@OTHERNET D:\\NLO\\",
       {{0, 1, 2}},
       false,
       kKludge,
       "1/2.5",
       "7:1/2.5",
       ZoneSource::kOwnAddress,
       1,
       2,
       Lines({"\001INTL 7:1/2 7:10/20", "\001FMPT 3", "\001TOPT 5"}),
       "OTHERNET 7:10/20.3"},
      {"our address without zone, the record's zone: no INTL",
       kNoZone,
       {{8, 1, 2}},
       false,
       kKludge,
       "1/2",
       "8:1/2",
       ZoneSource::kIndexRecord,
       1,
       2,
       "",
       "OTHERNET 10/20"},
      {"our address without zone, a record of zone 0: unchanged",
       kNoZone,
       {{0, 1, 2}},
       false,
       kKludge,
       "1/2",
       "",
       ZoneSource::kDomainLine,
       1,
       2,
       "",
       "OTHERNET 10/20"},
      {"our address without zone, -A: unchanged",
       kNoZone,
       {},
       true,
       kFirstLine,
       "1/2",
       "",
       ZoneSource::kDomainLine,
       1,
       2,
       "",
       "OTHERNET 10/20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Used for the DOMAIN line, the quoted line and the address in the outcome, so all three have
    // to carry the same zone.
    const std::string gated_dest =
        "OTHERNET " + (c.zoned.empty() ? c.dest : c.zoned);
    const Header h = FromSenderToUs(257);  // Private, Local
    // Built once, outside the loop over the spellings: the message with the zone written on it
    // must give exactly the same file as the one without.
    const std::string expected = MessageBytes(
        Gated(h, c.dest_net, c.dest_node, 10, 20),
        kMarker + Lines({"\001DOMAIN " + gated_dest + " FIDONET 1:105/6"}) +
            c.kludges + Notice("FIDONET 1:105/6", gated_dest, c.own) +
            "Hello\r\0"s);
    // The message as written, and (when it takes a zone) the same message
    // with the zone on its DOMAIN line, gated with -A (the index need not
    // list that address: a record of zone 0 does not).
    std::vector<std::string> dests = {c.dest};
    if (!c.zoned.empty()) dests.push_back(c.zoned);
    for (const std::string& dest : dests) {
      SCOPED_TRACE(dest);
      Prepare({kFidonet, c.own_line});
      // Takes the place of the OTHERNET records that Prepare has set up, which would otherwise
      // supply zone 7 in all cases.
      PutIndex("NLO", c.index);
      config_.SkipNodelistCheck = c.skip_nodelist || dest != c.dest;
      LoadAndGate(MessageBytes(
          h, kIntlToUs + c.lead + dest + " FIDONET 1:105/6\rHello\r\0"s));
      EXPECT_EQ("", DescribeDifference(expected, ReadFile(MessagePath())));
      EXPECT_EQ(1, Count(MessageEvent::kGated));
      // In the second pass the zone stands on the DOMAIN line itself, so that line is the source,
      // whatever the case names for the first pass.
      const ZoneSource from = dest == c.dest ? c.from : ZoneSource::kDomainLine;
      // Fatal on purpose, since the lines below index the first outcome.
      ASSERT_EQ(1u, outcomes_.size());
      EXPECT_EQ(MessageEvent::kGated, outcomes_[0].Event);
      EXPECT_EQ(from, outcomes_[0].ZoneFrom);
      // The outcome, too, has to carry the completed address, not the one that was read from the
      // message.
      EXPECT_EQ(gated_dest, FormatAddress(outcomes_[0].Address,
                                          AddressStyle::kDomainFirst));
    }
  }
}

// The old text from its first non-kludge line through the last byte of
// the file, by position; every kludge line above it is dropped.
TEST_F(GateNetmailTest, CopiesTheTextAfterTheKludges) {
  // The same for all cases, because they differ only in how the DOMAIN line is written and in what
  // comes after it.
  const std::string block =
      kMarker +
      Lines({"\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6",
             "\001INTL 7:1/2 7:10/20"}) +
      Notice("FIDONET 1:105/6", "OTHERNET 7:1/2", "OTHERNET 7:10/20");
  // A text line such as "@DOMAIN" is dropped only because the writer first marks it as a kludge;
  // unmarked it would end the skip and be copied along. Once a text line, even one of blanks, has
  // ended the skip, later kludges such as Via count as text and stay. A file that ends with the CR
  // of its last kludge has nothing left to copy.
  struct Case {
    const char* name;
    std::string text;
    std::string copied;
  } cases[] = {
      {"@DOMAIN first text line is marked and dropped",
       kIntlToUs + "@DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6\rHello\r\0"s,
       "Hello\r\0"s},
      {"lower-case @domain line",
       kIntlToUs + "@domain othernet 7:1/2 fidonet 1:105/6\r\nHello\r\n\0"s,
       "Hello\r\n\0"s},
      {"indented @DOMAIN line is marked at its blank and dropped",
       kIntlToUs + "  @DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6\rHello\r\0"s,
       "Hello\r\0"s},
      {"only kludges, final NUL", kIntlToUs + kDomainLine + "\0"s, "\0"s},
      {"only kludges, last byte CR", kIntlToUs + kDomainLine, ""},
      {"text ending in a letter", kIntlToUs + kDomainLine + "Hello", "Hello"},
      {"line of blanks ends the skip",
       kIntlToUs + kDomainLine + "   \r\001KLUDGE\rHello\0"s,
       "   \r\001KLUDGE\rHello\0"s},
      {"kludge after the first text line stays",
       kIntlToUs + kDomainLine + "\001PID: a\rHello\r\001Via 1:105/6\r\0"s,
       "Hello\r\001Via 1:105/6\r\0"s},
      {"first text line of 300 characters",
       kIntlToUs + kDomainLine + std::string(300, 'x') + "\rEnd\r\0"s,
       std::string(300, 'x') + "\rEnd\r\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare({kFidonet, kOthernet});
    const Header h = FromSenderToUs(257);  // Private, Local
    LoadAndGate(MessageBytes(h, c.text));
    // The byte at the start of the line becomes ^A. In the indented case that byte is the first
    // blank and not the "@", which is still enough to make the line a kludge.
    EXPECT_EQ(1, msg_->MsgBuf[msg_->Kludge.DomainLineStart]);
    EXPECT_EQ("", DescribeDifference(
                      MessageBytes(Gated(h, 1, 2, 10, 20), block + c.copied),
                      ReadFile(MessagePath())));
  }
}

// With KEEPKLUDGES the old kludge lines that the gated message does not get
// anew follow its new kludges, before the quoted reply line; without it,
// every byte is as before.
TEST_F(GateNetmailTest, KeepKludgesKeepsTheOtherOldKludgeLines) {
  // Differs from kDomainLine only in its lead character, "@" instead of ^A.
  const std::string kAtDomain = "@DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6\r";
  // Here kludges leaves out the DOMAIN line, which the test builds itself. The kept field applies
  // only when the switch is on; it never holds the old INTL, FMPT, TOPT or DOMAIN lines, nor the
  // marker lines, of which "UFGATE 1" is one as well.
  struct Case {
    const char* name;
    std::string own_line;  // ADDRESS line of OTHERNET
    std::string text;
    std::string kludges;  // the new kludges after the DOMAIN line
    std::string kept;
    std::string copied;
  } cases[] = {
      {"above and below a DOMAIN kludge", kOthernet,
       kIntlToUs + kOtherKludgesAbove + kDomainLine + kOtherKludgesBelow +
           "Hello\r\0"s,
       Lines({"\001INTL 7:1/2 7:10/20"}),
       WithCrLf(kOtherKludgesAbove + kOtherKludgesBelow), "Hello\r\0"s},
      {"after FMPT and TOPT", "ADDRESS 7:10/20.3@OTHERNET D:\\NLO\\",
       kOtherKludgesAbove + "\001DOMAIN OTHERNET 7:1/2.5 FIDONET 1:105/6\r" +
           kOtherKludgesBelow + "Hello\r\0"s,
       Lines({"\001INTL 7:1/2 7:10/20", "\001FMPT 3", "\001TOPT 5"}),
       WithCrLf(kOtherKludgesAbove + kOtherKludgesBelow), "Hello\r\0"s},
      {"above and below an @DOMAIN first text line", kOthernet,
       kIntlToUs + kOtherKludgesAbove + kAtDomain + kOtherKludgesBelow +
           "Hello\r\0"s,
       Lines({"\001INTL 7:1/2 7:10/20"}),
       WithCrLf(kOtherKludgesAbove + kOtherKludgesBelow), "Hello\r\0"s},
      {"indented @DOMAIN line, marked at its blank", kOthernet,
       kOtherKludgesAbove + "  " + kAtDomain + "Hello\r\0"s,
       Lines({"\001INTL 7:1/2 7:10/20"}), WithCrLf(kOtherKludgesAbove),
       "Hello\r\0"s},
      {"indented DOMAIN kludge", kOthernet,
       "  " + kDomainLine + "\001PID: x\rHello\r\0"s,
       Lines({"\001INTL 7:1/2 7:10/20"}), Lines({"\001PID: x"}), "Hello\r\0"s},
      {"no other kludges", kOthernet, kIntlToUs + kDomainLine + "Hello\r\0"s,
       Lines({"\001INTL 7:1/2 7:10/20"}), "", "Hello\r\0"s},
      {"CR LF, LF and soft CR line ends, a long line", kOthernet,
       "\001MSGID: 1:105/6 1\r\n\001CHRS: CP866 2\n" + kDomainLine +
           kLongKludge + "\x8d\001PID: y\r\nHello\r\n\0"s,
       Lines({"\001INTL 7:1/2 7:10/20"}),
       Lines({"\001MSGID: 1:105/6 1", "\001CHRS: CP866 2", kLongKludge,
              "\001PID: y"}),
       "Hello\r\n\0"s},
      {"only kludges", kOthernet, kOtherKludgesAbove + kDomainLine + "\0"s,
       Lines({"\001INTL 7:1/2 7:10/20"}), WithCrLf(kOtherKludgesAbove), "\0"s},
      {"a later run's marker after the @DOMAIN line is not kept", kOthernet,
       kAtDomain +
           "\001Dorvane 2.60 Release\r\001UFGATE 1\r\001PID: z\rHello\0"s,
       Lines({"\001INTL 7:1/2 7:10/20"}), Lines({"\001PID: z"}), "Hello\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Header h = FromSenderToUs(257);  // Private, Local
    // The destination and our address are worked out from the case, so the table need not repeat
    // them: a point 5 in the message text, a point 3 in any ADDRESS line other than kOthernet.
    const bool dest_point = c.text.find("7:1/2.5") != std::string::npos;
    const std::string dest = dest_point ? "OTHERNET 7:1/2.5" : "OTHERNET 7:1/2";
    const std::string own =
        c.own_line == kOthernet ? "OTHERNET 7:10/20" : "OTHERNET 7:10/20.3";
    // Both passes run on the same message and differ only in the kept lines. Prepare starts anew
    // in each pass, so the count is 1 both times.
    for (bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "KEEPKLUDGES" : "without KEEPKLUDGES");
      Prepare({kFidonet, c.own_line});
      config_.KeepKludges = keep;
      LoadAndGate(MessageBytes(h, c.text));
      // The kept lines stand between the last new kludge and the notice. Behind the notice they
      // would no longer be leading kludges but part of the text.
      const std::string expected = MessageBytes(
          Gated(h, 1, 2, 10, 20),
          kMarker + Lines({"\001DOMAIN " + dest + " FIDONET 1:105/6"}) +
              c.kludges + (keep ? c.kept : "") +
              Notice("FIDONET 1:105/6", dest, own) + c.copied);
      EXPECT_EQ("", DescribeDifference(expected, ReadFile(MessagePath())));
      EXPECT_EQ(1, Count(MessageEvent::kGated));
    }
  }
}

// A message whose destination is none of our addresses is left byte for
// byte and uncounted, also when only the INTL zone tells it apart.
TEST_F(GateNetmailTest, MessageNotAddressedToUsIsLeftUnchanged) {
  // The DOMAIN line gates in these cases as well, which LoadAndGate insists on; it is the writer
  // that turns the message down, after comparing the saved destination and the INTL zone with our
  // addresses.
  for (const NotForUsCase& c : kNotForUsCases) {
    SCOPED_TRACE(c.name);
    Prepare({kFidonet, kOthernet});
    Header h = FromSenderToUs(257);
    h.dest_net = c.dest_net;
    h.dest_node = c.dest_node;
    const std::string bytes =
        MessageBytes(h, c.intl + kDomainLine + "Hello\r\0"s);
    LoadAndGate(bytes);
    // The writer returns before it changes a header word or starts any output. Its ^A mark on the
    // DOMAIN line is made in the buffer only and does not reach the file.
    EXPECT_EQ("", DescribeDifference(bytes, ReadFile(MessagePath())));
    EXPECT_EQ(0, Count(MessageEvent::kGated));
  }
}

// Addressed to an AKA, or to our address with a point, the message is ours.
TEST_F(GateNetmailTest, AkaAndPointAddressesCountAsOurs) {
  // The point address is given as 400/40 in the header, without its point 7, and must still match.
  // The INTL line goes on naming 1:100/200 in both cases, so net and node are taken from the
  // header.
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    uint16_t dest_net, dest_node;
  } cases[] = {
      {"AKA", {"AKA 1:500/600@FIDONET"}, 500, 600},
      {"our point address", {"ADDRESS 1:400/40.7@FIDONET D:\\NLF\\"}, 400, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> config = {kFidonet, kOthernet};
    // The extra line is put last, so the two usual addresses keep their places in the table.
    config.insert(config.end(), c.extra.begin(), c.extra.end());
    Prepare(config);
    Header h = FromSenderToUs(257);
    h.dest_net = c.dest_net;
    h.dest_node = c.dest_node;
    LoadAndGate(MessageBytes(h, kIntlToUs + kDomainLine + "Hi\0"s));
    EXPECT_EQ(1, Count(MessageEvent::kGated));
    // The net of the new destination 7:1/2 in place of 500 or 400 shows that the file was really
    // re-addressed and not merely counted.
    EXPECT_EQ(1, WordAt(ReadFile(MessagePath()), kDestNet));
  }
}

}  // namespace
}  // namespace dorvane::testing
