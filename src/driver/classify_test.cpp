// Message classification: which writer a message's kludge lines and first
// text line hand it to, observed through the console, the counters and the
// rewritten file.
#include "driver/classify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commit/commit_test_platform.h"
#include "commit/safe_rewrite.h"
#include "config/config.h"
#include "config/queries.h"
#include "driver/outcome_text.h"
#include "message/message_context.h"
#include "message/outcome.h"
#include "nodelist/index_test_util.h"
#include "platform/console.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

using ::dorvane::testing::Header;
using ::dorvane::testing::IndexBytes;
using ::dorvane::testing::MessageBytes;
using ::dorvane::testing::Printable;
using ::dorvane::testing::ReadFile;
using ::dorvane::testing::ScopedEnv;
using ::dorvane::testing::TempDir;
using ::dorvane::testing::WriteFile;
using ::std::string_literals::operator""s;

// Which writer rewrote a message, told by what it wrote.
enum class Writer {
  // The file's bytes did not change. This also covers a message that a netmail writer was given
  // but left alone because it is not addressed to us.
  kNone,
  kGated,
  kForwarded,
  kReturnedNotServed,  // reason 1
  kReturnedUnknown,    // reason 2
  kEchomail,
  // The file changed but bears none of the known marks. No case expects this value, so it makes
  // the test fail under its own name.
  kUnrecognised,
};

// Tells the writer from the rewritten text alone, independently of the outcomes that
// ProcessMessage reports, so that the two can be checked against each other.
Writer WriterOf(const std::string& before, const std::string& after) {
  if (after == before) return Writer::kNone;
  // The message text begins after the 190-byte header. A file shorter than that, such as one that
  // has vanished and reads as "", makes substr throw.
  const std::string text = after.substr(190);
  // The echomail line may stand anywhere in the text, so it is searched for. Its "=== " keeps it
  // apart from the kludge form of the marker, which has ^A in that place.
  if (text.find("\r\n=== Dorvane 2.60 Release\r\n") != std::string::npos) {
    return Writer::kEchomail;
  }
  if (text.find("The following message is being returned to you.") !=
      std::string::npos) {
    // Both kinds of return share the opening sentence; only the one for an unknown address has
    // this phrase.
    return text.find("not known to this gateway.") != std::string::npos
               ? Writer::kReturnedUnknown
               : Writer::kReturnedNotServed;
  }
  // Gated and forwarded texts both begin with a kludge block holding DOMAIN. The marker line in
  // front of it is what distinguishes a gated one, so the start of the text is compared, not just
  // its contents.
  if (text.starts_with("\r\n\001Dorvane 2.60 Release\r\n\001DOMAIN ")) {
    return Writer::kGated;
  }
  if (text.starts_with("\r\n\001DOMAIN ")) return Writer::kForwarded;
  return Writer::kUnrecognised;
}

// Gives words for the assertion to compare, so a failure reads "gated" against "none" instead of
// two numbers.
const char* WriterName(Writer w) {
  switch (w) {
    case Writer::kNone:
      return "none";
    case Writer::kGated:
      return "gated";
    case Writer::kForwarded:
      return "forwarded";
    case Writer::kReturnedNotServed:
      return "returned (not served)";
    case Writer::kReturnedUnknown:
      return "returned (unknown)";
    case Writer::kEchomail:
      return "echomail";
    case Writer::kUnrecognised:
      // Leaves the switch for the final return. Without a default label, a compiler can still warn
      // when a new Writer has no case.
      break;
  }
  return "unrecognised";
}

// Console lines, as the gateway writes them for m.msg.
constexpr char kNetmail[] = "Processing: D:\\NET\\m.msg -- NETMAIL Message.\n";
// The expected console texts are joined from these pieces in the order of the steps: evaluation of
// DOMAIN lines first, then the processing or failure line.
constexpr char kEchomail[] =
    "Processing: D:\\NET\\m.msg -- ECHOMAIL Message.\n";
// A domain that is not served is first refused and then looked for among the FORWARD entries,
// where NOWHERE has none.
constexpr char kNotServed[] =
    "We cannot gate to this domain\n"
    "Entering DomFwd function.  Domain=NOWHERE\n";
// A served domain whose address is not in its index goes to the forward lookup too, but without
// the line of refusal.
constexpr char kUnlisted[] = "Entering DomFwd function.  Domain=OTHERNET\n";
// ProcessMessage prints this before it calls ReturnToSender, so it also appears when the message
// then turns out not to be for us and stays unchanged.
constexpr char kFailed[] = "Message failed at gate.\n";

