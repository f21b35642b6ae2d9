// Domain forwarding: handing a netmail message to the gateway that a
// FORWARD line names for its destination domain.
#ifndef DORVANE_NETMAIL_FORWARD_H_
#define DORVANE_NETMAIL_FORWARD_H_

#include <optional>
#include <string>

#include "message/message_context.h"
#include "message/outcome.h"

namespace dorvane {

// REQUIRES: the message is loaded, CurrentForward is on the FORWARD entry
// for the destination domain, MsgPos is at the end of the DOMAIN line, and
// line is that line upper-cased, lead character included.
// Re-addresses the header from our address in the gateway's domain to the
// gateway (or its zone gate), clears Sent, replaces the kludge lines up to
// and after the DOMAIN line by the DOMAIN line and INTL, TOPT, FMPT lines,
// copies the rest of the text by position: kForwarded. MsgPos ends at the
// end of the first text line after the DOMAIN line. A message that already
// carries exactly this header and has been sent is left as it is:
// kAlreadySent. Nothing (no outcome) when the gateway's domain has no
// ADDRESS entry, which a table the configuration reader built never lacks.
std::optional<Outcome> ForwardToGateway(MessageContext& ctx,
                                        const std::string& line);

}  // namespace dorvane

#endif  // DORVANE_NETMAIL_FORWARD_H_
