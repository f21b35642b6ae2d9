// Echomail origin gating: which origin line is found, which addresses on it
// are accepted, what the zone of the address decides, and the bytes of the
// rewritten message.
#include "echomail/echomail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "message/message.h"
#include "message/message_context.h"
#include "message/message_test_fixture.h"
#include "message/outcome.h"
#include "platform/console.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

using ::dorvane::testing::DescribeDifference;
using ::dorvane::testing::Header;
using ::dorvane::testing::MessageBytes;
using ::dorvane::testing::MessageFileTest;
using ::dorvane::testing::Printable;
using ::dorvane::testing::ReadFile;
using ::dorvane::testing::TempDir;
using ::dorvane::testing::WriteFile;
using ::std::string_literals::operator""s;

// ----------------------------------------------------------------------------
// ParseOriginAddress

struct OriginCase {
  std::string text;
  bool ok;
  NetAddress address;  // when ok
};

TEST(ParseOriginAddressTest, AcceptsOnlyTheAddressInTheFinalParentheses) {
  const std::vector<OriginCase> cases = {
      {" * Origin: Far Away BBS (7:1/2)", true, {7, 1, 2, 0, ""}},
      // The style this gateway writes itself: the address after the blank.
      {" * Origin: Far (OTHERNET 7:1/2)", true, {7, 1, 2, 0, ""}},
      // A domain after "@" comes with the address.
      {" * Origin: Far (7:1/2.3@othernet)", true, {7, 1, 2, 3, "othernet"}},
      {" * Origin: Far (105/6)", true, {0, 105, 6, 0, ""}},
      // 5 and 21 characters are the shortest and longest accepted.
      {" * Origin: Far (1:2/3)", true, {1, 2, 3, 0, ""}},
      {" * Origin: Far (12345:12345/12345.123)",
       true,
       {12345, 12345, 12345, 123, ""}},
      {" * Origin: Far (12345:12345/12345.1234)", false, {}},
      {" * Origin: Far (1/2)", false, {}},
      // Blanks inside the parentheses: the address text keeps the blank
      // before the ")" and does not parse.
      {" * Origin: Far ( 7:1/2 )", false, {}},
      // The character before the ")" is never a stop, so here it belongs to
      // the domain.
      {" * Origin: Far (7:1/2@X )", true, {7, 1, 2, 0, "X "}},
      // A "*" met first ends the scan without an address.
      {" * Origin: Far (7:1/2@A*B)", false, {}},
      {" * Origin: Far (7:1/2) ", false, {}},
      {" * Origin: Far (1:2.3@X)", false, {}},
      {" * Origin: Far (70000:1/2)", false, {}},
      {"7:1/2)", false, {}},
      {"x)", false, {}},
      {")", false, {}},
      {"", false, {}},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.text);
    NetAddress address;
    EXPECT_EQ(c.ok, ParseOriginAddress(c.text, &address));
    if (c.ok) {
      EXPECT_EQ(c.address, address);
    }
  }
}

// ----------------------------------------------------------------------------
// GateEchomail

const std::vector<std::string> kTwoDomains = {
    "ADDRESS 1:100/200@FIDONET D:\\NL\\FIDO",
    "ADDRESS 7:10/20@OTHERNET D:\\NL\\OTHER 8",
    "ORIGIN My Gate BBS",
};

constexpr char kProcessingLine[] =
    "Processing: D:\\NET\\echo.msg -- ECHOMAIL Message.\n";

// An echomail text whose last line is origin_line, ended by CR and a NUL.
std::string EchoText(const std::string& origin_line) {
  return "AREA:GENERAL\r\001MSGID: 7:1/2 7f3e9a01\rHello all\r--- Editor\r" +
         origin_line + "\r\000"s;
}

// What follows the disabled origin line in a gated message, up to the byte
// that ended the old origin line.
std::string Replacement(const std::string& sender, const std::string& ours,
                        const std::string& origin_text = "My Gate BBS") {
  return "\r\n"
         "   To respond netmail, use FSC-0038 DOMAIN lines or as 1st line of "
         "msg use:\r\n"
         "   @DOMAIN " +
         sender +
         " <your address: domain z:n/n>\r\n"
         "=== Dorvane 2.60 Release\r\n"
         " * Origin: " +
         origin_text + " (" + ours + ")\r\n";
}

class GateEchomailTest : public MessageFileTest {
 protected:
  void SetUp() override {
    MessageFileTest::SetUp();
    Configure(kTwoDomains);
  }

