// The directory probe: what it finds, what the first commit's create would
// meet, and that it leaves nothing behind.
#include "commit/directory_probe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "commit/commit_test_util.h"

namespace dorvane {
namespace {

// The probe swaps its two temporaries' names and then removes both, so the message must be the one
// name left.
TEST(DirectoryProbeTest, FindsWhatTheDirectoryOffersAndLeavesNothing) {
  MemoryDisk memory;
  memory.AddFile("/net/1.msg", "one", 0644);
  testing::TestPlatform platform;
  platform.SetDisk(&memory);
  const DirectoryProtection protection =
      ProbeDirectoryProtection(platform.Get(), "/net");
  EXPECT_EQ(protection.CreateError, 0);
  EXPECT_TRUE(protection.Exchange);
  std::vector<std::string> names;
  ASSERT_EQ(memory.ListDir("/net", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"1.msg"});
}

// A failed create ends the probe before it tries a lease or an exchange, so both stay false and
// CreateError keeps the errno.
TEST(DirectoryProbeTest, AFailedCreateIsWhatTheFirstCommitMeets) {
  struct Case {
    int Nth;  // the create that fails
    int Err;
  };
  // With Nth 2 the first temporary already exists when the second create fails with ENOSPC, and
  // the probe has to remove it; with Nth 1 there is nothing to remove.
  const Case kCases[] = {{1, EACCES}, {2, ENOSPC}, {1, EROFS}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Nth);
    MemoryDisk memory;
    memory.AddFile("/net/1.msg", "one", 0644);
    FaultyDisk disk(&memory);
    disk.FailNth(DiskCall::kOpen, c.Nth, c.Err);
    testing::TestPlatform platform;
    platform.SetDisk(&disk);
    const DirectoryProtection protection =
        ProbeDirectoryProtection(platform.Get(), "/net");
    EXPECT_EQ(protection.CreateError, c.Err);
    EXPECT_FALSE(protection.Exchange);
    EXPECT_FALSE(protection.Leases);
    std::vector<std::string> names;
    // Lists the memory disk itself, beneath the faulty one, to see what is really left.
    ASSERT_EQ(memory.ListDir("/net", &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"1.msg"});
  }
}

}  // namespace
}  // namespace dorvane
