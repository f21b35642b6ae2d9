// The nodelist index lookup: whether a served domain's QNL_IDX.BBS lists a
// destination.
#ifndef DORVANE_NETMAIL_NODELIST_H_
#define DORVANE_NETMAIL_NODELIST_H_

#include <cstdint>

#include "address/netaddress.h"
#include "config/tables.h"
#include "platform/platform.h"

namespace dorvane {

// True when the index QNL_IDX.BBS of the served domain at the cursor's
// CurrentOwnAddress lists the address (zone 0 matches any zone; the point
// is ignored), or when -A was given. At the entry's first lookup the
// index's host path is resolved and its records read whole, both kept in
// *indexes for the rest of the run. When record_zone is given, it receives
// the zone of the first record that lists the address, and 0 when none does
// or none is read (-A). A missing index (2), a missing directory (3),
// refused access (5), a failed read (100) at that first lookup, and a short
// last record where no whole record lists the address (100), end the run.
// REQUIRES: cursors.CurrentOwnAddress is an entry of config.OwnAddressList.
bool NodelistHas(const Platform& platform, const Config& config,
                 const Cursors& cursors, IndexCache* indexes,
                 const NetAddress& address, uint16_t* record_zone = nullptr);
// Where a failed lookup places its run-time error.
inline constexpr char kNodelistHasWhere[] = "NodelistHas";

}  // namespace dorvane

#endif  // DORVANE_NETMAIL_NODELIST_H_
