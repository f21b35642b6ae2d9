// The commit protocol at every step: on success the message holds the new
// contents with its old permissions; on any failure the message is byte for
// byte as it was, no temporary is left and the run ends with the right code;
// when another program writes, replaces or holds the message meanwhile, its
// version is what remains (or is kept), and nothing of it is lost.
#include "platform/safe_rewrite.h"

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
using testing::WriteFile;

// Drives the load, rewrite, replace and stale-file calls against disks stacked in layers: a memory
// disk at the bottom stores the files and plays the other programs, and wrappers above it count
// calls, fail a chosen one or run a hook just before it. A load fills a HeldFile with the open
// handle and the file's identity, and a rewrite compares the message with that identity before it
// commits. The fixture loads its message straight from the memory disk, so a wrapper set by a test
// counts only what comes after that load. Tests then look past the wrapper, at the memory disk
// itself, to see what was really stored. The last group repeats the main cases on the host's file
// system, where real leases, locks and permissions apply.
constexpr char kOld[] = "old message contents\r\n";
// In nanoseconds, like the disk clock it is added to: 60,000,000,000 does not fit in 32 bits, so
// the first factor is long long and carries the whole product.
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
    // The cap is applied to each call, and *written tells the caller how far it got, so the caller
    // has to come back for the rest: 250 bytes would go out as 100, 100 and 50. The template
    // argument is spelled out because size_t and the int 100 would not agree on one type for
    // std::min.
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
    // The hook runs whether or not the close succeeded, and the error is saved first, so the
    // caller sees the real result. An empty std::function throws when called, hence the check. It
    // fires at each close through this disk, so a test has to clear it around steps that must not
    // trigger it.
    if (after_close) after_close();
    return err;
  }
  std::function<void()> after_close;
};

// Loads path as a message is loaded; the file stays held in *held.
void Load(const Platform& platform, const std::string& path, HeldFile* held) {
  // The bytes are dropped; callers want only the held file and its identity. The buffer is static
  // and shared by all calls, so nothing may keep a pointer into it.
  static uint8_t buf[16385];
  size_t length = 0;
  // ASSERT leaves only this helper, not the test that called it: after a failed load the test goes
  // on and its later checks fail as well. Giving the path in the message tells which load it was.
  ASSERT_EQ(LoadWholeFile(platform, path, buf, sizeof buf, &length, held),
            LoadOutcome::kLoaded)
      << path;
}

// Takes the identity by name, so it describes whatever file the name leads to now, which after a
// commit is another inode than the one loaded.
FileIdentity IdentityOf(Disk& disk, const std::string& path) {
  FileStatus status;
  EXPECT_EQ(disk.Stat(path, &status), 0) << path;
  return FileIdentity{status.Device, status.Inode, status.Size, status.MtimeNs};
}

// All four parts have to agree, since each catches what the others miss: a new file with the same
// bytes differs by inode, an append by size, and a touch that leaves the bytes alone by
// modification time. Contents are not compared.
bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
         a.MtimeNs == b.MtimeNs;
}

// The hidden names in dir that start with prefix.
std::vector<std::string> Temporaries(Disk& disk, const std::string& dir,
                                     const std::string& prefix = ".dorvane-") {
  std::vector<std::string> names;
  std::vector<std::string> temps;
  disk.ListDir(dir, &names);
  for (const std::string& name : names) {
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test that does not scan the rest of the name. The default prefix also matches the
    // .dorvane-kept- names, so an empty result means that neither a temporary nor a kept copy is
    // there. Tests that expect a kept copy pass a longer prefix.
    if (name.rfind(prefix, 0) == 0) temps.push_back(name);
  }
  return temps;
}

std::vector<std::string> KeptFiles(Disk& disk, const std::string& dir) {
  return Temporaries(disk, dir, ".dorvane-kept-");
}

// Each test starts with /net/1.msg loaded and held, which accounts for the one open handle that
// the tests expect even after a failure. The two other messages are there to be loaded, locked or
// removed by the tests that need a second file.
class SafeRewriteTest : public ::testing::Test {
 protected:
  SafeRewriteTest() {
    // The disk has to be set before the load, and the load goes to memory_ itself, so the held
    // handle does not depend on a wrapper that lives only as long as one test body.
    platform_.SetDisk(&memory_);
    // 0640 differs from the 0644 of the other files, so a rewrite that gave its result some common
    // default mode would be noticed.
    memory_.AddFile("/net/1.msg", kOld, 0640);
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
    // Opening for writing is by itself enough to break the lease of a held file; the appended
    // bytes then change its size too. A test can thus see which of the two signs the rewrite went
    // by.
    const int writer = memory_.OpenElsewhere(path);
    ASSERT_GE(writer, 0) << path;
    memory_.WriteElsewhere(writer, bytes);
    memory_.CloseElsewhere(writer);
  }

  // The path of the one temporary in /net.
  std::string OnlyTemporary() {
    // Looks at memory_ directly, so calling it from a hook in the middle of a rewrite adds nothing
    // to the wrapper's counts and meets none of its faults. With no temporary it records a failure
    // and returns an empty path instead of indexing an empty vector.
    const std::vector<std::string> temps = Temporaries(memory_, "/net");
    EXPECT_EQ(temps.size(), 1u);
    return temps.empty() ? std::string() : "/net/" + temps[0];
  }

  // A missing file is a recorded failure and gives an empty string, so a test that expects empty
  // contents still fails when the file is gone.
  std::string Contents(const std::string& path) {
    std::string contents;
    EXPECT_TRUE(memory_.FileContents(path, &contents)) << path;
    return contents;
  }

  // Declared before platform_, and members are destroyed in reverse order, so the disk outlives
  // the platform that points to it.
  RootMemoryDisk memory_;
  testing::TestPlatform platform_;  // on memory_ unless a test sets another
  // A commit moves this to the new file, and a failed or refused rewrite leaves it as it was.
  // Comparing it with identity_ shows which of the two happened.
  HeldFile held_;
  FileIdentity identity_;  // as loaded
};

TEST_F(SafeRewriteTest, CommitsAndKeepsModeAndPlace) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new contents", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(Contents("/net/1.msg"), "new contents");
  FileStatus status;
  ASSERT_EQ(memory_.Stat("/net/1.msg", &status), 0);
  EXPECT_EQ(status.Mode, 0640u);
  // After a commit the held file is the new one, with its own inode, time and size: 12 bytes for
  // "new contents". If it still described the old file, the next rewrite would take this run's own
  // result for a change by somebody else.
  EXPECT_TRUE(SameIdentity(held_.Identity, IdentityOf(memory_, "/net/1.msg")));
  EXPECT_EQ(held_.Identity.Size, 12);
  EXPECT_TRUE(held_.Leased);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  std::vector<std::string> names;
  ASSERT_EQ(memory_.ListDir("/net", &names), 0);
  // The whole listing is compared, which also catches a leftover whose name lacks the prefix that
  // Temporaries looks for.
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
  EXPECT_EQ(memory_.OpenHandles(), 1);  // the new file, held
  ReleaseHeldFile(&held_);
  EXPECT_EQ(memory_.OpenHandles(), 0);
  // Where the file system can exchange two names, that is the commit step and no plain rename is
  // made: the old file comes out under the temporary name, where it can still be examined and put
  // back. The temporary is synced once, while the directory sync is left to
  // SyncRewrittenDirectories.
  EXPECT_EQ(disk.Count(DiskCall::kExchange), 1);
  EXPECT_EQ(disk.Count(DiskCall::kRename), 0);
  EXPECT_EQ(disk.Count(DiskCall::kSetOwner), 1);
  EXPECT_EQ(disk.Count(DiskCall::kSync), 1);
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 0);  // at the end of the run
}

// No bytes to store is a valid rewrite and has to be told apart from a write that was asked for
// bytes and stored none, which is a failure.
TEST_F(SafeRewriteTest, EmptyContents) {
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(Contents("/net/1.msg"), "");
}

// The second rewrite succeeds only because the first one moved held_ to the file it had just put
// in place. The single open handle at the end shows that the first result was let go when the
// second replaced it.
TEST_F(SafeRewriteTest, RewritingTwiceFollowsTheHeldFile) {
  ASSERT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "first", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "second", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(Contents("/net/1.msg"), "second");
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  EXPECT_EQ(memory_.OpenHandles(), 1);
}

TEST_F(SafeRewriteTest, AFileHeldByAnotherRunIsLeftAlone) {
  // The fixture's load holds /net/1.msg, as another run would.
  HeldFile second;
  uint8_t buf[64];
  size_t length = 0;
  EXPECT_EQ(LoadWholeFile(platform_.Get(), "/net/1.msg", buf, sizeof buf,
                          &length, &second),
            LoadOutcome::kHeldElsewhere);
  // A refused load leaves the HeldFile without a handle, so there is nothing to release, and the
  // same object serves for the next try.
  EXPECT_EQ(second.Handle, -1);
  memory_.LockElsewhere("/net/2.msg");
  EXPECT_EQ(LoadWholeFile(platform_.Get(), "/net/2.msg", buf, sizeof buf,
                          &length, &second),
            LoadOutcome::kHeldElsewhere);
  EXPECT_EQ(memory_.OpenHandles(), 1);
}