// Served OTHERNET lists 7:1/2 only; WIDGETNET has a gateway; NOWHERE is
// neither served nor forwarded.
class ClassifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty index file: it exists but lists no node for FIDONET.
    WriteFile(dir_.Path("NL/FIDO/QNL_IDX.BBS"), "");
    // With 7:1/2 as the single listed node, 7:1/2 passes the nodelist check, while 7:5/5 belongs
    // to a served domain and is still unknown.
    WriteFile(dir_.Path("NL/OTHER/QNL_IDX.BBS"), IndexBytes({{7, 1, 2}}));
    ApplyConfigLines(
        &config_,
        {"ADDRESS 1:100/200@FIDONET D:\\NL\\FIDO",
         "ADDRESS 7:10/20@OTHERNET D:\\NL\\OTHER",
         "FORWARD WIDGETNET 1:300/400@FIDONET", "ORIGIN My Gate BBS"},
        nullptr);
    // Both tables have entries, so the cursors start on the first of each, as they would after
    // configuration.
    cursors_.CurrentOwnAddress = 0;
    cursors_.CurrentForward = 0;
    config_.NetmailDir = "D:\\NET\\";
    // 100/200 is the net and node of the first ADDRESS line, which makes the message ours. Cases
    // change dest_net to 5 to make it someone else's.
    header_.dest_net = 100;
    header_.dest_node = 200;
    header_.orig_net = 2;
    header_.orig_node = 3;
    // Maps drive D to the temporary directory, so that the configured D:\NL and D:\NET paths lead
    // to the files the tests write there.
    platform_.Drives().Set('D', dir_.path());
  }

  // Stores bytes as m.msg, processes it with the values of this run (one
  // message after another, as the walk does) and returns the file
  // afterwards; outcomes_ holds what became of it.
  std::string Process(const std::string& bytes) {
    // Writes the file anew for each message, so what the previous one left in m.msg is gone, and
    // lists it with its true size.
    WriteFile(dir_.Path("NET/m.msg"), bytes);
    return ProcessListed(static_cast<int64_t>(bytes.size()));
  }
  // Processes m.msg as it now stands (or is gone), listed with size.
  std::string ProcessListed(int64_t size) {
    // Console and outcomes are emptied so that each message is judged by its own. The cursors, the
    // message record and the index cache deliberately carry over, as they do in a run.
    console_.clear();
    outcomes_.clear();
    MessageContext ctx{platform_.Get(), config_,  cursors_,
                       *msg_,           indexes_, platform_.DirectCommits()};
    // The size comes from the caller and need not match the file, which lets a test imitate a file
    // that changed after the directory was listed.
    ProcessMessage(ctx, dir_.Path("NET"), DirEntry{"m.msg", size}, &outcomes_);
    return std::filesystem::exists(dir_.Path("NET/m.msg"))
               ? ReadFile(dir_.Path("NET/m.msg"))
               : std::string();
  }

  // The comparison adds 1 or 0, so the sum is the number of outcomes with this event.
  int Count(MessageEvent event) const {
    int n = 0;
    for (const Outcome& o : outcomes_) n += o.Event == event;
    return n;
  }

  Config config_;
  Cursors cursors_;
  IndexCache indexes_;
  // One record serves all messages of a test, so values left by an earlier message would show up
  // in a later one.
  std::unique_ptr<Message> msg_ = std::make_unique<Message>();
  std::vector<Outcome> outcomes_;
  TempDir dir_;
  testing::CommitTestPlatform platform_;
  Header header_;
  // Bound to the platform's buffer, so it has to be declared after platform_. Clearing it clears
  // the captured console itself.
  std::string& console_ = platform_.Output();
};

struct ClassifyCase {
  const char* name;
  std::string text;
  Writer writer;
  std::string console;
  // The default "" is found at position 0 of any text, so a case without a piece to look for
  // passes that check.
  std::string contains = "";  // a piece the rewritten text must hold
  uint16_t dest_net = 100;    // the header's destination net
};

