/*
 * Checks the table lookups for their answer and for the place where they leave a cursor. The
 * fixture turns configuration lines into a Config through the real line reader, puts both cursors
 * at their starting position and captures the console. Most tests then run a table of cases
 * against one configuration, moving the cursor to a chosen index before a call so that a lookup
 * that failed to write it would show. The last test fills a Config by hand and calls the two
 * lookups that take no cursor.
 */
#include "config/queries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/console.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

// Builds the tables from configuration lines and sets the cursors as the
// reader leaves them, with the console captured.
class QueriesTest : public ::testing::Test {
 protected:
  // Can be called repeatedly within a test: IsAddressedToUsMatchesNetAndNode does so for each
  // case. Starting from an empty Config keeps one case's entries out of the next. The console text
  // is not cleared here.
  void Configure(const std::vector<std::string>& lines) {
    config_ = Config{};
    ApplyConfigLines(&config_, lines, nullptr);
    cursors_.CurrentOwnAddress = config_.OwnAddressList.empty() ? kNoEntry : 0;
    cursors_.CurrentForward = config_.ForwardList.empty() ? kNoEntry : 0;
  }

  testing::TestPlatform platform_;
  // Refers to the platform's own buffer, so platform_ must be declared, and thus constructed,
  // before it. The text of successive calls piles up in it during a test.
  std::string& console_ = platform_.Output();
  Console& console() { return platform_.Get().Console; }
  Config config_;
  Cursors cursors_;
};

TEST_F(QueriesTest, FindOwnDomainComparesExactly) {
  // Index 3 holds a domain of exactly 40 characters, the longest that is compared, so that one
  // character less and five more can be tried against it.
  Configure({"ADDRESS 1:1/1@FIDONET C:\\F", "ADDRESS 7:1/1@OTHERNET C:\\O",
             "ADDRESS 8:1/1@OTHERNET C:\\O2",
             "ADDRESS 9:1/1@" + std::string(40, 'L') + " C:\\L"});
  const struct {
    std::string Domain;
    bool Found;
    size_t Cursor;
  } cases[] = {
      {"OTHERNET", true, 1},  // the first of two entries
      {"FIDONET", true, 0},
      {"othernet", false, 0},
      {"OTHER", false, 0},
      {"OTHERNETS", false, 0},
      {"", false, 0},
      {std::string(40, 'L'), true, 3},
      // Only the first 40 characters are compared.
      {std::string(40, 'L') + "EXTRA", true, 3},
      {std::string(39, 'L'), false, 0},
  };
  for (const auto& c : cases) {
    // No case expects index 2, so a call that left the cursor alone would fail. Misses must bring
    // it back to 0.
    cursors_.CurrentOwnAddress = 2;
    EXPECT_EQ(c.Found, FindOwnDomain(config_, &cursors_, c.Domain))
        << "domain: " << c.Domain;
    EXPECT_EQ(c.Cursor, cursors_.CurrentOwnAddress) << "domain: " << c.Domain;
  }
}

TEST_F(QueriesTest, FindOwnDomainOnEmptyTableAnswersFalse) {
  Configure({});
  EXPECT_FALSE(FindOwnDomain(config_, &cursors_, "X"));
  // With no entry to fall back on, the cursor must stay kNoEntry and not become 0.
  EXPECT_EQ(kNoEntry, cursors_.CurrentOwnAddress);
}

TEST_F(QueriesTest, IsOwnZonePrefersAnAddressInTheZone) {
  // A lists zone 2, which is B's own. C fills its ten slots with a 0 in the second, so finding 9
  // to 16 requires the search to go on past an empty slot. D repeats 9 behind C.
  Configure({"ADDRESS 1:1/1@A C:\\A 2", "ADDRESS 2:5/5@B C:\\B",
             "ADDRESS 3:5/5@C C:\\C 4,0,9,10,11,12,13,14,15,16",
             "ADDRESS 5:5/5@D C:\\D 9"});
  const struct {
    uint16_t Zone;
    bool Own;
    size_t Cursor;
  } cases[] = {
      {2, true, 1},  // B is in zone 2, A merely lists it
      {1, true, 0},  {3, true, 2},
      {5, true, 3},  {4, true, 2},  // listed by C only
      {9, true, 2},   // listed by C and D: the first listing entry
      {16, true, 2},  // the tenth slot
      {6, false, 0}, {65535, false, 0},
  };
  for (const auto& c : cases) {
    // Starts on the last entry, so the misses for zones 6 and 65535 must visibly move the cursor
    // to 0. For zone 5 the start is also the expected place, and there only the answer tells.
    cursors_.CurrentOwnAddress = 3;
    EXPECT_EQ(c.Own,
              IsOwnZone(config_, &cursors_, NetAddress{c.Zone, 1, 1, 0, ""}))
        << "zone " << c.Zone;
    EXPECT_EQ(c.Cursor, cursors_.CurrentOwnAddress) << "zone " << c.Zone;
  }
}