  // Fresh values configured by lines, the cursor on the first ADDRESS
  // entry, the netmail directory D:\NET\ (the test directory).
  void Configure(const std::vector<std::string>& lines) {
    FreshRun();
    MessageFileTest::Configure(lines);
    cursors_.CurrentOwnAddress = 0;
    config_.NetmailDir = "D:\\NET\\";
    host_dir_ = dir_.path();
  }

  // Stores the message as echo.msg, loads it, reads its AREA: line and
  // gates it as the classification would; returns the file afterwards.
  std::string Gate(const std::string& text) {
    const std::string bytes = MessageBytes(header_, text);
    WriteFile(dir_.Path("echo.msg"), bytes);
    entry_ = {"echo.msg", static_cast<int64_t>(bytes.size())};
    console_.clear();
    EXPECT_TRUE(LoadEntry());
    msg_->ReadNextLine();
    Note(GateEchomail(ctx()));
    return ReadFile(dir_.Path("echo.msg"));
  }

  std::string Bytes(const std::string& text) const {
    return MessageBytes(header_, text);
  }

  Header header_;
};

TEST_F(GateEchomailTest, ReplacesOriginFromOtherServedZone) {
  const std::string after = Gate(EchoText(" * Origin: Far Away BBS (7:1/2)"));
  const std::string expected = Bytes(
      "AREA:GENERAL\r\001MSGID: 7:1/2 7f3e9a01\rHello all\r--- Editor\r"
      " # Origin: Far Away BBS (7:1/2)\r\n"
      "   To respond netmail, use FSC-0038 DOMAIN lines or as 1st line of "
      "msg use:\r\n"
      "   @DOMAIN OTHERNET 7:1/2 <your address: domain z:n/n>\r\n"
      "=== Dorvane 2.60 Release\r\n"
      " * Origin: My Gate BBS (FIDONET 1:100/200)\r\n"
      "\r\000"s);
  EXPECT_EQ("", DescribeDifference(expected, after));
  EXPECT_EQ(1, Count(MessageEvent::kEchomailGated));
  EXPECT_EQ(kProcessingLine, console_);
}

TEST_F(GateEchomailTest, OriginZoneDecidesWhetherAndHowToGate) {
  struct ZoneCase {
    std::string address;  // inside the parentheses
    std::string sender;   // on the @DOMAIN line; "" when left alone
  };
  const std::vector<ZoneCase> cases = {
      {"7:1/2", "OTHERNET 7:1/2"},
      {"OTHERNET 7:1/2", "OTHERNET 7:1/2"},
      // The domain comes from the table, not from the origin line.
      {"7:1/2.3@othernet", "OTHERNET 7:1/2.3"},
      {"7:1/2@ELSEWHERE", "OTHERNET 7:1/2"},
      // A zone in an entry's zone list is served by that entry.
      {"8:3/4", "OTHERNET 8:3/4"},
      // No zone: the first entry's domain.
      {"105/6", "FIDONET 105/6"},
      {"7:1/2@ABCDEFGHIJKLMNO", "OTHERNET 7:1/2"},
      {"7:1/2@ABCDEFGHIJKLMNOP", ""},  // 22 characters
      {"1:105/6", ""},                 // our own zone
      {"3:4/5", ""},                   // not served
      {" 7:1/2 ", ""},
      {"1/2", ""},
  };
  int gated = 0;
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string origin = " * Origin: Far Away BBS (" + c.address + ")";
    const std::string after = Gate(EchoText(origin));
    std::string expected = Bytes(EchoText(origin));
    if (!c.sender.empty()) {
      ++gated;
      expected = Bytes(
          "AREA:GENERAL\r\001MSGID: 7:1/2 7f3e9a01\rHello all\r--- Editor\r"
          " # Origin: Far Away BBS (" +
          c.address + ")" + Replacement(c.sender, "FIDONET 1:100/200") +
          "\r\000"s);
    }
    EXPECT_EQ("", DescribeDifference(expected, after));
    EXPECT_EQ(gated, Count(MessageEvent::kEchomailGated));
    EXPECT_EQ(kProcessingLine, console_);
  }
}

