// The safe rewrite at every step: on success the message holds the new
// contents with its old permissions; on any failure the message is byte for
// byte as it was, no temporary is left and the run ends with the right code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/dos_files.h"
#include "platform/faulty_disk.h"
#include "platform/memory_disk.h"
#include "platform/platform_test_util.h"
#include "platform/run_error.h"

namespace dorvane {
namespace {

using testing::HostExists;
using testing::ReadFile;
using testing::RunEndCode;
using testing::TempDir;
using testing::UseDisk;
using testing::WriteFile;

constexpr char kOld[] = "old message contents\r\n";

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

FileIdentity IdentityOf(Disk& disk, const std::string& path) {
  FileStatus status;
  EXPECT_EQ(disk.Stat(path, &status), 0) << path;
  return FileIdentity{status.device, status.inode, status.size,
                      status.mtime_ns};
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_ns == b.mtime_ns;
}

std::vector<std::string> Temporaries(Disk& disk, const std::string& dir) {
  std::vector<std::string> names;
  std::vector<std::string> temps;
  disk.ListDir(dir, &names);
  for (const std::string& name : names) {
    if (name.rfind(".dorvane-", 0) == 0) temps.push_back(name);
  }
  return temps;
}

class SafeRewriteTest : public ::testing::Test {
 protected:
  SafeRewriteTest() : use_(&memory_) {
    memory_.AddFile("/net/1.msg", kOld, 0640);
    memory_.AddFile("/net/2.msg", "two", 0644);
    memory_.AddFile("/net/3.msg", "three", 0644);
    identity_ = IdentityOf(memory_, "/net/1.msg");
  }
  // The test's own disks are gone by now: forget its directories on the
  // memory disk.
  ~SafeRewriteTest() override {
    SetCurrentDisk(&memory_);
    SyncRewrittenDirectories();
  }

  RootMemoryDisk memory_;
  UseDisk use_;
  FileIdentity identity_;
};

TEST_F(SafeRewriteTest, CommitsAndKeepsModeAndPlace) {
  FaultyDisk disk(&memory_);
  SetCurrentDisk(&disk);
  EXPECT_EQ(SafeRewrite("/net/1.msg", "new contents", &identity_),
            RewriteOutcome::kCommitted);
  std::string contents;
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &contents));
  EXPECT_EQ(contents, "new contents");
  FileStatus status;
  ASSERT_EQ(memory_.Stat("/net/1.msg", &status), 0);
  EXPECT_EQ(status.mode, 0640u);
  EXPECT_TRUE(SameIdentity(identity_, IdentityOf(memory_, "/net/1.msg")));
  EXPECT_EQ(identity_.size, 12);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  std::vector<std::string> names;
  ASSERT_EQ(memory_.ListDir("/net", &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
  EXPECT_EQ(memory_.OpenHandles(), 0);
  EXPECT_EQ(disk.Count(DiskCall::kSetOwner), 1);
  EXPECT_EQ(disk.Count(DiskCall::kSync), 1);
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 0);  // at the end of the run
}

TEST_F(SafeRewriteTest, EmptyContents) {
  EXPECT_EQ(SafeRewrite("/net/1.msg", "", &identity_),
            RewriteOutcome::kCommitted);
  std::string contents = "x";
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &contents));
  EXPECT_EQ(contents, "");
}

TEST_F(SafeRewriteTest, RewritingTwiceFollowsTheIdentity) {
  FileIdentity loaded = identity_;
  ASSERT_EQ(SafeRewrite("/net/1.msg", "first", &identity_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(SafeRewrite("/net/1.msg", "second", &identity_),
            RewriteOutcome::kCommitted);
  // The identity from before the first rewrite is no longer the file.
  EXPECT_EQ(SafeRewrite("/net/1.msg", "third", &loaded),
            RewriteOutcome::kChanged);
  std::string contents;
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &contents));
  EXPECT_EQ(contents, "second");
}

