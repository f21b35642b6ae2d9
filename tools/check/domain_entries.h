// Of each domain of a configuration, gathered once for dorvane-check's
// report: its first served-domain and gateway entries, and the zones its
// ADDRESS lines serve.
#ifndef DORVANE_TOOLS_CHECK_DOMAIN_ENTRIES_H_
#define DORVANE_TOOLS_CHECK_DOMAIN_ENTRIES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "config/queries.h"

namespace dorvane {
namespace check_detail {

// Of each domain, the first entry of the served domains and of the
// gateways, and the zones its ADDRESS lines serve, gathered once: looked up
// again for every line, the tables would be read once a line, and a long
// configuration would take time growing with the square of its length.
class DomainEntries {
 public:
  explicit DomainEntries(const Config& config) {
    for (size_t i = 0; i < config.OwnAddressList.size(); ++i) {
      const OwnAddressEntry& entry = config.OwnAddressList[i];
      first_own_.try_emplace(entry.Address.Domain, i);
      std::vector<uint16_t>& zones = zones_[entry.Address.Domain];
      auto add = [&zones](uint16_t z) {
        if (std::find(zones.begin(), zones.end(), z) == zones.end()) {
          zones.push_back(z);
        }
      };
      add(entry.Address.Zone);
      for (int slot = 1; slot <= 10; ++slot) {
        if (entry.Zones[slot] != 0) add(entry.Zones[slot]);
      }
    }
    for (size_t i = 0; i < config.ForwardList.size(); ++i) {
      first_forward_.try_emplace(config.ForwardList[i].Domain, i);
    }
  }
  // As FirstOwnEntryFor and FirstForwardEntryFor: kNoEntry for none.
  size_t FirstOwn(const std::string& domain) const {
    const auto it = first_own_.find(domain);
    return it == first_own_.end() ? kNoEntry : it->second;
  }
  size_t FirstForward(const std::string& domain) const {
    const auto it = first_forward_.find(domain);
    return it == first_forward_.end() ? kNoEntry : it->second;
  }
  // The zones of domain, in the order its ADDRESS lines give them.
  const std::vector<uint16_t>& Zones(const std::string& domain) const {
    static const std::vector<uint16_t> kNone;
    const auto it = zones_.find(domain);
    return it == zones_.end() ? kNone : it->second;
  }

 private:
  std::unordered_map<std::string, size_t> first_own_;
  std::unordered_map<std::string, size_t> first_forward_;
  std::unordered_map<std::string, std::vector<uint16_t>> zones_;
};

}  // namespace check_detail
}  // namespace dorvane

#endif  // DORVANE_TOOLS_CHECK_DOMAIN_ENTRIES_H_
