// Echomail origin gating: an echomail message from another served zone gets
// its origin line disabled and followed by reply instructions and a new
// origin line naming this gateway.
#ifndef DORVANE_ECHOMAIL_ECHOMAIL_H_
#define DORVANE_ECHOMAIL_ECHOMAIL_H_

#include <string>

#include "address/netaddress.h"
#include "message/message_context.h"
#include "message/outcome.h"

namespace dorvane {

// The address in parentheses at the end of an origin line: true when the
// text ends in ")", the address text after the nearest blank or "(" before
// it is 5 to 21 characters long, holds a "/", and parses.
bool ParseOriginAddress(const std::string& text, NetAddress* address);

// The origin line the gateway writes into gated echomail, without its line
// break: " * Origin: <origin_text> (<address>)", the address in full.
std::string OriginLine(const std::string& origin_text,
                       const NetAddress& address);

// REQUIRES: an echomail message is loaded and MsgPos is at the end of its
// AREA: line. Prints its "Processing: " line, finds the last origin line,
// and when its address lies in another zone that this system serves,
// rewrites the message: kEchomailGated. Otherwise the message is left as it
// is, and the outcome says why.
Outcome GateEchomail(MessageContext& ctx);

}  // namespace dorvane

#endif  // DORVANE_ECHOMAIL_ECHOMAIL_H_