TEST_F(SafeRewriteTest, DirectoriesSyncedOnceEach) {
  memory_.AddFile("/echo/1.msg", "e");
  FileIdentity echo = IdentityOf(memory_, "/echo/1.msg");
  FileIdentity two = IdentityOf(memory_, "/net/2.msg");
  FaultyDisk disk(&memory_);
  SetCurrentDisk(&disk);
  ASSERT_EQ(SafeRewrite("/net/1.msg", "a", &identity_),
            RewriteOutcome::kCommitted);
  ASSERT_EQ(SafeRewrite("/net/2.msg", "b", &two), RewriteOutcome::kCommitted);
  ASSERT_EQ(SafeRewrite("/echo/1.msg", "c", &echo), RewriteOutcome::kCommitted);
  SyncRewrittenDirectories();
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);
  SyncRewrittenDirectories();  // forgotten after the sync
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);
}

TEST_F(SafeRewriteTest, FailedDirectorySyncIs101AfterAll) {
  memory_.AddFile("/echo/1.msg", "e");
  FileIdentity echo = IdentityOf(memory_, "/echo/1.msg");
  FaultyDisk disk(&memory_);
  SetCurrentDisk(&disk);
  ASSERT_EQ(SafeRewrite("/net/1.msg", "a", &identity_),
            RewriteOutcome::kCommitted);
  ASSERT_EQ(SafeRewrite("/echo/1.msg", "c", &echo), RewriteOutcome::kCommitted);
  disk.FailNth(DiskCall::kSyncDir, 1, EIO);
  std::string message;
  EXPECT_EQ(RunEndCode([] { SyncRewrittenDirectories(); }, &message), 101);
  EXPECT_EQ(message, "Runtime error 101 at SyncRewrittenDirectories.");
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);  // the other one too
  SyncRewrittenDirectories();
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);
}

TEST_F(SafeRewriteTest, StaleTemporaryOfTheSameNameIsReplaced) {
  memory_.AddFile("/net/.dorvane-4242-1.msg.tmp", "stale");
  EXPECT_EQ(SafeRewrite("/net/1.msg", "new", &identity_),
            RewriteOutcome::kCommitted);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  std::string contents;
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &contents));
  EXPECT_EQ(contents, "new");
}

struct Fault {
  const char* step;
  DiskCall call;
  int nth;
  int err;
  int exit_code;
};

// Every step of the rewrite, failed once. The content is 1000 bytes and the
// disk stores 100 a write, so there are ten writes.
const Fault kFaults[] = {
    {"create, disk full", DiskCall::kOpen, 1, ENOSPC, 101},
    {"create, quota", DiskCall::kOpen, 1, EDQUOT, 101},
    {"create, access", DiskCall::kOpen, 1, EACCES, 5},
    {"create, read-only fs", DiskCall::kOpen, 1, EROFS, 5},
    {"create, no handles", DiskCall::kOpen, 1, EMFILE, 4},
    {"write 1", DiskCall::kWrite, 1, ENOSPC, 101},
    {"write 2", DiskCall::kWrite, 2, EIO, 101},
    {"write 3", DiskCall::kWrite, 3, ENOSPC, 101},
    {"write 4", DiskCall::kWrite, 4, ENOSPC, 101},
    {"write 5", DiskCall::kWrite, 5, EDQUOT, 101},
    {"write 6", DiskCall::kWrite, 6, ENOSPC, 101},
    {"write 7", DiskCall::kWrite, 7, ENOSPC, 101},
    {"write 8", DiskCall::kWrite, 8, ENOSPC, 101},
    {"write 9", DiskCall::kWrite, 9, ENOSPC, 101},
    {"write 10", DiskCall::kWrite, 10, EFBIG, 101},
    {"short write 1", DiskCall::kWrite, 1, 0, 101},
    {"short write 10", DiskCall::kWrite, 10, 0, 101},
    {"sync", DiskCall::kSync, 1, EIO, 101},
    {"set owner", DiskCall::kSetOwner, 1, EPERM, 101},
    {"set mode", DiskCall::kSetMode, 1, EPERM, 101},
    {"status of the temporary", DiskCall::kStatOpen, 1, EIO, 101},
    {"close", DiskCall::kClose, 1, EIO, 101},
    {"rename", DiskCall::kRename, 1, EXDEV, 101},
    {"rename, access", DiskCall::kRename, 1, EACCES, 101},
};