TEST_F(QueriesTest, IsOwnZoneZeroNeverMovesTheCursor) {
  // An entry with slot value 0 must not match zone 0 either.
  Configure({"ADDRESS 1:1/1@A C:\\A 0", "ADDRESS 2:5/5@B C:\\B"});
  // Index 1 differs from the 0 that an ordinary miss would set, which makes an unwanted move
  // visible.
  cursors_.CurrentOwnAddress = 1;
  // Net, node and domain are those of entry B, so the zone alone must decide.
  EXPECT_FALSE(IsOwnZone(config_, &cursors_, NetAddress{0, 5, 5, 0, "B"}));
  EXPECT_EQ(1u, cursors_.CurrentOwnAddress);
}

TEST_F(QueriesTest, IsAddressedToUsMatchesNetAndNode) {
  // IntlZone counts only when HaveIntl is true; otherwise a null pointer is passed and zones play
  // no part, as in the row where 5:2/3 is ours.
  const struct {
    std::vector<std::string> Lines;
    bool HaveIntl;
    uint16_t IntlZone;
    uint16_t Net, Node;
    bool Ours;
  } cases[] = {
      {{"ADDRESS 1:2/3@X C:\\"}, false, 0, 2, 3, true},
      {{"ADDRESS 5:2/3@X C:\\"}, false, 0, 2, 3, true},
      {{"ADDRESS 1:2/3@X C:\\"}, false, 0, 2, 4, false},
      {{"ADDRESS 1:2/3@X C:\\"}, false, 0, 3, 2, false},
      {{"ADDRESS 5:2/3@X C:\\"}, true, 1, 2, 3, false},
      {{"ADDRESS 1:2/3@X C:\\"}, true, 1, 2, 3, true},
      {{"ADDRESS 2/3@X C:\\"}, true, 1, 2, 3, true},
      // The point and the domain play no part.
      {{"ADDRESS 1:2/3.4@X C:\\"}, false, 0, 2, 3, true},
      {{"ADDRESS 1:2/3.4@X C:\\"}, true, 1, 2, 3, true},
      // AKA addresses count exactly as ADDRESS addresses do.
      {{"ADDRESS 1:9/9@X C:\\", "AKA 1:2/3@Y"}, false, 0, 2, 3, true},
      {{"ADDRESS 1:9/9@X C:\\", "AKA 5:2/3@Y"}, true, 1, 2, 3, false},
      {{"ADDRESS 1:9/9@X C:\\", "AKA 2/3@Y"}, true, 1, 2, 3, true},
      {{"ADDRESS 1:9/9@X C:\\", "AKA 5:2/3@Y", "AKA 1:2/3@Z"},
       true,
       1,
       2,
       3,
       true},
      {{"ADDRESS 1:9/9@X C:\\", "AKA 1:2/3@Y"}, false, 0, 9, 9, true},
      {{}, false, 0, 2, 3, false},
  };
  for (const auto& c : cases) {
    Configure(c.Lines);
    // The INTL line's destination, as the kludge record holds it.
    NetAddress intl_dest;
    // Only the zone is filled in, because the net and node to match come as separate arguments.
    intl_dest.Zone = c.IntlZone;
    std::string where = c.Lines.empty() ? "" : c.Lines.back();
    where += " intl=" + std::to_string(c.HaveIntl) + " zone " +
             std::to_string(c.IntlZone) + " " + std::to_string(c.Net) + "/" +
             std::to_string(c.Node);
    EXPECT_EQ(c.Ours, IsAddressedToUs(config_, c.Net, c.Node,
                                      c.HaveIntl ? &intl_dest : nullptr))
        << where;
    // The cursor must still be where Configure put it: 0 for each case with lines, as these begin
    // with an ADDRESS line, and kNoEntry for the case without.
    EXPECT_EQ(c.Lines.empty() ? kNoEntry : 0, cursors_.CurrentOwnAddress)
        << where;
  }
}

