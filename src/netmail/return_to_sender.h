// Return to sender: sending back a netmail message that can be neither gated
// nor forwarded, with a notice that says why.
#ifndef DORVANE_NETMAIL_RETURN_TO_SENDER_H_
#define DORVANE_NETMAIL_RETURN_TO_SENDER_H_

#include <cstdint>

#include "message/message_context.h"
#include "message/outcome.h"

namespace dorvane {

// REQUIRES: SavedHeader read from the loaded message's header
// (ReadSavedHeader); HaveIntl,
// IntlDest, IntlOrig, FromPoint and DomainSender as its kludge lines set
// them.
// When the message is addressed to one of our addresses, swaps the header's
// origin and destination net/node, writes the marker line, INTL and TOPT
// lines back to the sender and the notice (with the reason line for reason
// 2), and copies the text after the old kludge lines: kReturned, to the
// sender. A message without an INTL line whose sender's zone is known
// (DomainSender's when it names the header's origin net/node, else the
// header's OrigZone) and is not MainZone gets one in the INTL line's place,
// from our zone at the net/node it was sent to (OwnZoneAt). A message not
// addressed to us is left byte for byte: kNotAddressedToUs, naming
// SavedHeader's destination.
Outcome ReturnToSender(MessageContext& ctx, uint16_t return_reason);

}  // namespace dorvane

#endif  // DORVANE_NETMAIL_RETURN_TO_SENDER_H_
