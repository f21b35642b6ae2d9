// A stable sort by net and node keeps the records of one net/node in the
// order the file gives them, so the first of them is the record a scan from
// the start of the file meets first, whatever the zone asked for.
#include "nodelist/index_table.h"

#include <algorithm>

#include "nodelist/index.h"

namespace dorvane {

namespace {

bool NetNodeBefore(uint16_t net_a, uint16_t node_a, uint16_t net_b,
                   uint16_t node_b) {
  return net_a != net_b ? net_a < net_b : node_a < node_b;
}

}  // namespace

IndexTable::IndexTable(std::string_view bytes)
    : ragged_(bytes.size() % kIndexRecordSize != 0) {
  const size_t records = bytes.size() / kIndexRecordSize;
  entries_.reserve(records);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < records; ++i) {
    const uint8_t* record = data + i * kIndexRecordSize;
    entries_.push_back({IndexRecordNet(record), IndexRecordNode(record),
                        IndexRecordZone(record)});
  }
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) {
                     return NetNodeBefore(a.Net, a.Node, b.Net, b.Node);
                   });
}

bool IndexTable::Find(uint16_t zone, uint16_t net, uint16_t node,
                      uint16_t* record_zone) const {
  if (record_zone != nullptr) *record_zone = 0;
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), Entry{net, node, 0},
                       [](const Entry& a, const Entry& b) {
                         return NetNodeBefore(a.Net, a.Node, b.Net, b.Node);
                       });
  for (; it != entries_.end() && it->Net == net && it->Node == node; ++it) {
    if (zone == 0 || it->Zone == zone) {
      if (record_zone != nullptr) *record_zone = it->Zone;
      return true;
    }
  }
  return false;
}

}  // namespace dorvane