// Three rewrites touch two directories, /net twice and /echo once, so two directory syncs are
// enough. The directories are collected in the platform's session as the rewrites commit.
TEST_F(SafeRewriteTest, DirectoriesSyncedOnceEach) {
  memory_.AddFile("/echo/1.msg", "e");
  HeldFile echo, two;
  Load(platform_.Get(), "/echo/1.msg", &echo);
  Load(platform_.Get(), "/net/2.msg", &two);
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  ASSERT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "a", &held_),
            RewriteOutcome::kCommitted);
  ASSERT_EQ(SafeRewrite(platform_.Get(), "/net/2.msg", "b", &two),
            RewriteOutcome::kCommitted);
  ASSERT_EQ(SafeRewrite(platform_.Get(), "/echo/1.msg", "c", &echo),
            RewriteOutcome::kCommitted);
  ReleaseHeldFile(&two);
  ReleaseHeldFile(&echo);
  SyncRewrittenDirectories(platform_.Get());
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);
  SyncRewrittenDirectories(platform_.Get());  // forgotten after the sync
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);
}

TEST_F(SafeRewriteTest, FailedDirectorySyncIs101AfterAll) {
  memory_.AddFile("/echo/1.msg", "e");
  HeldFile echo;
  Load(platform_.Get(), "/echo/1.msg", &echo);
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  ASSERT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "a", &held_),
            RewriteOutcome::kCommitted);
  ASSERT_EQ(SafeRewrite(platform_.Get(), "/echo/1.msg", "c", &echo),
            RewriteOutcome::kCommitted);
  ReleaseHeldFile(&echo);
  // The first directory sync fails, yet the other directory must still be tried before the run
  // ends; otherwise one bad directory would leave the rewrites in the rest without their sync.
  disk.FailNth(DiskCall::kSyncDir, 1, EIO);
  std::string message;
  // The end of the run is caught and returned as its code, so the test goes on and can read the
  // counts afterwards.
  EXPECT_EQ(
      RunEndCode([&] { SyncRewrittenDirectories(platform_.Get()); }, &message),
      101);
  EXPECT_EQ(message, "Runtime error 101 at SyncRewrittenDirectories.");
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);  // the other one too
  // The collected directories are forgotten even when a sync failed: this second call syncs
  // nothing and the count stays at 2.
  SyncRewrittenDirectories(platform_.Get());
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);
}

TEST_F(SafeRewriteTest, ATakenTemporaryNameIsPassedBy) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // The last argument limits the count to opens of temporaries. EEXIST means that the name is
  // taken, so unlike the create errors in kFaults it does not end the run, and the rewrite goes on
  // to commit.
  disk.FailNth(DiskCall::kOpen, 1, EEXIST, ".dorvane-");
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  EXPECT_EQ(Contents("/net/1.msg"), "new");
}

TEST_F(SafeRewriteTest, TheTemporaryNameFitsAnyMessageName) {
  const std::string name = "/net/" + std::string(240, 'n') + ".msg";
  memory_.AddFile(name, kOld);
  HeldFile held;
  Load(platform_.Get(), name, &held);
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  disk.BeforeNth(DiskCall::kExchange, 1, [&] {
    const std::vector<std::string> temps = Temporaries(memory_, "/net");
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_LT(temps[0].size(), 160u) << temps[0];
  });
  EXPECT_EQ(SafeRewrite(platform_.Get(), name, "new", &held),
            RewriteOutcome::kCommitted);
  ReleaseHeldFile(&held);
  EXPECT_EQ(Contents(name), "new");
}

// One row says that the Nth call of one kind fails with Err, and how the rewrite must end. Calls
// are counted from 1 within their own kind, starting after the load, so adding or removing a Stat
// or a GetLease in the rewrite shifts the numbers of the later rows of that kind.
struct Fault {
  const char* Step;
  DiskCall Call;
  int Nth;
  // Zero makes the call do nothing and report no error, which for a write is a short write that
  // only its written count gives away.
  int Err;
  int ExitCode;          // -1: no end of the run, the message is "changed"
  bool Exchange = true;  // the file system can exchange two names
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
    {"status of the loaded file", DiskCall::kStatOpen, 1, EIO, 100},
    {"status of the new temporary", DiskCall::kStatOpen, 2, EIO, 101},
    {"status of the written temporary", DiskCall::kStatOpen, 3, EIO, 101},
    {"reopen the temporary", DiskCall::kOpen, 2, EIO, 101},
    {"status of the reopened temporary", DiskCall::kStatOpen, 4, EIO, 101},
    {"lock the temporary", DiskCall::kLock, 1, ENOLCK, 101},
    {"close", DiskCall::kClose, 1, EIO, 101},
    {"lease state at the first check", DiskCall::kGetLease, 1, EIO, -1},
    {"lease state before the exchange", DiskCall::kGetLease, 2, EIO, -1},
    {"lease state after the exchange", DiskCall::kGetLease, 3, EIO, -1},
    {"name at the first check", DiskCall::kStat, 1, ENOENT, -1},
    {"name before the exchange", DiskCall::kStat, 3, EIO, -1},
    {"exchange", DiskCall::kExchange, 1, EXDEV, 101},
    {"exchange, access", DiskCall::kExchange, 1, EACCES, 101},
    {"rename", DiskCall::kRename, 1, EXDEV, 101, false},
    {"rename, access", DiskCall::kRename, 1, EACCES, 101, false},
};

TEST_F(SafeRewriteTest, EveryStepFailsCleanly) {
  const std::string contents(1000, 'N');
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.Step);
    // The rename rows need a file system without an exchange, since with one the rewrite makes no
    // plain rename and the fault would not be met.
    memory_.SetExchangeSupport(fault.Exchange);
    TrickleDisk trickle(&memory_);
    // Both wrappers are new for each row, so their counts start at zero. The faulty one is on top
    // and numbers the calls as the rewrite makes them, while the one below cuts each write to 100
    // bytes.
    FaultyDisk disk(&trickle);
    platform_.SetDisk(&disk);
    std::map<std::string, std::string> before = memory_.Snapshot();
    // For opens only temporaries count: the first is the creation and the second the reopening,
    // whatever other files may be opened in between.
    disk.FailNth(fault.Call, fault.Nth, fault.Err,
                 fault.Call == DiskCall::kOpen ? ".dorvane-" : "");
    std::string message;
    // These rows fail a look at the message, not a step of writing. The rewrite then cannot tell
    // that the message is still the one it loaded, so it reports a change and gives up, and the
    // run goes on.
    if (fault.ExitCode < 0) {
      EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", contents, &held_),
                RewriteOutcome::kChanged);
    } else {
      EXPECT_EQ(RunEndCode(
                    [&] {
                      SafeRewrite(platform_.Get(), "/net/1.msg", contents,
                                  &held_);
                    },
                    &message),
                fault.ExitCode);
      EXPECT_EQ(message, "Runtime error " + std::to_string(fault.ExitCode) +
                             " at SafeRewrite.");
    }
    // The snapshot holds names and contents, so this covers the other messages as well as
    // leftovers under other names. Mode and identity are not part of it and are checked separately
    // below.
    EXPECT_EQ(memory_.Snapshot(), before);
    EXPECT_TRUE(Temporaries(memory_, "/net").empty());
    // The message is not loaded again between rows, so each row depends on the one before it
    // having left held_ as it was.
    EXPECT_TRUE(SameIdentity(held_.Identity, identity_));
    EXPECT_EQ(memory_.OpenHandles(), 1);  // only the held message
    FileStatus status;
    ASSERT_EQ(memory_.Stat("/net/1.msg", &status), 0);
    EXPECT_EQ(status.Mode, 0640u);
    EXPECT_TRUE(SameIdentity(IdentityOf(memory_, "/net/1.msg"), identity_));
    // A failed look at the lease counts as a broken lease: take it again.
    memory_.SetLeaseSupport(true);
    ASSERT_EQ(memory_.SetLease(held_.Handle, Lease::kRead), 0);
  }
  memory_.SetExchangeSupport(true);
  // And with no fault the same rewrite takes ten writes and commits.
  TrickleDisk trickle(&memory_);
  platform_.SetDisk(&trickle);
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", contents, &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(trickle.Count(DiskCall::kWrite), 10);
  std::string now;
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &now));
  EXPECT_EQ(now, contents);
}

