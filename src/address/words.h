// Splitting lines into blank-separated words, and upper-casing.
#ifndef DORVANE_ADDRESS_WORDS_H_
#define DORVANE_ADDRESS_WORDS_H_

#include <string>
#include <string_view>

namespace dorvane {

// Texts are length-counted strings of at most 255 characters.
constexpr size_t kTextMax = 255;

// The first 255 characters of text.
std::string Text255(std::string_view text);

// The n-th (n >= 1) word of text, or the empty text when it has fewer words.
// Words are separated by blanks (the character 32 only); a word also ends at
// CR or LF. The character after a word is always passed over.
std::string ExtractWord(std::string_view text, int n);

// Upper-cases the letters a-z in place; every other byte stays.
void UpcaseText(std::string* text);

}  // namespace dorvane

#endif  // DORVANE_ADDRESS_WORDS_H_