TEST_F(ClassifyTest, KludgeLinesAndFirstTextLineChooseTheWriter) {
  // The three DOMAIN lines cover the possible verdicts without a gateway: served and listed,
  // served but unlisted, and not served.
  const std::string gating = "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r";
  const std::string unlisted = "\001DOMAIN OTHERNET 7:5/5 FIDONET 1:2/3\r";
  const std::string unserved = "\001DOMAIN NOWHERE 9:9/9 FIDONET 1:2/3\r";
  // The s suffix keeps the closing NUL in the string. Without it the literal would be read as a C
  // string and end just before that byte.
  const std::string echo =
      "AREA:GENERAL\rHi all\r * Origin: Far (7:1/2)\r\000"s;
  // The rule that a gating or returning writer puts above the copied text. Text expected right
  // behind it proves that nothing, such as the DOMAIN line, was copied in between.
  const std::string underscores = std::string(69, '_') + "\r\n\r\n";
  // Several rows fix the order of decisions. A marker line wins over a gating line before it. Of
  // two DOMAIN lines the later decides: unlisted then gating is gated, gating then unserved is
  // returned. A gating line wins over "AREA:", but a failed one does not: the message becomes
  // echomail, and no failure line is printed because ProcessMessage returns before the return
  // step. After a forward the scan reads on, so a later "AREA:" line still yields the echomail
  // console line, although the text keeps the form the forward gave it.
  const std::vector<ClassifyCase> cases = {
      {"marker line before a DOMAIN line",
       "\001Dorvane 2.60 Release\r" + gating + "Hello\r\000"s, Writer::kNone,
       ""},
      {"marker line after a gating DOMAIN line",
       gating + "\001Dorvane 2.60 Release\rHello\r\000"s, Writer::kNone, ""},
      {"other gateway's marker after a failing DOMAIN line",
       unserved + "\001UFGATE 1.0\rHello\r\000"s, Writer::kNone, kNotServed},
      {"a longer keyword is no DOMAIN line",
       "\001DOMAINS OTHERNET 7:1/2 FIDONET 1:2/3\rHello\r\000"s, Writer::kNone,
       ""},
      {"DOMAIN line with four words: no decision",
       "\001DOMAIN OTHERNET 7:1/2 FIDONET\rHello\r\000"s, Writer::kNone, ""},
      {"gating DOMAIN line", gating + "Hello\r\000"s, Writer::kGated, "",
       underscores + "Hello\r\000"s},
      {"keyword in lower case", "\001domain othernet 7:1/2 fidonet 1:2/3\rHi",
       Writer::kGated, "", "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r\n"},
      {"kludge indented by blanks", "  " + gating + "Hello\r\000"s,
       Writer::kGated, "", underscores + "Hello\r\000"s},
      {"^A followed by a blank is passed over as a kludge",
       "\001 DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\rHello\r\000"s, Writer::kNone,
       ""},
      {"^A and a blank do not end the scan before an @DOMAIN line",
       "\001 DOMAIN NOWHERE\r@DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\rHi\r\000"s,
       Writer::kGated, kNetmail, underscores + "Hi\r\000"s},
      {"a line of blanks ends the scan",
       "\001INTL 1:100/200 1:2/3\r   \r@DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r"
       "\000"s,
       Writer::kNone, ""},
      {"gating DOMAIN line, then AREA:", gating + echo, Writer::kGated, "",
       underscores + "AREA:GENERAL\r"},
      {"unserved DOMAIN line, then AREA:", unserved + echo, Writer::kEchomail,
       std::string(kNotServed) + kEchomail},
      {"unlisted DOMAIN line, then AREA:", unlisted + echo, Writer::kEchomail,
       std::string(kUnlisted) + kEchomail},
      {"AREA: without kludges", echo, Writer::kEchomail, kEchomail},
      {"AREA: alone", "AREA:\rHi all\r * Origin: Far (7:1/2)\r\000"s,
       Writer::kEchomail, kEchomail},
      {"area: in lower case is no echomail",
       "area:general\rHi all\r * Origin: Far (7:1/2)\r\000"s, Writer::kNone,
       ""},
      {"AREA without a colon is no echomail",
       "AREA GENERAL\rHi all\r * Origin: Far (7:1/2)\r\000"s, Writer::kNone,
       ""},
      {"failing DOMAIN line, then a gating @DOMAIN line",
       unserved + "@DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\rHello\r\000"s,
       Writer::kGated, std::string(kNotServed) + kNetmail,
       underscores + "Hello\r\000"s},
      {"gating DOMAIN line, then an @DOMAIN line is not evaluated",
       gating + "@DOMAIN NOWHERE 9:9/9 FIDONET 1:2/3\rHello\r\000"s,
       Writer::kGated, "",
       underscores + "@DOMAIN NOWHERE 9:9/9 FIDONET 1:2/3\rHello\r\000"s},
      {"@domain in lower case",
       "@domain othernet 7:1/2 fidonet 1:2/3\rHello\r\000"s, Writer::kGated,
       kNetmail, underscores + "Hello\r\000"s},
      {"@DOMAIN indented by blanks is dropped from the copied text",
       "  @DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\rHello\r\000"s, Writer::kGated,
       kNetmail, underscores + "Hello\r\000"s},
      {"@DOMAIN that fails",
       "@DOMAIN NOWHERE 9:9/9 FIDONET 1:2/3\rHello\r\000"s,
       Writer::kReturnedNotServed, std::string(kNetmail) + kNotServed + kFailed,
       "_\r\n@DOMAIN NOWHERE 9:9/9 FIDONET 1:2/3\rHello\r\000"s},
      {"unlisted, then gating DOMAIN line", unlisted + gating + "Hi\r\000"s,
       Writer::kGated, kUnlisted,
       "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r\n"},
      {"gating, then unserved DOMAIN line", gating + unserved + "Hi\r\000"s,
       Writer::kReturnedNotServed, std::string(kNotServed) + kFailed},
      {"unlisted DOMAIN line, then INTL keeps the reason",
       unlisted + "\001INTL 1:100/200 1:2/3\rHi\r\000"s,
       Writer::kReturnedUnknown, std::string(kUnlisted) + kFailed,
       "\001INTL 1:2/3 1:100/200\r\n"},
      {"served domain whose address does not parse",
       "\001DOMAIN OTHERNET 7:1 FIDONET 1:2/3\rHi\r\000"s,
       Writer::kReturnedUnknown, kFailed},
      {"DOMAIN line that forwards; the marker after it is not seen",
       "\001DOMAIN WIDGETNET 9:9/9 FIDONET 1:2/3\r\001Dorvane 2.60 "
       "Release\rHello\r\000"s,
       Writer::kForwarded,
       "We cannot gate to this domain\n"
       "Entering DomFwd function.  Domain=WIDGETNET\n"
       "Domain forward found\n",
       "\001INTL 1:300/400 1:100/200\r\nHello\r\000"s},
      {"after a forward the scan reads on past the first text line",
       "\001DOMAIN WIDGETNET 9:9/9 FIDONET 1:2/3\rHello\rAREA:GENERAL\rHi\r"
       "\000"s,
       Writer::kForwarded,
       "We cannot gate to this domain\n"
       "Entering DomFwd function.  Domain=WIDGETNET\n"
       "Domain forward found\n" +
           std::string(kEchomail),
       "\001INTL 1:300/400 1:100/200\r\nHello\rAREA:GENERAL\rHi\r\000"s},
      {"gating DOMAIN line, message not for us", gating + "Hello\r\000"s,
       Writer::kNone, "", "", 5},
      {"failing DOMAIN line, message not for us", unserved + "Hello\r\000"s,
       Writer::kNone, std::string(kNotServed) + kFailed, "", 5},
      {"empty text", "\000"s, Writer::kNone, ""},
      {"plain netmail", "\001INTL 1:100/200 1:2/3\rHello\r\000"s, Writer::kNone,
       ""},
  };
  // The cases share one set of cursors, message record and index cache, so their order amounts to
  // a run of consecutive messages.
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every case, because header_ is shared and a 5 from one row would otherwise stay for
    // the next.
    header_.dest_net = c.dest_net;
    const std::string before = MessageBytes(header_, c.text);
    const std::string after = Process(before);
    const Writer writer = WriterOf(before, after);
    EXPECT_STREQ(WriterName(c.writer), WriterName(writer)) << Printable(after);
    // Compared whole, so an unexpected extra line fails the case as well.
    EXPECT_EQ(c.console, console_);
    EXPECT_NE(std::string::npos, after.find(c.contains)) << Printable(after);
    // Each equality works both ways: the event must be reported once when the file shows that
    // writer's mark, and must not be reported once when it does not.
    EXPECT_EQ(writer == Writer::kGated, Count(MessageEvent::kGated) == 1);
    EXPECT_EQ(writer == Writer::kForwarded,
              Count(MessageEvent::kForwarded) == 1);
    EXPECT_EQ(writer == Writer::kEchomail,
              Count(MessageEvent::kEchomailGated) == 1);
  }
}