TEST_F(SafeRewriteTest, ThePhasesOneByOneAreOneCommit) {
  ReplaceOptions options;
  options.Held = &held_;
  options.Sync = DirSync::kAtRunEnd;
  options.Session = &platform_.Commits();
  StagedReplacement staged;
  BeginReplacement(memory_, "/net", "/net/1.msg", "new", options, &staged);
  ASSERT_EQ(staged.Stage, ReplaceStage::kNamed);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());  // named only
  MakeDurable(memory_, "new", &staged);
  ASSERT_EQ(staged.Stage, ReplaceStage::kDurable);
  EXPECT_EQ(Contents("/net/1.msg"), kOld);
  EXPECT_EQ(Contents(OnlyTemporary()), "new");
  EXPECT_EQ(memory_.OpenHandles(), 2);  // the message and its temporary
  FinishReplacement(memory_, "/net", "/net/1.msg", "new", options, &staged);
  EXPECT_EQ(staged.Stage, ReplaceStage::kFinished);
  EXPECT_EQ(staged.Status.Err, 0);
  EXPECT_FALSE(staged.Status.Changed);
  EXPECT_EQ(Contents("/net/1.msg"), "new");
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  EXPECT_EQ(memory_.OpenHandles(), 1);  // the new file, held
  EXPECT_TRUE(SameIdentity(held_.Identity, IdentityOf(memory_, "/net/1.msg")));
}

TEST_F(SafeRewriteTest, AnAbandonedReplacementLeavesNothing) {
  const std::map<std::string, std::string> before = memory_.Snapshot();
  ReplaceOptions options;
  options.Held = &held_;
  options.Sync = DirSync::kAtRunEnd;
  options.Session = &platform_.Commits();
  for (const bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "named");
    StagedReplacement staged;
    BeginReplacement(memory_, "/net", "/net/1.msg", "new", options, &staged);
    ASSERT_EQ(staged.Stage, ReplaceStage::kNamed);
    if (durable) MakeDurable(memory_, "new", &staged);
    AbandonReplacement(memory_, &staged);
    EXPECT_EQ(staged.Stage, ReplaceStage::kFinished);
    EXPECT_EQ(memory_.Snapshot(), before);
    EXPECT_EQ(memory_.OpenHandles(), 1);  // only the held message
    EXPECT_TRUE(SameIdentity(held_.Identity, identity_));
  }
  // And the message can still be rewritten from where it was.
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(Contents("/net/1.msg"), "new");
}

// With one byte to write there is no later write that could fail and expose the shortfall. If the
// zero count were ignored, an empty file would replace the message, and if it were merely tried
// again the loop might not end.
TEST_F(SafeRewriteTest, OneByteShortWriteIsAFailure) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  std::map<std::string, std::string> before = memory_.Snapshot();
  disk.FailNth(DiskCall::kWrite, 1, 0);  // stores nothing, reports no error
  EXPECT_EQ(RunEndCode([&] {
              SafeRewrite(platform_.Get(), "/net/1.msg", "x", &held_);
            }),
            101);
  EXPECT_EQ(memory_.Snapshot(), before);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
}

// A disk on which nothing can be removed.
class NoRemoveDisk : public FaultyDisk {
 public:
  explicit NoRemoveDisk(Disk* inner) : FaultyDisk(inner) {}
  // Answers by itself without calling the base class, so attempted removals do not show up in the
  // counts.
  int Remove(const std::string&) override { return EPERM; }
};

TEST_F(SafeRewriteTest, FailedRemovalOfTheTemporaryStillEndsTheRun) {
  NoRemoveDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // The rewrite fails at the sync, and the removal meant to tidy up fails after it. The code must
  // still be that of the sync, and the temporary's handle must be closed although its name stays
  // behind, which is why this test does not look for leftovers.
  disk.FailNth(DiskCall::kSync, 1, EIO);
  EXPECT_EQ(RunEndCode([&] {
              SafeRewrite(platform_.Get(), "/net/1.msg", "x", &held_);
            }),
            101);
  EXPECT_EQ(Contents("/net/1.msg"), kOld);
  EXPECT_EQ(memory_.OpenHandles(), 1);
}

TEST_F(SafeRewriteTest, ChangedSinceLoadIsLeftAlone) {
  // Both texts are 22 bytes long, so the size alone would not give the change away.
  memory_.AddFile("/net/1.msg", "OLD MESSAGE CONTENTS\r\n", 0640);  // same size
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), "OLD MESSAGE CONTENTS\r\n");
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  // The first check comes before the temporary is created, so a message that has already changed
  // costs no open and no exchange.
  EXPECT_EQ(disk.Count(DiskCall::kOpen), 0);
  EXPECT_EQ(disk.Count(DiskCall::kExchange), 0);
}

TEST_F(SafeRewriteTest, VanishedOrReplacedIsLeftAlone) {
  // The held handle still refers to the removed file, but the rewrite goes by the name: nothing is
  // there, so nothing may be created in its place.
  ASSERT_EQ(memory_.Remove("/net/1.msg"), 0);
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  std::string contents;
  EXPECT_FALSE(memory_.FileContents("/net/1.msg", &contents));
  memory_.AddFile("/net/1.msg", kOld, 0640);  // the same bytes, a new file
  // The name, size and bytes are those that were loaded and the answer is still kChanged, because
  // the file is compared by identity. The refused call before this one left held_ unchanged, so it
  // serves again here.
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), kOld);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
}

TEST_F(SafeRewriteTest, ChangedRightBeforeTheRenameIsLeftAlone) {
  HookDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // The first check has passed when this close comes, so only a second look right before the
  // exchange can find the new version. The exchange count of 0 below shows that it was found there
  // and not by undoing a commit.
  disk.after_close = [this] {
    memory_.AddFile("/net/1.msg", "written by the mailer\r\n", 0640);
  };
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), "written by the mailer\r\n");
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  EXPECT_EQ(disk.Count(DiskCall::kExchange), 0);

  // Removed in that moment: left alone as well.
  HeldFile two;
  // Switched off while the second message is loaded, so that no close made by the load can remove
  // the file too early.
  disk.after_close = nullptr;
  Load(platform_.Get(), "/net/2.msg", &two);
  disk.after_close = [this] { memory_.Remove("/net/2.msg"); };
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/2.msg", "new", &two),
            RewriteOutcome::kChanged);
  disk.after_close = nullptr;
  ReleaseHeldFile(&two);
  std::string contents;
  EXPECT_FALSE(memory_.FileContents("/net/2.msg", &contents));
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
}

TEST_F(SafeRewriteTest, DryRunWritesNothing) {
  memory_.AddFile("/net/.dorvane-99-1.msg.tmp", "stale of a dead run");
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // The flag is set in the session and has to be visible through Get(), which is the view the
  // calls under test are given.
  platform_.Commits().DryRun = true;
  EXPECT_TRUE(platform_.Get().Commits.DryRun);
  std::map<std::string, std::string> before = memory_.Snapshot();
  // Makes the stale file old enough to be removed in a normal run, so its survival is due to the
  // dry run and not to its age.
  memory_.AdvanceClock(kMinute);
  // A dry run reports kCommitted although nothing was written, so the caller goes on just as it
  // would after a real rewrite.
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kCommitted);
  RemoveStaleTemporaries(platform_.Get(), "/net");
  SyncRewrittenDirectories(platform_.Get());
  EXPECT_EQ(memory_.Snapshot(), before);
  // Counting the calls is stricter than comparing snapshots: a temporary that was created and
  // removed again would leave the same snapshot but not the same counts.
  for (DiskCall call : {DiskCall::kOpen, DiskCall::kWrite, DiskCall::kRename,
                        DiskCall::kRemove, DiskCall::kSyncDir}) {
    EXPECT_EQ(disk.Count(call), 0) << static_cast<int>(call);
  }
  platform_.Commits().DryRun = false;
  EXPECT_FALSE(platform_.Get().Commits.DryRun);
}

