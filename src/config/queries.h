// The lookups on a Config's address tables. FindOwnDomain and IsOwnZone
// leave CurrentOwnAddress on the entry they found, FindForward leaves
// CurrentForward on its entry; later steps of a message read the entries
// through these cursors. Nothing resets them between messages.
#ifndef DORVANE_CONFIG_QUERIES_H_
#define DORVANE_CONFIG_QUERIES_H_

#include <cstdint>
#include <string_view>

#include "address/netaddress.h"
#include "config/tables.h"
#include "platform/console.h"

namespace dorvane {

// The first ADDRESS entry whose domain is domain (first 40 characters,
// exact), or kNoEntry: the entry every lookup by domain uses. Moves no
// cursor.
size_t FirstOwnEntryFor(const Config& config, std::string_view domain);
// The first FORWARD entry for domain (first 40 characters, exact), or
// kNoEntry. Moves no cursor and prints nothing.
size_t FirstForwardEntryFor(const Config& config, std::string_view domain);

// True when an ADDRESS entry has this domain (first 40 characters, exact).
// The cursor ends on the first such entry, else on the first entry.
bool FindOwnDomain(const Config& config, Cursors* cursors,
                   std::string_view domain);

// True when the zone (not 0) is that of an ADDRESS entry, or else is in an
// entry's zone list. The cursor ends on the entry found, else on the first
// entry; for zone 0 the answer is false and the cursor does not move.
bool IsOwnZone(const Config& config, Cursors* cursors,
               const NetAddress& address);

// True when an ADDRESS or AKA address has this net and node (and, when the
// message has an INTL line, intl_dest being its destination, the INTL
// destination's zone, for entries with a zone; nullptr without one). Moves
// no cursor.
bool IsAddressedToUs(const Config& config, uint16_t net, uint16_t node,
                     const NetAddress* intl_dest);

// The zone of our first ADDRESS line: the zone a tosser gives netmail that
// carries no INTL line. 0 when it has none (or there is no entry).
uint16_t MainZone(const Config& config);

// The zone of the first ADDRESS entry, then AKA entry, with this net and
// node, when it has one (not 0); else MainZone. Moves no cursor.
uint16_t OwnZoneAt(const Config& config, uint16_t net, uint16_t node);

// Prints "Entering DomFwd function.  Domain=<domain>" on console, then: true
// when a FORWARD entry has this domain; the cursor ends on it, else on the
// first entry (none when there are no FORWARD entries).
bool FindForward(const Config& config, Cursors* cursors,
                 std::string_view domain, Console& console);

}  // namespace dorvane

#endif  // DORVANE_CONFIG_QUERIES_H_
