// The table lookups walk their lists in file order; where a query moves a
// cursor, it leaves it on the entry found or back on the first entry.
#include "config/queries.h"

#include <string>

#include "driver/run_state.h"
#include "platform/console.h"

namespace dorvane {

namespace {

size_t FirstOrNone(size_t size) { return size == 0 ? kNoEntry : 0; }

}  // namespace

bool FindOwnDomain(std::string_view domain) {
  domain = domain.substr(0, kDomainMax);
  for (size_t i = 0; i < Run.OwnAddressList.size(); ++i) {
    if (Run.OwnAddressList[i].Address.Domain == domain) {
      Run.CurrentOwnAddress = i;
      return true;
    }
  }
  Run.CurrentOwnAddress = FirstOrNone(Run.OwnAddressList.size());
  return false;
}

bool IsOwnZone(const NetAddress& address) {
  const uint16_t zone = address.Zone;
  if (zone == 0) return false;
  const auto& list = Run.OwnAddressList;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].Address.Zone == zone) {
      Run.CurrentOwnAddress = i;
      return true;
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    for (int slot = 1; slot <= 10; ++slot) {
      if (list[i].Zones[slot] == zone) {
        Run.CurrentOwnAddress = i;
        return true;
      }
    }
  }
  Run.CurrentOwnAddress = FirstOrNone(list.size());
  return false;
}

bool IsAddressedToUs(uint16_t net, uint16_t node) {
  const bool have_intl = Run.Kludge.HaveIntl;
  const uint16_t intl_zone = Run.Kludge.IntlDest.Zone;
  auto matches = [&](const NetAddress& own) {
    if (have_intl && own.Zone != 0 && own.Zone != intl_zone) return false;
    return own.Net == net && own.Node == node;
  };
  for (const OwnAddressEntry& entry : Run.OwnAddressList) {
    if (matches(entry.Address)) return true;
  }
  for (const AkaEntry& entry : Run.AkaList) {
    if (matches(entry.Address)) return true;
  }
  return false;
}

bool FindForward(std::string_view domain) {
  domain = domain.substr(0, kDomainMax);
  ConsoleLine("Entering DomFwd function.  Domain=" + std::string(domain));
  for (size_t i = 0; i < Run.ForwardList.size(); ++i) {
    if (Run.ForwardList[i].Domain == domain) {
      Run.CurrentForward = i;
      return true;
    }
  }
  Run.CurrentForward = FirstOrNone(Run.ForwardList.size());
  return false;
}

}  // namespace dorvane