TEST_F(SafeRewriteTest, EveryStepFailsCleanly) {
  const std::string contents(1000, 'N');
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.step);
    TrickleDisk trickle(&memory_);
    FaultyDisk disk(&trickle);
    SetCurrentDisk(&disk);
    std::map<std::string, std::string> before = memory_.Snapshot();
    FileIdentity identity = identity_;
    disk.FailNth(fault.call, fault.nth, fault.err,
                 fault.call == DiskCall::kOpen ? ".dorvane-" : "");
    std::string message;
    EXPECT_EQ(
        RunEndCode([&] { SafeRewrite("/net/1.msg", contents, &identity); },
                   &message),
        fault.exit_code);
    EXPECT_EQ(message, "Runtime error " + std::to_string(fault.exit_code) +
                           " at SafeRewrite.");
    EXPECT_EQ(memory_.Snapshot(), before);
    EXPECT_TRUE(Temporaries(memory_, "/net").empty());
    EXPECT_TRUE(SameIdentity(identity, identity_));
    EXPECT_EQ(memory_.OpenHandles(), 0);
    FileStatus status;
    ASSERT_EQ(memory_.Stat("/net/1.msg", &status), 0);
    EXPECT_EQ(status.mode, 0640u);
    EXPECT_TRUE(SameIdentity(IdentityOf(memory_, "/net/1.msg"), identity_));
  }
  // And with no fault the same rewrite takes ten writes and commits.
  TrickleDisk trickle(&memory_);
  SetCurrentDisk(&trickle);
  EXPECT_EQ(SafeRewrite("/net/1.msg", contents, &identity_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(trickle.Count(DiskCall::kWrite), 10);
  std::string now;
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &now));
  EXPECT_EQ(now, contents);
}

TEST_F(SafeRewriteTest, OneByteShortWriteIsAFailure) {
  FaultyDisk disk(&memory_);
  SetCurrentDisk(&disk);
  std::map<std::string, std::string> before = memory_.Snapshot();
  disk.FailNth(DiskCall::kWrite, 1, 0);  // stores nothing, reports no error
  EXPECT_EQ(RunEndCode([&] { SafeRewrite("/net/1.msg", "x", &identity_); }),
            101);
  EXPECT_EQ(memory_.Snapshot(), before);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
}

// A disk on which nothing can be removed.
class NoRemoveDisk : public FaultyDisk {
 public:
  explicit NoRemoveDisk(Disk* inner) : FaultyDisk(inner) {}
  int Remove(const std::string&) override { return EPERM; }
};

TEST_F(SafeRewriteTest, FailedRemovalOfTheTemporaryStillEndsTheRun) {
  NoRemoveDisk disk(&memory_);
  SetCurrentDisk(&disk);
  disk.FailNth(DiskCall::kSync, 1, EIO);
  EXPECT_EQ(RunEndCode([&] { SafeRewrite("/net/1.msg", "x", &identity_); }),
            101);
  std::string contents;
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &contents));
  EXPECT_EQ(contents, kOld);
  EXPECT_EQ(memory_.OpenHandles(), 0);
}

TEST_F(SafeRewriteTest, ChangedSinceLoadIsLeftAlone) {
  memory_.AddFile("/net/1.msg", "OLD MESSAGE CONTENTS\r\n", 0640);  // same size
  FaultyDisk disk(&memory_);
  SetCurrentDisk(&disk);
  EXPECT_EQ(SafeRewrite("/net/1.msg", "new", &identity_),
            RewriteOutcome::kChanged);
  std::string contents;
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &contents));
  EXPECT_EQ(contents, "OLD MESSAGE CONTENTS\r\n");
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  EXPECT_EQ(disk.Count(DiskCall::kRename), 0);
}

TEST_F(SafeRewriteTest, VanishedOrReplacedIsLeftAlone) {
  ASSERT_EQ(memory_.Remove("/net/1.msg"), 0);
  EXPECT_EQ(SafeRewrite("/net/1.msg", "new", &identity_),
            RewriteOutcome::kChanged);
  std::string contents;
  EXPECT_FALSE(memory_.FileContents("/net/1.msg", &contents));
  memory_.AddFile("/net/1.msg", kOld, 0640);  // the same bytes, a new file
  EXPECT_EQ(SafeRewrite("/net/1.msg", "new", &identity_),
            RewriteOutcome::kChanged);
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &contents));
  EXPECT_EQ(contents, kOld);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
}