TEST_F(QueriesTest, FindForwardTracesEveryCall) {
  // OTHERNET stands at 0 and 2 with THIRDNET between them, so the lookup must choose the earlier
  // of two gateways.
  Configure({"ADDRESS 1:2/3@FIDONET C:\\", "FORWARD OTHERNET 1:9/9@FIDONET",
             "FORWARD THIRDNET 1:8/8@FIDONET",
             "FORWARD OTHERNET 1:7/7@FIDONET"});
  EXPECT_TRUE(FindForward(config_, &cursors_, "THIRDNET", console()));
  EXPECT_EQ(1u, cursors_.CurrentForward);
  EXPECT_TRUE(FindForward(config_, &cursors_, "OTHERNET", console()));
  EXPECT_EQ(0u,
            cursors_.CurrentForward);  // the first of two entries
  // Moved off 0 before each miss, so that the return to the first entry can be seen.
  cursors_.CurrentForward = 2;
  EXPECT_FALSE(FindForward(config_, &cursors_, "othernet", console()));
  EXPECT_EQ(0u, cursors_.CurrentForward);
  cursors_.CurrentForward = 2;
  EXPECT_FALSE(FindForward(config_, &cursors_, "", console()));
  EXPECT_EQ(0u, cursors_.CurrentForward);
  // The captured text covers all four calls, which proves that each printed one line, in call
  // order, misses and the empty domain included.
  EXPECT_EQ(
      "Entering DomFwd function.  Domain=THIRDNET\n"
      "Entering DomFwd function.  Domain=OTHERNET\n"
      "Entering DomFwd function.  Domain=othernet\n"
      "Entering DomFwd function.  Domain=\n",
      console_);
}

TEST_F(QueriesTest, FindForwardTracesAlsoWithoutForwardEntries) {
  Configure({"ADDRESS 1:2/3@FIDONET C:\\"});
  EXPECT_FALSE(FindForward(config_, &cursors_, "OTHERNET", console()));
  EXPECT_EQ(kNoEntry, cursors_.CurrentForward);
  EXPECT_EQ("Entering DomFwd function.  Domain=OTHERNET\n", console_);
}

TEST_F(QueriesTest, FindForwardUsesTheFirstFortyCharacters) {
  const std::string domain(40, 'D');
  Configure({"ADDRESS 1:2/3@FIDONET C:\\", "FORWARD X 1:9/9@FIDONET",
             "FORWARD " + domain + " 1:9/9@FIDONET"});
  // Entry X in front puts the match at index 1, so a hit cannot be mistaken for the fallback to 0.
  EXPECT_TRUE(FindForward(config_, &cursors_, domain + "MORE", console()));
  EXPECT_EQ(1u, cursors_.CurrentForward);
  // The trace shows the 40 characters that were compared, without MORE.
  EXPECT_EQ("Entering DomFwd function.  Domain=" + domain + "\n", console_);
}

// The pure lookups give the first entry of a domain and move no cursor;
// the Config is built here, not read from a file.
TEST(FirstEntryForTest, FindsTheFirstEntryOfADomain) {
  Config config;
  // The entries are filled in directly, so their domains are exactly what is assigned here, with
  // no line reader in between.
  config.OwnAddressList.resize(3);
  config.OwnAddressList[0].Address.Domain = "FIDONET";
  config.OwnAddressList[1].Address.Domain = "OTHERNET";
  config.OwnAddressList[2].Address.Domain = "OTHERNET";
  config.ForwardList.resize(2);
  config.ForwardList[0].Domain = "THIRDNET";
  config.ForwardList[1].Domain = std::string(40, 'Q');
  // Each domain is looked up in both tables. Own and Forward are the expected indexes, and none of
  // these domains is in both.
  struct Case {
    std::string Domain;
    size_t Own;
    size_t Forward;
  } cases[] = {
      {"FIDONET", 0, kNoEntry},
      {"OTHERNET", 1, kNoEntry},
      {"othernet", kNoEntry, kNoEntry},
      {"THIRDNET", kNoEntry, 0},
      {std::string(40, 'Q') + "RSTUV", kNoEntry, 1},
      {"", kNoEntry, kNoEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Domain);
    EXPECT_EQ(c.Own, FirstOwnEntryFor(config, c.Domain));
    EXPECT_EQ(c.Forward, FirstForwardEntryFor(config, c.Domain));
  }
}

}  // namespace
}  // namespace dorvane
