// The commit protocol at every step: on success the message holds the new
// contents with its old permissions; on any failure the message is byte for
// byte as it was, no temporary is left and the run ends with the right code;
// when another program writes, replaces or holds the message meanwhile, its
// version is what remains (or is kept), and nothing of it is lost.
#include "commit/safe_rewrite.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "commit/commit_test_util.h"
#include "commit/dry_run_committer.h"
#include "platform/stderr_report.h"

namespace dorvane {
namespace {

TEST_F(SafeRewriteTest, CommitsAndKeepsModeAndPlace) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new contents",
                        &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(Contents("/net/1.msg"), "new contents");
  FileStatus status;
  ASSERT_EQ(memory_.Stat("/net/1.msg", &status), 0);
  EXPECT_EQ(status.Mode, 0640u);
  EXPECT_EQ(status.Uid, 1000u);
  EXPECT_EQ(status.Gid, 100u);
  EXPECT_TRUE(SameIdentity(held_.Identity, IdentityOf(memory_, "/net/1.msg")));
  EXPECT_EQ(held_.Identity.Size, 12);
  EXPECT_TRUE(held_.Leased);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  std::vector<std::string> names;
  ASSERT_EQ(memory_.ListDir("/net", &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
  EXPECT_EQ(memory_.OpenHandles(), 1);  // the new file, held
  ReleaseHeldFile(&held_);
  EXPECT_EQ(memory_.OpenHandles(), 0);
  EXPECT_EQ(disk.Count(DiskCall::kExchange), 1);
  EXPECT_EQ(disk.Count(DiskCall::kRename), 0);
  EXPECT_EQ(disk.Count(DiskCall::kSetOwner), 1);
  EXPECT_EQ(disk.Count(DiskCall::kSync), 1);
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 0);  // at the end of the run
}

// Counts what the disk is asked about the process.
class ProcessCountingDisk : public FaultyDisk {
 public:
  explicit ProcessCountingDisk(Disk* inner) : FaultyDisk(inner) {}
  int ProcessId() override {
    ++asked;
    return FaultyDisk::ProcessId();
  }
  bool RunningAsRoot() override {
    ++asked;
    return FaultyDisk::RunningAsRoot();
  }
  int asked = 0;
};

// The process's id (in the temporary's name) and whether it runs as root
// (the owner step) are the platform's, read once as it is made: a rewrite
// asks neither again.
TEST_F(SafeRewriteTest, TheProcessIsAskedOnceARun) {
  ProcessCountingDisk disk(&memory_);
  platform_.SetDisk(&disk);
  const Platform& platform = platform_.Get();
  EXPECT_EQ(disk.asked, 2);
  EXPECT_EQ(platform.Process.Id, 4242);
  EXPECT_TRUE(platform.Process.Root);
  ASSERT_EQ(SafeRewrite(platform, &ledger_, "/net/1.msg", "first", &held_),
            RewriteOutcome::kCommitted);
  ASSERT_EQ(SafeRewrite(platform, &ledger_, "/net/1.msg", "second", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(disk.asked, 2);
  FileStatus status;
  ASSERT_EQ(memory_.Stat("/net/1.msg", &status), 0);
  EXPECT_EQ(status.Uid, 1000u);  // given back as root
  EXPECT_EQ(status.Gid, 100u);
}

// A netmail directory whose default ACL names a user (the mailer's, say)
// gives each temporary an access ACL of its own; the mode the rewrite gives
// back would let that user read the new file through the mask. A message
// without an access ACL ends with none (its permission bits alone), one
// with an ACL with exactly its own, whether the run already learned the
// default ACL or the rewrite asks; without a default ACL nothing is
// removed.
TEST_F(SafeRewriteTest, ADefaultAclOfTheDirectoryLetsNobodyNewIn) {
  using testing::AccessAclText;
  const char kOwn[] = "u::rw-,u:1001:rw-,g::---,m::rw-,o::---";
  const struct {
    const char* What;
    bool DefaultAcl;
    DirectoryAcl Learned;  // what the run learned of the directory before
    const char* OldAcl;    // "" for none
    uint32_t OldMode;
    int Asked, Removed;  // DefaultAcl and RemoveAttribute calls
  } kCases[] = {
      {"no ACL, the directory asked", true, DirectoryAcl::kUnknown, "", 0640, 1,
       1},
      {"no ACL, learned before", true, DirectoryAcl::kDefault, "", 0640, 0, 1},
      {"its own ACL", true, DirectoryAcl::kDefault, kOwn, 0660, 0, 1},
      {"no default ACL", false, DirectoryAcl::kNone, "", 0640, 0, 0},
      {"no default ACL, asked", false, DirectoryAcl::kUnknown, kOwn, 0660, 1,
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    RootMemoryDisk memory;
    if (c.DefaultAcl) {
      memory.SetDefaultAcl(
          "/acl", testing::AclBytes("u::rwx,u:1234:r--,g::r-x,m::r-x,o::r-x"));
    }
    memory.AddFile("/acl/1.msg", kOld, c.OldMode);
    ASSERT_TRUE(testing::GiveOwner(memory, "/acl/1.msg", 1000, 100));
    if (*c.OldAcl != '\0') {
      int handle = -1;
      ASSERT_EQ(memory.Open("/acl/1.msg", OpenMode::kRead, 0, &handle), 0);
      ASSERT_EQ(memory.SetAttribute(
                    handle, {kAccessAclAttribute, testing::AclBytes(c.OldAcl)}),
                0);
      memory.Close(handle);
    }
    FaultyDisk disk(&memory);
    testing::TestPlatform platform;
    platform.SetDisk(&disk);
    RewriteLedger ledger;
    HeldFile held;
    Load(platform.Get(), "/acl/1.msg", &held);
    if (c.Learned != DirectoryAcl::kUnknown) {
      ledger.DirAcls.emplace_back("/acl", c.Learned);
    }
    EXPECT_EQ(SafeRewrite(platform.Get(), &ledger, "/acl/1.msg", "new", &held),
              RewriteOutcome::kCommitted);
    std::string contents;
    ASSERT_TRUE(memory.FileContents("/acl/1.msg", &contents));
    EXPECT_EQ(contents, "new");
    EXPECT_EQ(AccessAclText(memory, "/acl/1.msg"), c.OldAcl);
    FileStatus status;
    ASSERT_EQ(memory.Stat("/acl/1.msg", &status), 0);
    EXPECT_EQ(status.Mode, c.OldMode);
    EXPECT_EQ(status.Uid, 1000u);
    EXPECT_EQ(status.Gid, 100u);
    EXPECT_EQ(disk.Count(DiskCall::kDefaultAcl), c.Asked);
    EXPECT_EQ(disk.Count(DiskCall::kRemoveAttribute), c.Removed);
    ReleaseHeldFile(&held);
  }
}

TEST_F(SafeRewriteTest, EmptyContents) {
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(Contents("/net/1.msg"), "");
}

TEST_F(SafeRewriteTest, RewritingTwiceFollowsTheHeldFile) {
  ASSERT_EQ(
      SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "first", &held_),
      RewriteOutcome::kCommitted);
  EXPECT_EQ(
      SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "second", &held_),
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
  EXPECT_EQ(second.Handle, -1);
  memory_.LockElsewhere("/net/2.msg");
  EXPECT_EQ(LoadWholeFile(platform_.Get(), "/net/2.msg", buf, sizeof buf,
                          &length, &second),
            LoadOutcome::kHeldElsewhere);
  EXPECT_EQ(memory_.OpenHandles(), 1);
}

TEST_F(SafeRewriteTest, DirectoriesSyncedOnceEach) {
  memory_.AddFile("/echo/1.msg", "e");
  HeldFile echo, two;
  Load(platform_.Get(), "/echo/1.msg", &echo);
  Load(platform_.Get(), "/net/2.msg", &two);
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  ASSERT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "a", &held_),
            RewriteOutcome::kCommitted);
  ASSERT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/2.msg", "b", &two),
            RewriteOutcome::kCommitted);
  ASSERT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/echo/1.msg", "c", &echo),
            RewriteOutcome::kCommitted);
  ReleaseHeldFile(&two);
  ReleaseHeldFile(&echo);
  SyncRewrittenDirectories(platform_.Get(), &ledger_);
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);
  SyncRewrittenDirectories(platform_.Get(),
                           &ledger_);  // forgotten after the sync
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);
}

