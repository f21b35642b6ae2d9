// The index is written whole, record after record, in the order given.
#include "nodelist/index.h"

namespace dorvane {

std::string EncodeIndex(const std::vector<IndexRecord>& records) {
  std::string contents(records.size() * kIndexRecordSize, '\0');
  auto* out = reinterpret_cast<uint8_t*>(contents.data());
  for (const IndexRecord& record : records) {
    EncodeIndexRecord(record, out);
    out += kIndexRecordSize;
  }
  return contents;
}

}  // namespace dorvane
