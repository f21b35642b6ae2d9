#include "address/netaddress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace dorvane {
namespace {

std::string Describe(const NetAddress& a) {
  return std::to_string(a.Zone) + ", " + std::to_string(a.Net) + ", " +
         std::to_string(a.Node) + ", " + std::to_string(a.Point) + ", [" +
         a.Domain + "]";
}

// A record the parser must overwrite on every call.
NetAddress Garbage() { return NetAddress{9, 9, 9, 9, "STALE"}; }

struct ParseCase {
  std::string Text;
  NetAddress Expected;  // the record after the call, whatever the result
};

// Parses each text into a stale record and checks the result and the
// record.
template <size_t N>
void ExpectParses(const ParseCase (&cases)[N], bool accepted) {
  for (const ParseCase& c : cases) {
    NetAddress address = Garbage();
    EXPECT_EQ(accepted, ParseAddress(c.Text, &address))
        << "text: [" << c.Text << "]";
    EXPECT_EQ(c.Expected, address)
        << "text: [" << c.Text << "] gave " << Describe(address);
  }
}

TEST(ParseAddressTest, AcceptsEveryAddressForm) {
  const std::string fifty(50, 'Q');
  const ParseCase cases[] = {
      {"1:2/3", {1, 2, 3, 0, ""}},
      {"2/3", {0, 2, 3, 0, ""}},
      {"1:2/3.4", {1, 2, 3, 4, ""}},
      {"2/3.4", {0, 2, 3, 4, ""}},
      {"1:2/3@OTHERNET", {1, 2, 3, 0, "OTHERNET"}},
      {"1:2/3.4@OTHERNET", {1, 2, 3, 4, "OTHERNET"}},
      {"2/3@OTHERNET", {0, 2, 3, 0, "OTHERNET"}},
      {"0:2/3", {0, 2, 3, 0, ""}},
      {"1:2/0", {1, 2, 0, 0, ""}},
      {"1:2/3.0", {1, 2, 3, 0, ""}},
      {"1:2/3@", {1, 2, 3, 0, ""}},
      {"1:2/3.4@", {1, 2, 3, 4, ""}},
      {"1:2/3@" + fifty, {1, 2, 3, 0, std::string(40, 'Q')}},
      {"1:2/3@my net", {1, 2, 3, 0, "my net"}},
      {"1:2/3@othernet", {1, 2, 3, 0, "othernet"}},
      {"1:2/$1F", {1, 2, 31, 0, ""}},
      {"1:2/$1f", {1, 2, 31, 0, ""}},
      {"$10:$FF/1", {16, 255, 1, 0, ""}},
      {"1:+2/3", {1, 2, 3, 0, ""}},
      {"1:2/-0", {1, 2, 0, 0, ""}},
      {"1:2/ 3", {1, 2, 3, 0, ""}},
      {"  1:  2/  3.  4", {1, 2, 3, 4, ""}},
      {"1:007/08", {1, 7, 8, 0, ""}},
      {"65535:65535/65535.65535", {65535, 65535, 65535, 65535, ""}},
      {"1:$FFFF/3", {1, 65535, 3, 0, ""}},
      {"1:2/3@a\tb", {1, 2, 3, 0, "a\tb"}},
  };
  ExpectParses(cases, true);
}

TEST(ParseAddressTest, RejectsMalformedText) {
  const char* const cases[] = {
      "1:0/3",                     // net 0
      "0/3",                       // net 0
      "1:2",                       // ends after the zone
      "1:2/",                      // empty node
      "1:2/3.",                    // empty point
      "1:2@OTHERNET",              // "@" straight after the net
      "1:2/user@example.com",      // "." inside the domain
      "1:2/3@A@B",                 // second "@"
      "1:2/3@A:B",                 // ":" inside the domain
      "1:2/3@A/B",                 // "/" inside the domain
      "1:2/3.4.5",                 // second "."
      "1:2:3/4",                   // second ":"
      "1/2/3",                     // second "/"
      "1.2/3",                     // "." before any "/"
      "1:2.3",                     // "." before any "/"
      "@X",                        // "@" first
      ".4",                        // "." first
      ":2/3",                      // empty zone
      "1:/3",                      // empty net
      "1:2/.4",                    // empty node before the point
      "1:2/3.@X",                  // empty point before the domain
      "1:2/@X",                    // empty node before the domain
      "3",                         // no separator at all
      "",                          // empty text
      "1:2/3x",                    // conversion error in the node
      "1:2/3 ",                    // trailing blank in the node
      "A:2/3",                     // conversion error in the zone
      "1: /3",                     // blanks only
      "1:+/3",                     // a sign without digits
      "1:2/$",                     // "$" without digits
      "1:2/$G",                    // not a hexadecimal digit
      "1:2/3.4x",                  // conversion error in the point
      "1:2/- 3",                   // a blank between sign and digits
      "1:2/0x1F",                  // C-style hexadecimal is not a number here
      "1:2/65536",                 // above 65535
      "65536:2/3",                 // above 65535
      "1:2/3.70000",               // above 65535
      "1:2/$10000",                // above 65535
      "1:-2/3",                    // negative
      "1:2/-1",                    // negative
      "1:2/2147483648",            // 2^31
      "1:2/99999999999999999999",  // far beyond 2^31
  };
  for (const char* text : cases) {
    NetAddress address = Garbage();
    EXPECT_FALSE(ParseAddress(text, &address))
        << "text: [" << text << "] gave " << Describe(address);
  }
}

// Callers that go on after a False result read the fields the walk filled.
TEST(ParseAddressTest, FailedParseLeavesWhatTheWalkGave) {
  const ParseCase cases[] = {
      {"1:2/3x", {1, 2, 0, 0, ""}},
      {"1:2/3.4.5", {1, 2, 3, 0, ""}},
      {"1:0/3@X", {1, 0, 3, 0, "X"}},
      {"0/3", {0, 0, 3, 0, ""}},
      {"1:2", {1, 0, 0, 0, ""}},
      {"A:2/3", {0, 0, 0, 0, ""}},
      {"1:2/3.4@A@B", {1, 2, 3, 4, ""}},
      {"1:2/3@A.B", {1, 2, 3, 0, ""}},
      {"1:2@X", {1, 0, 0, 0, ""}},
      {"1:2/70000", {1, 2, 0, 0, ""}},
      {"1:-2/3", {1, 0, 0, 0, ""}},
      {"1:2/3.", {1, 2, 3, 0, ""}},
      {"", {0, 0, 0, 0, ""}},
  };
  ExpectParses(cases, false);
}

TEST(ConvertNumberTest, ConvertsWholeTexts) {
  const struct {
    const char* Text;
    int64_t Value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"  42", 42},
      {"+42", 42},
      {"-42", -42},
      {"$1F", 31},
      {"$abcdef", 0xabcdef},
      {"-$10", -16},
      {"007", 7},
      {"2147483647", 2147483647},
      {"65536", 65536},
  };
  for (const auto& c : cases) {
    int64_t value = -999;
    EXPECT_TRUE(ConvertNumber(c.Text, &value)) << "text: [" << c.Text << "]";
    EXPECT_EQ(c.Value, value) << "text: [" << c.Text << "]";
  }
}

