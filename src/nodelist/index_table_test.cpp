#include "nodelist/index_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nodelist/index.h"

namespace dorvane {
namespace {

// What a scan of the file from its first record answers: the reference the
// table must agree with.
bool ScanFind(const std::vector<IndexRecord>& records, uint16_t zone,
              uint16_t net, uint16_t node, uint16_t* record_zone) {
  *record_zone = 0;
  for (const IndexRecord& r : records) {
    if (r.Net == net && r.Node == node && (zone == 0 || r.Zone == zone)) {
      *record_zone = r.Zone;
      return true;
    }
  }
  return false;
}

TEST(IndexTableTest, AnswersAsTheFirstMatchingRecordOfTheFile) {
  const std::vector<IndexRecord> records = {{8, 1, 2}, {7, 1, 2}, {0, 3, 4},
                                            {9, 3, 4}, {7, 5, 6}, {4, 1, 2}};
  const IndexTable table(EncodeIndex(records));
  const struct {
    uint16_t zone, net, node;
    bool listed;
    uint16_t record_zone;
  } cases[] = {
      {0, 1, 2, true, 8},  {7, 1, 2, true, 7},          {4, 1, 2, true, 4},
      {5, 1, 2, false, 0}, {0, 3, 4, true, 0},          {9, 3, 4, true, 9},
      {0, 5, 6, true, 7},  {0, 6, 5, false, 0},         {7, 5, 5, false, 0},
      {0, 0, 0, false, 0}, {0, 65535, 65535, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.zone) + ":" + std::to_string(c.net) + "/" +
                 std::to_string(c.node));
    uint16_t zone = 12345;
    EXPECT_EQ(c.listed, table.Find(c.zone, c.net, c.node, &zone));
    EXPECT_EQ(c.record_zone, zone);
    EXPECT_EQ(c.listed, table.Find(c.zone, c.net, c.node, nullptr));
  }
  EXPECT_FALSE(table.Ragged());
}

// Random indexes full of repeated net/nodes in several zones: every lookup
// agrees with the scan, answer and zone.
TEST(IndexTableTest, AgreesWithTheScanOnRandomIndexes) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<IndexRecord> records(random() % 300);
    for (IndexRecord& r : records) {
      r = {static_cast<uint16_t>(random() % 4),
           static_cast<uint16_t>(random() % 6),
           static_cast<uint16_t>(random() % 6), NodeType::kNode};
    }
    const IndexTable table(EncodeIndex(records));
    for (uint16_t zone = 0; zone < 5; ++zone) {
      for (uint16_t net = 0; net < 7; ++net) {
        for (uint16_t node = 0; node < 7; ++node) {
          uint16_t want_zone = 0;
          uint16_t got_zone = 0;
          const bool want = ScanFind(records, zone, net, node, &want_zone);
          ASSERT_EQ(want, table.Find(zone, net, node, &got_zone))
              << round << " " << zone << ":" << net << "/" << node;
          ASSERT_EQ(want_zone, got_zone);
        }
      }
    }
  }
}

// Bytes past the last whole record are no record, but are remembered; an
// index of no whole record lists nothing.
TEST(IndexTableTest, APartRecordAtTheEndIsRaggedAndListsNothing) {
  const std::string whole = EncodeIndex({{7, 1, 2}, {7, 3, 4}});
  const struct {
    std::string bytes;
    bool ragged;
  } cases[] = {{"", false},
               {"xyz", true},
               {whole, false},
               {whole + "x", true},
               {whole + "\x07\x00\x05\x00\x06\x00", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    const IndexTable table(c.bytes);
    EXPECT_EQ(c.ragged, table.Ragged());
    EXPECT_FALSE(table.Find(7, 5, 6, nullptr));
    EXPECT_EQ(c.bytes.size() >= whole.size(), table.Find(0, 3, 4, nullptr));
  }
}

}  // namespace
}  // namespace dorvane
