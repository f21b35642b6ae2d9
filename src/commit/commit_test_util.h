// The commit layer's test helpers: disks that run as root, write a byte at a
// time or run a hook at a step, a loaded message's fixture over a memory
// disk, and one on the real disk.
#ifndef DORVANE_COMMIT_COMMIT_TEST_UTIL_H_
#define DORVANE_COMMIT_COMMIT_TEST_UTIL_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "commit/held_file.h"
#include "commit/safe_rewrite.h"
#include "commit/staged_replacement.h"
#include "commit/stale_temporaries.h"
#include "platform/platform_test_util.h"
#include "platform/run_error.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"

namespace dorvane {

using ::dorvane::testing::HostExists;
using ::dorvane::testing::ReadFile;
using ::dorvane::testing::RunEndCode;
using ::dorvane::testing::TempDir;
using ::dorvane::testing::WriteFile;

constexpr char kOld[] = "old message contents\r\n";
constexpr int64_t kMinute = 60LL * 1000 * 1000 * 1000;

// A memory disk that runs as root, for the owner step.
class RootMemoryDisk : public MemoryDisk {
 public:
  bool RunningAsRoot() override { return true; }
};

// Stores at most 100 bytes a write, as a real disk may, so that a rewrite
// takes several writes and each of them can be failed.
class TrickleDisk : public FaultyDisk {
 public:
  explicit TrickleDisk(Disk* inner) : FaultyDisk(inner) {}
  int Write(int handle, const void* data, size_t size,
            size_t* written) override {
    return FaultyDisk::Write(handle, data, std::min<size_t>(size, 100),
                             written);
  }
};

// Runs a hook after each Close: lets a test change the message while the
// rewrite is between writing its temporary and renaming it.
class HookDisk : public FaultyDisk {
 public:
  explicit HookDisk(Disk* inner) : FaultyDisk(inner) {}
  int Close(int handle) override {
    int err = FaultyDisk::Close(handle);
    if (after_close) after_close();
    return err;
  }
  std::function<void()> after_close;
};

// Loads path as a message is loaded; the file stays held in *held.
inline void Load(const Platform& platform, const std::string& path,
                 HeldFile* held, const LoadHold& hold = LoadHold{}) {
  static uint8_t buf[16385];
  size_t length = 0;
  ASSERT_EQ(LoadWholeFile(platform, path, buf, sizeof buf, &length, held,
                          nullptr, hold),
            LoadOutcome::kLoaded)
      << path;
}

inline FileIdentity IdentityOf(Disk& disk, const std::string& path) {
  FileStatus status;
  EXPECT_EQ(disk.Stat(path, &status), 0) << path;
  return FileIdentity{status.Device, status.Inode, status.Size, status.MtimeNs};
}

// The hidden names in dir that start with prefix.
inline std::vector<std::string> Temporaries(
    Disk& disk, const std::string& dir,
    const std::string& prefix = ".dorvane-") {
  std::vector<std::string> names;
  std::vector<std::string> temps;
  disk.ListDir(dir, &names);
  for (const std::string& name : names) {
    if (name.rfind(prefix, 0) == 0) temps.push_back(name);
  }
  return temps;
}

inline std::vector<std::string> KeptFiles(Disk& disk, const std::string& dir) {
  return Temporaries(disk, dir, ".dorvane-kept-");
}

class SafeRewriteTest : public ::testing::Test {
 protected:
  SafeRewriteTest() {
    platform_.SetDisk(&memory_);
    memory_.AddFile("/net/1.msg", kOld, 0640);
    // A sysop's message, which the rewrite (as root) gives back its owner.
    EXPECT_TRUE(testing::GiveOwner(memory_, "/net/1.msg", 1000, 100));
    memory_.AddFile("/net/2.msg", "two", 0644);
    memory_.AddFile("/net/3.msg", "three", 0644);
    Load(platform_.Get(), "/net/1.msg", &held_);
    identity_ = held_.Identity;
  }
  // The test's own disks are gone by now; the held message is closed through
  // the memory disk it was loaded from.
  ~SafeRewriteTest() override { ReleaseHeldFile(&held_); }

  // Another program opens path for writing, appends bytes and closes it.
  void AppendElsewhere(const std::string& path, const std::string& bytes) {
    const int writer = memory_.OpenElsewhere(path);
    ASSERT_GE(writer, 0) << path;
    memory_.WriteElsewhere(writer, bytes);
    memory_.CloseElsewhere(writer);
  }

  // The path of the one temporary in /net.
  std::string OnlyTemporary() {
    const std::vector<std::string> temps = Temporaries(memory_, "/net");
    EXPECT_EQ(temps.size(), 1u);
    return temps.empty() ? std::string() : "/net/" + temps[0];
  }

  std::string Contents(const std::string& path) {
    std::string contents;
    EXPECT_TRUE(memory_.FileContents(path, &contents)) << path;
    return contents;
  }

  RootMemoryDisk memory_;
  testing::TestPlatform platform_;  // on memory_ unless a test sets another
  RewriteLedger ledger_;            // the committer's, as SafeRewrite takes it
  HeldFile held_;
  FileIdentity identity_;  // as loaded
};

// --- on the real disk ---

class RealSafeRewriteTest : public ::testing::Test {
 protected:
  ~RealSafeRewriteTest() override {
    ReleaseHeldFile(&held_);
    SyncRewrittenDirectories(platform_.Get(), &ledger_);
  }

  TempDir tmp_;
  testing::TestPlatform platform_;  // on the real disk
  RewriteLedger ledger_;
  HeldFile held_;
};

}  // namespace dorvane

#endif  // DORVANE_COMMIT_COMMIT_TEST_UTIL_H_
