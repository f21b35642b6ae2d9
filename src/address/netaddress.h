// FidoNet-style network addresses (zone:net/node.point@domain) and their
// text forms.
#ifndef DORVANE_ADDRESS_NETADDRESS_H_
#define DORVANE_ADDRESS_NETADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvane {

// A domain name holds at most this many characters.
constexpr size_t kDomainMax = 40;

struct NetAddress {
  uint16_t Zone = 0;  // 0: no zone given
  uint16_t Net = 0;   // never 0 in an accepted address
  uint16_t Node = 0;
  uint16_t Point = 0;  // 0: the node itself
  std::string Domain;  // empty: no domain; at most 40 characters

  bool operator==(const NetAddress&) const = default;
};

// Keeps the first 40 characters of text, as every store into Domain does.
std::string DomainText(std::string_view text);

// Converts a whole text to a number: leading blanks, an optional sign, then
// decimal digits or "$" and hexadecimal digits, nothing after. Returns false
// (and *value 0) on any error, a decimal value of 2^31 or more included.
bool ConvertNumber(std::string_view text, int64_t* value);

// Parses address text. Address always receives a value: it is cleared first
// and keeps what the walk gave it up to a failure. False unless the text is
// an acceptable address with a net other than 0; a number outside 0..65535
// fails the parse.
bool ParseAddress(std::string_view text, NetAddress* address);

// The value in decimal: "0" to "65535".
std::string NumberText(uint16_t value);

// How FormatAddress writes an address.
enum class AddressStyle : int {
  kNetNode = 0,      // [zone:]net/node
  kWithPoint = 1,    // kNetNode, then .point when not 0
  kWithDomain = 2,   // kWithPoint, then "@" and the domain
  kDomainFirst = 3,  // the domain, one blank, then kWithPoint
};
// Any other value of style writes as kWithPoint does when above 0, and as
// kNetNode below it.
std::string FormatAddress(const NetAddress& address, AddressStyle style);

}  // namespace dorvane

#endif  // DORVANE_ADDRESS_NETADDRESS_H_
