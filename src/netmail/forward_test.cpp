/*
 * Checks that a message for a domain with a FORWARD line is re-addressed to the gateway and gets a
 * new kludge block in front of its old text, mostly by comparing whole message files byte for
 * byte. The tests build a header and a text, store them as the message file, load it and read
 * through its DOMAIN line; then either the evaluation of that line does the forward or the test
 * calls ForwardToGateway itself. These steps share config_, cursors_ and msg_, so the table-driven
 * tests call FreshRun and Configure before they load a case. Results are read from the file, the
 * counted outcomes, the cursors and the header left in MsgBuf.
 */
#include "netmail/forward.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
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

// The gateway of kForwardWidgetnet is in FIDONET as well, so the lookup by the gateway's domain
// ends on this entry and 100/200 become the origin words of the forwarded header.
const char kOurAddress[] = "ADDRESS 1:100/200@FIDONET D:\\NL\\";
const char kForwardWidgetnet[] = "FORWARD WIDGETNET 1:300/400@FIDONET";
// The lead character is an octal escape, which ends after three digits; a hex escape would take
// the D of DOMAIN as one more digit. The line end is left out, so a test can add CR or CR LF.
const std::string kWidgetLine = "\001DOMAIN WIDGETNET 9:9/9 FIDONET 1:105/6";

// Going through the evaluation also covers the choice of the FORWARD entry and the upper-casing of
// the line, both of which ForwardToGateway expects to be done. Tests that need another starting
// state skip LoadAndEvaluate and set the cursor or the file themselves.
class ForwardTest : public NetmailFileTest {
 protected:
  // Loads the message, reads through its DOMAIN line and evaluates it, as
  // the classification does; the forward happens inside the evaluation.
  DomainVerdict LoadAndEvaluate(const std::string& bytes) {
    // EXPECT and not ASSERT: the fatal gtest macros work only in functions returning void, and
    // this one returns the verdict. After a failed load the steps below therefore still run.
    EXPECT_TRUE(PutAndLoad(bytes));
    const std::string line = ReadThroughDomainLine();
    EXPECT_NE("", line);
    return Evaluate(line);
  }
};

TEST_F(ForwardTest, ForwardsToTheGatewayOfAnUnservedDomain) {
  Configure({kOurAddress, kForwardWidgetnet});
  const Header h = FromSenderToUs(0x0189);  // Private, Sent, KillSent, Local
  // The s suffix takes the length from the literal, so the final NUL is part of the string; as a
  // plain C string it would be cut off. The Via kludge stands below text, where the skipping of
  // kludges has already ended, so it has to survive.
  const std::string old_text = "Hello\rand more text\r\001Via 1:105/6\r\0"s;
  const DomainVerdict verdict = LoadAndEvaluate(
      MessageBytes(h,
                   "\001INTL 1:100/200 1:105/6\r"
                   "\001domain widgetnet 9:9/9 fidonet 1:105/6\r"
                   "\001MSGID: 1:105/6 7f3e9a01\r" +
                       old_text));

  // Sent (0x0008) is the one attribute bit that goes: 0x0189 becomes 0x0181. The INTL line above
  // the DOMAIN line is replaced, the MSGID line below it is dropped because KEEPKLUDGES is not
  // set, and the lower-case DOMAIN line comes back upper-cased.
  const std::string expected =
      MessageBytes(Readdressed(h, 300, 400, 100, 200, 0x0181),
                   Lines({"", "\001DOMAIN WIDGETNET 9:9/9 FIDONET 1:105/6",
                          "\001INTL 1:300/400 1:100/200"}) +
                       old_text);
  EXPECT_EQ("", DescribeDifference(expected, ReadFile(MessagePath())));
  // A forwarded message is finished inside the evaluation, so the verdict must ask neither for
  // gating nor for a return.
  EXPECT_FALSE(verdict.Gate);
  EXPECT_EQ(kNoReturn, verdict.Reason);
  EXPECT_EQ(1, Count(MessageEvent::kForwarded));
  EXPECT_EQ(0x0181, DecodeWord(msg_->MsgBuf, kAttribute));
  // The first 190 bytes are the header; the text behind it is compared only in the file.
  EXPECT_EQ(0, std::memcmp(msg_->MsgBuf, expected.data(), 190))
      << "the changed header stays in MsgBuf";
  // These lines come from the evaluation. ForwardToGateway prints nothing itself, as the test that
  // calls it directly shows with an empty console.
  EXPECT_EQ(
      "We cannot gate to this domain\n"
      "Entering DomFwd function.  Domain=WIDGETNET\n"
      "Domain forward found\n",
      console_);
  // The scan resumes after the first text line.
  EXPECT_EQ(msg_->LineStart + 5, msg_->MsgPos);
  // The skip has to read the first line that is no kludge in order to know where to stop. "Hello"
  // has five characters, so MsgPos stands right behind them and the next read yields the second
  // line.
  EXPECT_EQ("Hello", LastLineRead());
  EXPECT_EQ("and more text", msg_->ReadNextLine());
}