TEST_F(ClassifyTest, FmptGivesTheSendersPoint) {
  // The rows show the rules for the number. 65535 is the largest point kept, while 65536 and 70000
  // give 0 and do not wrap around. $1F is read as hexadecimal, 1 * 16 + 15 = 31. "5 more" gives 5
  // because the number is a word of its own, whereas "5x" gives 0. Of two FMPT lines the last
  // wins.
  struct FmptCase {
    std::string kludges;
    uint16_t point;
  };
  // One run: each message starts afresh, whatever the one before set.
  const std::vector<FmptCase> cases = {
      {"\001FMPT 5\r", 5},         {"\001INTL 1:100/200 1:2/3\r", 0},
      {"\001FMPT 5 more\r", 5},    {"\001FMPT\r", 0},
      {"\001fmpt 7\r", 7},         {"\001FMPT x\r", 0},
      {"\001FMPT 65535\r", 65535}, {"\001FMPT 65536\r", 0},
      {"\001FMPT 70000\r", 0},     {"\001FMPT 12\r", 12},
      {"\001FMPT -1\r", 0},        {"\001FMPT $1F\r", 31},
      {"\001FMPT 5x\r", 0},        {"\001FMPT 3\r\001FMPT 4\r", 4},
  };
  for (const FmptCase& c : cases) {
    SCOPED_TRACE(Printable(c.kludges));
    // Without a DOMAIN or AREA: line no writer acts, so the point is read from the message record
    // and not from a rewritten file.
    Process(MessageBytes(header_, c.kludges + "Hello\r\000"s));
    EXPECT_EQ(c.point, msg_->Kludge.FromPoint);
  }

  // The point reaches the TOPT line of a returned message.
  const std::string after = Process(MessageBytes(
      header_, "\001FMPT 9\r\001DOMAIN NOWHERE 9:9/9 FIDONET 1:2/3\rHi\000"s));
  // The expected piece runs from the marker to the blank line, so TOPT 9 must directly follow the
  // marker and be the last line of that block.
  EXPECT_NE(std::string::npos,
            after.find("\r\n\001Dorvane 2.60 Release\r\n\001TOPT 9\r\n\r\n"))
      << Printable(after);
}