TEST_F(SafeRewriteTest, FailedDirectorySyncIs101AfterAll) {
  memory_.AddFile("/echo/1.msg", "e");
  HeldFile echo;
  Load(platform_.Get(), "/echo/1.msg", &echo);
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  ASSERT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "a", &held_),
            RewriteOutcome::kCommitted);
  ASSERT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/echo/1.msg", "c", &echo),
            RewriteOutcome::kCommitted);
  ReleaseHeldFile(&echo);
  disk.FailNth(DiskCall::kSyncDir, 1, EIO);
  std::string message;
  EXPECT_EQ(
      RunEndCode([&] { SyncRewrittenDirectories(platform_.Get(), &ledger_); },
                 &message),
      101);
  EXPECT_EQ(message, "Runtime error 101 at SyncRewrittenDirectories.");
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);  // the other one too
  SyncRewrittenDirectories(platform_.Get(), &ledger_);
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 2);
}

TEST_F(SafeRewriteTest, ATakenTemporaryNameIsPassedBy) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  disk.FailNth(DiskCall::kOpen, 1, EEXIST, ".dorvane-");
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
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
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, name, "new", &held),
            RewriteOutcome::kCommitted);
  ReleaseHeldFile(&held);
  EXPECT_EQ(Contents(name), "new");
}