// Each case: configuration, the message text, and the text and header
// words of the forwarded file (the old text after the DOMAIN line's
// kludges is appended to both).
TEST_F(ForwardTest, WritesKludgeBlockForEachAddressing) {
  // The block starts with the empty line that opens the written text and ends where the old text
  // begins. The last five fields are the expected header words, net before node, with
  // new_attribute being attribute without 0x0008.
  struct Case {
    const char* name;
    std::vector<std::string> config;
    uint16_t attribute;
    std::string text;  // through the DOMAIN line and the kludges after it
    std::string block;
    uint16_t dest_net, dest_node, orig_net, orig_node, new_attribute;
  };
  // With ZG and two different zones the header goes to the zone gate: our zone 1 becomes the net
  // and the gateway's zone 2 the node, while INTL still names 2:50/60. Without ZG, within one
  // zone, or when our address has no zone, the gateway's own net and node are used. INTL needs a
  // zone on both sides, but TOPT and FMPT depend only on the points, which is why "\001FMPT 5"
  // appears without an INTL line.
  const Case cases[] = {
      {"zone gate with ZG",
       {kOurAddress, "FORWARD WIDGETNET 2:50/60@FIDONET ZG"},
       0x0001,
       kWidgetLine + "\r",
       Lines({"", kWidgetLine, "\001INTL 2:50/60 1:100/200"}),
       1,
       2,
       100,
       200,
       0x0001},
      {"other zone without ZG",
       {kOurAddress, "FORWARD WIDGETNET 2:50/60@FIDONET"},
       0x0001,
       kWidgetLine + "\r",
       Lines({"", kWidgetLine, "\001INTL 2:50/60 1:100/200"}),
       50,
       60,
       100,
       200,
       0x0001},
      {"same zone with ZG",
       {kOurAddress, "FORWARD WIDGETNET 1:300/400@FIDONET ZG"},
       0x0001,
       kWidgetLine + "\r",
       Lines({"", kWidgetLine, "\001INTL 1:300/400 1:100/200"}),
       300,
       400,
       100,
       200,
       0x0001},
      {"gateway and our address with points: TOPT before FMPT",
       {"ADDRESS 1:100/200.5@FIDONET D:\\NL\\",
        "FORWARD WIDGETNET 1:300/400.7@FIDONET"},
       0x0000,
       kWidgetLine + "\r",
       Lines({"", kWidgetLine, "\001INTL 1:300/400 1:100/200", "\001TOPT 7",
              "\001FMPT 5"}),
       300,
       400,
       100,
       200,
       0x0000},
      {"our address without zone: no INTL",
       {"ADDRESS 100/200.5@FIDONET D:\\NL\\",
        "FORWARD WIDGETNET 1:300/400@FIDONET ZG"},
       0x0008,
       kWidgetLine + "\r",
       Lines({"", kWidgetLine, "\001FMPT 5"}),
       300,
       400,
       100,
       200,
       0x0000},
      {"gateway without zone: no INTL",
       {kOurAddress, "FORWARD WIDGETNET 300/400@FIDONET"},
       0x0000,
       kWidgetLine + "\r",
       Lines({"", kWidgetLine}),
       300,
       400,
       100,
       200,
       0x0000},
      {"@domain first text line becomes a kludge",
       {kOurAddress, kForwardWidgetnet},
       0x0000,
       "\001INTL 1:100/200 1:105/6\r\001FMPT 7\r"
       "@domain widgetnet 9:9/9 fidonet 1:105/6\r",
       Lines({"", kWidgetLine, "\001INTL 1:300/400 1:100/200"}),
       300,
       400,
       100,
       200,
       0x0000},
      {"indented @DOMAIN line keeps its blanks",
       {kOurAddress, kForwardWidgetnet},
       0x0000,
       "\001INTL 1:100/200 1:105/6\r  @DOMAIN WIDGETNET 9:9/9 FIDONET "
       "1:105/6\r",
       Lines({"", "  " + kWidgetLine, "\001INTL 1:300/400 1:100/200"}),
       300,
       400,
       100,
       200,
       0x0000},
      {"kludges above and below the DOMAIN line are dropped",
       {kOurAddress, kForwardWidgetnet},
       0x0101,
       "\001MSGID: 1 2\r\n\001PID: x\r\n" + kWidgetLine +
           "\r\n\001TOPT 3\r\n\001FLAGS DIR\r\n  \001indented kludge\r\n",
       Lines({"", kWidgetLine, "\001INTL 1:300/400 1:100/200"}),
       300,
       400,
       100,
       200,
       0x0101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects a count of exactly one forward, so the outcomes of the case before must be
    // gone.
    FreshRun();
    Configure(c.config);
    // CR LF and a bare CR are mixed on purpose: a copy that went line by line and wrote uniform
    // line ends would fail the comparison.
    const std::string old_text = "Hello\r\n\rSecond line\r\0"s;
    const Header h = FromSenderToUs(c.attribute);
    LoadAndEvaluate(MessageBytes(h, c.text + old_text));
    const std::string expected =
        MessageBytes(Readdressed(h, c.dest_net, c.dest_node, c.orig_net,
                                 c.orig_node, c.new_attribute),
                     c.block + old_text);
    EXPECT_EQ("", DescribeDifference(expected, ReadFile(MessagePath())));
    EXPECT_EQ(1, Count(MessageEvent::kForwarded));
    // The forward leaves the cursor on our address in the gateway's domain, which is FIDONET in
    // all of these cases, and not in WIDGETNET, the domain the message is for.
    EXPECT_EQ(
        "FIDONET",
        config_.OwnAddressList[cursors_.CurrentOwnAddress].Address.Domain);
  }
}

// The old text is copied from the first non-kludge line after the DOMAIN
// line through the last byte of the file, by position.
TEST_F(ForwardTest, CopiesTheOldTextByPosition) {
  // One block serves all the cases because the addresses stay the same; only what follows the
  // DOMAIN line changes.
  const std::string block =
      Lines({"", kWidgetLine, "\001INTL 1:300/400 1:100/200"});
  // When the file ends with a kludge line nothing is left to copy, whereas a lone NUL or an
  // unterminated "B" counts as text and is copied. A line of blanks is text too, although blanks
  // in front of a ^A do not keep a line from being a kludge.
  struct Case {
    const char* name;
    std::string after_domain_line;
    std::string copied;
  } cases[] = {
      {"only kludges, final NUL", "\r\001A\r\0"s, "\0"s},
      {"only kludges, last byte CR", "\r\001A\r", ""},
      {"only kludges, last byte a letter", "\r\001A\rB", "B"},
      {"line of blanks ends the skip", "\r\001A\r   \rText\0"s, "   \rText\0"s},
      {"first text line of 300 characters",
       "\r" + std::string(300, 'w') + "\r\0"s, std::string(300, 'w') + "\r\0"s},
      {"text without final NUL", "\rText", "Text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRun();
    Configure({kOurAddress, kForwardWidgetnet});
    const Header h = FromSenderToUs(0);
    // kWidgetLine has no line end of its own; the CR that opens each after_domain_line closes it.
    LoadAndEvaluate(MessageBytes(h, kWidgetLine + c.after_domain_line));
    EXPECT_EQ("", DescribeDifference(
                      MessageBytes(Readdressed(h, 300, 400, 100, 200, 0),
                                   block + c.copied),
                      ReadFile(MessagePath())));
  }
}

// Called directly, with CurrentForward set and the upper-cased line, as
// the DOMAIN line evaluation calls it for a served domain whose index does
// not list the destination.
TEST_F(ForwardTest, ForwardsWhatItIsHandedFromWhereMsgPosStands) {
  // Both domains are served and two FORWARD entries exist, so a wrong entry or a wrong own address
  // would show in the header: entry 0 leads to 1:1/1, entry 1 to 7:70/80.
  Configure({kOurAddress, "ADDRESS 7:10/20@OTHERNET D:\\NLO\\",
             "FORWARD ELSENET 1:1/1@FIDONET",
             "FORWARD OTHERNET 7:70/80@OTHERNET"});
  const Header h = FromSenderToUs(0x0008);
  ASSERT_TRUE(PutAndLoad(MessageBytes(
      h, "\001DOMAIN othernet 7:5/5 fidonet 1:105/6\r\001X\rText\r\0"s)));
  // ForwardToGateway changes nothing in the line but its lead character, so the upper-casing that
  // the evaluation normally does has to happen here.
  std::string line = ReadThroughDomainLine();
  UpcaseText(&line);
  cursors_.CurrentForward = 1;
  Note(ForwardToGateway(ctx(), line));
  EXPECT_EQ("", DescribeDifference(
                    MessageBytes(Readdressed(h, 70, 80, 10, 20, 0),
                                 Lines({"",
                                        "\001DOMAIN OTHERNET 7:5/5 FIDONET "
                                        "1:105/6",
                                        "\001INTL 7:70/80 7:10/20"}) +
                                     "Text\r\0"s),
                    ReadFile(MessagePath())));
  // The gateway is in OTHERNET, the second ADDRESS line, so the cursor moves to index 1 and the
  // origin is 10/20 instead of 100/200.
  EXPECT_EQ(1u, cursors_.CurrentOwnAddress);
  EXPECT_EQ("", console_);
}

// A forwarded message carries no marker line: a later run forwards it
// again with the same bytes and counts it again.
TEST_F(ForwardTest, ForwardingTwiceWritesTheSameBytes) {
  // With ZG the first run writes destination 1/2 and origin 100/200, the very words the second run
  // computes again. Only the cleared Sent bit (0x0009 becomes 0x0001) keeps the second run from
  // taking the message as already sent.
  Configure({kOurAddress, "FORWARD WIDGETNET 2:50/60@FIDONET ZG"});
  LoadAndEvaluate(MessageBytes(
      FromSenderToUs(0x0009),
      "\001INTL 1:100/200 1:105/6\r" + kWidgetLine + "\rHello\r\0"s));
  const std::string first = ReadFile(MessagePath());
  ASSERT_EQ(1, Count(MessageEvent::kForwarded));
  // No FreshRun comes before this, so the count goes on to 2. The file now begins with an empty
  // line, which the reader has to pass to find the DOMAIN line.
  LoadAndEvaluate(first);
  EXPECT_EQ("", DescribeDifference(first, ReadFile(MessagePath())));
  EXPECT_EQ(2, Count(MessageEvent::kForwarded));
}

// With KEEPKLUDGES the old kludge lines above and below the DOMAIN line that
// the forward does not write itself follow its new kludges, before the old
// text; without it, every byte is as before. Forwarded again by a later
// run, the message gets the same bytes: nothing is kept twice.
TEST_F(ForwardTest, KeepKludgesKeepsTheOtherOldKludgeLines) {
  const std::string kIntl = "\001INTL 1:300/400 1:100/200";
  // The expected text is block, then kept if the switch is on, then copied. Kept lines are given
  // with CR LF because the writer ends them that way, whether the old line ended in CR, LF, CR LF
  // or the soft CR 0x8d; the copied text keeps its own line ends.
  struct Case {
    const char* name;
    std::vector<std::string> config;
    std::string text;
    std::string block;  // the new kludge lines
    std::string kept;
    std::string copied;
  } cases[] = {
      {"above and below a DOMAIN kludge",
       {kOurAddress, kForwardWidgetnet},
       "\001INTL 1:100/200 1:105/6\r" + kOtherKludgesAbove + kWidgetLine +
           "\r" + kOtherKludgesBelow + "Hello\r\001Via x\r\0"s,
       Lines({"", kWidgetLine, kIntl}),
       WithCrLf(kOtherKludgesAbove + kOtherKludgesBelow),
       "Hello\r\001Via x\r\0"s},
      {"after TOPT and FMPT, the old TOPT and FMPT not kept",
       {"ADDRESS 1:100/200.5@FIDONET D:\\NL\\",
        "FORWARD WIDGETNET 1:300/400.7@FIDONET"},
       "\001FMPT 9\r" + kOtherKludgesAbove + kWidgetLine + "\r\001TOPT 3\r" +
           kOtherKludgesBelow + "Hello\r\0"s,
       Lines({"", kWidgetLine, kIntl, "\001TOPT 7", "\001FMPT 5"}),
       WithCrLf(kOtherKludgesAbove + kOtherKludgesBelow),
       "Hello\r\0"s},
      {"above and below an @domain first text line",
       {kOurAddress, kForwardWidgetnet},
       "\001INTL 1:100/200 1:105/6\r" + kOtherKludgesAbove +
           "@domain widgetnet 9:9/9 fidonet 1:105/6\r" + kOtherKludgesBelow +
           "Hello\r\0"s,
       Lines({"", kWidgetLine, kIntl}),
       WithCrLf(kOtherKludgesAbove + kOtherKludgesBelow),
       "Hello\r\0"s},
      {"no other kludges",
       {kOurAddress, kForwardWidgetnet},
       "\001INTL 1:100/200 1:105/6\r" + kWidgetLine + "\rHello\r\0"s,
       Lines({"", kWidgetLine, kIntl}),
       "",
       "Hello\r\0"s},
      {"CR LF, LF and soft CR line ends, a long line, indented",
       {kOurAddress, kForwardWidgetnet},
       "\001MSGID: 1:105/6 1\r\n  \001CHRS: CP866 2\n" + kWidgetLine + "\r\n" +
           kLongKludge + "\x8d\001PID: y\r\nHello\r\n\0"s,
       Lines({"", kWidgetLine, kIntl}),
       Lines({"\001MSGID: 1:105/6 1", "  \001CHRS: CP866 2", kLongKludge,
              "\001PID: y"}),
       "Hello\r\n\0"s},
      {"only kludges",
       {kOurAddress, kForwardWidgetnet},
       kOtherKludgesAbove + kWidgetLine + "\r" + kOtherKludgesBelow + "\0"s,
       Lines({"", kWidgetLine, kIntl}),
       WithCrLf(kOtherKludgesAbove + kOtherKludgesBelow),
       "\0"s},
      {"a second DOMAIN line and a marker below are not kept",
       {kOurAddress, kForwardWidgetnet},
       kWidgetLine + "\r\001DOMAIN ELSENET 9:1/1 FIDONET 1:105/6\r"
                     "\001Dorvane 2.60 Release\r\001PID: z\rHello\0"s,
       Lines({"", kWidgetLine, kIntl}),
       Lines({"\001PID: z"}),
       "Hello\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Header h = FromSenderToUs(0x0009);  // Private, Sent
    for (bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "KEEPKLUDGES" : "without KEEPKLUDGES");
      FreshRun();
      Configure(c.config);
      // Set on config_ after Configure, so the same configuration lines serve both passes.
      config_.KeepKludges = keep;
      LoadAndEvaluate(MessageBytes(h, c.text));
      // The cases differ in points but not in net and node, so one header fits them all; 0x0009
      // without Sent is 0x0001.
      const std::string expected =
          MessageBytes(Readdressed(h, 300, 400, 100, 200, 0x0001),
                       c.block + (keep ? c.kept : "") + c.copied);
      EXPECT_EQ("", DescribeDifference(expected, ReadFile(MessagePath())));
      // A later run forwards it again (the Sent bit is clear): the same
      // bytes.
      LoadAndEvaluate(ReadFile(MessagePath()));
      EXPECT_EQ("", DescribeDifference(expected, ReadFile(MessagePath())));
      EXPECT_EQ(2, Count(MessageEvent::kForwarded));
    }
  }
}

// Once the mailer has sent the forwarded message (Sent set, header already
// ours to the gateway), the forward reads on as usual but writes and
// counts nothing, and leaves the header in MsgBuf alone.
TEST_F(ForwardTest, AlreadyForwardedAndSentMessageIsLeftAlone) {
  // The second case needs the words 1 and 2, our zone and the gateway's zone: the check for a sent
  // message compares the routed destination, not the gateway's own 50/60.
  struct Case {
    const char* name;
    const char* forward_line;
    uint16_t dest_net, dest_node;
  } cases[] = {
      {"gateway", kForwardWidgetnet, 300, 400},
      {"zone gate", "FORWARD WIDGETNET 2:50/60@FIDONET ZG", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRun();
    // Our FIDONET address stands second here, so the cursor check at the end shows that the lookup
    // ran even though nothing was written.
    Configure(
        {"ADDRESS 7:10/20@OTHERNET D:\\NLO\\", kOurAddress, c.forward_line});
    // 0x0089 has Sent set. The INTL line names 1:300/400 in the zone gate case too, where the
    // gateway is 2:50/60; that makes no difference, since only the attribute and four header words
    // decide.
    const std::string sent =
        MessageBytes(Readdressed(FromSenderToUs(0), c.dest_net, c.dest_node,
                                 100, 200, 0x0089),
                     "\r\n" + kWidgetLine +
                         "\r\n\001INTL 1:300/400 1:100/200\r\n"
                         "Hello\rWorld\r\0"s);
    // Written apart from the load, so that the file time can be taken in between.
    WriteFile(MessagePath(), sent);
    const auto before = std::filesystem::last_write_time(MessagePath());
    ASSERT_TRUE(Load());
    ReadThroughDomainLine();
    Note(ForwardToGateway(ctx(), kWidgetLine));
    EXPECT_EQ("", DescribeDifference(sent, ReadFile(MessagePath())));
    // Equal bytes alone would not reveal a file rewritten with the same content; the time of the
    // last write can.
    EXPECT_EQ(before, std::filesystem::last_write_time(MessagePath()));
    EXPECT_EQ(0, std::memcmp(msg_->MsgBuf, sent.data(), 190));
    EXPECT_EQ(0, Count(MessageEvent::kForwarded));
    // The output is put together in memory before the early return, so the read position moves
    // past the INTL line just as in a real forward and the caller can go on with "World".
    EXPECT_EQ("Hello", LastLineRead()) << "read on past the kludges";
    EXPECT_EQ("World", msg_->ReadNextLine());
    EXPECT_EQ(1u, cursors_.CurrentOwnAddress);
  }
}

// Sent alone, or the header alone, is not enough: such a message is
// forwarded, its Sent bit cleared.
TEST_F(ForwardTest, SentMessageNotYetReaddressedIsForwarded) {
  // Every row fails the check for a sent message in a different way: by the destination words, by
  // the missing Sent bit, or by the origin node alone, 201 instead of 200.
  struct Case {
    const char* name;
    uint16_t dest_net, dest_node, orig_net, orig_node, attribute;
  } cases[] = {
      {"sent, still addressed to us", 100, 200, 105, 6, 0x0008},
      {"re-addressed, not sent", 300, 400, 100, 200, 0x0001},
      {"sent, other origin", 300, 400, 100, 201, 0x0008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRun();
    Configure({kOurAddress, kForwardWidgetnet});
    const Header h = Readdressed(FromSenderToUs(0), c.dest_net, c.dest_node,
                                 c.orig_net, c.orig_node, c.attribute);
    LoadAndEvaluate(MessageBytes(h, kWidgetLine + "\rHello\0"s));
    // The expected attribute is 0 for the two sent rows and stays 0x0001 for the other one.
    EXPECT_EQ("",
              DescribeDifference(
                  MessageBytes(
                      Readdressed(h, 300, 400, 100, 200, c.attribute & ~0x0008),
                      Lines({"", kWidgetLine, "\001INTL 1:300/400 1:100/200"}) +
                          "Hello\0"s),
                  ReadFile(MessagePath())));
    EXPECT_EQ(1, Count(MessageEvent::kForwarded));
  }
}

// A gateway outside every served domain cannot come from the configuration
// reader; set up directly, the file is left alone and uncounted, and only
// the destination words of the header in MsgBuf have changed.
TEST_F(ForwardTest, GatewayDomainNotServedWritesNothing) {
  Configure({kOurAddress});
  ForwardEntry entry;
  entry.Domain = "WIDGETNET";
  // The fields are zone, net, node, point and domain, so this is 1:300/400 without a point in a
  // domain that has no ADDRESS line.
  entry.Gateway = {1, 300, 400, 0, "NOWHERE"};
  config_.ForwardList.push_back(entry);
  const Header h = FromSenderToUs(0x0008);
  const std::string bytes = MessageBytes(h, kWidgetLine + "\rHello\0"s);
  LoadAndEvaluate(bytes);
  EXPECT_EQ("", DescribeDifference(bytes, ReadFile(MessagePath())));
  EXPECT_EQ(0, Count(MessageEvent::kForwarded));
  // The copy of h keeps its origin words and its Sent bit: the forward gives up before it reaches
  // either of them.
  Header in_buffer = h;
  in_buffer.dest_net = 300;
  in_buffer.dest_node = 400;
  // The length is given explicitly because the header holds zero bytes, at which a plain C string
  // would end.
  EXPECT_EQ("", DescribeDifference(
                    HeaderBytes(in_buffer),
                    std::string(reinterpret_cast<char*>(msg_->MsgBuf), 190)));
}

}  // namespace
}  // namespace dorvane::testing
