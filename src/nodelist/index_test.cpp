/*
 * Pins the 7-byte record layout with literal bytes, then checks that decoding reverses encoding.
 */
#include "nodelist/index.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvane {
namespace {

using namespace std::string_literals;

TEST(EncodeIndexTest, WritesLittleEndianWordsAndTheTypeByte) {
  const std::string bytes = EncodeIndex(
      {{0x1234, 0x5678, 0x9abc, NodeType::kHub}, {1, 2, 3, NodeType::kNode}});
  // 0x1234 comes out as 34 12 and kHub as 04. The s suffix is needed because the second record
  // holds NULs, and a plain literal would end at the first.
  EXPECT_EQ(bytes,
            "\x34\x12\x78\x56\xbc\x9a\x04"
            "\x01\x00\x02\x00\x03\x00\x00"s);
  EXPECT_EQ(EncodeIndex({}), "");
}

TEST(IndexRecordTest, DecodesWhatItEncodes) {
  const IndexRecord record{0x1234, 0x5678, 0x9abc, NodeType::kHub};
  uint8_t bytes[kIndexRecordSize];
  EncodeIndexRecord(record, bytes);
  EXPECT_EQ(DecodeIndexRecord(bytes), record);
  EXPECT_EQ(IndexRecordZone(bytes), 0x1234);
  EXPECT_EQ(IndexRecordNet(bytes), 0x5678);
  EXPECT_EQ(IndexRecordNode(bytes), 0x9abc);
}

}  // namespace
}  // namespace dorvane
