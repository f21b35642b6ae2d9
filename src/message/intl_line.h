// The INTL kludge line: "\001INTL <destination> <origin>", the zone-aware
// addresses of a netmail message.
#ifndef DORVANE_MESSAGE_INTL_LINE_H_
#define DORVANE_MESSAGE_INTL_LINE_H_

#include <string>

#include "message/message_state.h"

namespace dorvane {

// Parses words 2 and 3 of an INTL line into kludge->IntlDest and
// kludge->IntlOrig; true when both are addresses. A missing word touches
// neither; a destination that does not parse leaves the origin. Changes
// nothing else of *kludge.
bool ParseIntlLine(const std::string& line, KludgeRecord* kludge);

}  // namespace dorvane

#endif  // DORVANE_MESSAGE_INTL_LINE_H_
