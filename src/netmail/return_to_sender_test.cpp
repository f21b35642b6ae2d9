/*
 * Checks the bytes a return leaves in the message file: swapped addresses, marker line, routing
 * kludges, notice and copied text. A test puts together a header and a text, sends them through
 * LoadAndReturn and compares the file with the bytes it expects. The order inside LoadAndReturn
 * matters, because the kludge scan yields the reason and the addresses, and the header must be
 * saved before ReturnToSender overwrites it. Configurations and nodelist indexes are picked so
 * that the DOMAIN line's destination fails, since a message that can be gated is not returned. The
 * last test covers the opposite result, a message left as it was.
 */
#include "netmail/return_to_sender.h"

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

const char kFidonet[] = "ADDRESS 1:100/200@FIDONET D:\\NL\\";
const char kWidgetnet[] = "ADDRESS 3:4/50@WIDGETNET D:\\NLW\\";
// INTL names the destination first and the origin second, so the return of a message with this
// line carries INTL 1:105/6 1:100/200.
const char kIntlToUs[] = "\001INTL 1:100/200 1:105/6\r";
// The empty entry matters: the return's text starts with a bare CR LF, and the marker is its
// second line.
const std::string kMarker = Lines({"", "\001Dorvane 2.60 Release"});
// The reason line goes between this and kRule. For reason 1 nothing is written there, so the rule
// directly follows "Reason for return is: ".
const std::string kNoticeHead =
    Lines({"", "The following message is being returned to you.",
           "Reason for return is: "});
const std::string kReasonLine =
    Lines({"   Destination address on DOMAIN line not known to this gateway."});
const std::string kRule = Lines({std::string(70, '_')});

// The returned header: net/node swapped, Attribute 129.
Header Returned(const Header& h) {
  // The old origin is passed as the new destination. 129 is Private (1) plus KillSent (128); Sent
  // and Local of an incoming 0x0109 must not survive, or the comparison of the header fails.
  return Readdressed(h, h.orig_net, h.orig_node, h.dest_net, h.dest_node, 129);
}

// Drives the scan and the return as one step, so a test states just its configuration, its message
// and the bytes it expects.
class ReturnToSenderTest : public NetmailFileTest {
 protected:
  void Prepare(const std::vector<std::string>& config) {
    FreshRun();
    Configure(config);
    // The index lists 3:4/5 alone. With WIDGETNET served, 3:4/6 is therefore unknown and gives
    // reason 2; without its ADDRESS line the domain is not served and the reason is 1, whatever
    // the index holds.
    PutIndex("NLW", {{3, 4, 5}});
  }

  // Loads the message, scans its kludges as the classification does, and
  // returns it with the reason its DOMAIN line gave; answers that reason.
  uint16_t LoadAndReturn(const std::string& bytes) {
    EXPECT_TRUE(PutAndLoad(bytes));
    const KludgeScan scan = ScanKludges();
    // Guards the test data: a message that could be gated, or one without a reason, would make the
    // later comparison say nothing about a return.
    EXPECT_FALSE(scan.Gate);
    EXPECT_LT(0, scan.ReturnReason);
    // ReturnToSender takes both net/node pairs from SavedHeader while it writes them swapped into
    // the same buffer, so they have to be saved before the call.
    SaveHeader();
    // Measured after the load and the scan, so that anything they print is not held against the
    // return.
    const size_t console_before = console_.size();
    Note(ReturnToSender(ctx(), scan.ReturnReason));
    EXPECT_EQ(console_before, console_.size()) << "the writer prints nothing";
    return scan.ReturnReason;
  }
};

