/*
 * Runs ParseIntlLine over a table of lines, each time on a fresh record filled beforehand with
 * recognisable values. Comparing the record afterwards shows which address was written and which
 * was left, and that the domain addresses, the flag, the point and the line position stayed as
 * set.
 */
#include "message/intl_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

// Evaluation stops at the first failing condition: a missing word touches
// neither address, a destination that does not parse leaves the origin.
TEST(ParseIntlLineTest, ParsesBothAddressesAndNothingElse) {
  // No line in the table holds this address, so finding it afterwards shows that the parser did
  // not write there.
  const NetAddress kSentinel{99, 99, 99, 99, "SENTINEL"};
  struct Case {
    std::string line;
    bool parsed;
    std::optional<NetAddress> dest;  // nullopt: not examined
    std::optional<NetAddress> orig;
  } cases[] = {
      {"\001INTL 1:2/3 4:5/6", true, NetAddress{1, 2, 3, 0, ""},
       NetAddress{4, 5, 6, 0, ""}},
      {"\001intl 1:2/3@fido 4:5/6.7 and more", true,
       NetAddress{1, 2, 3, 0, "FIDO"}, NetAddress{4, 5, 6, 7, ""}},
      {"\001INTL 1:2/3", false, kSentinel, kSentinel},
      {"\001INTL", false, kSentinel, kSentinel},
      {"\001INTL bad 4:5/6", false, std::nullopt, kSentinel},
      {"\001INTL 1:2/3 bad", false, NetAddress{1, 2, 3, 0, ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.line));
    KludgeRecord k;
    k.IntlDest = k.IntlOrig = kSentinel;
    k.DomainDest = k.DomainOrig = {1, 1, 1, 1, "D"};
    k.HaveIntl = true;
    k.FromPoint = 17;
    k.DomainLineStart = 300;
    EXPECT_EQ(c.parsed, ParseIntlLine(c.line, &k));
    // The header promises nothing about an address whose own text fails to parse, so those cases
    // skip the comparison.
    if (c.dest) {
      EXPECT_EQ(*c.dest, k.IntlDest);
    }
    if (c.orig) {
      EXPECT_EQ(*c.orig, k.IntlOrig);
    }
    EXPECT_EQ((NetAddress{1, 1, 1, 1, "D"}), k.DomainDest);
    EXPECT_EQ((NetAddress{1, 1, 1, 1, "D"}), k.DomainOrig);
    EXPECT_TRUE(k.HaveIntl);
    EXPECT_EQ(17, k.FromPoint);
    EXPECT_EQ(300, k.DomainLineStart);
  }
}

}  // namespace
}  // namespace dorvane::testing
