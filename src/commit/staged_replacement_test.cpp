// A replacement in its phases, one by one or given up between them, and the
// replacement of a file that only its own program writes.
#include "commit/staged_replacement.h"

#include <gtest/gtest.h>

#include "commit/commit_test_util.h"

namespace dorvane {
namespace {

TEST_F(SafeRewriteTest, ThePhasesOneByOneAreOneCommit) {
  ReplaceOptions options;
  options.Held = &held_;
  options.Sync = DirSync::kAtRunEnd;
  options.Sequence = &ledger_.NextSequence;
  options.RewrittenDirs = &ledger_.RewrittenDirs;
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
  options.Sequence = &ledger_.NextSequence;
  options.RewrittenDirs = &ledger_.RewrittenDirs;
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
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
            RewriteOutcome::kCommitted);
  EXPECT_EQ(Contents("/net/1.msg"), "new");
}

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

// The nodelist index in a directory with a default ACL: its replacement
// asks the directory and has no access ACL when the old index had none.
TEST(ReplaceFileTest, UnderADefaultAclTheIndexKeepsOnlyItsOwnAccess) {
  MemoryDisk memory;
  memory.SetDefaultAcl(
      "/nl", testing::AclBytes("u::rwx,u:1234:r--,g::r-x,m::r-x,o::r-x"));
  memory.AddFile("/nl/QNL_IDX.BBS", "old index", 0640);
  FaultyDisk disk(&memory);
  const ReplaceStatus status =
      ReplaceFile(disk, "/nl", "/nl/QNL_IDX.BBS",
                  "/nl/.dorvane-nodelist-4242.tmp", "new index");
  EXPECT_EQ(status.Err, 0);
  EXPECT_EQ(testing::AccessAclText(memory, "/nl/QNL_IDX.BBS"), "");
  FileStatus now;
  ASSERT_EQ(memory.Stat("/nl/QNL_IDX.BBS", &now), 0);
  EXPECT_EQ(now.Mode, 0640u);
  EXPECT_EQ(disk.Count(DiskCall::kDefaultAcl), 1);
}

// Without a fault: the old mode is kept, a temporary an earlier process of
// the same id left is replaced, the directory is synced at once, and a first
// file gets 0666 less the umask.
TEST(ReplaceFileTest, CommitsAndSyncsTheDirectory) {
  MemoryDisk memory;
  memory.AddFile("/nl/QNL_IDX.BBS", "old index", 0640);
  const std::string temp = "/nl/.dorvane-nodelist-4242.tmp";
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
  EXPECT_EQ(disk.Count(DiskCall::kSyncDir), 1);
  EXPECT_EQ(disk.Count(DiskCall::kExchange), 0);
  EXPECT_EQ(memory.OpenHandles(), 0);

  status = ReplaceFile(disk, "/nl", "/nl/FIRST.BBS", temp, "first");
  EXPECT_EQ(status.Err, 0);
  EXPECT_FALSE(status.HadOriginal);
  ASSERT_TRUE(memory.FileContents("/nl/FIRST.BBS", &contents));
  EXPECT_EQ(contents, "first");
}

}  // namespace
}  // namespace dorvane
