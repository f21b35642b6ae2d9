#include "nodelist/nodelist_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "testing/faulty_disk.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

namespace fs = std::filesystem;

// Every step of the index's replacement that can fail leaves the old index
// as it was and no temporary behind, and says which step failed.
TEST(WriteIndexFileTest, AFailedStepLeavesTheOldIndexAndNoTemporary) {
  struct Case {
    DiskCall Call;
    int Err;
    const char* Says;  // the error text, after the directory
  } cases[] = {
      {DiskCall::kOpen, EACCES, "cannot create "},
      {DiskCall::kWrite, ENOSPC, "failed writing "},
      {DiskCall::kSync, EIO, "failed syncing "},
      {DiskCall::kSetMode, EPERM,
       "failed setting the owner and permissions of "},
      {DiskCall::kClose, EIO, "failed closing "},
      {DiskCall::kRename, EXDEV, "cannot rename "},
      // The old index's access ACL and attributes, read for the new one.
      {DiskCall::kGetAttributes, EIO,
       "cannot read the extended attributes of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Says);
    testing::TempDir drive;
    const std::string dir = drive.Path("NODELIST");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    testing::WriteFile(IndexPath(dir), "old index");
    FaultyDisk disk(&RealDisk());
    const std::string temp =
        dir + "/.dorvane-nodelist-" + std::to_string(getpid()) + ".tmp";
    const bool on_index = c.Call == DiskCall::kGetAttributes;
    disk.FailNth(c.Call, 1, c.Err, on_index ? IndexPath(dir) : temp);
    std::string error;
    EXPECT_FALSE(WriteIndexFile(disk, dir, "new index", &error));
    EXPECT_EQ(error.rfind(c.Says + (on_index ? IndexPath(dir) : temp), 0), 0u)
        << error;
    EXPECT_EQ(testing::ReadFile(IndexPath(dir)), "old index");
    EXPECT_FALSE(fs::exists(temp));
  }
}

// The directory sync comes after the rename: the new index is in place.
TEST(WriteIndexFileTest, AFailedDirectorySyncComesAfterTheReplacement) {
  testing::TempDir drive;
  const std::string dir = drive.Path("NODELIST");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  testing::WriteFile(IndexPath(dir), "old index");
  FaultyDisk disk(&RealDisk());
  disk.FailNth(DiskCall::kSyncDir, 1, EIO);
  std::string error;
  EXPECT_FALSE(WriteIndexFile(disk, dir, "new index", &error));
  EXPECT_EQ(error, IndexPath(dir) + " was replaced, but syncing " + dir +
                       " failed: " + std::strerror(EIO));
  EXPECT_EQ(testing::ReadFile(IndexPath(dir)), "new index");
}

// The new index keeps the old one's permission bits; a first index gets the
// umask's.
TEST(WriteIndexFileTest, KeepsTheOldPermissionBits) {
  testing::TempDir drive;
  const std::string dir = drive.Path("NODELIST");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string error;
  const mode_t umask_now = umask(022);
  ASSERT_TRUE(WriteIndexFile(RealDisk(), dir, "first", &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(IndexPath(dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(chmod(IndexPath(dir).c_str(), 0640), 0);
  ASSERT_TRUE(WriteIndexFile(RealDisk(), dir, "second", &error)) << error;
  ASSERT_EQ(stat(IndexPath(dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testing::ReadFile(IndexPath(dir)), "second");
  umask(umask_now);
}

}  // namespace
}  // namespace dorvane