// A message left alone carries what its text names: why it was passed
// over, as the load decided it, and the destination net/node of the header
// it was judged by.
TEST_F(ClassifyTest, AMessageLeftAloneCarriesWhatItsTextNames) {
  const std::string gating = "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r";
  const std::string unserved = "\001DOMAIN NOWHERE 9:9/9 FIDONET 1:2/3\r";
  // A message to dest_net/200.
  auto to = [&](uint16_t dest_net, const std::string& text) {
    // Works on a copy, so header_ keeps its destination for the other rows.
    Header h = header_;
    h.dest_net = dest_net;
    return MessageBytes(h, text);
  };
  // 190 header bytes and 16195 of text make 16385, one more than the limit of 16384.
  const std::string large = to(100, std::string(16195, 'x'));
  // The same large file appears twice. Listed with its true size it is reported as too large;
  // listed with 300 it seems small enough and is then reported as gone, because the file no longer
  // agrees with its listing.
  const struct {
    const char* name;
    std::string file;  // "": none
    int64_t listed;    // the size the directory gave; 0: the file's
    std::string outcome;
  } cases[] = {
      {"listed larger than 16384 bytes", large, 0,
       "left alone: larger than 16384 bytes"},
      {"listed shorter than a header", std::string(100, 'h'), 0,
       "left alone: shorter than a message header"},
      {"gone since the listing", "", 300,
       "left alone: gone before it could be read"},
      {"grown past 16384 bytes since the listing", large, 300,
       "left alone: gone before it could be read"},
      {"gated, but not addressed to us", to(5, gating + "Hi\r\000"s), 0,
       "left alone: not addressed to this system (its destination is 5/200)"},
      {"returned, but not addressed to us", to(5, unserved + "Hi\r\000"s), 0,
       "left alone: not addressed to this system (its destination is 5/200)"},
  };
  const std::string path = dir_.Path("NET/m.msg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the previous row, since the row with an empty file must find none at
    // all.
    std::filesystem::remove(path);
    if (!c.file.empty()) WriteFile(path, c.file);
    ProcessListed(c.listed != 0 ? c.listed
                                : static_cast<int64_t>(c.file.size()));
    // The expected text is compared whole, including the 5/200 that comes from the header of the
    // message.
    EXPECT_EQ(c.outcome, MessageOutcome(outcomes_));
  }
}