struct Fault {
  const char* Step;
  DiskCall Call;
  int Nth;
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
    {"reopen the temporary", DiskCall::kOpen, 2, EIO, 101},
    {"status of the reopened temporary", DiskCall::kStatOpen, 3, EIO, 101},
    {"lock the temporary", DiskCall::kLock, 1, ENOLCK, 101},
    {"close", DiskCall::kClose, 1, EIO, 101},
    {"lease state before the exchange", DiskCall::kGetLease, 1, EIO, -1},
    {"lease state after the exchange", DiskCall::kGetLease, 2, EIO, -1},
    {"name before the exchange, gone", DiskCall::kStat, 2, ENOENT, -1},
    {"name before the exchange", DiskCall::kStat, 2, EIO, -1},
    {"exchange", DiskCall::kExchange, 1, EXDEV, 101},
    {"exchange, access", DiskCall::kExchange, 1, EACCES, 101},
    {"rename", DiskCall::kRename, 1, EXDEV, 101, false},
    {"rename, access", DiskCall::kRename, 1, EACCES, 101, false},
};

TEST_F(SafeRewriteTest, EveryStepFailsCleanly) {
  const std::string contents(1000, 'N');
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.Step);
    memory_.SetExchangeSupport(fault.Exchange);
    TrickleDisk trickle(&memory_);
    FaultyDisk disk(&trickle);
    platform_.SetDisk(&disk);
    std::map<std::string, std::string> before = memory_.Snapshot();
    disk.FailNth(fault.Call, fault.Nth, fault.Err,
                 fault.Call == DiskCall::kOpen ? ".dorvane-" : "");
    std::string message;
    if (fault.ExitCode < 0) {
      EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", contents,
                            &held_),
                RewriteOutcome::kChanged);
    } else {
      EXPECT_EQ(RunEndCode(
                    [&] {
                      SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg",
                                  contents, &held_);
                    },
                    &message),
                fault.ExitCode);
      EXPECT_EQ(message, "Runtime error " + std::to_string(fault.ExitCode) +
                             " at SafeRewrite.");
    }
    EXPECT_EQ(memory_.Snapshot(), before);
    EXPECT_TRUE(Temporaries(memory_, "/net").empty());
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
  EXPECT_EQ(
      SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", contents, &held_),
      RewriteOutcome::kCommitted);
  EXPECT_EQ(trickle.Count(DiskCall::kWrite), 10);
  std::string now;
  ASSERT_TRUE(memory_.FileContents("/net/1.msg", &now));
  EXPECT_EQ(now, contents);
}

TEST_F(SafeRewriteTest, OneByteShortWriteIsAFailure) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  std::map<std::string, std::string> before = memory_.Snapshot();
  disk.FailNth(DiskCall::kWrite, 1, 0);  // stores nothing, reports no error
  EXPECT_EQ(RunEndCode([&] {
              SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "x", &held_);
            }),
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
  platform_.SetDisk(&disk);
  disk.FailNth(DiskCall::kSync, 1, EIO);
  EXPECT_EQ(RunEndCode([&] {
              SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "x", &held_);
            }),
            101);
  EXPECT_EQ(Contents("/net/1.msg"), kOld);
  EXPECT_EQ(memory_.OpenHandles(), 1);
}

TEST_F(SafeRewriteTest, ChangedSinceLoadIsLeftAlone) {
  memory_.AddFile("/net/1.msg", "OLD MESSAGE CONTENTS\r\n", 0640);  // same size
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), "OLD MESSAGE CONTENTS\r\n");
  // The one check, right before the exchange, finds it changed: the
  // temporary goes.
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  EXPECT_EQ(disk.Count(DiskCall::kExchange), 0);
}

TEST_F(SafeRewriteTest, VanishedOrReplacedIsLeftAlone) {
  ASSERT_EQ(memory_.Remove("/net/1.msg"), 0);
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  std::string contents;
  EXPECT_FALSE(memory_.FileContents("/net/1.msg", &contents));
  memory_.AddFile("/net/1.msg", kOld, 0640);  // the same bytes, a new file
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), kOld);
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
}