TEST_F(SafeRewriteTest, ChangedRightBeforeTheRenameIsLeftAlone) {
  HookDisk disk(&memory_);
  SetCurrentDisk(&disk);
  disk.after_close = [this] {
    memory_.AddFile("/net/1.msg", "written by the mailer\r\n", 0640);
  };
  EXPECT_EQ(SafeRewrite("/net/1.msg", "new", &identity_),
            RewriteOutcome::kChanged);
  std::string contents;
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &contents));
  EXPECT_EQ(contents, "written by the mailer\r\n");
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  EXPECT_EQ(disk.Count(DiskCall::kRename), 0);

  // Removed in that moment: left alone as well.
  FileIdentity two = IdentityOf(memory_, "/net/2.msg");
  disk.after_close = [this] { memory_.Remove("/net/2.msg"); };
  EXPECT_EQ(SafeRewrite("/net/2.msg", "new", &two), RewriteOutcome::kChanged);
  EXPECT_FALSE(memory_.FileContents("/net/2.msg", &contents));
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
}

TEST_F(SafeRewriteTest, DryRunWritesNothing) {
  memory_.AddFile("/net/.dorvane-99-1.msg.tmp", "stale of a dead run");
  FaultyDisk disk(&memory_);
  SetCurrentDisk(&disk);
  SetDryRun(true);
  EXPECT_TRUE(DryRun());
  std::map<std::string, std::string> before = memory_.Snapshot();
  FileIdentity identity = identity_;
  EXPECT_EQ(SafeRewrite("/net/1.msg", "new", &identity),
            RewriteOutcome::kCommitted);
  RemoveStaleTemporaries("/net");
  SyncRewrittenDirectories();
  EXPECT_EQ(memory_.Snapshot(), before);
  for (DiskCall call : {DiskCall::kOpen, DiskCall::kWrite, DiskCall::kRename,
                        DiskCall::kRemove, DiskCall::kSyncDir}) {
    EXPECT_EQ(disk.Count(call), 0) << static_cast<int>(call);
  }
  SetDryRun(false);
  EXPECT_FALSE(DryRun());
}

TEST_F(SafeRewriteTest, StaleTemporariesOfDeadProcessesGo) {
  const char* removed[] = {".dorvane-99-1.msg.tmp", ".dorvane-1-.tmp",
                           ".dorvane-99999999999999999999-x.msg.tmp"};
  const char* kept[] = {
      ".dorvane-4242-2.msg.tmp",  // the live process
      ".dorvane--1.msg.tmp",      // no digits
      ".dorvane-12x-1.msg.tmp",   // not only digits
      ".dorvane-99-1.msg",        // no .tmp
      ".dorvane-99.tmp",          // no dash after the digits
      ".dorvane-99-1.msg.tmp.bak", "dorvane-99-1.msg.tmp",
      ".Dorvane-99-1.msg.tmp",
  };
  for (const char* name : removed)
    memory_.AddFile(std::string("/net/") + name, "t");
  for (const char* name : kept)
    memory_.AddFile(std::string("/net/") + name, "t");
  memory_.AddDir("/net/.dorvane-98-dir.tmp");  // not a file: removal fails
  FaultyDisk disk(&memory_);
  SetCurrentDisk(&disk);
  disk.FailNth(DiskCall::kRemove, 1, EIO);  // errors are ignored
  RemoveStaleTemporaries("/net");
  std::string contents;
  EXPECT_TRUE(memory_.FileContents("/net/.dorvane-99-1.msg.tmp", &contents));
  RemoveStaleTemporaries("/net/");
  for (const char* name : removed) {
    EXPECT_FALSE(memory_.FileContents(std::string("/net/") + name, &contents))
        << name;
  }
  for (const char* name : kept) {
    EXPECT_TRUE(memory_.FileContents(std::string("/net/") + name, &contents))
        << name;
  }
  EXPECT_TRUE(memory_.FileContents("/net/1.msg", &contents));
  RemoveStaleTemporaries("/nowhere");  // nothing to read: nothing happens
}

// --- on the real disk ---

class RealSafeRewriteTest : public ::testing::Test {
 protected:
  ~RealSafeRewriteTest() override { SyncRewrittenDirectories(); }

  // Loads path as a message would be loaded.
  FileIdentity Load(const std::string& path) {
    uint8_t buf[16385];
    size_t length = 0;
    FileIdentity identity;
    EXPECT_EQ(LoadWholeFile(path, buf, sizeof buf, &length, &identity),
              LoadOutcome::kLoaded);
    return identity;
  }