TEST_F(ClassifyTest, PassedOverMessageStillStartsAfresh) {
  // This message has to set both the point and the INTL flag, or the checks after the second
  // message would prove nothing.
  Process(MessageBytes(header_, "\001FMPT 5\r\001INTL 1:100/200 1:2/3\r\000"s));
  // These are ASSERTs because a first message that set nothing would make the rest of the test
  // meaningless.
  ASSERT_EQ(5, msg_->Kludge.FromPoint);
  ASSERT_TRUE(msg_->Kludge.HaveIntl);
  const std::string big = MessageBytes(header_, std::string(16195, 'x'));
  // Confirms that the file is just one byte over the limit, so it really takes the early way out.
  ASSERT_EQ(16385u, big.size());
  EXPECT_EQ(big, Process(big));
  // ProcessMessage resets both fields before it tries to load, so even a message that is never
  // loaded does not show the values of its predecessor.
  EXPECT_EQ(0, msg_->Kludge.FromPoint);
  EXPECT_FALSE(msg_->Kludge.HaveIntl);
  // Passing a message over prints nothing; the text of the first message was cleared before this
  // one.
  EXPECT_EQ("", console_);
}

// A message that asks no query leaves both cursors where the previous
// message's queries put them: nothing resets them between messages (the
// queries of config/queries.h, around a message the classification reads).
TEST(CursorsTest, CursorsCarryOverFromOneMessageToTheNext) {
  testing::CommitTestPlatform platform;
  Console& console = platform.Get().Console;
  Config config;
  Cursors cursors;
  ApplyConfigLines(&config,
                   {"ADDRESS 1:2/3@FIDONET C:\\", "ADDRESS 7:1/1@OTHERNET C:\\",
                    "FORWARD A 1:9/9@FIDONET", "FORWARD B 1:9/9@FIDONET"},
                   nullptr);
  // Starts both cursors on 0, so that the queries below, which find their entries at index 1,
  // leave a position that differs from the start.
  cursors.CurrentOwnAddress = config.OwnAddressList.empty() ? kNoEntry : 0;
  cursors.CurrentForward = config.ForwardList.empty() ? kNoEntry : 0;
  // The first message's queries.
  ASSERT_TRUE(FindOwnDomain(config, &cursors, "OTHERNET"));
  // ASSERT stops the test if a setup query misses, since the cursors would then stand on 0 and
  // carry nothing over.
  ASSERT_TRUE(FindForward(config, &cursors, "B", console));
  // The next message: plain netmail without kludge lines.
  TempDir dir;
  // The text has no kludge, marker or "AREA:" line, so classification reaches no writer and has no
  // domain to look up.
  const std::string message = MessageBytes(Header{}, "Hello\r\n");
  WriteFile(dir.Path("2.msg"), message);
  config.NetmailDir = "C:\\MAIL\\";
  auto msg = std::make_unique<Message>();
  IndexCache indexes;
  MessageContext ctx{platform.Get(), config,  cursors,
                     *msg,           indexes, platform.DirectCommits()};
  std::vector<Outcome> outcomes;
  // The host directory is passed as it is, so no drive needs to be mapped to find the message.
  ProcessMessage(ctx, dir.path(),
                 DirEntry{"2.msg", static_cast<int64_t>(message.size())},
                 &outcomes);
  // Still 1, where the first message's query left it; a reset between messages would give 0 or
  // kNoEntry.
  EXPECT_EQ(1u, cursors.CurrentOwnAddress);
  EXPECT_EQ(1u, cursors.CurrentForward);
  // Queries that do not move a cursor keep it too.
  IsAddressedToUs(config, 2, 3,
                  msg->Kludge.HaveIntl ? &msg->Kludge.IntlDest : nullptr);
  // Depends on a default NetAddress having zone 0, the one case in which IsOwnZone returns before
  // it writes the cursor. Any other zone would move it, to a match or to the first entry.
  IsOwnZone(config, &cursors, NetAddress{});
  EXPECT_EQ(1u, cursors.CurrentOwnAddress);
  EXPECT_EQ(1u, cursors.CurrentForward);
}

}  // namespace
}  // namespace dorvane
