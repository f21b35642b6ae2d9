// Address parsing is one left-to-right pass of a small state machine whose
// state is the last separator seen; each separator closes the collected text
// and stores it, converted, in the field that separator ends.
#include "address/netaddress.h"

namespace dorvane {

std::string DomainText(std::string_view text) {
  return std::string(text.substr(0, kDomainMax));
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Converts the collected text into an address field: false unless the text
// is a well-formed number in 0..65535. The field holds 0 after a failure.
bool StoreField(std::string_view text, uint16_t* field) {
  int64_t value = 0;
  if (!ConvertNumber(text, &value) || value < 0 || value > 65535) {
    *field = 0;
    return false;
  }
  *field = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool ConvertNumber(std::string_view text, int64_t* value) {
  *value = 0;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return false;     // no digits
  constexpr int64_t kLimit = 2147483647;  // 2^31 - 1
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = base == 16
                    ? HexDigit(text[i])
                    : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    if (magnitude > kLimit) return false;
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

bool ParseAddress(std::string_view text, NetAddress* address) {
  *address = NetAddress{};
  char state = 0;  // the last separator seen; 0 for none yet
  std::string collected;
  for (char c : text) {
    if (c != ':' && c != '/' && c != '.' && c != '@') {
      collected += c;
      continue;
    }
    if (collected.empty()) return false;
    uint16_t* field = nullptr;
    if (c == ':' && state == 0) {
      field = &address->Zone;
    } else if (c == '/' && (state == 0 || state == ':')) {
      field = &address->Net;
    } else if ((c == '.' || c == '@') && state == '/') {
      field = &address->Node;
    } else if (c == '@' && state == '.') {
      field = &address->Point;
    } else {
      return false;
    }
    if (!StoreField(collected, field)) return false;
    collected.clear();
    state = c;
  }
  switch (state) {
    case '/':
      if (!StoreField(collected, &address->Node)) return false;
      break;
    case '.':
      if (!StoreField(collected, &address->Point)) return false;
      break;
    case '@':
      address->Domain = DomainText(collected);
      break;
    default:  // no separator, or text ending after the zone
      return false;
  }
  return address->Net != 0;
}

std::string NumberText(uint16_t value) { return std::to_string(value); }

std::string FormatAddress(const NetAddress& address, AddressStyle style) {
  std::string text;
  if (address.Zone != 0) text = NumberText(address.Zone) + ":";
  text += NumberText(address.Net) + "/" + NumberText(address.Node);
  if (static_cast<int>(style) > 0 && address.Point != 0) {
    // Appended in two steps: "." + string trips g++ 12's -Wrestrict at -O3.
    text += '.';
    text += NumberText(address.Point);
  }
  if (style == AddressStyle::kWithDomain) text += "@" + address.Domain;
  if (style == AddressStyle::kDomainFirst) return address.Domain + " " + text;
  return text;
}

}  // namespace dorvane