  TempDir tmp_;
};

TEST_F(RealSafeRewriteTest, PermissionsAndOwnerSurvive) {
  const mode_t modes[] = {0600, 0640, 0604, 0666, 0200};
  for (mode_t mode : modes) {
    SCOPED_TRACE(mode);
    std::string path = tmp_.Path("1.msg");
    WriteFile(path, kOld, mode);
    bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    }
    FileIdentity identity = Load(path);
    ASSERT_EQ(SafeRewrite(path, "new contents\r\n", &identity),
              RewriteOutcome::kCommitted);
    EXPECT_EQ(ReadFile(path), "new contents\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(identity.inode, st.st_ino);
    EXPECT_EQ(identity.device, st.st_dev);
    EXPECT_EQ(identity.size, st.st_size);
    EXPECT_EQ(identity.mtime_ns,
              st.st_mtim.tv_sec * int64_t{1000000000} + st.st_mtim.tv_nsec);
    EXPECT_TRUE(Temporaries(RealDisk(), tmp_.path()).empty());
    // The identity it leaves lets this run rewrite the message again.
    EXPECT_EQ(SafeRewrite(path, "again", &identity),
              RewriteOutcome::kCommitted);
    EXPECT_EQ(ReadFile(path), "again");
  }
  SyncRewrittenDirectories();
}

TEST_F(RealSafeRewriteTest, ChangedFileIsLeftAlone) {
  std::string path = tmp_.Path("1.msg");
  WriteFile(path, kOld);
  FileIdentity identity = Load(path);
  // Touched: same bytes, another modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(SafeRewrite(path, "new", &identity), RewriteOutcome::kChanged);
  EXPECT_EQ(ReadFile(path), kOld);
  // Modified: other bytes.
  identity = Load(path);
  WriteFile(path, "a mailer wrote this meanwhile");
  EXPECT_EQ(SafeRewrite(path, "new", &identity), RewriteOutcome::kChanged);
  EXPECT_EQ(ReadFile(path), "a mailer wrote this meanwhile");
  EXPECT_TRUE(Temporaries(RealDisk(), tmp_.path()).empty());
}

TEST_F(RealSafeRewriteTest, StaleTemporariesOfADeadPid) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // now a dead pid
  std::string dead =
      tmp_.Path(".dorvane-" + std::to_string(child) + "-1.msg.tmp");
  std::string live =
      tmp_.Path(".dorvane-" + std::to_string(getpid()) + "-2.msg.tmp");
  WriteFile(dead, "t");
  WriteFile(live, "t");
  WriteFile(tmp_.Path("1.msg"), "m");
  RemoveStaleTemporaries(tmp_.path());
  EXPECT_FALSE(HostExists(dead));
  EXPECT_TRUE(HostExists(live));
  EXPECT_TRUE(HostExists(tmp_.Path("1.msg")));
}

TEST_F(RealSafeRewriteTest, DryRunWritesNothing) {
  std::string path = tmp_.Path("1.msg");
  WriteFile(path, kOld);
  FileIdentity identity = Load(path);
  FileIdentity before = identity;
  SetDryRun(true);
  EXPECT_EQ(SafeRewrite(path, "new", &identity), RewriteOutcome::kCommitted);
  SetDryRun(false);
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_TRUE(SameIdentity(identity, before));
  EXPECT_TRUE(Temporaries(RealDisk(), tmp_.path()).empty());
}

TEST_F(RealSafeRewriteTest, FullDiskEndsTheRunWith101) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  std::string mnt = tmp_.Path("small");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{mnt};

  std::string path = mnt + "/1.msg";
  WriteFile(path, kOld);
  // Fill the file system to the last byte.
  int fd = open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);

  FileIdentity identity = Load(path);
  const std::string bigger(8192, 'B');
  std::string message;
  EXPECT_EQ(RunEndCode([&] { SafeRewrite(path, bigger, &identity); }, &message),
            101);
  EXPECT_EQ(message, "Runtime error 101 at SafeRewrite.");
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_TRUE(Temporaries(RealDisk(), mnt).empty());
}

}  // namespace
}  // namespace dorvane