TEST_F(ReturnToSenderTest, ReturnsMessageForUnservedDomain) {
  Prepare({kFidonet});
  const Header h = FromSenderToUs(0x0109);  // Private, Sent, Local
  // This DOMAIN line starts with @ and follows the kludges, so it counts as the first text line
  // and is copied, unlike the INTL and FMPT lines before it. The s suffix keeps the final NUL in
  // the string.
  const std::string old_text =
      "@DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\rHi there,\r\rbye\r\0"s;
  EXPECT_EQ(kDomainNotServed, LoadAndReturn(MessageBytes(
                                  h, kIntlToUs + "\001FMPT 7\r"s + old_text)));
  // Spelled out byte for byte instead of built from the shared constants, so a mistake in those
  // cannot hide here. FMPT 7 comes back as TOPT 7, because the point the message came from is now
  // the point it goes to.
  const std::string expected =
      MessageBytes(Returned(h),
                   "\r\n\001Dorvane 2.60 Release\r\n"
                   "\001INTL 1:105/6 1:100/200\r\n"
                   "\001TOPT 7\r\n"
                   "\r\nThe following message is being returned to you.\r\n"
                   "Reason for return is: \r\n" +
                       std::string(70, '_') + "\r\n" + old_text);
  EXPECT_EQ("", DescribeDifference(expected, ReadFile(MessagePath())));
  // The buffer must hold the new attribute as well as the file.
  EXPECT_EQ(129, DecodeWord(msg_->MsgBuf, kAttribute));
  EXPECT_EQ(0, Count(MessageEvent::kForwarded));
  EXPECT_EQ(0, Count(MessageEvent::kGated));
}

// The kludge block and the notice: INTL and TOPT only where the message
// had INTL and FMPT, the reason line only for reason 2.
TEST_F(ReturnToSenderTest, WritesKludgesAndNoticeForEachCase) {
  struct Case {
    const char* name;
    std::vector<std::string> config;
    std::string kludges;  // old kludges, ending with the DOMAIN line
    uint16_t reason;
    std::string written;  // between the marker and the old text
  };
  // Cases without a usable INTL line get none in return: the sender, 1:105/6, is in zone 1, which
  // is also the main zone, so CrossZoneIntl answers false. The old TOPT 9 is not echoed either;
  // the point written comes from FMPT 7.
  const Case cases[] = {
      {"DOMAIN kludge, not served: reason 1",
       {kFidonet},
       kIntlToUs + "\001FMPT 7\r\001DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\r"s,
       1,
       Lines({"\001INTL 1:105/6 1:100/200", "\001TOPT 7"}) + kNoticeHead +
           kRule},
      {"served, not in the index: reason 2",
       {kFidonet, kWidgetnet},
       kIntlToUs + "\001FMPT 7\r\001DOMAIN WIDGETNET 3:4/6 FIDONET 1:105/6\r"s,
       2,
       Lines({"\001INTL 1:105/6 1:100/200", "\001TOPT 7"}) + kNoticeHead +
           kReasonLine + kRule},
      {"served, destination does not parse: reason 2",
       {kFidonet, kWidgetnet},
       "\001DOMAIN WIDGETNET 3:4 FIDONET 1:105/6\r"s,
       2,
       kNoticeHead + kReasonLine + kRule},
      {"no INTL, no FMPT",
       {kFidonet},
       "\001DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\r"s,
       1,
       kNoticeHead + kRule},
      {"INTL without FMPT",
       {kFidonet},
       kIntlToUs + "\001DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\r"s,
       1,
       Lines({"\001INTL 1:105/6 1:100/200"}) + kNoticeHead + kRule},
      {"FMPT without INTL, other kludges dropped",
       {kFidonet},
       "\001MSGID: x\r\001FMPT 7\r\001TOPT 9\r"
       "\001DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\r\001PID: y\r"s,
       1,
       Lines({"\001TOPT 7"}) + kNoticeHead + kRule},
      {"INTL that does not parse is not echoed",
       {kFidonet},
       "\001INTL 1:100/200\r\001DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\r"s,
       1,
       kNoticeHead + kRule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.config);
    const Header h = FromSenderToUs(0x0109);  // Private, Sent, Local
    const std::string old_text = "Hello\r\n\0"s;
    // This call also rewrites the message file, so it has to come before the check that reads the
    // file.
    EXPECT_EQ(c.reason, LoadAndReturn(MessageBytes(h, c.kludges + old_text)));
    EXPECT_EQ("", DescribeDifference(
                      MessageBytes(Returned(h), kMarker + c.written + old_text),
                      ReadFile(MessagePath())));
  }
}

