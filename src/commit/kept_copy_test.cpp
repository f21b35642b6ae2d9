// Writers meanwhile: what another program writes or puts in place before
// the exchange, after it or at the last look is never lost, and is kept
// where it cannot stay.
#include "commit/kept_copy.h"

#include <gtest/gtest.h>

#include "commit/commit_test_util.h"

namespace dorvane {
namespace {

TEST_F(SafeRewriteTest, AWriterBeforeTheExchangeKeepsItsBytes) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // Opens the message, appends and closes between the check and the
  // exchange: its lease breaks; the exchange is undone.
  disk.BeforeNth(DiskCall::kExchange, 1,
                 [&] { AppendElsewhere("/net/1.msg", "appended\r\n"); });
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), std::string(kOld) + "appended\r\n");
  EXPECT_EQ(disk.Count(DiskCall::kExchange), 2);  // there and back
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
  EXPECT_EQ(memory_.OpenHandles(), 1);
}

TEST_F(SafeRewriteTest, AReplacementBeforeTheExchangeIsNotOverwritten) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  disk.BeforeNth(DiskCall::kExchange, 1, [&] {
    memory_.AddFile("/net/new.tmp", "the editor's reply\r\n");
    ASSERT_EQ(memory_.Rename("/net/new.tmp", "/net/1.msg"), 0);
  });
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), "the editor's reply\r\n");
  EXPECT_TRUE(Temporaries(memory_, "/net").empty());
}

TEST_F(SafeRewriteTest, AReplacementAfterTheExchangeIsKept) {
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  // Right after the exchange the writer opens the old file (now under the
  // temporary name) and another program replaces the message's name.
  disk.BeforeNth(DiskCall::kStat, 3, [&] {
    AppendElsewhere(OnlyTemporary(), "late\r\n");
    memory_.AddFile("/net/new.tmp", "replacement\r\n");
    ASSERT_EQ(memory_.Rename("/net/new.tmp", "/net/1.msg"), 0);
  });
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
            RewriteOutcome::kChanged);
  EXPECT_EQ(Contents("/net/1.msg"), "replacement\r\n");
  const std::vector<std::string> kept = KeptFiles(memory_, "/net");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Contents("/net/" + kept[0]), std::string(kOld) + "late\r\n");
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
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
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

// A kept copy is created in the message's directory as a rewrite's
// temporary is: under a default ACL it inherits an access ACL, which goes
// as well, so that the copy of a message without one has none (the
// directory is asked at each kept copy, which is rare).
TEST_F(SafeRewriteTest, AKeptCopyUnderADefaultAclHasOnlyTheMessagesAccess) {
  memory_.SetDefaultAcl(
      "/net", testing::AclBytes("u::rwx,u:1234:r--,g::r-x,m::r-x,o::r-x"));
  ledger_.DirAcls.emplace_back("/net", DirectoryAcl::kDefault);  // learned
  FaultyDisk disk(&memory_);
  platform_.SetDisk(&disk);
  disk.BeforeNth(DiskCall::kRemove, 1,
                 [&] { AppendElsewhere(OnlyTemporary(), "late\r\n"); });
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
            RewriteOutcome::kCommitted);
  const std::vector<std::string> kept = KeptFiles(memory_, "/net");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Contents("/net/" + kept[0]), std::string(kOld) + "late\r\n");
  for (const std::string& path :
       {std::string("/net/1.msg"), "/net/" + kept[0]}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(testing::AccessAclText(memory_, path), "");
    FileStatus status;
    ASSERT_EQ(memory_.Stat(path, &status), 0);
    EXPECT_EQ(status.Mode, 0640u);
  }
  EXPECT_EQ(disk.Count(DiskCall::kDefaultAcl), 1);  // the kept copy's
  EXPECT_EQ(disk.Count(DiskCall::kRemoveAttribute), 2);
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
    EXPECT_EQ(
        SafeRewrite(platform_.Get(), &ledger_, "/net/9.msg", "new", &held),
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
    const int writer = memory_.OpenElsewhere("/net/1.msg");
    memory_.CloseElsewhere(writer);
  });
  disk.BeforeNth(DiskCall::kExchange, 2,
                 [&] { AppendElsewhere("/net/1.msg", "reply\r\n"); });
  EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new", &held_),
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
  disk.FailNth(DiskCall::kExchange, 2, EIO);
  EXPECT_EQ(RunEndCode([&] {
              SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new",
                          &held_);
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
    Load(platform_.Get(), "/net/5.msg", &held);
    EXPECT_FALSE(held.Leased);
    FaultyDisk disk(&memory_);
    platform_.SetDisk(&disk);
    EXPECT_EQ(
        SafeRewrite(platform_.Get(), &ledger_, "/net/5.msg", "new", &held),
        RewriteOutcome::kCommitted);
    EXPECT_EQ(Contents("/net/5.msg"), "new");
    EXPECT_EQ(disk.Count(DiskCall::kRename), exchange ? 0 : 1);
    // A truncation is seen by its size.
    AppendElsewhere("/net/5.msg", "more");
    EXPECT_EQ(
        SafeRewrite(platform_.Get(), &ledger_, "/net/5.msg", "newer", &held),
        RewriteOutcome::kChanged);
    EXPECT_EQ(Contents("/net/5.msg"), "newmore");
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
  disk.FailNth(DiskCall::kReadAt, 1, EIO);
  testing::StderrCapture errors;
  std::string message;
  EXPECT_EQ(RunEndCode(
                [&] {
                  SafeRewrite(platform_.Get(), &ledger_, "/net/1.msg", "new",
                              &held_);
                },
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

}  // namespace
}  // namespace dorvane
