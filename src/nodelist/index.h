// The nodelist index QNL_IDX.BBS: a headerless run of 7-byte records, each
// zone, net and node as little-endian words and then the node's type.
// dorvane-nodelist writes it; the gateway's lookup and dorvane-check read
// it.
#ifndef DORVANE_NODELIST_INDEX_H_
#define DORVANE_NODELIST_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/little_endian.h"

namespace dorvane {

// The index file's name in its directory.
inline constexpr const char kIndexFileName[] = "QNL_IDX.BBS";

// The seventh byte of an index record (the lookup ignores it).
enum class NodeType : uint8_t {
  kNode = 0,
  kZone = 1,
  kRegion = 2,
  kHost = 3,
  kHub = 4,
};

// One index entry.
struct IndexRecord {
  uint16_t Zone = 0;
  uint16_t Net = 0;
  uint16_t Node = 0;
  NodeType Type = NodeType::kNode;

  bool operator==(const IndexRecord&) const = default;
};

inline constexpr size_t kIndexRecordSize = 7;

// REQUIRES: dst has room for kIndexRecordSize bytes.
inline void EncodeIndexRecord(const IndexRecord& record, uint8_t* dst) {
  EncodeWord(dst, 0, record.Zone);
  EncodeWord(dst, 2, record.Net);
  EncodeWord(dst, 4, record.Node);
  dst[6] = static_cast<uint8_t>(record.Type);
}

// The three words of the record at src: what the lookup compares.
// REQUIRES: src holds kIndexRecordSize bytes.
inline uint16_t IndexRecordZone(const uint8_t* src) {
  return DecodeWord(src, 0);
}
inline uint16_t IndexRecordNet(const uint8_t* src) {
  return DecodeWord(src, 2);
}
inline uint16_t IndexRecordNode(const uint8_t* src) {
  return DecodeWord(src, 4);
}

// REQUIRES: src holds kIndexRecordSize bytes.
inline IndexRecord DecodeIndexRecord(const uint8_t* src) {
  return {IndexRecordZone(src), IndexRecordNet(src), IndexRecordNode(src),
          static_cast<NodeType>(src[6])};
}

// The whole index file: the records in order, no header.
std::string EncodeIndex(const std::vector<IndexRecord>& records);

}  // namespace dorvane

#endif  // DORVANE_NODELIST_INDEX_H_
