#include "address/words.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvane {
namespace {

TEST(ExtractWordTest, SplitsAtBlanks) {
  const struct {
    std::string Text;
    int N;
    std::string Expected;
  } cases[] = {
      {"  DOMAIN  A", 2, "A"},
      {"  DOMAIN  A", 1, "DOMAIN"},
      {"A B", 3, ""},
      {"A B", 2, "B"},
      {"   ", 1, ""},
      {"", 1, ""},
      {"", 3, ""},
      {"ONE", 1, "ONE"},
      {"ONE", 2, ""},
      {"ONE ", 2, ""},
      {"ONE   ", 2, ""},
      {"a b c d e", 5, "e"},
      {"a b c d e", 4, "d"},
      {"a b c d", 5, ""},
      {"ADDRESS 1:2/3@X C:\\NL 7,8 zg", 4, "7,8"},
      {"ADDRESS 1:2/3@X C:\\NL 7,8 zg", 5, "zg"},
      // A tab is part of a word, not a separator.
      {"A\tB C", 1, "A\tB"},
      {"A\tB C", 2, "C"},
      // A word keeps every character that is not a blank, CR or LF.
      {"\x01"
       "DOMAIN X",
       1,
       "\x01"
       "DOMAIN"},
      {"*.* @:/;", 2, "@:/;"},
      {"\xE4\xF6 x", 1, "\xE4\xF6"},
      // A word ends at CR or LF, and that character is passed over before
      // the next word is looked for.
      {"A\rB", 1, "A"},
      {"A\rB", 2, "B"},
      {"A\nB", 2, "B"},
      {"A\r\nB", 2, "\nB"},
      {"A\r", 2, ""},
      {"\rA", 1, "\rA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Expected, ExtractWord(c.Text, c.N))
        << "text: [" << c.Text << "] n=" << c.N;
  }
}

TEST(ExtractWordTest, LeavesItsTextAlone) {
  const std::string text = "  keep  THIS ";
  std::string copy = text;
  EXPECT_EQ("THIS", ExtractWord(copy, 2));
  EXPECT_EQ(text, copy);
}

TEST(UpcaseTextTest, ChangesOnlyLettersAToZ) {
  const struct {
    std::string Text;
    std::string Expected;
  } cases[] = {
      {"\x01"
       "adomain",
       "\x01"
       "ADOMAIN"},
      {"othernet", "OTHERNET"},
      {"MiXeD 1:2/3@net", "MIXED 1:2/3@NET"},
      {"az AZ `{ @[", "AZ AZ `{ @["},
      {"\xE4\xF6\xFC\xE9\x80\xFF", "\xE4\xF6\xFC\xE9\x80\xFF"},
      {"", ""},
      {std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : cases) {
    std::string text = c.Text;
    UpcaseText(&text);
    EXPECT_EQ(c.Expected, text) << "text: [" << c.Text << "]";
  }
}

TEST(Text255Test, KeepsFirst255Characters) {
  EXPECT_EQ("short", Text255("short"));
  EXPECT_EQ(std::string(255, 'x'), Text255(std::string(255, 'x')));
  EXPECT_EQ(std::string(255, 'x'), Text255(std::string(300, 'x')));
}

}  // namespace
}  // namespace dorvane