// A message without INTL from a sender of another zone than our main one
// (the zone of the first ADDRESS line) goes back with an INTL line: the
// sender's zone from the DOMAIN line's origin when it names the header's
// origin net/node, else from the header; ours from the address the message
// was sent to. Every other return keeps its bytes.
TEST_F(ReturnToSenderTest, WritesIntlLineForSenderOfAnotherZone) {
  const std::string kFido = "ADDRESS 1:100/200@FIDONET D:\\NL\\";
  const std::string kOther = "ADDRESS 7:10/20@OTHERNET D:\\NLO\\";
  struct Case {
    const char* name;
    std::vector<std::string> config;
    // 0 leaves the header without a zone, so that the DOMAIN line's origin alone can tell it.
    uint16_t orig_zone;            // of the header, from 1/2 to 10/20
    uint16_t dest_net, dest_node;  // 10/20 unless given
    std::string kludges;           // ending with the DOMAIN line
    std::string written;           // between the marker and the notice
  };
  // FIDONET is served, but its index lists just 1:100/200, so 1:9/9 gives reason 2. The case
  // appends the sender's address, which becomes DomainSender.
  const std::string kUnlisted = "\001DOMAIN FIDONET 1:9/9 OTHERNET ";
  // The header comes from 1/2, so a DOMAIN origin of 8:1/3 fails on the node (3 against 2) and the
  // header's zone 7 is used. An origin of 1:1/2 matches and outranks the header's 7; it equals
  // main zone 1, so no INTL is written. On our side OwnZoneAt decides: 10/20 held by both ADDRESS
  // 7:10/20 and AKA 8:10/20 gives 7, and AKA 10/40 without a zone falls back to main zone 1.
  const Case cases[] = {
      {"zone from the DOMAIN line",
       {kFido, kOther},
       0,
       10,
       20,
       kUnlisted + "7:1/2\r",
       Lines({"\001INTL 7:1/2 7:10/20"})},
      {"DOMAIN line with a point and a domain",
       {kFido, kOther},
       0,
       10,
       20,
       kUnlisted + "7:1/2.5@othernet\r",
       Lines({"\001INTL 7:1/2 7:10/20"})},
      {"DOMAIN origin without a zone: the header's",
       {kFido, kOther},
       7,
       10,
       20,
       kUnlisted + "1/2\r",
       Lines({"\001INTL 7:1/2 7:10/20"})},
      {"DOMAIN origin names another node: the header's",
       {kFido, kOther},
       7,
       10,
       20,
       kUnlisted + "8:1/3\r",
       Lines({"\001INTL 7:1/2 7:10/20"})},
      {"DOMAIN origin not an address: the header's",
       {kFido, kOther},
       7,
       10,
       20,
       kUnlisted + "8:1\r",
       Lines({"\001INTL 7:1/2 7:10/20"})},
      {"the last DOMAIN line counts",
       {kFido, kOther},
       0,
       10,
       20,
       kUnlisted + "8:1/2\r" + kUnlisted + "7:1/2\r",
       Lines({"\001INTL 7:1/2 7:10/20"})},
      {"domain not served: reason 1",
       {kFido, kOther},
       0,
       10,
       20,
       "\001DOMAIN NOWHERE 5:5/5 OTHERNET 7:1/2\r",
       Lines({"\001INTL 7:1/2 7:10/20"})},
      {"with a TOPT line after it",
       {kFido, kOther},
       7,
       10,
       20,
       "\001FMPT 5\r" + kUnlisted + "7:1/2\r",
       Lines({"\001INTL 7:1/2 7:10/20", "\001TOPT 5"})},
      {"sent to an AKA of another zone",
       {kFido, kOther, "AKA 8:10/30@OTHERNET"},
       8,
       10,
       30,
       kUnlisted + "8:1/2\r",
       Lines({"\001INTL 8:1/2 8:10/30"})},
      {"sent to an address without a zone: our main zone",
       {kFido, kOther, "AKA 10/40@OTHERNET"},
       7,
       10,
       40,
       kUnlisted + "7:1/2\r",
       Lines({"\001INTL 7:1/2 1:10/40"})},
      {"an ADDRESS entry before an AKA entry on the net/node",
       {kFido, kOther, "AKA 8:10/20@OTHERNET"},
       8,
       10,
       20,
       kUnlisted + "8:1/2\r",
       Lines({"\001INTL 8:1/2 7:10/20"})},
      {"sender zone unknown: no INTL",
       {kFido, kOther},
       0,
       10,
       20,
       kUnlisted + "1/2\r",
       ""},
      {"sender in our main zone: no INTL",
       {kFido, kOther},
       7,
       10,
       20,
       kUnlisted + "1:1/2\r",
       ""},
      {"header in our main zone: no INTL",
       {kFido, kOther},
       1,
       10,
       20,
       kUnlisted + "1/2\r",
       ""},
      {"main zone unknown: no INTL",
       {"ADDRESS 100/200@FIDONET D:\\NL\\", kOther},
       7,
       10,
       20,
       kUnlisted + "7:1/2\r",
       ""},
      {"an INTL line of the message wins",
       {kFido, kOther},
       7,
       10,
       20,
       "\001INTL 7:10/20 7:1/2\r" + kUnlisted + "8:1/2\r",
       Lines({"\001INTL 7:1/2 7:10/20"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRun();
    Configure(c.config);
    PutIndex("NL", {{1, 100, 200}});
    PutIndex("NLO", {{7, 10, 20}});
    Header h = FromSenderToUs(0x0101);
    h.orig_zone = c.orig_zone;
    h.dest_zone = c.orig_zone;
    // Net/node 1/2 is what the DOMAIN line's origin must name for its zone to be believed.
    h.orig_net = 1;
    h.orig_node = 2;
    h.dest_net = c.dest_net;
    h.dest_node = c.dest_node;
    const std::string old_text = "Hello\r\0"s;
    const uint16_t reason =
        LoadAndReturn(MessageBytes(h, c.kludges + old_text));
    // Built from the reason the scan gave, because the NOWHERE case is returned for reason 1 and
    // has no reason line, while the others have one.
    const std::string notice =
        kNoticeHead + (reason == kDestinationUnknown ? kReasonLine : "") +
        kRule;
    EXPECT_EQ(
        "", DescribeDifference(MessageBytes(Returned(h), kMarker + c.written +
                                                             notice + old_text),
                               ReadFile(MessagePath())));
  }
}

// With KEEPKLUDGES, a return that gets an INTL line for a sender of another
// zone keeps the other old kludge lines after that INTL line and its TOPT
// line, MSGID left out.
TEST_F(ReturnToSenderTest, KeepKludgesFollowTheIntlLineOfAReturnAcrossZones) {
  // KEEPKLUDGES is given as a configuration line here; KeepKludgesKeepsTheOtherOldKludgeLines sets
  // the field directly.
  Configure({"ADDRESS 1:100/200@FIDONET D:\\NL\\",
             "ADDRESS 7:10/20@OTHERNET D:\\NLO\\", "KEEPKLUDGES"});
  PutIndex("NL", {{1, 100, 200}});
  PutIndex("NLO", {{7, 10, 20}});
  Header h = FromSenderToUs(0x0101);
  h.orig_zone = h.dest_zone = 7;
  h.orig_net = 1;
  h.orig_node = 2;
  h.dest_net = 10;
  h.dest_node = 20;
  // CHRS and TZUTC stand on either side of the DOMAIN line, so keeping them shows that the whole
  // kludge block is searched. FMPT and DOMAIN are dropped: the first is answered by TOPT 5, the
  // second has served its purpose.
  const std::string kludges =
      "\001MSGID: 7:1/2 12345678\r\001CHRS: CP866 2\r\001FMPT 5\r"
      "\001DOMAIN FIDONET 1:9/9 OTHERNET 7:1/2\r\001TZUTC: 0300\r";
  const std::string old_text = "Hello\r\0"s;
  LoadAndReturn(MessageBytes(h, kludges + old_text));
  const std::string written = Lines({"\001INTL 7:1/2 7:10/20", "\001TOPT 5",
                                     "\001CHRS: CP866 2", "\001TZUTC: 0300"});
  EXPECT_EQ("",
            DescribeDifference(
                MessageBytes(Returned(h), kMarker + written + kNoticeHead +
                                              kReasonLine + kRule + old_text),
                ReadFile(MessagePath())));
}

TEST_F(ReturnToSenderTest, CopiesTheTextAfterTheKludges) {
  // WIDGETNET is not served in this test, so the reason is 1 and the copied text follows the rule
  // with no reason line.
  const std::string kDomain = "\001DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\r";
  struct Case {
    const char* name;
    std::string text;
    // What must follow the rule, byte for byte. Skipping stops at the first line that does not
    // start with \001, even one of blanks, so a later \001X or \001Via line stays. Nothing is
    // added: a text without a final NUL is copied without one, and a text of kludges ending in CR
    // leaves nothing.
    std::string copied;
  } cases[] = {
      {"DOMAIN kludge dropped with the others",
       kDomain + "\001Z\rHello\r\001Via x\r\0"s, "Hello\r\001Via x\r\0"s},
      {"only kludges, final NUL", kDomain + "\0"s, "\0"s},
      {"only kludges, last byte CR", kDomain, ""},
      {"no final NUL", kDomain + "Hello", "Hello"},
      {"line of blanks ends the skip", kDomain + "  \r\001X\r\0"s,
       "  \r\001X\r\0"s},
      {"first text line of 300 characters",
       kDomain + std::string(300, 'y') + "\0"s, std::string(300, 'y') + "\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare({kFidonet});
    const Header h = FromSenderToUs(0x0109);  // Private, Sent, Local
    LoadAndReturn(MessageBytes(h, c.text));
    EXPECT_EQ(
        "", DescribeDifference(MessageBytes(Returned(h), kMarker + kNoticeHead +
                                                             kRule + c.copied),
                               ReadFile(MessagePath())));
  }
}

// With KEEPKLUDGES the old kludge lines that the return does not write
// itself, MSGID among them (the returned message is not the one it names),
// follow its INTL and TOPT lines, before the notice; without it, every byte
// is as before.
TEST_F(ReturnToSenderTest, KeepKludgesKeepsTheOtherOldKludgeLines) {
  const std::string kDomain = "\001DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\r";
  // What should remain of kOtherKludgesAbove, in its old order and with CR LF line ends; its MSGID
  // is left out.
  const std::string kKeptAbove =
      Lines({"\001REPLY: 1:2/3 4a2b0c1d", "\001CHRS: CP866 2"});
  const std::string kBack = Lines({"\001INTL 1:105/6 1:100/200", "\001TOPT 7"});
  struct Case {
    const char* name;
    std::string text;
    std::string kludges;  // the return's own, after the marker
    // Expected just with KEEPKLUDGES on. The old TOPT 9 is missing here because the return writes
    // its own TOPT 7. A kludge line may end in CR LF, LF, CR or the soft CR 0x8d, and is written
    // back with CR LF in each case.
    std::string kept;
    // The same for both settings. Kludge lines below an @DOMAIN text line belong to the text, so
    // they appear here with their old line ends and not in kept.
    std::string copied;
  } cases[] = {
      {"above and below a DOMAIN kludge, MSGID not kept",
       kIntlToUs + kOtherKludgesAbove + "\001FMPT 7\r" + kDomain +
           kOtherKludgesBelow + "\001TOPT 9\rHello\r\0"s,
       kBack, kKeptAbove + WithCrLf(kOtherKludgesBelow), "Hello\r\0"s},
      {"above an @DOMAIN first text line, which stays in the text",
       kIntlToUs + kOtherKludgesAbove +
           "\001FMPT 7\r"
           "@DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\r" +
           kOtherKludgesBelow + "Hello\r\0"s,
       kBack, kKeptAbove,
       "@DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\r" + kOtherKludgesBelow +
           "Hello\r\0"s},
      {"no INTL, no FMPT: right after the marker",
       kOtherKludgesAbove + kDomain + "Hello\r\0"s, "", kKeptAbove,
       "Hello\r\0"s},
      {"no other kludges", kIntlToUs + kDomain + "Hello\r\0"s,
       Lines({"\001INTL 1:105/6 1:100/200"}), "", "Hello\r\0"s},
      {"only MSGID", "\001MSGID: 1:105/6 1\r" + kDomain + "Hello\r\0"s, "", "",
       "Hello\r\0"s},
      {"CR LF, LF and soft CR line ends, a long line",
       "\001CHRS: CP866 2\r\n\001MSGID: 1:105/6 1\n" + kDomain + kLongKludge +
           "\x8d\001PID: y\r\nHello\r\n\0"s,
       "", Lines({"\001CHRS: CP866 2", kLongKludge, "\001PID: y"}),
       "Hello\r\n\0"s},
      {"only kludges", kOtherKludgesAbove + kDomain + "\0"s, "", kKeptAbove,
       "\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Header h = FromSenderToUs(0x0109);  // Private, Sent, Local
    for (bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "KEEPKLUDGES" : "without KEEPKLUDGES");
      Prepare({kFidonet});
      // Set after Prepare, which starts a fresh run and configures it, and before the return,
      // which reads it.
      config_.KeepKludges = keep;
      LoadAndReturn(MessageBytes(h, c.text));
      EXPECT_EQ(
          "", DescribeDifference(
                  MessageBytes(Returned(h), kMarker + c.kludges +
                                                (keep ? c.kept : "") +
                                                kNoticeHead + kRule + c.copied),
                  ReadFile(MessagePath())));
    }
  }
}

TEST_F(ReturnToSenderTest, MessageNotForUsIsLeftUnchanged) {
  for (const NotForUsCase& c : kNotForUsCases) {
    SCOPED_TRACE(c.name);
    Prepare({kFidonet});
    Header h = FromSenderToUs(0x0109);
    h.dest_net = c.dest_net;
    h.dest_node = c.dest_node;
    // WIDGETNET is not served, so the scan asks for a return and ReturnToSender itself has to
    // refuse it. The INTL line of the case matters, since its destination takes part in the test
    // of whether the message is for us.
    const std::string bytes = MessageBytes(
        h, c.intl + "\001DOMAIN WIDGETNET 3:4/5 FIDONET 1:105/6\rHi\r\0"s);
    LoadAndReturn(bytes);
    EXPECT_EQ("", DescribeDifference(bytes, ReadFile(MessagePath())));
    // The buffer is checked too, because the refusal must come before the first header word is
    // swapped. The length is given as 190, the size of the header, since header bytes may be NUL
    // and would end a plain C string early.
    EXPECT_EQ("", DescribeDifference(
                      HeaderBytes(h),
                      std::string(reinterpret_cast<char*>(msg_->MsgBuf), 190)));
  }
}

}  // namespace
}  // namespace dorvane::testing