TEST(ConvertNumberTest, RejectsWithValueZero) {
  const char* const cases[] = {
      "",   "   ", "+",  "-",   "$",   "+$",         "4 ",  "4x",
      "x4", "1 2", "$G", "- 4", "++4", "2147483648", "1e3", "4\t",
  };
  for (const char* text : cases) {
    int64_t value = -999;
    EXPECT_FALSE(ConvertNumber(text, &value)) << "text: [" << text << "]";
    EXPECT_EQ(0, value) << "text: [" << text << "]";
  }
}

TEST(NumberTextTest, WritesPlainDecimal) {
  EXPECT_EQ("0", NumberText(0));
  EXPECT_EQ("7", NumberText(7));
  EXPECT_EQ("100", NumberText(100));
  EXPECT_EQ("65535", NumberText(65535));
}

TEST(FormatAddressTest, WritesEveryStyle) {
  const NetAddress with_zone{1, 2, 3, 0, "OTHERNET"};
  const NetAddress with_point{1, 2, 3, 4, "OTHERNET"};
  const NetAddress no_zone{0, 2, 3, 4, "OTHERNET"};
  const NetAddress no_domain{1, 2, 3, 4, ""};
  const struct {
    NetAddress Address;
    int Style;
    std::string Expected;
  } cases[] = {
      {with_zone, 0, "1:2/3"},
      {with_zone, 1, "1:2/3"},
      {with_zone, 2, "1:2/3@OTHERNET"},
      {with_zone, 3, "OTHERNET 1:2/3"},
      {with_point, 0, "1:2/3"},
      {with_point, 1, "1:2/3.4"},
      {with_point, 2, "1:2/3.4@OTHERNET"},
      {with_point, 3, "OTHERNET 1:2/3.4"},
      {no_zone, 0, "2/3"},
      {no_zone, 1, "2/3.4"},
      {no_zone, 2, "2/3.4@OTHERNET"},
      {no_zone, 3, "OTHERNET 2/3.4"},
      // Other styles: only a style above 0 shows the point.
      {with_point, -1, "1:2/3"},
      {with_point, 4, "1:2/3.4"},
      {no_domain, 2, "1:2/3.4@"},
      {no_domain, 3, " 1:2/3.4"},
      {NetAddress{0, 5, 0, 0, ""}, 1, "5/0"},
      {NetAddress{65535, 65535, 65535, 65535, std::string(40, 'D')}, 3,
       std::string(40, 'D') + " 65535:65535/65535.65535"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Expected,
              FormatAddress(c.Address, static_cast<AddressStyle>(c.Style)))
        << Describe(c.Address) << " style " << c.Style;
  }
}

TEST(FormatAddressTest, RoundTripsThroughParse) {
  const char* const texts[] = {"1:2/3.4@OTHERNET", "2/3@X", "7:65535/0@Y",
                               "1:2/3@"};
  for (const char* text : texts) {
    NetAddress address;
    ASSERT_TRUE(ParseAddress(text, &address)) << text;
    EXPECT_EQ(text, FormatAddress(address, AddressStyle::kWithDomain)) << text;
  }
}

TEST(DomainTextTest, KeepsFirstFortyCharacters) {
  EXPECT_EQ("", DomainText(""));
  EXPECT_EQ("ABC", DomainText("ABC"));
  EXPECT_EQ(std::string(40, 'x'), DomainText(std::string(41, 'x')));
}

}  // namespace
}  // namespace dorvane