// Temporaries that a crash left, as the commit made them: the rewrite
// written (the crash before the exchange), or the old file under the
// temporary's name (after the exchange, before the removal).
class StaleTemporaryTest : public SafeRewriteTest {
 protected:
  // Commits path's rewrite up to its exchange and stops there, as a crash
  // would: the temporary holds the rewrite. Returns its path.
  std::string CrashBeforeTheExchange(const std::string& path,
                                     const std::string& contents) {
    HeldFile held;
    Load(platform_.Get(), path, &held);
    ReplaceOptions options;
    options.Held = &held;
    options.Sync = DirSync::kAtRunEnd;
    options.Session = &platform_.Commits();
    StagedReplacement staged;
    BeginReplacement(memory_, "/net", path, contents, options, &staged);
    MakeDurable(memory_, contents, &staged);
    EXPECT_EQ(staged.Stage, ReplaceStage::kDurable);
    memory_.Close(staged.Temp.Handle);
    ReleaseHeldFile(&held);
    return staged.Sequenced;
  }
  // Commits path's rewrite whose removal of the old file does not happen:
  // the old file stays under the temporary's name. Returns its path.
  std::string CrashBeforeTheRemoval(const std::string& path,
                                    const std::string& contents) {
    HeldFile held;
    Load(platform_.Get(), path, &held);
    FaultyDisk disk(&memory_);
    platform_.SetDisk(&disk);
    std::string temp;
    const std::vector<std::string> before = Temporaries(memory_, "/net");
    disk.BeforeNth(DiskCall::kRemove, 1, [&] {
      for (const std::string& name : Temporaries(memory_, "/net")) {
        if (std::find(before.begin(), before.end(), name) == before.end()) {
          temp = "/net/" + name;
        }
      }
    });
    disk.FailNth(DiskCall::kRemove, 1, EIO);
    EXPECT_EQ(SafeRewrite(platform_.Get(), path, contents, &held),
              RewriteOutcome::kCommitted);
    ReleaseHeldFile(&held);
    platform_.SetDisk(&memory_);
    return temp;
  }
};

TEST_F(StaleTemporaryTest, OnlyTheGatewaysOwnGoesTheRestIsKeptAndToldOnce) {
  // The gateway's own: removed.
  const std::string rewrite = CrashBeforeTheExchange("/net/2.msg", "new 2");
  const std::string old = CrashBeforeTheRemoval("/net/3.msg", "new 3");
  memory_.AddFile("/net/4.msg", "four");
  const std::string empty = CrashBeforeTheExchange("/net/4.msg", "new 4");
  memory_.AddFile(empty, "");  // the crash came before the write
  // Not the gateway's own: kept.
  memory_.AddFile("/net/5.msg", "five");
  const std::string written = CrashBeforeTheExchange("/net/5.msg", "new 5");
  AppendElsewhere(written, " and more");
  memory_.AddFile("/net/6.msg", "six");
  const std::string replaced = CrashBeforeTheRemoval("/net/6.msg", "new 6");
  memory_.AddFile(replaced, "an editor's version");  // exchanged in
  ASSERT_EQ(Contents(old), "three");
  const std::string own[] = {rewrite, old, empty};
  // An earlier version's temporaries, whose names record nothing, and the
  // recorded form with a field that does not parse.
  const std::vector<std::string> unproven_names = {
      ".dorvane-99-1.msg.tmp",
      ".dorvane-1-17.tmp",
      ".dorvane-4242-2.tmp",  // this process's pid
      ".dorvane-99999999999999999999-x.msg.tmp",
      ".dorvane-1-2-3-4-5-6-00000000000000zz.tmp",
      ".dorvane-1-2-3-4-5-6-99999999999999999999.tmp",
  };
  for (const std::string& name : unproven_names) {
    memory_.AddFile("/net/" + name, "t " + name);
  }
  const char* not_temporaries[] = {
      ".dorvane-kept-99-1.msg",  // another program's version, kept
      ".dorvane--1.msg.tmp",     // no digits
      ".dorvane-12x-1.msg.tmp",  // not only digits
      ".dorvane-99-1.msg",       // no .tmp
      ".dorvane-99.tmp",         // no dash after the digits
      ".dorvane-99-1.msg.tmp.bak", "dorvane-99-1.msg.tmp",
      ".Dorvane-99-1.msg.tmp",
  };
  for (const char* name : not_temporaries) {
    memory_.AddFile(std::string("/net/") + name, "t");
  }
  memory_.AddDir("/net/.dorvane-98-dir.tmp");  // not a file: left alone
  memory_.AddFile("/net/.dorvane-97-3.tmp", "held by its run");
  memory_.LockElsewhere("/net/.dorvane-97-3.tmp");
  const std::map<std::string, std::string> young = memory_.Snapshot();

  // Not a minute old yet: every one may still belong to a running commit.
  {
    testing::StderrCapture errors;
    RemoveStaleTemporaries(platform_.Get(), "/net");
    EXPECT_EQ(errors.Text(), "");
  }
  EXPECT_EQ(memory_.Snapshot(), young);

  memory_.AdvanceClock(kMinute);
  std::vector<std::string> reports;
  {
    testing::StderrCapture errors;
    RemoveStaleTemporaries(platform_.Get(), "/net/");
    reports = errors.Reports();
  }
  std::string contents;
  for (const std::string& path : own) {
    EXPECT_FALSE(memory_.FileContents(path, &contents)) << path;
  }
  // Every other one is under a kept name now, whole, and was told once.
  const std::string kOthers =
      " is neither a rewrite of this gateway nor the message it replaced, "
      "unchanged (another program's version, left by a crash): kept in ";
  const std::string kEarlier =
      " was left by an earlier version of this gateway, which did not record "
      "whose it is: kept in ";
  struct Unproven {
    std::string Contents;
    std::string Why;
  };
  std::map<std::string, Unproven> unproven = {
      {written, {"new 5 and more", kOthers}},
      {replaced, {"an editor's version", kOthers}}};
  for (const std::string& name : unproven_names) {
    unproven["/net/" + name] = {"t " + name, kEarlier};
  }
  const std::vector<std::string> kept = KeptFiles(memory_, "/net");
  ASSERT_EQ(kept.size(), unproven.size() + 1);  // and .dorvane-kept-99-1.msg
  ASSERT_EQ(reports.size(), unproven.size());
  for (const auto& [path, was] : unproven) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(memory_.FileContents(path, &contents));
    const std::string told = "the temporary " + path + was.Why;
    const auto report = std::find_if(
        reports.begin(), reports.end(),
        [&](const std::string& line) { return line.rfind(told, 0) == 0; });
    ASSERT_NE(report, reports.end()) << ::testing::PrintToString(reports);
    const std::string kept_path = report->substr(told.size());
    EXPECT_EQ(kept_path.rfind("/net/.dorvane-kept-19700101-0001", 0), 0u)
        << kept_path;
    EXPECT_EQ(kept_path.substr(kept_path.size() - 5), ".kept");
    ASSERT_TRUE(memory_.FileContents(kept_path, &contents));
    EXPECT_EQ(contents, was.Contents);
  }
  for (const char* name : not_temporaries) {
    EXPECT_TRUE(memory_.FileContents(std::string("/net/") + name, &contents))
        << name;
  }
  EXPECT_TRUE(memory_.FileContents("/net/.dorvane-97-3.tmp", &contents));
  EXPECT_EQ(memory_.OpenHandles(), 1);

  // Told once: a second cleanup finds nothing to tell.
  const std::map<std::string, std::string> after = memory_.Snapshot();
  {
    testing::StderrCapture errors;
    RemoveStaleTemporaries(platform_.Get(), "/net");
    EXPECT_EQ(errors.Text(), "");
  }
  EXPECT_EQ(memory_.Snapshot(), after);
  RemoveStaleTemporaries(platform_.Get(),
                         "/nowhere");  // nothing to read: nothing happens
}

// A removal that fails is passed over (the next run tries again), and a
// kept name that another file took meanwhile is passed by for the next.
TEST_F(StaleTemporaryTest, AFailedRemovalWaitsAndAKeptNameIsNeverReplaced) {
  const std::string rewrite = CrashBeforeTheExchange("/net/2.msg", "new 2");
  memory_.AddFile("/net/.dorvane-1-7.tmp", "an earlier version's");
  memory_.AdvanceClock(kMinute);
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  disk.FailNth(DiskCall::kRemove, 1, EIO);
  // The next kept name, as it will be drawn, taken by another file.
  std::string taken;
  disk.BeforeNth(DiskCall::kRename, 1, [&] {
    const uint64_t next = platform_.Commits().NextSequence - 1;
    taken = "/net/.dorvane-kept-19700101-000100-4242-" + std::to_string(next) +
            ".kept";
    memory_.AddFile(taken, "an earlier kept copy");
  });
  std::vector<std::string> reports;
  {
    testing::StderrCapture errors;
    RemoveStaleTemporaries(platform_.Get(), "/net");
    reports = errors.Reports();
  }
  std::string contents;
  EXPECT_TRUE(memory_.FileContents(rewrite, &contents));
  ASSERT_TRUE(memory_.FileContents(taken, &contents));
  EXPECT_EQ(contents, "an earlier kept copy");
  ASSERT_EQ(reports.size(), 1u);
  const std::string kept = reports[0].substr(reports[0].rfind(' ') + 1);
  EXPECT_NE(kept, taken);
  ASSERT_TRUE(memory_.FileContents(kept, &contents));
  EXPECT_EQ(contents, "an earlier version's");
  RemoveStaleTemporaries(platform_.Get(), "/net");
  EXPECT_FALSE(memory_.FileContents(rewrite, &contents));
}

// --- the load: open read only, lease, flock ---