TEST_F(SafeRewriteTest, ChangedRightBeforeTheRenameIsLeftAlone) {
  HookDisk disk(&memory_);
  platform_.SetDisk(&disk);
  disk.after_close = [this] {
    memory_.AddFile("/net/1.msg", "written by the mailer\r\n", 0640);
  };
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), "written by the mailer\r\n");
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  EXPECT_EQ(disk.Count(DiskCall::kExchange), 0);

  // Removed in that moment: left alone as well.
  HeldFile two;
  disk.after_close = nullptr;
  Load(platform_.Get(), "/net/2.msg", &two);
  disk.after_close = [this] { memory_.Remove("/net/2.msg"); };
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/2.msg", "new", &two),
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
  DryRunCommitter dry_run;
  std::map<std::string, std::string> before = memory_.Snapshot();
  memory_.AdvanceClock(kMinute);
  std::string contents = "new";
  RewriteOutcome outcome = RewriteOutcome::kChanged;
  EXPECT_FALSE(dry_run.Rewrite("/net/1.msg", &contents, &held_, &outcome));
  EXPECT_EQ(outcome, RewriteOutcome::kCommitted);
  dry_run.ClearStaleTemporaries("/net");
  dry_run.SyncRewrittenDirectories();
  EXPECT_EQ(memory_.Snapshot(), before);
  for (DiskCall call : {DiskCall::kOpen, DiskCall::kWrite, DiskCall::kRename,
                        DiskCall::kRemove, DiskCall::kSyncDir}) {
    EXPECT_EQ(disk.Count(call), 0) << static_cast<int>(call);
  }
}

// Temporaries that a crash left, as the commit made them: the rewrite
// written (the crash before the exchange), or the old file under the
// temporary's name (after the exchange, before the removal).

// A user who belongs to none of the groups of the files it rewrites.
class OutsiderDisk : public FaultyDisk {
 public:
  explicit OutsiderDisk(Disk* inner) : FaultyDisk(inner) {}
  int SetOwner(int, uint32_t, uint32_t) override { return EPERM; }
};

// A rewrite whose group cannot be given back: the message is rewritten all the
// same, without the group's bits, and standard error says so once the rewrite
// is in place (never for a rewrite that did not happen).
TEST(SafeRewriteOwnershipTest, TellsWhenTheGroupIsCleared) {
  // The messages are another group's, which this user may not set.
  MemoryDisk memory;
  memory.AddFile("/net/1.msg", "old", 0660);
  ASSERT_TRUE(testing::GiveOwner(memory, "/net/1.msg", kKeepId, 100));
  OutsiderDisk disk(&memory);
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&disk);
  const Platform& platform = test_platform.Get();
  HeldFile held;
  RewriteLedger ledger;
  ASSERT_NO_FATAL_FAILURE(Load(platform, "/net/1.msg", &held));
  std::string errors;
  {
    const testing::StderrCapture capture;
    EXPECT_EQ(SafeRewrite(platform, &ledger, "/net/1.msg", "new", &held),
              RewriteOutcome::kCommitted);
    errors = capture.Text();
  }
  std::string contents;
  ASSERT_TRUE(memory.FileContents("/net/1.msg", &contents));
  EXPECT_EQ(contents, "new");
  FileStatus status;
  ASSERT_EQ(memory.Stat("/net/1.msg", &status), 0);
  EXPECT_EQ(status.Mode, 0600u);
  EXPECT_EQ(errors, GroupClearedLine("dorvane", "/net/1.msg", 100) + "\n");

  memory.AddFile("/net/2.msg", "old", 0660);
  ASSERT_TRUE(testing::GiveOwner(memory, "/net/2.msg", kKeepId, 100));
  ASSERT_NO_FATAL_FAILURE(Load(platform, "/net/2.msg", &held));
  disk.FailNth(DiskCall::kExchange, 1, EXDEV);
  std::string none;
  {
    const testing::StderrCapture capture;
    EXPECT_EQ(testing::RunEndCode([&] {
                SafeRewrite(platform, &ledger, "/net/2.msg", "x", &held);
              }),
              101);
    none = capture.Text();
  }
  EXPECT_EQ(none, "");
  ReleaseHeldFile(&held);
  SyncRewrittenDirectories(platform, &ledger);
}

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
    Load(platform_.Get(), path, &held_);
    ASSERT_EQ(SafeRewrite(platform_.Get(), &ledger_, path, "new contents\r\n",
                          &held_),
              RewriteOutcome::kCommitted);
    const FileIdentity& identity = held_.Identity;
    EXPECT_EQ(ReadFile(path), "new contents\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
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
    EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, path, "again", &held_),
              RewriteOutcome::kCommitted);
    EXPECT_EQ(ReadFile(path), "again");
    ReleaseHeldFile(&held_);
  }
  SyncRewrittenDirectories(platform_.Get(), &ledger_);
}

