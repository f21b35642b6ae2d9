// A temporary's name records whose it is: what one names, a later run reads
// back, and a name of another form records nothing.
#include "commit/temporary.h"

#include <gtest/gtest.h>

#include <string>

#include "commit/commit_test_util.h"

namespace dorvane {
namespace {

TEST(TemporaryTest, TheNameRecordsWhatTheCleanupReadsBack) {
  MemoryDisk memory;
  TemporaryRecord record;
  record.Inode = 4711;
  record.Size = 22;
  record.MtimeNs = 1700000000123456789;
  record.NewSize = 3;
  record.NewSum = ContentsSum("new");
  uint64_t sequence = 7;
  const std::string path =
      TemporaryName(memory.ProcessId(), &sequence, "/net", record);
  EXPECT_EQ(sequence, 8u);
  ASSERT_EQ(path.rfind("/net/.dorvane-", 0), 0u) << path;
  const std::string name = path.substr(5);
  EXPECT_TRUE(IsTemporaryName(name)) << name;
  TemporaryRecord back;
  ASSERT_TRUE(ParseTemporaryName(name, &back)) << name;
  EXPECT_EQ(back.Inode, record.Inode);
  EXPECT_EQ(back.Size, record.Size);
  EXPECT_EQ(back.MtimeNs, record.MtimeNs);
  EXPECT_EQ(back.NewSize, record.NewSize);
  EXPECT_EQ(back.NewSum, record.NewSum);
}

// The sum written in later (by the thread that writes the temporary) gives
// the name that naming it with that sum gives, whatever its digits.
TEST(TemporaryTest, ASumWrittenInLaterGivesTheSameName) {
  TemporaryRecord record;
  record.Inode = 12;
  record.NewSize = 5;
  for (const uint64_t sum :
       {uint64_t{0}, uint64_t{0xf}, ContentsSum("hello"), ~uint64_t{0}}) {
    uint64_t sequence = 3;
    uint64_t again = 3;
    std::string path = TemporaryName(41, &sequence, "/net", record);
    TemporaryRecord with_sum = record;
    with_sum.NewSum = sum;
    SetNameSum(sum, &path);
    EXPECT_EQ(path, TemporaryName(41, &again, "/net", with_sum)) << sum;
  }
}

TEST(TemporaryTest, NamesOfAnotherFormRecordNothing) {
  struct Case {
    const char* Name;
    bool Temporary;  // IsTemporaryName: the cleanup looks at it
  };
  const Case kCases[] = {
      {".dorvane-12-3.tmp", true},  // an earlier version's
      {".dorvane-12-1-2-3-4-5-00000000000000zz.tmp", true},
      {".dorvane-12-1-2-3-4-5-0000000000000000", false},
      {".dorvane-kept-20270102-010203-12-1.kept", false},
      {".dorvane--1-2-3-4-5-0000000000000000.tmp", false},
      {"1.msg", false},
      {".dorvane-12-1-2-99999999999999999999-4-5-0000000000000000.tmp", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsTemporaryName(c.Name), c.Temporary);
    TemporaryRecord record;
    EXPECT_FALSE(ParseTemporaryName(c.Name, &record));
  }
}

}  // namespace
}  // namespace dorvane