TEST(LoadWholeFileTest, LoadsHoldsAndGivesIdentity) {
  MemoryDisk disk;
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&disk);
  const Platform& platform = test_platform.Get();
  disk.AddFile("/net/1.msg", "hello");
  uint8_t buf[16];
  size_t length = 0;
  HeldFile held;
  ASSERT_EQ(
      LoadWholeFile(platform, "/net/1.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kLoaded);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), length), "hello");
  FileStatus status;
  ASSERT_EQ(disk.Stat("/net/1.msg", &status), 0);
  EXPECT_EQ(held.Identity.Inode, status.Inode);
  EXPECT_EQ(held.Identity.Device, status.Device);
  EXPECT_EQ(held.Identity.Size, 5);
  EXPECT_EQ(held.Identity.MtimeNs, status.MtimeNs);
  EXPECT_TRUE(held.Leased);
  EXPECT_EQ(disk.OpenHandles(), 1);
  // Loading another file releases the first.
  disk.AddFile("/net/2.msg", "two");
  ASSERT_EQ(
      LoadWholeFile(platform, "/net/2.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kLoaded);
  EXPECT_EQ(disk.OpenHandles(), 1);
  ReleaseHeldFile(&held);
  ReleaseHeldFile(&held);  // twice: nothing more
  EXPECT_EQ(disk.OpenHandles(), 0);
}

TEST(LoadWholeFileTest, OnTheRealDisk) {
  TempDir tmp;
  testing::TestPlatform test_platform;
  // A TestPlatform that has not been given a disk works on the real one.
  const Platform& platform = test_platform.Get();
  // Exactly as long as the buffer, which still counts as loaded. The 16386 bytes of big.msg
  // further down are one too many and give kTooLarge, so a message is never cut to fit.
  std::string data(16385, 'm');
  WriteFile(tmp.Path("1.msg"), data);
  std::vector<uint8_t> buf(16385);
  size_t length = 0;
  HeldFile held;
  ASSERT_EQ(LoadWholeFile(platform, tmp.Path("1.msg"), buf.data(), buf.size(),
                          &length, &held),
            LoadOutcome::kLoaded);
  EXPECT_EQ(length, 16385u);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), data);
  struct stat st;
  ASSERT_EQ(stat((tmp.Path("1.msg")).c_str(), &st), 0);
  EXPECT_EQ(held.Identity.Inode, st.st_ino);
  EXPECT_EQ(held.Identity.Device, st.st_dev);
  EXPECT_EQ(held.Identity.Size, 16385);
  // Seconds are scaled up in 64 bits before the nanoseconds are added: 2 s and 5 ns give
  // 2,000,000,005. Comparing whole seconds would miss a change made within the same second.
  EXPECT_EQ(held.Identity.MtimeNs,
            st.st_mtim.tv_sec * int64_t{1000000000} + st.st_mtim.tv_nsec);
  EXPECT_TRUE(held.Leased);  // the owner may lease its file
  // Another open file description cannot take the flock meanwhile.
  int fd = open(tmp.Path("1.msg").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file description and not to the process, so a second open in this
  // same process is refused as another program's would be.
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  ReleaseHeldFile(&held);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  EXPECT_EQ(LoadWholeFile(platform, tmp.Path("gone.msg"), buf.data(),
                          buf.size(), &length, &held),
            LoadOutcome::kVanished);
  WriteFile(tmp.Path("big.msg"), std::string(16386, 'b'));
  EXPECT_EQ(LoadWholeFile(platform, tmp.Path("big.msg"), buf.data(), buf.size(),
                          &length, &held),
            LoadOutcome::kTooLarge);
  EXPECT_EQ(held.Handle, -1);
}

TEST(LoadWholeFileTest, ReadOnlyRuleWithoutOpeningForWriting) {
  TempDir tmp;
  WriteFile(tmp.Path("ro.msg"), "x", 0444);
  WriteFile(tmp.Path("none.msg"), "x", 0000);
  testing::TestPlatform real;
  uint8_t buf[16];
  // Starts at a value that no load here could produce, so the zero checked below shows that a
  // failed load resets it.
  size_t length = 99;
  HeldFile held;
  // A file without write permission is not loaded, because its rewrite would not be allowed. This
  // is decided from the mode, since root could open the file for writing regardless and would
  // otherwise get a different answer.
  EXPECT_EQ(LoadWholeFile(real.Get(), tmp.Path("ro.msg"), buf, sizeof buf,
                          &length, &held),
            LoadOutcome::kOpenFailed);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ProbeMessage(RealDisk(), tmp.Path("ro.msg")), EACCES);
  if (geteuid() == 0) {  // root reads a 0000 file; the rule still holds
    EXPECT_EQ(ProbeMessage(RealDisk(), tmp.Path("none.msg")), EACCES);
  }
  MemoryDisk disk;
  testing::TestPlatform on_memory;
  on_memory.SetDisk(&disk);
  disk.AddFile("/ro.msg", "x", 0444);
  disk.AddFile("/rw.msg", "x", 0644);
  EXPECT_EQ(LoadWholeFile(on_memory.Get(), "/ro.msg", buf, sizeof buf, &length,
                          &held),
            LoadOutcome::kOpenFailed);
  // The mode of /rw.msg allows writing, so this refusal comes from the mount alone. ProbeMessage
  // keeps the two apart by its error, EACCES for the mode and EROFS for the mount.
  disk.SetReadOnlyMount(true);
  EXPECT_EQ(LoadWholeFile(on_memory.Get(), "/rw.msg", buf, sizeof buf, &length,
                          &held),
            LoadOutcome::kOpenFailed);
  EXPECT_EQ(ProbeMessage(disk, "/rw.msg"), EROFS);
  EXPECT_EQ(disk.OpenHandles(), 0);
}

TEST(LoadWholeFileTest, ALinkSwappedInIsNeverOpenedForWriting) {
  TempDir tmp;
  const std::string outside = tmp.Path("outside");
  WriteFile(outside, "a file outside the netmail directory");
  ASSERT_EQ(mkdir(tmp.Path("net").c_str(), 0755), 0);
  const std::string message = tmp.Path("net/1.msg");
  WriteFile(message, kOld);
  // Records every open; swaps a link in right before the first one.
  class RecordingDisk : public FaultyDisk {
   public:
    RecordingDisk() : FaultyDisk(&RealDisk()) {}
    int Open(const std::string& path, OpenMode mode, uint32_t create_mode,
             int* handle) override {
      // Recorded before the call is passed on, so an open that is refused is in the list too. The
      // base class then runs the hook, which makes the swap the last thing to happen before the
      // real open.
      modes.push_back(mode);
      return FaultyDisk::Open(path, mode, create_mode, handle);
    }
    std::vector<OpenMode> modes;
  } disk;
  disk.BeforeNth(DiskCall::kOpen, 1, [&] {
    ASSERT_EQ(unlink(message.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), message.c_str()), 0);
  });
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&disk);
  uint8_t buf[64];
  size_t length = 0;
  HeldFile held;
  // Any check made by name before the open saw an ordinary file, so the open itself has to refuse
  // the link. The load then treats the message as gone.
  EXPECT_EQ(LoadWholeFile(test_platform.Get(), message, buf, sizeof buf,
                          &length, &held),
            LoadOutcome::kVanished);
  // A single open, for reading: neither the link nor the file it points to was opened a second
  // time or in a writing mode.
  EXPECT_EQ(disk.modes, std::vector<OpenMode>{OpenMode::kReadShared});
  EXPECT_EQ(held.Handle, -1);
  EXPECT_EQ(ReadFile(outside), "a file outside the netmail directory");
}

