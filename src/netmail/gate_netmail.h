// The gated netmail writer: carrying a message across the gateway into the
// destination domain.
#ifndef DORVANE_NETMAIL_GATE_NETMAIL_H_
#define DORVANE_NETMAIL_GATE_NETMAIL_H_

#include "message/message_context.h"
#include "message/outcome.h"

namespace dorvane {

// REQUIRES: the last DOMAIN line of the loaded message gated: DomainLineStart,
// DomainDest (with the zone a destination written without one took),
// DomainOrig and CurrentOwnAddress as its evaluation left them; SavedHeader
// read from the loaded message's header (ReadSavedHeader).
// Marks the DOMAIN line as a kludge; when the message is addressed to one of
// our addresses, re-addresses the header from our address in the
// destination domain to the destination (or its zone gate), writes the
// marker line, fresh DOMAIN, INTL, FMPT, TOPT kludges, the quoted reply line
// and the notice, and copies the text after the old kludge lines: kGated. A
// message not addressed to us is left byte for byte (but for the marked
// DOMAIN line in the buffer): kNotAddressedToUs, naming SavedHeader's
// destination.
Outcome GateNetmail(MessageContext& ctx);

}  // namespace dorvane

#endif  // DORVANE_NETMAIL_GATE_NETMAIL_H_
