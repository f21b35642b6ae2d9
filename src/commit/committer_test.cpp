// The committers that decide each commit as it is asked for: the direct one
// commits, the dry run's holds and writes nothing; both finish a message at
// once.
#include "commit/committer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "commit/commit_test_util.h"
#include "commit/direct_committer.h"
#include "commit/dry_run_committer.h"

namespace dorvane {
namespace {

// Drives both committers through the same calls by the Committer interface, in the order a run
// makes them; the expectations differ just where the dry run must leave the disk as it was.
TEST(CommitterTest, TheDirectAndTheDryRunCommitters) {
  struct Case {
    const char* Name;
    bool DryRun;
    const char* After;  // the message afterwards
  };
  const Case kCases[] = {{"direct", false, "new"}, {"dry run", true, kOld}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    MemoryDisk memory;
    memory.AddFile("/net/1.msg", kOld, 0644);
    memory.AddFile("/net/.dorvane-99-1.msg.tmp", "stale of a dead run");
    memory.AdvanceClock(kMinute);
    testing::TestPlatform platform;
    platform.SetDisk(&memory);
    DirectCommitter direct(platform.Get());
    DryRunCommitter dry_run;
    Committer& commits = c.DryRun ? static_cast<Committer&>(dry_run) : direct;
    // Nothing is ever in flight here, so a call of the done callback fails the test.
    commits.BeginWalk(
        1, [] { return WalkPlace{}; },
        [](const WalkPlace&, bool) { ADD_FAILURE(); });
    commits.ClearStaleTemporaries("/net");
    std::string stale;
    // FileContents is true while the file exists: the stale temporary outlasts the dry run and is
    // gone after the direct cleanup.
    EXPECT_EQ(memory.FileContents("/net/.dorvane-99-1.msg.tmp", &stale),
              c.DryRun);
    HeldFile held;
    Load(platform.Get(), "/net/1.msg", &held, commits.ForLoad());
    // The dry run's ForLoad has Keep false, so LoadWholeFile closes the file again and Handle
    // stays -1.
    EXPECT_EQ(held.Handle >= 0, !c.DryRun);
    std::string contents = "new";
    // Starts at a value neither case expects, so that the check below proves Rewrite set it.
    RewriteOutcome outcome = RewriteOutcome::kChanged;
    EXPECT_FALSE(commits.Rewrite("/net/1.msg", &contents, &held, &outcome));
    EXPECT_EQ(outcome, RewriteOutcome::kCommitted);
    bool finished = false;
    commits.EndMessage([&] { finished = true; });
    // Checked before Drain, as EndMessage itself must run the callback.
    EXPECT_TRUE(finished);
    commits.Drain();
    EXPECT_FALSE(commits.Failed());
    commits.EndWalk();
    commits.SyncRewrittenDirectories();
    std::string now;
    ASSERT_TRUE(memory.FileContents("/net/1.msg", &now));
    EXPECT_EQ(now, c.After);
    ReleaseHeldFile(&held);
    EXPECT_EQ(memory.OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace dorvane