TEST(LoadWholeFileTest, OutcomesAndFailures) {
  MemoryDisk disk;
  disk.AddFile("/net/1.msg", "hello");
  disk.AddFile("/net/big.msg", std::string(17, 'x'));
  disk.AddDir("/net/dir.msg");
  FaultyDisk faulty(&disk);
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&faulty);
  const Platform& platform = test_platform.Get();
  uint8_t buf[16];
  size_t length = 0;
  HeldFile held;
  // Releases after each load so that the cases do not depend on one another. When a load ends the
  // run this release is not reached, so the load must have closed its own handle by then; the
  // handle count at the end of the test covers that.
  auto load = [&](const std::string& path) {
    LoadOutcome outcome =
        LoadWholeFile(platform, path, buf, sizeof buf, &length, &held);
    ReleaseHeldFile(&held);
    return outcome;
  };
  EXPECT_EQ(load("/net/gone.msg"), LoadOutcome::kVanished);
  EXPECT_EQ(load("/net/dir.msg"), LoadOutcome::kVanished);    // not a file
  EXPECT_EQ(load("/net/1.msg/x"), LoadOutcome::kOpenFailed);  // ENOTDIR
  EXPECT_EQ(load("/net/big.msg"), LoadOutcome::kTooLarge);
  // Running out of handles while loading is only an outcome for this message. The same error while
  // creating a temporary ends the run with 4.
  faulty.FailNth(DiskCall::kOpen, 1, EMFILE);
  EXPECT_EQ(load("/net/1.msg"), LoadOutcome::kOpenFailed);
  faulty.FailNth(DiskCall::kCheckWritable, 1, EACCES);
  EXPECT_EQ(load("/net/1.msg"), LoadOutcome::kOpenFailed);
  // No lease to be had (not the owner, no support): loaded without one.
  for (int err : {EACCES, EINVAL, ENOLCK}) {
    faulty.FailNth(DiskCall::kSetLease, 1, err);
    // Called directly and not through the helper, because Leased has to be read before the file is
    // released.
    ASSERT_EQ(
        LoadWholeFile(platform, "/net/1.msg", buf, sizeof buf, &length, &held),
        LoadOutcome::kLoaded);
    EXPECT_FALSE(held.Leased);
    ReleaseHeldFile(&held);
  }
  // A file that opened but cannot be read ends the run with 100 instead of giving an outcome,
  // unlike the open errors above.
  faulty.FailNth(DiskCall::kRead, 1, EIO);
  std::string message;
  EXPECT_EQ(RunEndCode([&] { load("/net/1.msg"); }, &message), 100);
  EXPECT_EQ(message, "Runtime error 100 at LoadWholeFile.");
  faulty.FailNth(DiskCall::kStatOpen, 2, EIO);  // the status under the lock
  EXPECT_EQ(RunEndCode([&] { load("/net/1.msg"); }, &message), 100);
  faulty.FailNth(DiskCall::kClose, 1, EIO);
  // The file that is too large is used because the load itself closes what it refuses; a message
  // that loads stays open, so no close would happen and the fault would not be met.
  EXPECT_EQ(RunEndCode([&] { load("/net/big.msg"); }), 101);
  // Nothing stays open after any of it.
  EXPECT_EQ(load("/net/1.msg"), LoadOutcome::kLoaded);
  EXPECT_EQ(disk.OpenHandles(), 0);
}

TEST(LoadWholeFileTest, AMessageBeingWrittenIsLeftForTheNextRun) {
  MemoryDisk disk;
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&disk);
  const Platform& platform = test_platform.Get();
  disk.AddFile("/net/77.msg", std::string(400, 'h'));
  // The writer is there before the load, so no read lease can be had and the message may be only
  // half written. It holds 400 bytes now and 980 once the writer has added its 580, and loading it
  // early would take the first part for the whole.
  const int writer = disk.OpenElsewhere("/net/77.msg");
  uint8_t buf[1024];
  size_t length = 0;
  HeldFile held;
  EXPECT_EQ(
      LoadWholeFile(platform, "/net/77.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kBeingWritten);
  // The probe gives the same answer as the load in the form of an error number, and it must leave
  // no handle open behind it.
  EXPECT_EQ(ProbeMessage(disk, "/net/77.msg"), EWOULDBLOCK);
  EXPECT_EQ(disk.OpenHandles(), 0);
  disk.WriteElsewhere(writer, std::string(580, 't'));
  disk.CloseElsewhere(writer);
  ASSERT_EQ(
      LoadWholeFile(platform, "/net/77.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kLoaded);
  EXPECT_EQ(length, 980u);
  ReleaseHeldFile(&held);
  EXPECT_EQ(ProbeMessage(disk, "/net/77.msg"), 0);
  EXPECT_EQ(disk.OpenHandles(), 0);
}

TEST(LoadWholeFileTest, DryRunHoldsNothing) {
  MemoryDisk disk;
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&disk);
  test_platform.Commits().DryRun = true;
  const Platform& platform = test_platform.Get();
  disk.AddFile("/net/1.msg", "hello");
  uint8_t buf[16];
  size_t length = 0;
  HeldFile held;
  ASSERT_EQ(
      LoadWholeFile(platform, "/net/1.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kLoaded);
  // Loaded, but with no handle and hence no lock or lease, so a dry run stands in nobody's way.
  // That is also why the lock set below does not stop the second load.
  EXPECT_EQ(held.Handle, -1);
  EXPECT_EQ(disk.OpenHandles(), 0);
  disk.LockElsewhere("/net/1.msg");  // another run committing: no matter
  EXPECT_EQ(
      LoadWholeFile(platform, "/net/1.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kLoaded);
}

// --- other programs during a commit ---

TEST_F(SafeRewriteTest, AWriterBeforeTheExchangeKeepsItsBytes) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // Opens the message, appends and closes between the check and the
  // exchange: its lease breaks; the exchange is undone.
  disk.BeforeNth(DiskCall::kExchange, 1,
                 [&] { AppendElsewhere("/net/1.msg", "appended\r\n"); });
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  // The appended bytes belong to the old file itself, which took the temporary name in the first
  // exchange and got its own name back in the second. Exchanging names moves the whole file, so
  // nothing has to be copied.
  EXPECT_EQ(Contents("/net/1.msg"), std::string(kOld) + "appended\r\n");
  EXPECT_EQ(disk.Count(DiskCall::kExchange), 2);  // there and back
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  EXPECT_EQ(memory_.OpenHandles(), 1);
}

TEST_F(SafeRewriteTest, AReplacementBeforeTheExchangeIsNotOverwritten) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // This program does not write into the loaded file but puts another in its place, after the last
  // check by name. The exchange then brings out a file whose identity is not the loaded one, which
  // shows that it must go back.
  disk.BeforeNth(DiskCall::kExchange, 1, [&] {
    memory_.AddFile("/net/new.tmp", "the editor's reply\r\n");
    ASSERT_EQ(memory_.Rename("/net/new.tmp", "/net/1.msg"), 0);
  });
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), "the editor's reply\r\n");
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
}

TEST_F(SafeRewriteTest, AReplacementAfterTheExchangeIsKept) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // Right after the exchange the writer opens the old file (now under the
  // temporary name) and another program replaces the message's name.
  disk.BeforeNth(DiskCall::kStat, 4, [&] {
    AppendElsewhere(OnlyTemporary(), "late\r\n");
    memory_.AddFile("/net/new.tmp", "replacement\r\n");
    ASSERT_EQ(memory_.Rename("/net/new.tmp", "/net/1.msg"), 0);
  });
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  // Exchanging back would push the replacement out of the message's name, so it stays where it is.
  // The old file now holds bytes found nowhere else and is saved under a kept name instead.
  EXPECT_EQ(Contents("/net/1.msg"), "replacement\r\n");
  const std::vector<std::string> kept = KeptFiles(memory_, "/net");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Contents("/net/" + kept[0]), std::string(kOld) + "late\r\n");
  // The longer prefix asks only for this run's temporaries; the default one would also find the
  // kept file that is expected here.
  EXPECT_TRUE(Temporaries(memory_, "/net", ".dorvane-4242-").empty());
}

// The attributes of a file on the memory disk.
std::vector<FileAttribute> AttributesOf(MemoryDisk& disk,
                                        const std::string& path) {
  std::vector<FileAttribute> attributes;
  int handle = -1;
  EXPECT_EQ(disk.Open(path, OpenMode::kRead, 0, &handle), 0) << path;
  EXPECT_EQ(disk.GetAttributes(handle, &attributes), 0);
  disk.Close(handle);
  return attributes;
}

// What another program wrote at the last look is copied to a kept file,
// which gets the old file's mode, access ACL and user.* attributes, as the
// rewrite does.
TEST_F(SafeRewriteTest, AWriterAtTheLastLookIsCopied) {
  const std::vector<FileAttribute> attributes = {
      {kAccessAclAttribute, std::string("\x02\0\0\0acl", 7)},
      {"user.origin", "tosser"}};
  for (const FileAttribute& attr : attributes) {
    ASSERT_EQ(memory_.SetAttribute(held_.Handle, attr), 0);
  }
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // After the post-check, before the old file's name is removed.
  disk.BeforeNth(DiskCall::kRemove, 1,
                 [&] { AppendElsewhere(OnlyTemporary(), "late\r\n"); });
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(Contents("/net/1.msg"), "new");
  const std::vector<std::string> kept = KeptFiles(memory_, "/net");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Contents("/net/" + kept[0]), std::string(kOld) + "late\r\n");
  FileStatus status;
  ASSERT_EQ(memory_.Stat("/net/" + kept[0], &status), 0);
  EXPECT_EQ(status.Mode, 0640u);
  EXPECT_TRUE(Temporaries(memory_, "/net", ".dorvane-4242-").empty());
  for (const std::string& path :
       {std::string("/net/1.msg"), "/net/" + kept[0]}) {
    SCOPED_TRACE(path);
    const std::vector<FileAttribute> now = AttributesOf(memory_, path);
    ASSERT_EQ(now.size(), attributes.size());
    for (size_t i = 0; i < now.size(); ++i) {
      EXPECT_EQ(now[i].Name, attributes[i].Name);
      EXPECT_EQ(now[i].Value, attributes[i].Value);
    }
  }
}