TEST_F(GateEchomailTest, FindsTheLastOriginLineFromTheEnd) {
  const std::string kOurs = "FIDONET 1:100/200";
  struct SearchCase {
    const char* name;
    std::string text;
    std::string expected;  // text after; "" when left alone
  };
  const std::vector<SearchCase> cases = {
      {"a blank after the ) passes the line over",
       "AREA:GENERAL\rHi\r * Origin: First (7:1/2)\r"
       " * Origin: Second (7:1/3) \r\000"s,
       "AREA:GENERAL\rHi\r # Origin: First (7:1/2)" +
           Replacement("OTHERNET 7:1/2", kOurs) +
           "\r * Origin: Second (7:1/3) \r\000"s},
      {"the last origin line decides even when its address is unacceptable",
       "AREA:GENERAL\rHi\r * Origin: First (7:1/2)\r"
       " * Origin: Second (1/3)\r\000"s,
       ""},
      {"the second word must be Origin: exactly",
       "AREA:GENERAL\rHi\r * Origin: First (7:1/2)\r"
       " * origin: Second (7:1/3)\r\000"s,
       "AREA:GENERAL\rHi\r # Origin: First (7:1/2)" +
           Replacement("OTHERNET 7:1/2", kOurs) +
           "\r * origin: Second (7:1/3)\r\000"s},
      {"the * needs a blank after it",
       "AREA:GENERAL\rHi\r *- Origin: Far (7:1/2)\r\000"s, ""},
      {"no blank before the * after a lone CR",
       "AREA:GENERAL\rHi\r* Origin: Far (7:1/2)\r\000"s, ""},
      {"no blank before the * after CR LF",
       "AREA:GENERAL\r\nHi\r\n* Origin: Far (7:1/2)\r\n\000"s,
       "AREA:GENERAL\r\nHi\r\n# Origin: Far (7:1/2)" +
           Replacement("OTHERNET 7:1/2", kOurs) + "\r\n\000"s},
      {"no blank before the * after an empty line",
       "AREA:GENERAL\rHi\r\r* Origin: Far (7:1/2)\r\000"s,
       "AREA:GENERAL\rHi\r\r# Origin: Far (7:1/2)" +
           Replacement("OTHERNET 7:1/2", kOurs) + "\r\000"s},
      {"the byte right before the * is not looked at",
       "AREA:GENERAL\rHi\rX* Origin: Far (7:1/2)\r\000"s,
       "AREA:GENERAL\rHi\rX# Origin: Far (7:1/2)" +
           Replacement("OTHERNET 7:1/2", kOurs) + "\r\000"s},
      {"an origin line ended by the NUL alone",
       "AREA:GENERAL\rHi\r * Origin: Far (7:1/2)\000"s,
       "AREA:GENERAL\rHi\r # Origin: Far (7:1/2)" +
           Replacement("OTHERNET 7:1/2", kOurs) + "\000"s},
      {"the file's last byte is never part of the line",
       "AREA:GENERAL\rHi\r * Origin: Far (7:1/2)", ""},
      {"no origin line at all", "AREA:GENERAL\rHi\r\000"s, ""},
  };
  int gated = 0;
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string after = Gate(c.text);
    if (c.expected.empty()) {
      EXPECT_EQ("", DescribeDifference(Bytes(c.text), after));
    } else {
      ++gated;
      EXPECT_EQ("", DescribeDifference(Bytes(c.expected), after));
    }
    EXPECT_EQ(gated, Count(MessageEvent::kEchomailGated));
    EXPECT_EQ(kProcessingLine, console_);
  }
}

TEST_F(GateEchomailTest, OurOriginAddressComesFromTheLineAfterArea) {
  struct OursCase {
    const char* name;
    std::string first_address;  // the first ADDRESS line's address
    std::string second_line;    // the line after AREA:
    std::string origin;         // the old origin address
    std::string sender;         // on the @DOMAIN line; "" when left alone
    std::string ours;           // in the new origin line
  };
  const std::vector<OursCase> cases = {
      {"not an INTL-shaped line: the first address", "1:100/200@FIDONET",
       "Hello all", "7:1/2", "OTHERNET 7:1/2", "FIDONET 1:100/200"},
      {"the first address with its point", "1:100/200.5@FIDONET", "Hello all",
       "7:1/2", "OTHERNET 7:1/2", "FIDONET 1:100/200.5"},
      {"two addresses after a word: the second is ours", "1:100/200@FIDONET",
       "SEEN 1:100/200 7:10/20", "1:105/6", "FIDONET 1:105/6",
       "OTHERNET 7:10/20"},
      {"our domain comes from the table", "1:100/200@FIDONET",
       "SEEN 1:100/200 7:10/20@xnet", "1:105/6", "FIDONET 1:105/6",
       "OTHERNET 7:10/20"},
      {"our address in a zone not served", "1:100/200@FIDONET",
       "SEEN 1:100/200 5:5/5", "7:1/2", "", ""},
      {"our address without a zone", "100/200@FIDONET", "Hello all", "7:1/2",
       "", ""},
      {"no zone on either side", "100/200@FIDONET", "Hello all", "105/6", "",
       ""},
  };
  for (const OursCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure({"ADDRESS " + c.first_address + " D:\\NL\\FIDO",
               "ADDRESS 7:10/20@OTHERNET D:\\NL\\OTHER", "ORIGIN My Gate BBS"});
    const std::string head = "AREA:GENERAL\r" + c.second_line + "\r";
    const std::string text = head + " * Origin: Far (" + c.origin + ")\r\000"s;
    const std::string after = Gate(text);
    if (c.sender.empty()) {
      EXPECT_EQ("", DescribeDifference(Bytes(text), after));
      EXPECT_EQ(0, Count(MessageEvent::kEchomailGated));
    } else {
      EXPECT_EQ("", DescribeDifference(
                        Bytes(head + " # Origin: Far (" + c.origin + ")" +
                              Replacement(c.sender, c.ours) + "\r\000"s),
                        after));
      EXPECT_EQ(1, Count(MessageEvent::kEchomailGated));
    }
    EXPECT_EQ(kProcessingLine, console_);
  }
}