// The same on a file system with ACLs: a default ACL that names user 1234
// gives the temporary an access ACL; after the rewrite, a message that had
// none has none, and one that had its own has exactly it.
TEST_F(RealSafeRewriteTest, ADefaultAclOfTheDirectoryLetsNobodyNewIn) {
  const std::string dir = tmp_.path();
  const std::string dacl =
      testing::AclBytes("u::rwx,u:1234:r--,g::r-x,m::r-x,o::r-x");
  if (setxattr(dir.c_str(), kDefaultAclAttribute, dacl.data(), dacl.size(),
               0) != 0) {
    GTEST_SKIP() << "this file system takes no default ACL: "
                 << std::strerror(errno);
  }
  const std::string own =
      testing::AclBytes("u::rw-,u:1001:rw-,g::---,m::rw-,o::---");
  for (const std::string& acl : {std::string(), own}) {
    SCOPED_TRACE(testing::AclText(acl));
    const std::string path = tmp_.Path("1.msg");
    WriteFile(path, kOld, 0640);
    // Written before the default ACL applied: none of its own.
    ASSERT_EQ(
        removexattr(path.c_str(), kAccessAclAttribute) == 0 || errno == ENODATA,
        true);
    ASSERT_EQ(chmod(path.c_str(), acl.empty() ? 0640 : 0660), 0);
    if (!acl.empty()) {
      ASSERT_EQ(setxattr(path.c_str(), kAccessAclAttribute, acl.data(),
                         acl.size(), 0),
                0);
    }
    ASSERT_EQ(testing::AccessAclText(RealDisk(), path), testing::AclText(acl));
    Load(platform_.Get(), path, &held_);
    ASSERT_EQ(SafeRewrite(platform_.Get(), &ledger_, path, "new", &held_),
              RewriteOutcome::kCommitted);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(testing::AccessAclText(RealDisk(), path), testing::AclText(acl));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, acl.empty() ? 0640u : 0660u);
    ReleaseHeldFile(&held_);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

TEST_F(RealSafeRewriteTest, ChangedFileIsLeftAlone) {
  std::string path = tmp_.Path("1.msg");
  WriteFile(path, kOld);
  Load(platform_.Get(), path, &held_);
  // Touched: same bytes, another modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, path, "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(ReadFile(path), kOld);
  ReleaseHeldFile(&held_);
  // Modified: other bytes, by a writer that opened it (a broken lease).
  Load(platform_.Get(), path, &held_);
  WriteFile(path, "a mailer wrote this meanwhile");
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, path, "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(ReadFile(path), "a mailer wrote this meanwhile");
  EXPECT_TRUE(Temporaries(RealDisk(), tmp_.path()).empty());
}

// The real disk with a clock a few minutes ahead: every file looks old.

TEST_F(RealSafeRewriteTest, DryRunWritesNothing) {
  std::string path = tmp_.Path("1.msg");
  WriteFile(path, kOld);
  DryRunCommitter dry_run;
  Load(platform_.Get(), path, &held_, dry_run.ForLoad());
  EXPECT_EQ(held_.Handle, -1);  // nothing held, no lock taken
  FileIdentity before = held_.Identity;
  std::string contents = "new";
  RewriteOutcome outcome = RewriteOutcome::kChanged;
  EXPECT_FALSE(dry_run.Rewrite(path, &contents, &held_, &outcome));
  EXPECT_EQ(outcome, RewriteOutcome::kCommitted);
  EXPECT_EQ(ReadFile(path), kOld);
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
    ~Unmount() { umount2(Dir.c_str(), MNT_DETACH); }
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

  Load(platform_.Get(), path, &held_);
  const std::string bigger(8192, 'B');
  std::string message;
  EXPECT_EQ(
      RunEndCode(
          [&] { SafeRewrite(platform_.Get(), &ledger_, path, bigger, &held_); },
          &message),
      101);
  EXPECT_EQ(message, "Runtime error 101 at SafeRewrite.");
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_TRUE(Temporaries(RealDisk(), mnt).empty());
}

}  // namespace
}  // namespace dorvane