// A message that another program removed, or moved away, between the last
// check and the exchange: changed meanwhile, no temporary left, nothing
// kept, and the run goes on.
TEST_F(SafeRewriteTest, AMessageGoneAtItsExchangeIsChangedMeanwhile) {
  for (const int gone : {ENOENT, ENOTDIR}) {
    SCOPED_TRACE(std::strerror(gone));
    memory_.AddFile("/net/9.msg", "nine");
    HeldFile held;
    Load(platform_.Get(), "/net/9.msg", &held);
    FaultyDisk disk(&memory_);
    platform_.SetDisk(&disk);
    if (gone == ENOENT) {
      disk.BeforeNth(DiskCall::kExchange, 1,
                     [&] { memory_.Remove("/net/9.msg"); });
    } else {
      disk.FailNth(DiskCall::kExchange, 1, ENOTDIR);
    }
    EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/9.msg", "new", &held),
              RewriteOutcome::kChanged);
    ReleaseHeldFile(&held);
    platform_.SetDisk(&memory_);
    EXPECT_TRUE(Temporaries(memory_, "/net").empty());
    EXPECT_EQ(memory_.OpenHandles(), 1);  // the fixture's held message
    memory_.Remove("/net/9.msg");
  }
}

TEST_F(SafeRewriteTest, AWriterOfTheNewFileDuringAnUndoIsKept) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // The old file is written between the check and the exchange, and the
  // new one, under the message's name for a moment, is opened too.
  disk.BeforeNth(DiskCall::kExchange, 1, [&] {
    // Opened and closed without writing a byte. That is enough to break the lease, so the exchange
    // is undone although the contents never changed.
    const int writer = memory_.OpenElsewhere("/net/1.msg");
    memory_.CloseElsewhere(writer);
  });
  // Just before the second exchange the new file is still under the message's name, so this append
  // lands in it. The undo brings the old text back and takes the new file out, which now reads
  // "new" followed by "reply" and has to be kept because of the second part.
  disk.BeforeNth(DiskCall::kExchange, 2,
                 [&] { AppendElsewhere("/net/1.msg", "reply\r\n"); });
  EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), kOld);
  const std::vector<std::string> kept = KeptFiles(memory_, "/net");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Contents("/net/" + kept[0]), "newreply\r\n");
}

TEST_F(SafeRewriteTest, AFailedUndoKeepsTheOtherVersionAndEndsTheRun) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  disk.BeforeNth(DiskCall::kExchange, 1,
                 [&] { AppendElsewhere("/net/1.msg", "appended\r\n"); });
  // The first exchange put the new contents in place and the one meant to undo it fails. The old
  // file with its appended bytes is then still under the temporary name, where it would pass for a
  // stale file later, so it gets a kept name before the run ends.
  disk.FailNth(DiskCall::kExchange, 2, EIO);
  EXPECT_EQ(RunEndCode([&] {
              SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_);
            }),
            101);
  EXPECT_EQ(Contents("/net/1.msg"), "new");  // a finished rewrite
  const std::vector<std::string> kept = KeptFiles(memory_, "/net");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Contents("/net/" + kept[0]), std::string(kOld) + "appended\r\n");
  EXPECT_TRUE(Temporaries(memory_, "/net", ".dorvane-4242-").empty());
}

TEST_F(SafeRewriteTest, WithoutLeasesOrExchangeTheIdentityChecksHold) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "with the exchange" : "without");
    memory_.AddFile("/net/5.msg", kOld);
    memory_.SetLeaseSupport(false);
    memory_.SetExchangeSupport(exchange);
    HeldFile held;
    // Loaded before the wrapper of this pass exists, through memory_, which the end of each pass
    // sets again.
    Load(platform_.Get(), "/net/5.msg", &held);
    EXPECT_FALSE(held.Leased);
    FaultyDisk disk(&memory_);
    platform_.SetDisk(&disk);
    EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/5.msg", "new", &held),
              RewriteOutcome::kCommitted);
    EXPECT_EQ(Contents("/net/5.msg"), "new");
    // Without an exchange the commit is one plain rename, which drops the old file at once. The
    // checks made before it then have to be enough, as there is nothing left to put back.
    EXPECT_EQ(disk.Count(DiskCall::kRename), exchange ? 0 : 1);
    // A truncation is seen by its size.
    AppendElsewhere("/net/5.msg", "more");
    // Without a lease nothing reports the writer directly. The file has grown from 3 to 7 bytes
    // since the commit, so its identity no longer matches held.
    EXPECT_EQ(SafeRewrite(platform_.Get(), "/net/5.msg", "newer", &held),
              RewriteOutcome::kChanged);
    EXPECT_EQ(Contents("/net/5.msg"), "newmore");
    // The wrapper ends with this pass, so the platform has to be pointed back at memory_ first.
    platform_.SetDisk(&memory_);
    ReleaseHeldFile(&held);
    EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  }
  memory_.SetLeaseSupport(true);
  memory_.SetExchangeSupport(true);
}

// A late writer's bytes that cannot be copied end the run after the rename:
// the new contents stand, what could not be copied is said on standard
// error, and the new file's handle is closed again.
TEST_F(SafeRewriteTest,
       AKeptCopyThatCannotBeMadeEndsTheRunAndClosesTheNewFile) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  disk.BeforeNth(DiskCall::kRemove, 1,
                 [&] { AppendElsewhere(OnlyTemporary(), "late\r\n"); });
  // Copying the late bytes begins with a read of the old file, so the failure is a read error and
  // the code is 100, not the 101 of a failed write.
  disk.FailNth(DiskCall::kReadAt, 1, EIO);
  testing::StderrCapture errors;
  std::string message;
  EXPECT_EQ(
      RunEndCode(
          [&] { SafeRewrite(platform_.Get(), "/net/1.msg", "new", &held_); },
          &message),
      100);
  EXPECT_EQ(message, "Runtime error 100 at SafeRewrite.");
  EXPECT_EQ(Contents("/net/1.msg"), "new");
  EXPECT_EQ(errors.Reports(),
            std::vector<std::string>{
                "cannot read what another program wrote to /net/1.msg: " +
                std::string(std::strerror(EIO))});
  EXPECT_EQ(memory_.OpenHandles(), 1);  // the held old file only
}

// The replacement of a file that only its own program writes: each step
// that fails is named, the temporary goes, and only a failed directory sync
// leaves the new file in place. Nothing stays open.
TEST(ReplaceFileTest, EveryStepFailsCleanly) {
  const struct {
    DiskCall Call;
    int Err;
    FileOp Failed;
    bool Replaced;
    bool Temp = true;      // the call on the temporary
    bool OnIndex = false;  // the call on the old index, for its attributes
  } kCases[] = {
      {DiskCall::kOpen, EACCES, FileOp::kCreate, false},
      {DiskCall::kWrite, ENOSPC, FileOp::kWrite, false},
      {DiskCall::kSync, EIO, FileOp::kSync, false},
      {DiskCall::kSetOwner, EIO, FileOp::kSetMode, false},
      {DiskCall::kSetMode, EPERM, FileOp::kSetMode, false},
      {DiskCall::kClose, EIO, FileOp::kClose, false},
      {DiskCall::kRename, EXDEV, FileOp::kRename, false},
      {DiskCall::kSyncDir, EIO, FileOp::kDirSync, true, false},
      {DiskCall::kOpen, EACCES, FileOp::kRead, false, false, true},
      {DiskCall::kGetAttributes, EIO, FileOp::kRead, false, false, true},
  };
  const std::string temp = "/nl/.dorvane-nodelist-4242.tmp";
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.Call));
    MemoryDisk memory;
    memory.AddFile("/nl/QNL_IDX.BBS", "old index", 0640);
    FaultyDisk disk(&memory);
    disk.FailNth(c.Call, 1, c.Err,
                 c.OnIndex ? "/nl/QNL_IDX.BBS"
                 : c.Temp  ? temp
                           : "");
    const ReplaceStatus status =
        ReplaceFile(disk, "/nl", "/nl/QNL_IDX.BBS", temp, "new index");
    EXPECT_EQ(status.Err, c.Err);
    EXPECT_EQ(status.Failed, c.Failed);
    EXPECT_FALSE(status.Changed);
    std::string contents;
    ASSERT_TRUE(memory.FileContents("/nl/QNL_IDX.BBS", &contents));
    EXPECT_EQ(contents, c.Replaced ? "new index" : "old index");
    EXPECT_FALSE(memory.FileContents(temp, &contents));
    EXPECT_EQ(memory.OpenHandles(), 0);
  }
}

