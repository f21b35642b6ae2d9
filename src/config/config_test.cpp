/*
 * Checks how the configuration reader turns lines of text into a Config, at two levels. The line
 * tests pass strings through Apply, which starts from a fresh Config and returns one fate per
 * line, so a case can compare both the fate and what was stored. The LoadConfigTest cases write
 * real files into a temporary directory that is also the current directory and drive D:, and run
 * the loaders on them. There a load that ends the run arrives as a thrown RunEnd, which ExitCodeOf
 * turns into a number, with -1 for a normal return.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/run_error.h"
#include "tests/support/test_support.h"

// g++ 12 at -O3 takes the strings of the large case tables below for
// uninitialized when it inlines their destruction; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace dorvane {
namespace {

using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

using Slots = std::array<uint16_t, 10>;

// Zone slots 1 to 10 with the given values first, the rest 0.
Slots ZoneSlots(std::initializer_list<uint16_t> values) {
  // The braces zero all ten elements, so slots a case does not name are expected to be 0. At most
  // ten values may be given, as the loop below does not check the index.
  Slots slots{};
  size_t i = 0;
  for (uint16_t v : values) slots[i++] = v;
  return slots;
}

// Moves the entry's slots 1 to 10 down to indexes 0 to 9, so that they line up with ZoneSlots.
// Element 0 of Zones is left out of the comparison.
Slots SlotsOf(const OwnAddressEntry& entry) {
  Slots slots{};
  for (int i = 1; i <= 10; ++i) slots[i - 1] = entry.Zones[i];
  return slots;
}

std::string SlotText(const Slots& slots) {
  std::string text;
  // The blank after each number keeps different slots from giving the same text: 1 and 23 become
  // "1 23 ", 12 and 3 become "12 3 ".
  for (uint16_t v : slots) text += std::to_string(v) + " ";
  return text;
}

// Runs the lines of a configuration file through the reader into a fresh
// *config and returns each line's fate.
std::vector<LineFate> Apply(Config* config,
                            const std::vector<std::string>& lines) {
  *config = Config{};
  // ApplyConfigLines appends to the report, so a new vector for each call makes the fates match
  // the given lines one to one, in their order.
  std::vector<LineReport> report;
  ApplyConfigLines(config, lines, &report);
  std::vector<LineFate> fates;
  for (const LineReport& r : report) fates.push_back(r.Fate);
  return fates;
}

// The exit code step ends with, or -1 when it returns.
int ExitCodeOf(const std::function<void()>& step) {
  // Only RunEnd is caught here. An exception of another type passes through and fails the test
  // instead of being taken for an exit code.
  try {
    step();
  } catch (const RunEnd& end) {
    EXPECT_EQ("", end.Message) << "Abort prints nothing";
    return end.ExitCode;
  }
  // The reader's own exit codes are 1 and 2, so -1 cannot be mistaken for one of them.
  return -1;
}

// KeywordCode compares the whole word as it stands, without trimming or changing case; ApplyLine
// upper-cases the word beforehand. That is why "address" and "AKA " give 0 here although a
// lower-case line is accepted. The codes are written as plain numbers, so renumbering the enum
// shows up as a failure.
TEST(KeywordCodeTest, MatchesWholeUpperCaseKeywords) {
  const struct {
    const char* Word;
    int16_t Code;
  } cases[] = {
      {"ADDRESS", 1},     {"NETMAILDIR", 2}, {"ORIGIN", 3},      {"AKA", 4},
      {"FORWARD", 5},     {"INBOUND", 6},    {"SETLOCAL", 7},    {"LOGFILE", 8},
      {"KEEPKLUDGES", 9}, {"KEEPKLUDGE", 0}, {"keepkludges", 0}, {"address", 0},
      {"Address", 0},     {"ADDRESSES", 0},  {"ADDR", 0},        {"", 0},
      {" AKA", 0},        {"AKA ", 0},       {";ADDRESS", 0},    {"ZG", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Code, KeywordCode(c.Word)) << "word: [" << c.Word << "]";
    // Every keyword's name gives its code back.
    if (c.Code != 0) {
      // KeywordName looks up index code - 1, the reverse of the i + 1 in KeywordCode. A keyword
      // added to the enum but put at another place in the table breaks this round trip.
      EXPECT_STREQ(c.Word, KeywordName(c.Code));
    }
  }
  EXPECT_STREQ("", KeywordName(kNoKeyword));
  // 10 is the first code past kLastKeyword, so this guards the upper bound of the table lookup. A
  // new keyword takes this number and the test has to move up with it.
  EXPECT_STREQ("", KeywordName(10));
}

TEST(AddressLineTest, StoresAcceptedLines) {
  Config config;
  // The 93 characters become 94 with the final backslash and are then cut to 80, which leaves
  // "C:\" and 77 of the 90 letters. The backslash is lost in the cut.
  const std::string long_dir = "c:\\" + std::string(90, 'n');
  const struct {
    std::string Line;
    NetAddress Address;
    // The same limit seen from both sides with host paths: "/" and 78 letters make 79 characters,
    // so the added "/" is the 80th and stays. With 79 letters the path already has 80 characters
    // and the added "/" is cut off.
    std::string Path;
    // A failed item stays in the collected text and the slot does not advance. In "1,X,3" slot 1
    // gets 1, then "X" and "X3" both fail; in "1,70000,3" the last text tried is "700003". In
    // "1,,3" the empty text fails too, but adds nothing to the next item, so 3 lands in slot 2.
    // After ten good items the slot is 11 and later values are dropped.
    Slots Zones;
    // True only when the whole fifth word is ZG in any case, so ZGX does not count. A ZG standing
    // fourth is read as the zone list, where it fails to convert and leaves the slots at 0.
    bool ZoneGate;
  } cases[] = {
      {"address 1:2/3@othernet c:\\nodelist 7,8 zg",
       {1, 2, 3, 0, "OTHERNET"},
       "C:\\NODELIST\\",
       ZoneSlots({7, 8}),
       true},
      {"ADDRESS 1:2/3.4@X C:\\NL\\",
       {1, 2, 3, 4, "X"},
       "C:\\NL\\",
       ZoneSlots({}),
       false},
      {"ADDRESS 2/3@X C:\\", {0, 2, 3, 0, "X"}, "C:\\", ZoneSlots({}), false},
      // The first character of the directory is not tested.
      {"ADDRESS 1:2/3@X 9:\\NL",
       {1, 2, 3, 0, "X"},
       "9:\\NL\\",
       ZoneSlots({}),
       false},
      {"  ADDRESS   1:2/3@X   C:\\NL   1,2,3",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({1, 2, 3}),
       false},
      // An empty item is passed over.
      {"ADDRESS 1:2/3@X C:\\NL 1,,3",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({1, 3}),
       false},
      // After an item that fails, the rest of the list joins the failed text.
      {"ADDRESS 1:2/3@X C:\\NL 1,X,3",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({1}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL 1,X,3,4",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({1}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL X,3",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL 1,2,",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({1, 2}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL ,5",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({5}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL $A,$b",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({10, 11}),
       false},
      // A blank ends word 4: 2 is the fifth word, which is not ZG.
      {"ADDRESS 1:2/3@X C:\\NL 1, 2",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({1}),
       false},
      // ZG counts only as the fifth word.
      {"ADDRESS 1:2/3@X C:\\NL ZG",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL 0 ZG",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({0}),
       true},
      {"ADDRESS 1:2/3@X C:\\NL 5 ZGX",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({5}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL 5 zg more words",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({5}),
       true},
      // Numbers outside 0..65535 count as failed conversions.
      {"ADDRESS 1:2/3@X C:\\NL 65535,1",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({65535, 1}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL 1,70000,3",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({1}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL 70000",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL -5,6",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL 4,-5",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({4}),
       false},
      // Items beyond the tenth are ignored.
      {"ADDRESS 1:2/3@X C:\\NL 1,2,3,4,5,6,7,8,9,10,11,12",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       false},
      {"ADDRESS 1:2/3@X C:\\NL 1,2,3,4,5,6,7,8,9,10,11, ZG",
       {1, 2, 3, 0, "X"},
       "C:\\NL\\",
       ZoneSlots({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       true},
      // The cut to 80 characters comes after the final backslash.
      {"ADDRESS 1:2/3@X " + long_dir,
       {1, 2, 3, 0, "X"},
       "C:\\" + std::string(77, 'N'),
       ZoneSlots({}),
       false},
      {"ADDRESS 1:2/3@" + std::string(45, 'd') + " C:\\",
       {1, 2, 3, 0, std::string(40, 'D')},
       "C:\\",
       ZoneSlots({}),
       false},
      // A host path keeps its case and is finished with "/", unless it ends
      // in "/" or "\"; it is cut at 80 characters as any other.
      {"ADDRESS 1:2/3@X /srv/Nodelist 7 zg",
       {1, 2, 3, 0, "X"},
       "/srv/Nodelist/",
       ZoneSlots({7}),
       true},
      {"ADDRESS 1:2/3@X /srv/nl/",
       {1, 2, 3, 0, "X"},
       "/srv/nl/",
       ZoneSlots({}),
       false},
      {"ADDRESS 1:2/3@X /srv/nl\\",
       {1, 2, 3, 0, "X"},
       "/srv/nl\\",
       ZoneSlots({}),
       false},
      {"ADDRESS 1:2/3@X /", {1, 2, 3, 0, "X"}, "/", ZoneSlots({}), false},
      {"ADDRESS 1:2/3@X /" + std::string(79, 'n'),
       {1, 2, 3, 0, "X"},
       "/" + std::string(79, 'n'),
       ZoneSlots({}),
       false},
      {"ADDRESS 1:2/3@X /" + std::string(78, 'n'),
       {1, 2, 3, 0, "X"},
       "/" + std::string(78, 'n') + "/",
       ZoneSlots({}),
       false},
  };
  for (const auto& c : cases) {
    // Apply resets config for each case, so the one entry looked at below comes from this line and
    // not from an earlier case.
    EXPECT_EQ(std::vector<LineFate>{LineFate::kAccepted},
              Apply(&config, {c.Line}))
        << "line: [" << c.Line << "]";
    // This has to be an ASSERT: with an empty list the next line would index past its end, while
    // an EXPECT would carry on.
    ASSERT_EQ(1u, config.OwnAddressList.size()) << "line: [" << c.Line << "]";
    const OwnAddressEntry& entry = config.OwnAddressList[0];
    EXPECT_EQ(c.Address, entry.Address) << "line: [" << c.Line << "]";
    EXPECT_EQ(c.Path, entry.NodelistPath) << "line: [" << c.Line << "]";
    EXPECT_EQ(SlotText(c.Zones), SlotText(SlotsOf(entry)))
        << "line: [" << c.Line << "]";
    EXPECT_EQ(c.ZoneGate, entry.ZoneGate) << "line: [" << c.Line << "]";
  }
}

// The checks run in the order address, domain, directory, and the first failure gives the fate.
// The directory's length is tested before its characters, so a missing third word or "C:" is
// refused without reading index 1 or 2. A tab stays inside its word: after the keyword it spoils
// the keyword, after the address it spoils the address.
TEST(AddressLineTest, SkipsLinesThatFailTheirChecks) {
  Config config;
  const struct {
    const char* Line;
    LineFate Fate;
  } cases[] = {
      {"ADDRESS 1:2/3 C:\\NL", LineFate::kAddressNoDomain},
      {"ADDRESS 1:2/3@ C:\\NL", LineFate::kAddressNoDomain},
      {"ADDRESS 1:2/3@X NL\\", LineFate::kAddressBadDirectory},
      {"ADDRESS 1:2/3@X C:NL", LineFate::kAddressBadDirectory},
      {"ADDRESS 1:2/3@X C:/NL", LineFate::kAddressBadDirectory},
      {"ADDRESS 1:2/3@X C:", LineFate::kAddressBadDirectory},
      {"ADDRESS 1:2/3@X \\\\", LineFate::kAddressBadDirectory},
      {"ADDRESS 1:2/3@X \\srv\\nl", LineFate::kAddressBadDirectory},
      {"ADDRESS 1:2/3@X srv/nl/", LineFate::kAddressBadDirectory},
      {"ADDRESS 1:2/3@X ./nl/", LineFate::kAddressBadDirectory},
      {"ADDRESS 1:2/3@X", LineFate::kAddressBadDirectory},
      {"ADDRESS 1:0/3@X C:\\", LineFate::kAddressBadAddress},
      {"ADDRESS 1:2@X C:\\", LineFate::kAddressBadAddress},
      {"ADDRESS 1:70000/3@X C:\\", LineFate::kAddressBadAddress},
      {"ADDRESS 1:2/3.4.5@X C:\\", LineFate::kAddressBadAddress},
      {"ADDRESS", LineFate::kAddressBadAddress},
      // A tab does not separate words.
      {"ADDRESS\t1:2/3@X C:\\", LineFate::kUnknownKeyword},
      {"ADDRESS 1:2/3@X\tC:\\", LineFate::kAddressBadAddress},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::vector<LineFate>{c.Fate}, Apply(&config, {c.Line}))
        << "line: [" << c.Line << "]";
    // ApplyAddress fills a local entry and stores it only after the last check, so a refused line
    // leaves no half-filled entry behind.
    EXPECT_TRUE(config.OwnAddressList.empty()) << "line: [" << c.Line << "]";
  }
}

// The semicolon is looked for at the start of the first word, not of the line, so blanks before it
// do no harm. A leading tab is not skipped and becomes part of the word, which then matches no
// keyword. INBOUND is known but changes nothing, and has a fate of its own to tell it from an
// accepted line.
TEST(ConfigLinesTest, SkipsCommentsEmptyAndUnknownLines) {
  Config config;
  const struct {
    const char* Line;
    LineFate Fate;
  } cases[] = {
      {";ADDRESS 1:2/3@X C:\\NL", LineFate::kComment},
      {"   ;ADDRESS 1:2/3@X C:\\NL", LineFate::kComment},
      {"; any text", LineFate::kComment},
      {";", LineFate::kComment},
      {"", LineFate::kEmpty},
      {"     ", LineFate::kEmpty},
      {"INBOUND C:\\IN", LineFate::kInbound},
      {"inbound", LineFate::kInbound},
      {"NODELIST C:\\NL", LineFate::kUnknownKeyword},
      {"\tADDRESS 1:2/3@X C:\\NL", LineFate::kUnknownKeyword},
      {"#ADDRESS 1:2/3@X C:\\NL", LineFate::kUnknownKeyword},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::vector<LineFate>{c.Fate}, Apply(&config, {c.Line}))
        << "line: [" << c.Line << "]";
    EXPECT_TRUE(config.OwnAddressList.empty()) << "line: [" << c.Line << "]";
    EXPECT_EQ("", config.NetmailDir) << "line: [" << c.Line << "]";
    EXPECT_EQ("", config.OriginText) << "line: [" << c.Line << "]";
  }
}

TEST(ConfigLinesTest, ReportsEachLineWithNumberAndKeyword) {
  Config config;
  std::vector<LineReport> report;
  // Calls the reader directly, since Apply passes on only the fates and drops the number, text and
  // keyword checked here.
  ApplyConfigLines(&config, {"; top", "aka 1:2/3@x", "Bogus", "AKA 1:2/3"},
                   &report);
  ASSERT_EQ(4u, report.size());
  EXPECT_EQ(1, report[0].Number);
  EXPECT_EQ(kNoKeyword, report[0].Keyword);
  EXPECT_EQ(LineFate::kComment, report[0].Fate);
  EXPECT_EQ(2, report[1].Number);
  // The report holds the line as written. Upper-casing is done on copies of its words, so a change
  // that altered the line itself would show here.
  EXPECT_EQ("aka 1:2/3@x", report[1].Text);
  EXPECT_EQ(kAkaKeyword, report[1].Keyword);
  EXPECT_EQ(LineFate::kAccepted, report[1].Fate);
  EXPECT_EQ(kNoKeyword, report[2].Keyword);
  EXPECT_EQ(LineFate::kUnknownKeyword, report[2].Fate);
  // Skipped lines are counted as well, so the number is the line's place in the file and not its
  // place among the accepted ones.
  EXPECT_EQ(4, report[3].Number);
  EXPECT_EQ(LineFate::kAkaNoDomain, report[3].Fate);
  // Without a report the lines are applied all the same.
  config = Config{};
  // The Config was reset just before, so the single entry counted next can come only from this
  // call with no report.
  ApplyConfigLines(&config, {"AKA 1:2/3@X"}, nullptr);
  EXPECT_EQ(1u, config.AkaList.size());
}

// Order matters to later code, as the load sets the current entry to index 0, the first accepted
// ADDRESS line. Sorting the list or merging entries by domain would change which address that is.
TEST(ConfigLinesTest, KeepsAddressLinesInFileOrder) {
  Config config;
  Apply(&config, {"ADDRESS 1:1/1@A C:\\A", "ADDRESS 2:2/2@B C:\\B",
                  "FORWARD OTHER 1:9/9@A", "ADDRESS 3:3/3@C C:\\C",
                  "ADDRESS 4:4/4@A C:\\A2"});
  ASSERT_EQ(4u, config.OwnAddressList.size());
  EXPECT_EQ("1:1/1@A", FormatAddress(config.OwnAddressList[0].Address,
                                     AddressStyle::kWithDomain));
  EXPECT_EQ("2:2/2@B", FormatAddress(config.OwnAddressList[1].Address,
                                     AddressStyle::kWithDomain));
  EXPECT_EQ("3:3/3@C", FormatAddress(config.OwnAddressList[2].Address,
                                     AddressStyle::kWithDomain));
  // A second line for one domain is stored too.
  EXPECT_EQ("4:4/4@A", FormatAddress(config.OwnAddressList[3].Address,
                                     AddressStyle::kWithDomain));
  // The FORWARD line is accepted because domain A was already served by the first line. The
  // ADDRESS lines below it play no part.
  ASSERT_EQ(1u, config.ForwardList.size());
}

TEST(ConfigLinesTest, SetsNetmailDirFromTheLastLine) {
  Config config;
  Apply(&config, {"NETMAILDIR D:\\Mail"});
  EXPECT_EQ("D:\\Mail", config.NetmailDir);
  Apply(&config, {"netmaildir D:\\One", "NetmailDir /srv/Two extra"});
  // Only the second word is taken, so "extra" is dropped, and the path keeps its case, unlike a
  // DOS nodelist directory.
  EXPECT_EQ("/srv/Two", config.NetmailDir);
  // Without a second word the directory is emptied.
  Apply(&config, {"NETMAILDIR D:\\One", "NETMAILDIR"});
  // Emptied here means the same as never set: LoadConfigFrom tests for an empty NetmailDir after
  // the last line and then uses the current directory.
  EXPECT_EQ("", config.NetmailDir);
  // A line that fails its checks leaves what earlier lines set.
  Apply(&config, {"NETMAILDIR D:\\Keep", "ADDRESS bad", "ORIGIN Kept"});
  EXPECT_EQ("D:\\Keep", config.NetmailDir);
  EXPECT_EQ("Kept", config.OriginText);
}

// LOGFILE has no check of its own, so each such line is accepted and overwrites the value, even
// with nothing. The keyword must match as a whole word, so LOG and LOGFILES leave the value alone.
TEST(ConfigLinesTest, SetsLogFileFromTheLastLine) {
  const struct {
    std::vector<std::string> Lines;
    std::string LogFile;
    std::vector<LineFate> Fates;
  } cases[] = {
      {{}, "", {}},
      {{"LOGFILE C:\\LOG\\DORVANE.LOG"},
       "C:\\LOG\\DORVANE.LOG",
       {LineFate::kAccepted}},
      {{"logfile /var/log/ftn/Dorvane.log"},
       "/var/log/ftn/Dorvane.log",
       {LineFate::kAccepted}},
      {{"LogFile D:\\dorvane.log extra words"},
       "D:\\dorvane.log",
       {LineFate::kAccepted}},
      {{"LOGFILE /one.log", "LOGFILE /two.log"},
       "/two.log",
       {LineFate::kAccepted, LineFate::kAccepted}},
      // Without a word the line names no log: the last one wins here too.
      {{"LOGFILE /one.log", "LOGFILE"},
       "",
       {LineFate::kAccepted, LineFate::kAccepted}},
      {{"LOGFILE   "}, "", {LineFate::kAccepted}},
      {{"LOGFILE", "LOGFILE /two.log"},
       "/two.log",
       {LineFate::kAccepted, LineFate::kAccepted}},
      // A line that fails its checks leaves what earlier lines set.
      {{"LOGFILE /one.log", "ADDRESS bad"},
       "/one.log",
       {LineFate::kAccepted, LineFate::kAddressBadAddress}},
      {{";LOGFILE /one.log"}, "", {LineFate::kComment}},
      {{"LOG /one.log"}, "", {LineFate::kUnknownKeyword}},
      {{"LOGFILES /one.log"}, "", {LineFate::kUnknownKeyword}},
  };
  for (const auto& c : cases) {
    std::string lines;
    for (const std::string& line : c.Lines) lines += "[" + line + "] ";
    // Puts the case's lines into the message of a failure further down, in brackets so that
    // trailing blanks can be seen.
    SCOPED_TRACE(lines);
    Config config;
    EXPECT_EQ(c.Fates, Apply(&config, c.Lines));
    EXPECT_EQ(c.LogFile, config.LogFile);
    EXPECT_TRUE(config.OwnAddressList.empty());
    EXPECT_EQ("", config.NetmailDir);
  }
}

// The text starts one character after the blank that ends the keyword. In "ORIGIN  My System" that
// blank is at index 6, so the text runs from index 7 and keeps the second blank. "ORIGIN " has 7
// characters and nothing at index 7, so it gives an empty text, while one more blank gives " ".
TEST(ConfigLinesTest, TakesOriginTextAfterKeywordAndOneCharacter) {
  Config config;
  const struct {
    std::string Line;
    std::string Origin;
  } cases[] = {
      {"ORIGIN My System", "My System"},
      {"ORIGIN  My System", " My System"},
      {"   ORIGIN My System", "My System"},
      {"origin MiXed  case  ", "MiXed  case  "},
      {"ORIGIN", ""},
      {"ORIGIN ", ""},
      {"ORIGIN  ", " "},
      {"ORIGIN a\tb ; not a comment", "a\tb ; not a comment"},
  };
  for (const auto& c : cases) {
    Apply(&config, {c.Line});
    EXPECT_EQ(c.Origin, config.OriginText) << "line: [" << c.Line << "]";
  }
  Apply(&config, {"ORIGIN First", "ORIGIN Second"});
  EXPECT_EQ("Second", config.OriginText);
}

// An address without a domain parses, and is refused by the separate domain check, whether the "@"
// is missing or has nothing after it. A bare AKA has no second word and fails one step earlier, as
// a bad address.
TEST(ConfigLinesTest, StoresAkaLinesWithDomains) {
  Config config;
  EXPECT_EQ(
      (std::vector<LineFate>{LineFate::kAccepted, LineFate::kAkaNoDomain,
                             LineFate::kAkaNoDomain, LineFate::kAkaBadAddress,
                             LineFate::kAkaBadAddress, LineFate::kAccepted}),
      Apply(&config, {"aka 1:2/3.4@othernet", "AKA 1:2/3", "AKA 1:2/3@",
                      "AKA 1:0/3@X", "AKA", "AKA 5:6/7@Y ignored words"}));
  ASSERT_EQ(2u, config.AkaList.size());
  EXPECT_EQ((NetAddress{1, 2, 3, 4, "OTHERNET"}), config.AkaList[0].Address);
  EXPECT_EQ((NetAddress{5, 6, 7, 0, "Y"}), config.AkaList[1].Address);
}

// The same FORWARD line fails at the top and passes below the ADDRESS line, because the served
// domains grow as lines are applied and a refused line is not tried again.
TEST(ForwardLineTest, NeedsAnAddressLineAboveForTheGatewayDomain) {
  Config config;
  EXPECT_EQ((std::vector<LineFate>{LineFate::kForwardDomainNotServed,
                                   LineFate::kAccepted, LineFate::kAccepted}),
            Apply(&config, {"FORWARD OTHERNET 1:9/9@FIDONET",
                            "ADDRESS 1:2/3@FIDONET C:\\NL",
                            "FORWARD OTHERNET 1:9/9@FIDONET"}));
  ASSERT_EQ(1u, config.ForwardList.size());
  EXPECT_EQ("OTHERNET", config.ForwardList[0].Domain);
}

// The whole FORWARD line is upper-cased before its words are taken, so zg and Zg both count. The
// domain word is cut to 40 characters, hence 45 letters go in and 40 are expected.
TEST(ForwardLineTest, StoresLinesInUpperCase) {
  Config config;
  Apply(&config,
        {"ADDRESS 1:2/3@FIDONET C:\\NL", "forward othernet 1:9/9@fidonet zg",
         "FORWARD " + std::string(45, 'L') + " 1:8/8.1@FIDONET",
         // The domain word itself is not compared with the served domains.
         "FORWARD FIDONET 1:7/7@FIDONET Zg"});
  ASSERT_EQ(3u, config.ForwardList.size());
  const ForwardEntry& first = config.ForwardList[0];
  EXPECT_EQ("OTHERNET", first.Domain);
  EXPECT_EQ((NetAddress{1, 9, 9, 0, "FIDONET"}), first.Gateway);
  EXPECT_TRUE(first.ZoneGate);
  EXPECT_EQ(std::string(40, 'L'), config.ForwardList[1].Domain);
  EXPECT_EQ((NetAddress{1, 8, 8, 1, "FIDONET"}), config.ForwardList[1].Gateway);
  EXPECT_FALSE(config.ForwardList[1].ZoneGate);
  EXPECT_EQ("FIDONET", config.ForwardList[2].Domain);
  EXPECT_TRUE(config.ForwardList[2].ZoneGate);
}

// The gateway address in word 3 is checked before the domain in word 2, so a bare FORWARD is
// reported as a bad address. A ZG placed third is itself read as that address and fails the same
// way.
TEST(ForwardLineTest, SkipsLinesThatFailTheirChecks) {
  Config config;
  const struct {
    const char* Line;
    LineFate Fate;
  } cases[] = {
      {"FORWARD OTHERNET 1:9/9", LineFate::kForwardNoDomain},
      {"FORWARD OTHERNET 1:9/9@", LineFate::kForwardNoDomain},
      {"FORWARD OTHERNET 1:0/9@FIDONET", LineFate::kForwardBadAddress},
      {"FORWARD OTHERNET", LineFate::kForwardBadAddress},
      {"FORWARD", LineFate::kForwardBadAddress},
      // The gateway's domain must equal a served domain exactly.
      {"FORWARD OTHERNET 1:9/9@FIDO", LineFate::kForwardDomainNotServed},
      {"FORWARD OTHERNET 1:9/9@FIDONETS", LineFate::kForwardDomainNotServed},
      // ZG counts only as the fourth word.
      {"FORWARD OTHERNET ZG 1:9/9@FIDONET", LineFate::kForwardBadAddress},
  };
  for (const auto& c : cases) {
    // The ADDRESS line comes first so that FIDONET is served. The cases that end in
    // kForwardDomainNotServed thus fail for their spelling and not for want of an address.
    EXPECT_EQ((std::vector<LineFate>{LineFate::kAccepted, c.Fate}),
              Apply(&config, {"ADDRESS 1:2/3@FIDONET C:\\NL", c.Line}))
        << "line: [" << c.Line << "]";
    EXPECT_TRUE(config.ForwardList.empty()) << "line: [" << c.Line << "]";
  }
}

// The keyword alone sets the flag and no line clears it, so only a fresh Config has it off. The
// first Apply shows that an ordinary line leaves it off.
TEST(ConfigLinesTest, SetLocalSetsTheFlag) {
  Config config;
  Apply(&config, {"ADDRESS 1:2/3@X C:\\"});
  EXPECT_FALSE(config.SetLocal);
  EXPECT_EQ(std::vector<LineFate>{LineFate::kAccepted},
            Apply(&config, {"setlocal"}));
  EXPECT_TRUE(config.SetLocal);
}

// KEEPKLUDGES in any case sets the flag; further words are ignored and
// several lines count as one.
TEST(ConfigLinesTest, KeepKludgesSetsTheFlag) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    bool keep;
  } cases[] = {
      {"none", {}, false},
      {"upper case", {"KEEPKLUDGES"}, true},
      {"any case, indented", {"   KeepKludges"}, true},
      {"further words ignored", {"KEEPKLUDGES no off 0"}, true},
      {"twice", {"KEEPKLUDGES", "keepkludges"}, true},
      {"a comment", {";KEEPKLUDGES"}, false},
      {"another word", {"KEEPKLUDGE"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    const std::vector<LineFate> fates = Apply(&config, c.lines);
    EXPECT_EQ(c.keep, config.KeepKludges);
    for (size_t i = 0; i < fates.size(); ++i) {
      // Holds because within each case the lines are either all accepted or all skipped. A case
      // that mixes the two would need its fates listed one by one.
      EXPECT_EQ(c.keep, fates[i] == LineFate::kAccepted) << c.lines[i];
    }
  }
}

// Reading whole files from disk.
class LoadConfigTest : public ::testing::Test {
 protected:
  // The current directory maps to D:\ so its DOS name does not depend on
  // where the test runs.
  LoadConfigTest() : cwd_(dir_.path()) {
    // Done in the constructor body, when dir_ and platform_ both exist. Tests that expect "D:\..."
    // names rely on this mapping.
    platform_.Drives().Set('D', dir_.path());
  }

  // Loads the file at host_path into a fresh config_ and cursors_.
  int LoadExitCode(const std::string& host_path) {
    // Several tests load more than once. Without this reset the lists of one load would be added
    // to those of the one before.
    config_ = Config{};
    cursors_ = Cursors{};
    return ExitCodeOf([&] {
      LoadConfigFrom(platform_.Get(), host_path, &config_, &cursors_, nullptr);
    });
  }

  // The name is relative to dir_, not to the current directory, which some tests move to a
  // subdirectory. Writing the same name again replaces the contents, so a path returned earlier
  // stays usable.
  std::string Write(const std::string& name, const std::string& contents) {
    WriteFile(dir_.Path(name), contents);
    return dir_.Path(name);
  }

  // Must stay declared above cwd_, whose initializer reads dir_. Members are destroyed in reverse
  // order, so cwd_ also goes before the directory it refers to.
  TempDir dir_;
  testing::TestPlatform platform_;
  ScopedCwd cwd_;
  Config config_;
  Cursors cursors_;
};

TEST_F(LoadConfigTest, MissingFileEndsTheRunWithCodeOne) {
  EXPECT_EQ(1, LoadExitCode(dir_.Path("dorvane.cfg")));
  // A directory can be opened for reading on POSIX systems, so success of the open alone would not
  // do as a test for a readable file.
  std::filesystem::create_directory(dir_.Path("dir.cfg"));
  EXPECT_EQ(1, LoadExitCode(dir_.Path("dir.cfg")));
}

// Only a regular file is read, and without blocking: a FIFO (no writer) or
// a device behind a link is refused like a file that cannot be opened. An
// alarm ends the test if the open blocks.
TEST_F(LoadConfigTest, NotARegularFileEndsTheRunWithCodeOne) {
  ASSERT_EQ(0, mkfifo(dir_.Path("fifo.cfg").c_str(), 0644));
  // Reading /dev/zero never reaches an end of file, so the link has to be refused before any
  // attempt to read it whole.
  ASSERT_EQ(0, symlink("/dev/zero", dir_.Path("zero.cfg").c_str()));
  alarm(20);
  for (const char* name : {"fifo.cfg", "zero.cfg"}) {
    EXPECT_EQ(1, LoadExitCode(dir_.Path(name))) << name;
  }
  // Cancels the pending alarm. Left running, its SIGALRM would end the test program during some
  // later test.
  alarm(0);
}

// A current directory that has been removed is a missing path (3), not a
// missing file.
TEST_F(LoadConfigTest, RemovedCurrentDirectoryIsPathNotFound) {
  std::filesystem::create_directory(dir_.Path("gone"));
  // The directory has to be entered before it is removed below. The process then stands in a
  // directory without a name, and asking for its path fails with ENOENT.
  ScopedCwd cwd(dir_.Path("gone"));
  std::filesystem::remove(dir_.Path("gone"));
  std::string message;
  // LoadConfig is called rather than LoadConfigFrom, because the search for the file in
  // FindConfigFile is the step that asks for the current directory.
  EXPECT_EQ(3, testing::RunEndCode(
                   [&] { LoadConfig(platform_.Get(), &config_, &cursors_); },
                   &message));
  EXPECT_EQ("Runtime error 3 at LoadConfig.", message);
}

TEST_F(LoadConfigTest, NoAcceptedAddressLineEndsTheRunWithCodeTwo) {
  const std::string path = Write(
      "dorvane.cfg",
      "; only comments and AKA lines\r\nAKA 1:2/3@X\r\nADDRESS 1:2/3 C:\\\r\n");
  EXPECT_EQ(2, LoadExitCode(path));
  // The whole file was read first.
  EXPECT_EQ(1u, config_.AkaList.size());
  // An empty file can be opened, so it counts as a configuration without addresses (2) and not as
  // an unreadable one (1).
  EXPECT_EQ(2, LoadExitCode(Write("empty.cfg", "")));
}

// The keyword must be the first thing on its line. A CR or LF left at the head of a line would
// make its first word unknown, and a missed line end would swallow the next entry, so either
// mistake lowers the counts. The last line has no line end and is still read.
TEST_F(LoadConfigTest, SplitsLinesAtCrCrLfAndLoneLf) {
  const std::string path =
      Write("dorvane.cfg",
            "ADDRESS 1:1/1@A C:\\A\r\nADDRESS 2:2/2@B C:\\B\rADDRESS 3:3/3@C "
            "C:\\C\nAKA 4:4/4@D\n\rAKA 5:5/5@E");
  EXPECT_EQ(-1, LoadExitCode(path));
  EXPECT_EQ(3u, config_.OwnAddressList.size());
  EXPECT_EQ(2u, config_.AkaList.size());
}

TEST_F(LoadConfigTest, StopsAtControlZ) {
  // The literal is split after \x1a because a hex escape takes in all hex digits that follow it.
  // Written in one piece, it would swallow the A of AKA.
  const std::string path = Write("dorvane.cfg",
                                 "ADDRESS 1:1/1@A C:\\A\r\n\x1a"
                                 "AKA 4:4/4@D\r\n");
  EXPECT_EQ(-1, LoadExitCode(path));
  EXPECT_EQ(1u, config_.OwnAddressList.size());
  EXPECT_TRUE(config_.AkaList.empty());
}

TEST_F(LoadConfigTest, ReadsOnlyTheFirst255CharactersOfALine) {
  const std::string path =
      Write("dorvane.cfg", "ADDRESS 1:1/1@A C:\\A\r\nORIGIN " +
                               std::string(300, 'o') + "\r\nAKA 4:4/4@D\r\n");
  EXPECT_EQ(-1, LoadExitCode(path));
  // "ORIGIN " takes 7 of the 255 characters, which leaves 248 of the 300 letters. The rest of the
  // line is dropped and not read as a line of its own, so the AKA line after it is still found.
  EXPECT_EQ(std::string(255 - 7, 'o'), config_.OriginText);
  EXPECT_EQ(1u, config_.AkaList.size());
}

TEST_F(LoadConfigTest, SetsCursorsOnTheFirstEntries) {
  EXPECT_EQ(-1, LoadExitCode(Write("a.cfg",
                                   "ADDRESS 1:1/1@A C:\\A\r\n"
                                   "ADDRESS 2:2/2@B C:\\B\r\n")));
  EXPECT_EQ(0u, cursors_.CurrentOwnAddress);
  // With no FORWARD line there is no first entry, so the cursor must hold kNoEntry; 0 would point
  // into an empty list.
  EXPECT_EQ(kNoEntry, cursors_.CurrentForward);
  EXPECT_EQ(-1, LoadExitCode(Write("b.cfg",
                                   "ADDRESS 1:1/1@A C:\\A\r\n"
                                   "FORWARD X 1:5/5@A\r\n"
                                   "FORWARD Y 1:6/6@A\r\n")));
  EXPECT_EQ(0u, cursors_.CurrentOwnAddress);
  EXPECT_EQ(0u, cursors_.CurrentForward);
}

TEST_F(LoadConfigTest, DefaultsNetmailDirToTheCurrentDirectory) {
  std::filesystem::create_directory(dir_.Path("Mail"));
  ScopedCwd cwd(dir_.Path("Mail"));
  const std::string path = Write("dorvane.cfg", "ADDRESS 1:1/1@A C:\\A\r\n");
  EXPECT_EQ(-1, LoadExitCode(path));
  EXPECT_EQ("D:\\Mail", config_.NetmailDir);
  // An emptied NETMAILDIR falls back the same way.
  Write("dorvane.cfg",
        "NETMAILDIR X:\\\r\nADDRESS 1:1/1@A C:\\A\r\nNETMAILDIR\r\n");
  EXPECT_EQ(-1, LoadExitCode(path));
  EXPECT_EQ("D:\\Mail", config_.NetmailDir);
  Write("dorvane.cfg", "ADDRESS 1:1/1@A C:\\A\r\nNETMAILDIR E:\\Net\r\n");
  EXPECT_EQ(-1, LoadExitCode(path));
  EXPECT_EQ("E:\\Net", config_.NetmailDir);
}

// Without NETMAILDIR and with the current directory on no mapped drive,
// there is no netmail directory to default to: error 3, after the lines.
TEST_F(LoadConfigTest, NoDriveForTheCurrentDirectoryIsError3) {
  const std::string path = Write("dorvane.cfg", "ADDRESS 1:1/1@A C:\\A\r\n");
  platform_.Drives().Set('C', "");
  platform_.Drives().Set('D', "");
  std::string message;
  EXPECT_EQ(3, testing::RunEndCode(
                   [&] {
                     LoadConfigFrom(platform_.Get(), path, &config_, &cursors_,
                                    nullptr);
                   },
                   &message));
  // The place named is the one passed to RunTimeError for this failure, CurrentDosDirectory, not
  // the loader that was called.
  EXPECT_EQ("Runtime error 3 at CurrentDosDirectory.", message);
  EXPECT_EQ(1u, config_.OwnAddressList.size()) << "the lines were read";
  // With NETMAILDIR the current directory is not asked for.
  Write("dorvane.cfg", "ADDRESS 1:1/1@A C:\\A\r\nNETMAILDIR E:\\Net\r\n");
  // The drives are still unmapped here. The load succeeds because the current directory is looked
  // up only when NetmailDir is empty after the last line.
  EXPECT_EQ(-1, LoadExitCode(path));
}

TEST_F(LoadConfigTest, CutsALongCurrentDirectoryTo255Characters) {
  // Two names of 150 letters are used because common file systems refuse a single name of more
  // than 255 bytes.
  const std::string one(150, 'a'), two(150, 'b');
  std::filesystem::create_directories(dir_.Path(one + "/" + two));
  ScopedCwd cwd(dir_.Path(one + "/" + two));
  const std::string path = Write("dorvane.cfg", "ADDRESS 1:1/1@A C:\\A\r\n");
  EXPECT_EQ(-1, LoadExitCode(path));
  // The full name has 3 + 150 + 1 + 150 = 304 characters. The cut to 255 keeps the first directory
  // whole and 101 letters of the second.
  EXPECT_EQ(("D:\\" + one + "\\" + two).substr(0, 255), config_.NetmailDir);
}

// LoadConfig looks for dorvane.cfg in the current directory only.
TEST_F(LoadConfigTest, FindsTheFileInTheCurrentDirectoryInAnyCase) {
  std::filesystem::create_directory(dir_.Path("sub"));
  ScopedCwd cwd(dir_.Path("sub"));
  Write("dorvane.cfg", "ADDRESS 1:1/1@A C:\\A\r\n");
  // The file exists one level up, in dir_, but not in sub. Exit code 1 shows that parent
  // directories are not searched.
  EXPECT_EQ(
      1, ExitCodeOf([&] { LoadConfig(platform_.Get(), &config_, &cursors_); }));
  Write("sub/DORVANE.CFG", "ADDRESS 1:1/1@UPPER C:\\A\r\n");
  EXPECT_EQ(-1, ExitCodeOf(
                    [&] { LoadConfig(platform_.Get(), &config_, &cursors_); }));
  ASSERT_EQ(1u, config_.OwnAddressList.size());
  // The domain tells the two files apart: UPPER stands only in sub/DORVANE.CFG, so the upper-case
  // name was found and the parent's file was left alone.
  EXPECT_EQ("UPPER", config_.OwnAddressList[0].Address.Domain);
}

}  // namespace
}  // namespace dorvane
