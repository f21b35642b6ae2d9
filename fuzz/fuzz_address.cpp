// Address parsing, number conversion and word extraction on arbitrary bytes.
// Besides the sanitizers, each function is held to what its callers rely
// on: an accepted address formats back to text that parses to the same
// address, a converted number is in range, and a word is a blank-free piece
// of the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "address/netaddress.h"
#include "address/words.h"
#include "fuzz_world.h"

namespace dorvane::fuzz {
namespace {

void CheckAddress(std::string_view text) {
  NetAddress address;
  address.Net = 12345;  // must be cleared whatever the outcome
  const std::string stale(kDomainMax + 1, '#');  // longer than any domain
  address.Domain = stale;
  bool accepted = ParseAddress(text, &address);
  FUZZ_CHECK(address.Domain.size() <= kDomainMax,
             "a domain over 40 characters");
  if (!accepted) {
    FUZZ_CHECK(address.Domain != stale, "ParseAddress kept an old domain");
    return;
  }
  FUZZ_CHECK(address.Net != 0, "an accepted address has net 0");
  for (int style = 0; style <= 3; ++style) {
    std::string formatted =
        FormatAddress(address, static_cast<AddressStyle>(style));
    FUZZ_CHECK(!formatted.empty(), "FormatAddress gave no text");
  }
  NetAddress again;
  FUZZ_CHECK(
      ParseAddress(FormatAddress(address, AddressStyle::kWithDomain), &again),
      "a formatted address does not parse");
  FUZZ_CHECK(again == address, "an address does not survive its text form");
}

void CheckNumber(std::string_view text) {
  int64_t value = 1;
  bool converted = ConvertNumber(text, &value);
  if (!converted) {
    FUZZ_CHECK(value == 0, "a failed conversion left a value");
    return;
  }
  FUZZ_CHECK(value >= -2147483647 && value <= 2147483647,
             "a converted number out of range");
  // Plain decimal digits, few enough to fit, always convert to their value.
  if (!text.empty() && text.size() <= 9 &&
      text.find_first_not_of("0123456789") == std::string_view::npos) {
    FUZZ_CHECK(value == std::stoll(std::string(text)),
               "decimal digits converted wrongly");
  }
}

void CheckWords(std::string_view text, int extra_n) {
  bool earlier_empty = false;
  const int kCounts[] = {1, 2, 3, 4, 5, extra_n};
  for (int i = 0; i < 6; ++i) {
    const int n = kCounts[i];
    std::string word = ExtractWord(text, n);
    FUZZ_CHECK(word.size() <= text.size(), "a word longer than its text");
    FUZZ_CHECK(word.find(' ') == std::string::npos, "a word holds a blank");
    if (word.size() > 1) {
      FUZZ_CHECK(word.find_first_of("\r\n", 1) == std::string::npos,
                 "a word runs past a line end");
    }
    FUZZ_CHECK(text.find(word) != std::string_view::npos,
               "a word that is not in the text");
    if (i < 5) {  // the first five in order
      FUZZ_CHECK(!(earlier_empty && !word.empty()),
                 "a word after the text ran out");
      earlier_empty = word.empty();
    }
  }
  FUZZ_CHECK(ExtractWord(text, 0).empty(), "word 0 is not empty");
  std::string upper(text);
  UpcaseText(&upper);
  FUZZ_CHECK(upper.size() == text.size(), "UpcaseText changed the length");
  for (size_t i = 0; i < upper.size(); ++i) {
    char c = text[i];
    char expected =
        (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    FUZZ_CHECK(upper[i] == expected, "UpcaseText changed a non-letter");
  }
  FUZZ_CHECK(Text255(text) == text.substr(0, kTextMax), "Text255 is wrong");
}

}  // namespace
}  // namespace dorvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorvane::fuzz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckAddress(text);
  CheckNumber(text);
  CheckWords(text, size > 0 ? data[0] : 1);
  // Configuration and DOMAIN lines hand the words of a line to the parsers.
  for (int n = 1; n <= 5; ++n) {
    std::string word = dorvane::ExtractWord(text, n);
    CheckAddress(word);
    CheckNumber(word);
  }
  return 0;
}
