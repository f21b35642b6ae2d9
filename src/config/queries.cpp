// The table lookups walk their lists in file order; where a query moves a
// cursor, it leaves it on the entry found or back on the first entry.
#include "config/queries.h"

#include <string>

#include "platform/console.h"

namespace dorvane {

namespace {

// Where a cursor goes after a failed lookup: 0 in a filled list, kNoEntry in an empty one, so it
// does not name an entry the list lacks.
size_t FirstOrNone(size_t size) { return size == 0 ? kNoEntry : 0; }

}  // namespace

size_t FirstOwnEntryFor(const Config& config, std::string_view domain) {
  domain = domain.substr(0, kDomainMax);
  for (size_t i = 0; i < config.OwnAddressList.size(); ++i) {
    if (config.OwnAddressList[i].Address.Domain == domain) return i;
  }
  return kNoEntry;
}

size_t FirstForwardEntryFor(const Config& config, std::string_view domain) {
  domain = domain.substr(0, kDomainMax);
  for (size_t i = 0; i < config.ForwardList.size(); ++i) {
    if (config.ForwardList[i].Domain == domain) return i;
  }
  return kNoEntry;
}

bool FindOwnDomain(const Config& config, Cursors* cursors,
                   std::string_view domain) {
  // Both outcomes write the cursor, so a failed lookup also discards the entry an earlier step had
  // selected.
  const size_t found = FirstOwnEntryFor(config, domain);
  cursors->CurrentOwnAddress =
      found != kNoEntry ? found : FirstOrNone(config.OwnAddressList.size());
  return found != kNoEntry;
}

bool IsOwnZone(const Config& config, Cursors* cursors,
               const NetAddress& address) {
  const uint16_t zone = address.Zone;
  // This must come before the slot loop: unfilled slots hold 0, so zone 0 would match the first
  // entry with a free slot.
  if (zone == 0) return false;
  const auto& list = config.OwnAddressList;
  // The addresses get a whole pass first, so an entry in the zone beats an earlier one that only
  // lists it. With 1:1/1 listing zone 2 ahead of 2:5/5, zone 2 ends on index 1.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].Address.Zone == zone) {
      cursors->CurrentOwnAddress = i;
      return true;
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    // A 0 does not end the search, since a filled slot may follow an empty one.
    for (int slot = 1; slot <= 10; ++slot) {
      if (list[i].Zones[slot] == zone) {
        cursors->CurrentOwnAddress = i;
        return true;
      }
    }
  }
  cursors->CurrentOwnAddress = FirstOrNone(list.size());
  return false;
}

bool IsAddressedToUs(const Config& config, uint16_t net, uint16_t node,
                     const NetAddress* intl_dest) {
  auto matches = [&](const NetAddress& own) {
    // An own address without a zone passes under any INTL zone. Against INTL zone 1, 5:2/3 is
    // refused while 2/3 goes on to the net and node test.
    if (intl_dest != nullptr && own.Zone != 0 && own.Zone != intl_dest->Zone) {
      return false;
    }
    return own.Net == net && own.Node == node;
  };
  for (const OwnAddressEntry& entry : config.OwnAddressList) {
    if (matches(entry.Address)) return true;
  }
  for (const AkaEntry& entry : config.AkaList) {
    if (matches(entry.Address)) return true;
  }
  return false;
}

uint16_t MainZone(const Config& config) {
  return config.OwnAddressList.empty()
             ? 0
             : config.OwnAddressList.front().Address.Zone;
}

uint16_t OwnZoneAt(const Config& config, uint16_t net, uint16_t node) {
  // The first entry on net/node: ADDRESS lines before AKA lines.
  auto first_at = [&]() -> const NetAddress* {
    for (const OwnAddressEntry& entry : config.OwnAddressList) {
      if (entry.Address.Net == net && entry.Address.Node == node) {
        return &entry.Address;
      }
    }
    for (const AkaEntry& entry : config.AkaList) {
      if (entry.Address.Net == net && entry.Address.Node == node) {
        return &entry.Address;
      }
    }
    return nullptr;
  };
  const NetAddress* own = first_at();
  // A first match without a zone ends the search all the same: with ADDRESS 1:9/9, AKA 2/3 and AKA
  // 5:2/3, net 2 node 3 gives zone 1, not 5.
  return own != nullptr && own->Zone != 0 ? own->Zone : MainZone(config);
}

bool FindForward(const Config& config, Cursors* cursors,
                 std::string_view domain, Console& console) {
  domain = domain.substr(0, kDomainMax);
  // Printed before the search, so a miss is traced too, and with the domain already cut to 40
  // characters.
  console.Line("Entering DomFwd function.  Domain=" + std::string(domain));
  const size_t found = FirstForwardEntryFor(config, domain);
  cursors->CurrentForward =
      found != kNoEntry ? found : FirstOrNone(config.ForwardList.size());
  return found != kNoEntry;
}

}  // namespace dorvane
