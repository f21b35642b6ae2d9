// Word splitting follows the line reader's view of text: a word runs until a
// blank, CR or LF, and the character that ended one word is always passed
// over before the next one is looked for.
#include "address/words.h"

namespace dorvane {

std::string Text255(std::string_view text) {
  return std::string(text.substr(0, kTextMax));
}

std::string ExtractWord(std::string_view text, int n) {
  if (text.empty() || n < 1) return {};
  // p is the 1-based position in text, as in a length-counted string.
  size_t p = 0;
  const size_t length = text.size();
  std::string word;
  for (int j = 1; j <= n; ++j) {
    word.clear();
    ++p;
    while (p <= length && text[p - 1] == ' ') ++p;
    if (p > length) return {};
    do {
      word += text[p - 1];
      ++p;
    } while (p <= length && text[p - 1] != '\n' && text[p - 1] != '\r' &&
             text[p - 1] != ' ');
    if (p > length && j < n) return {};
  }
  return word;
}

void UpcaseText(std::string* text) {
  for (char& c : *text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

}  // namespace dorvane
