// The nodelist index as the tests above the index format write it.
#ifndef DORVANE_NODELIST_INDEX_TEST_UTIL_H_
#define DORVANE_NODELIST_INDEX_TEST_UTIL_H_

#include <string>
#include <vector>

#include "nodelist/index.h"

namespace dorvane::testing {

// Index records (zone, net, node, type byte 0 unless given), as QNL_IDX.BBS
// holds them (EncodeIndex).
inline std::string IndexBytes(const std::vector<IndexRecord>& records) {
  return EncodeIndex(records);
}

}  // namespace dorvane::testing

#endif  // DORVANE_NODELIST_INDEX_TEST_UTIL_H_
