// The INTL line is upper-cased as a whole before its words are parsed, so
// that a domain written in either case compares alike later.
#include "message/intl_line.h"

#include "address/netaddress.h"
#include "address/words.h"

namespace dorvane {

bool ParseIntlLine(const std::string& line, KludgeRecord* kludge) {
  std::string copy = line;
  UpcaseText(&copy);
  const std::string dest = ExtractWord(copy, 2);
  const std::string orig = ExtractWord(copy, 3);
  return !dest.empty() && !orig.empty() &&
         ParseAddress(dest, &kludge->IntlDest) &&
         ParseAddress(orig, &kludge->IntlOrig);
}

}  // namespace dorvane