TEST_F(GateEchomailTest, LongLinesAreWrittenWhole) {
  // An origin line of 254 characters from its "*": the old line is kept
  // whole, even though with its CR LF it passes 255.
  const std::string filler(236, 'x');
  const std::string line254 = "* Origin: " + filler + " (7:1/2)";
  ASSERT_EQ(254u, line254.size());
  std::string after = Gate("AREA:GENERAL\rHi\r " + line254 + "\r\000"s);
  EXPECT_EQ(
      "",
      DescribeDifference(
          Bytes("AREA:GENERAL\rHi\r # Origin: " + filler + " (7:1/2)" +
                Replacement("OTHERNET 7:1/2", "FIDONET 1:100/200") + "\r\000"s),
          after));

  // A 300-character line is recognised by its last 45 characters, and still
  // disabled whole.
  const std::string start = "* Origin: " + std::string(245, 'z');
  const std::string tail = "T Origin: Far Away Bulletin Board BBS (7:1/2)";
  ASSERT_EQ(45u, tail.size());
  after = Gate("AREA:GENERAL\rHi\r " + start + tail + "\r\000"s);
  EXPECT_EQ("", DescribeDifference(
                    Bytes("AREA:GENERAL\rHi\r #" + start.substr(1) + tail +
                          Replacement("OTHERNET 7:1/2", "FIDONET 1:100/200") +
                          "\r\000"s),
                    after));

  // The longest ORIGIN text a configuration line can hold: the new origin
  // line is not cut either.
  const std::string origin_text(248, 'o');
  Configure({kTwoDomains[0], kTwoDomains[1], "ORIGIN " + origin_text});
  after = Gate(EchoText(" * Origin: Far (7:1/2)"));
  EXPECT_EQ("", DescribeDifference(
                    Bytes("AREA:GENERAL\r\001MSGID: 7:1/2 7f3e9a01\rHello "
                          "all\r--- Editor\r # Origin: Far (7:1/2)" +
                          Replacement("OTHERNET 7:1/2", "FIDONET 1:100/200",
                                      origin_text) +
                          "\r\000"s),
                    after));
  EXPECT_EQ(1, Count(MessageEvent::kEchomailGated));
}

TEST_F(GateEchomailTest, GatedMessageIsLeftAloneWhenMetAgain) {
  const std::string once = Gate(EchoText(" * Origin: Far Away BBS (7:1/2)"));
  ASSERT_EQ(1, Count(MessageEvent::kEchomailGated));
  const std::string twice = Gate(once.substr(190));
  EXPECT_EQ("", DescribeDifference(once, twice));
  EXPECT_EQ(1, Count(MessageEvent::kEchomailGated));
  EXPECT_EQ(kProcessingLine, console_) << Printable(twice);
}

TEST(OriginLineTest, NamesTheSystemAndTheFullAddress) {
  EXPECT_EQ(" * Origin: My System (OTHERNET 7:10/20.3)",
            OriginLine("My System", NetAddress{7, 10, 20, 3, "OTHERNET"}));
  EXPECT_EQ(" * Origin:  (FIDONET 1:100/200)",
            OriginLine("", NetAddress{1, 100, 200, 0, "FIDONET"}));
}

}  // namespace
}  // namespace dorvane
