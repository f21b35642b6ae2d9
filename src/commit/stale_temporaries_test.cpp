// The cleanup of a crashed run's temporaries: only the gateway's own go, the
// rest is kept and told once.
#include "commit/stale_temporaries.h"

#include <gtest/gtest.h>

#include "commit/commit_test_util.h"

namespace dorvane {
namespace {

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
    options.Sequence = &ledger_.NextSequence;
    options.RewrittenDirs = &ledger_.RewrittenDirs;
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
    EXPECT_EQ(SafeRewrite(platform_.Get(), &ledger_, path, contents, &held),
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
    RemoveStaleTemporaries(platform_.Get(), &ledger_.NextSequence, "/net");
    EXPECT_EQ(errors.Text(), "");
  }
  EXPECT_EQ(memory_.Snapshot(), young);

  memory_.AdvanceClock(kMinute);
  std::vector<std::string> reports;
  {
    testing::StderrCapture errors;
    RemoveStaleTemporaries(platform_.Get(), &ledger_.NextSequence, "/net/");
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
    RemoveStaleTemporaries(platform_.Get(), &ledger_.NextSequence, "/net");
    EXPECT_EQ(errors.Text(), "");
  }
  EXPECT_EQ(memory_.Snapshot(), after);
  RemoveStaleTemporaries(platform_.Get(), &ledger_.NextSequence,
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
    const uint64_t next = ledger_.NextSequence - 1;
    taken = "/net/.dorvane-kept-19700101-000100-4242-" + std::to_string(next) +
            ".kept";
    memory_.AddFile(taken, "an earlier kept copy");
  });
  std::vector<std::string> reports;
  {
    testing::StderrCapture errors;
    RemoveStaleTemporaries(platform_.Get(), &ledger_.NextSequence, "/net");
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
  RemoveStaleTemporaries(platform_.Get(), &ledger_.NextSequence, "/net");
  EXPECT_FALSE(memory_.FileContents(rewrite, &contents));
}

// --- the load: open read only, lease, flock ---

class LaterDisk : public FaultyDisk {
 public:
  LaterDisk() : FaultyDisk(&RealDisk()) {}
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
  RemoveStaleTemporaries(platform_.Get(), &ledger_.NextSequence,
                         tmp_.path());  // too young
  EXPECT_TRUE(HostExists(init));
  EXPECT_TRUE(HostExists(own));
  int fd = open(held.c_str(), O_RDONLY);  // another run holds this one
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  LaterDisk later;
  testing::TestPlatform ahead;
  ahead.SetDisk(&later);
  RemoveStaleTemporaries(ahead.Get(), &ledger_.NextSequence, tmp_.path());
  close(fd);
  EXPECT_FALSE(HostExists(init));
  EXPECT_FALSE(HostExists(own));
  EXPECT_TRUE(HostExists(held));
  EXPECT_TRUE(HostExists(tmp_.Path("1.msg")));
}

}  // namespace
}  // namespace dorvane