// Without a fault: the old mode is kept, a temporary an earlier process of
// the same id left is replaced, the directory is synced at once, and a first
// file gets 0666 less the umask.
TEST(ReplaceFileTest, CommitsAndSyncsTheDirectory) {
  MemoryDisk memory;
  memory.AddFile("/nl/QNL_IDX.BBS", "old index", 0640);
  const std::string temp = "/nl/.dorvane-nodelist-4242.tmp";
  // The caller chose this fixed name, so a leftover under it cannot be avoided by taking another,
  // as SafeRewrite does; it has to be replaced.
  memory.AddFile(temp, "left by an earlier process");
  FaultyDisk disk(&memory);
  ReplaceStatus status =
      ReplaceFile(disk, "/nl", "/nl/QNL_IDX.BBS", temp, "new index");
  EXPECT_EQ(status.Err, 0);
  EXPECT_TRUE(status.HadOriginal);
  EXPECT_EQ(status.Original.Mode, 0640u);
  std::string contents;
  ASSERT_TRUE(memory.FileContents("/nl/QNL_IDX.BBS", &contents));
  EXPECT_EQ(contents, "new index");
  FileStatus now;
  ASSERT_EQ(memory.Stat("/nl/QNL_IDX.BBS", &now), 0);
  EXPECT_EQ(now.Mode, 0640u);
  EXPECT_FALSE(memory.FileContents(temp, &contents));
  // One file is replaced and no run end is waited for, so the directory is synced within the call.
  // The old file is not examined afterwards, so a plain rename is used even though this disk can
  // exchange.
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 1);
  EXPECT_EQ(disk.Count(DiskCall::kExchange), 0);
  EXPECT_EQ(memory.OpenHandles(), 0);

  // With no file under the name yet, there is no mode to take over; the missing original is
  // reported in HadOriginal and is not an error.
  status = ReplaceFile(disk, "/nl", "/nl/FIRST.BBS", temp, "first");
  EXPECT_EQ(status.Err, 0);
  EXPECT_FALSE(status.HadOriginal);
  ASSERT_TRUE(memory.FileContents("/nl/FIRST.BBS", &contents));
  EXPECT_EQ(contents, "first");
}

// --- on the real disk ---

class RealSafeRewriteTest : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so the message is released and its directory
  // synced while the temporary directory still exists.
  ~RealSafeRewriteTest() override {
    ReleaseHeldFile(&held_);
    SyncRewrittenDirectories(platform_.Get());
  }

  TempDir tmp_;
  testing::TestPlatform platform_;  // on the real disk
  HeldFile held_;
};

TEST_F(RealSafeRewriteTest, PermissionsAndOwnerSurvive) {
  // Creating a file with 0666 under the usual umask of 022 would give 0644, so modes such as this
  // one survive only if they are set explicitly on the temporary.
  const mode_t modes[] = {0600, 0640, 0604, 0666, 0200};
  for (mode_t mode : modes) {
    SCOPED_TRACE(mode);
    std::string path = tmp_.Path("1.msg");
    WriteFile(path, kOld, mode);
    bool root = geteuid() == 0;
    // Only root may give a file away, so the owner is checked only then. The two ids differ from
    // each other so that swapped arguments would show.
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    }
    Load(platform_.Get(), path, &held_);
    ASSERT_EQ(SafeRewrite(platform_.Get(), path, "new contents\r\n", &held_),
              RewriteOutcome::kCommitted);
    const FileIdentity& identity = held_.Identity;
    EXPECT_EQ(ReadFile(path), "new contents\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits, so an extra bit would be noticed too.
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(identity.Inode, st.st_ino);
    EXPECT_EQ(identity.Device, st.st_dev);
    EXPECT_EQ(identity.Size, st.st_size);
    EXPECT_EQ(identity.MtimeNs,
              st.st_mtim.tv_sec * int64_t{1000000000} + st.st_mtim.tv_nsec);
    EXPECT_TRUE(Temporaries(RealDisk(), tmp_.path()).empty());
    // The identity it leaves lets this run rewrite the message again.
    EXPECT_EQ(SafeRewrite(platform_.Get(), path, "again", &held_),
              RewriteOutcome::kCommitted);
    EXPECT_EQ(ReadFile(path), "again");
    // The next pass writes the same path again, and opening it for writing while it is still held
    // would break the lease.
    ReleaseHeldFile(&held_);
  }
  SyncRewrittenDirectories(platform_.Get());
}

TEST_F(RealSafeRewriteTest, ChangedFileIsLeftAlone) {
  std::string path = tmp_.Path("1.msg");
  WriteFile(path, kOld);
  Load(platform_.Get(), path, &held_);
  // Touched: same bytes, another modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123}};
  // Changes the time by path without opening the file for writing, so the modification time in the
  // identity is what has to reveal it.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(SafeRewrite(platform_.Get(), path, "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(ReadFile(path), kOld);
  ReleaseHeldFile(&held_);
  // Modified: other bytes, by a writer that opened it (a broken lease).
  Load(platform_.Get(), path, &held_);
  WriteFile(path, "a mailer wrote this meanwhile");
  EXPECT_EQ(SafeRewrite(platform_.Get(), path, "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(ReadFile(path), "a mailer wrote this meanwhile");
  EXPECT_TRUE(Temporaries(RealDisk(), tmp_.path()).empty());
}

// The real disk with a clock a few minutes ahead: every file looks old.
class LaterDisk : public FaultyDisk {
 public:
  LaterDisk() : FaultyDisk(&RealDisk()) {}
  // Five minutes is well past the one-minute age limit, so the test need not wait or set file
  // times.
  int64_t NowNs() override { return FaultyDisk::NowNs() + 5 * kMinute; }
};

TEST_F(RealSafeRewriteTest, StaleTemporariesWhateverTheirPid) {
  // pid 1 and this process are alive; the name's pid does not matter.
  const std::string init = tmp_.Path(".dorvane-1-7.tmp");
  const std::string own =
      tmp_.Path(".dorvane-" + std::to_string(getpid()) + "-2.msg.tmp");
  const std::string held = tmp_.Path(".dorvane-1-8.tmp");
  WriteFile(init, "t");
  WriteFile(own, "t");
  WriteFile(held, "t");
  WriteFile(tmp_.Path("1.msg"), "m");
  RemoveStaleTemporaries(platform_.Get(), tmp_.path());  // too young
  EXPECT_TRUE(HostExists(init));
  EXPECT_TRUE(HostExists(own));
  int fd = open(held.c_str(), O_RDONLY);  // another run holds this one
  ASSERT_GE(fd, 0);
  // A lock taken through a separate open in this process conflicts just as one from another run
  // would. It has to last until the sweep is over, so the descriptor is closed only after that.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  LaterDisk later;
  testing::TestPlatform ahead;
  ahead.SetDisk(&later);
  RemoveStaleTemporaries(ahead.Get(), tmp_.path());
  close(fd);
  EXPECT_FALSE(HostExists(init));
  EXPECT_FALSE(HostExists(own));
  EXPECT_TRUE(HostExists(held));
  EXPECT_TRUE(HostExists(tmp_.Path("1.msg")));
}

TEST_F(RealSafeRewriteTest, DryRunWritesNothing) {
  std::string path = tmp_.Path("1.msg");
  WriteFile(path, kOld);
  platform_.Commits().DryRun = true;
  Load(platform_.Get(), path, &held_);
  EXPECT_EQ(held_.Handle, -1);  // nothing held, no lock taken
  FileIdentity before = held_.Identity;
  EXPECT_EQ(SafeRewrite(platform_.Get(), path, "new", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(ReadFile(path), kOld);
  // The rewrite reported a commit, but there is no new file, so the identity must go on describing
  // the untouched one.
  EXPECT_TRUE(SameIdentity(held_.Identity, before));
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
    std::string Dir;
    // held_ is released only in the fixture's destructor, after this local has gone, so the
    // message is still open on the mount here. MNT_DETACH takes the mount out of the tree at once
    // even while it is in use, and the temporary directory can then be removed.
    ~Unmount() { umount2(Dir.c_str(), MNT_DETACH); }
  } unmount{mnt};

  std::string path = mnt + "/1.msg";
  WriteFile(path, kOld);
  // Fill the file system to the last byte.
  int fd = open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'f');
  // Whole blocks go first for speed, and the loop ends when a write stores nothing more. The
  // single bytes that follow fill what a partly used last block may have left.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);

  Load(platform_.Get(), path, &held_);
  // Twice the block size used above, so it cannot fit into some slack left at the end. The old
  // message takes no more room than before and must come through unchanged.
  const std::string bigger(8192, 'B');
  std::string message;
  EXPECT_EQ(
      RunEndCode([&] { SafeRewrite(platform_.Get(), path, bigger, &held_); },
                 &message),
      101);
  EXPECT_EQ(message, "Runtime error 101 at SafeRewrite.");
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_TRUE(Temporaries(RealDisk(), mnt).empty());
}

}  // namespace
}  // namespace dorvane
