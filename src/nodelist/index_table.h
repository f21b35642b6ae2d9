// A nodelist index held in memory for the run's lookups: the whole records
// of a QNL_IDX.BBS, ordered so that a lookup costs a binary search and still
// answers exactly as a scan of the file from its first record would.
#ifndef DORVANE_NODELIST_INDEX_TABLE_H_
#define DORVANE_NODELIST_INDEX_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dorvane {

class IndexTable {
 public:
  IndexTable() = default;
  // The records of the index whose bytes are given (from offset 0, no
  // header); bytes past the last whole record are only counted.
  explicit IndexTable(std::string_view bytes);

  // True when a record has the net and node and, when zone is not 0, that
  // zone. *record_zone (when given) receives the zone of the first such
  // record in the file, 0 when there is none.
  bool Find(uint16_t zone, uint16_t net, uint16_t node,
            uint16_t* record_zone) const;

  // True when the index ends in part of a record: a lookup that no whole
  // record answers then reads past the end of the file.
  bool Ragged() const { return ragged_; }

 private:
  struct Entry {
    uint16_t Net;
    uint16_t Node;
    uint16_t Zone;
  };
  // Sorted by net and node; the records of one net/node in file order.
  std::vector<Entry> entries_;
  bool ragged_ = false;
};

}  // namespace dorvane

#endif  // DORVANE_NODELIST_INDEX_TABLE_H_
