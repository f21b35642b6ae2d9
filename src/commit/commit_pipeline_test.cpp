// The worker count a run takes from DORVANE_SYNC_WORKERS, the lines the
// pipeline holds back, and when it steps aside. (The pipeline against one
// commit at a time, whatever fails, is driver/pipeline_test.cpp.)

#include "commit/commit_pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "commit/commit_test_util.h"
#include "platform/run_log.h"
#include "testing/memory_disk.h"
#include "testing/slow_sync_disk.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

// Loads the message at path as the walk does, into *held, and hands the
// pipeline its rewrite to contents: true when the commit is in flight.
bool LoadAndRewrite(const Platform& platform, CommitPipeline& pipeline,
                    const std::string& path, std::string contents,
                    HeldFile* held, RewriteOutcome* outcome) {
  Load(platform, path, held, pipeline.ForLoad());
  return pipeline.Rewrite(path, &contents, held, outcome);
}

TEST(SyncWorkersTest, TheVariableWithinItsRangeAndTheDescriptorLimit) {
  const struct {
    const char* Value;
    uint64_t OpenFiles;
    int Workers;
  } cases[] = {
      {"1", 1024, 1},
      {"8", 1024, 8},
      {"64", 1024, 64},
      {"65", 1024, 64},  // held to 64
      {"0", 1024, 1},    // and to 1
      {"-3", 1024, 1},
      {"64", 100, 17},   // (100 - 32) / 4 fit beside the
                         // run's own
      {"64", 20, 1},     // none fit: one at a time
      {"8x", 1024, 32},  // not a number: the default
      {"", 1024, 32},
      {nullptr, 1024, 32},  // unset: the default, whatever
                            // the cores
      {nullptr, 100, 17},   // within the descriptor limit too
      {nullptr, 20, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value != nullptr ? c.Value : "(unset)");
    EXPECT_EQ(c.Workers, SyncWorkersFor(c.Value, c.OpenFiles));
  }
}

// Workers left to the gateway are used only for a directory of at least
// kFewestPipelinedMessages; a number asked for, whatever the size.
TEST(SyncWorkersTest, TheFewestMessagesAPipelineIsUsedFor) {
  const struct {
    const char* Value;
    size_t Fewest;
  } cases[] = {
      {nullptr, kFewestPipelinedMessages},
      {"", kFewestPipelinedMessages},
      {"8x", kFewestPipelinedMessages},
      {"32", 0},
      {"2", 0},
      {"1", 0},
      {"0", 0},  // a number, held to 1: one at a time anyway
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value != nullptr ? c.Value : "(unset)");
    EXPECT_EQ(c.Fewest, FewestPipelinedMessagesFor(c.Value));
  }
}

TEST(SyncWorkersTest, FromTheEnvironment) {
  testing::ScopedEnv workers("DORVANE_SYNC_WORKERS", "3");
  EXPECT_EQ(3, SyncWorkersFromEnvironment());
}

// With nothing in flight, every line goes out at once; a deferred action
// runs at once.
TEST(CommitPipelineTest, NothingHeldWritesAtOnce) {
  MemoryDisk memory;
  testing::TestPlatform platform;
  platform.SetDisk(&memory);
  bool ran = false;
  {
    CommitPipeline pipeline(
        platform.Get(), 4, [] { return WalkPlace{}; },
        [](const WalkPlace&, bool) {});
    EXPECT_EQ(static_cast<OutputHold*>(&pipeline),
              platform.Get().Console.Hold());
    platform.Get().Console.Line("first");
    pipeline.Defer([&] { ran = true; });
    EXPECT_TRUE(ran);
    platform.Get().Console.Line("second");
    pipeline.Drain();
    EXPECT_FALSE(pipeline.Failed());
  }
  EXPECT_EQ(nullptr, platform.Get().Console.Hold());
  platform.Get().Console.Line("after");
  EXPECT_EQ("first\nsecond\nafter\n", platform.Output());
}

// A message whose file a commit in flight holds under another name (a hard
// link) is loaded once that commit is done and the old file it replaced is
// closed: loaded, not taken for another run's. A load of another file
// waits for nothing.
TEST(CommitPipelineTest, ALoadUnderAnotherNameWaitsForTheCommitOfTheFile) {
  MemoryDisk memory;
  memory.AddFile("/n/1.msg", "old version");
  ASSERT_EQ(0, memory.AddHardLink("/n/1.msg", "/n/2.msg"));
  memory.AddFile("/n/3.msg", "another file");
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&memory);
  // One Platform for the whole test: the pipeline's threads refer to it.
  const Platform& platform = test_platform.Get();
  int done = 0;
  {
    CommitPipeline pipeline(
        platform, 4, [] { return WalkPlace{}; },
        [&](const WalkPlace&, bool changed) {
          EXPECT_FALSE(changed);
          ++done;
        });
    uint8_t buf[64];
    size_t length = 0;
    HeldFile held;
    ASSERT_EQ(LoadOutcome::kLoaded,
              LoadWholeFile(platform, "/n/1.msg", buf, sizeof buf, &length,
                            &held, nullptr, pipeline.ForLoad()));
    std::string contents = "new version";
    RewriteOutcome outcome = RewriteOutcome::kCommitted;
    ASSERT_TRUE(pipeline.Rewrite("/n/1.msg", &contents, &held, &outcome));
    pipeline.EndMessage();
    platform.Console.Line("after the commit");

    HeldFile other;
    ASSERT_EQ(LoadOutcome::kLoaded,
              LoadWholeFile(platform, "/n/3.msg", buf, sizeof buf, &length,
                            &other, nullptr, pipeline.ForLoad()));
    EXPECT_EQ(0, done) << "a load of another file completed the commit";
    EXPECT_EQ("", test_platform.Output());

    ASSERT_EQ(LoadOutcome::kLoaded,
              LoadWholeFile(platform, "/n/2.msg", buf, sizeof buf, &length,
                            &other, nullptr, pipeline.ForLoad()));
    EXPECT_EQ("old version",
              std::string(reinterpret_cast<const char*>(buf), length));
    EXPECT_EQ(1, done);
    EXPECT_EQ("after the commit\n", test_platform.Output());
    std::string now;
    ASSERT_TRUE(memory.FileContents("/n/1.msg", &now));
    EXPECT_EQ("new version", now);
    pipeline.Drain();
    ReleaseHeldFile(&held);
    ReleaseHeldFile(&other);
  }
  EXPECT_EQ(0, memory.OpenHandles());
}

// A walk over fewer messages than the pipeline is for makes every commit at
// once; a walk over as many keeps them in flight.
TEST(CommitPipelineTest, AShortWalkCommitsAtOnce) {
  for (const size_t listed : {size_t{63}, size_t{64}}) {
    SCOPED_TRACE(listed);
    MemoryDisk memory;
    memory.AddFile("/n/1.msg", "old");
    testing::TestPlatform test_platform;
    test_platform.SetDisk(&memory);
    const Platform& platform = test_platform.Get();
    CommitPipeline pipeline(platform, 8, 64);
    pipeline.BeginWalk(
        listed, [] { return WalkPlace{}; }, [](const WalkPlace&, bool) {});
    HeldFile held;
    RewriteOutcome outcome = RewriteOutcome::kChanged;
    const bool in_flight =
        LoadAndRewrite(platform, pipeline, "/n/1.msg", "new", &held, &outcome);
    EXPECT_EQ(listed >= 64, in_flight);
    if (!in_flight) {
      EXPECT_EQ(RewriteOutcome::kCommitted, outcome);
    }
    pipeline.EndMessage();
    pipeline.Drain();
    pipeline.EndWalk();
    ReleaseHeldFile(&held);
    std::string now;
    ASSERT_TRUE(memory.FileContents("/n/1.msg", &now));
    EXPECT_EQ("new", now);
    EXPECT_EQ(0, memory.OpenHandles());
  }
}

// Syncs that cost nothing leave nothing to overlap: once the run has timed
// enough of them, the pipeline completes what it holds and makes every
// later commit at once; syncs as slow as a disk's keep every commit in
// flight. Either way every message ends up rewritten, in order. (The syncs
// are timed on the disk's steady clock: the memory disk's take no time on
// it, the slow disk's 200 µs, whatever the machine's load.)
TEST(CommitPipelineTest, StepsAsideWhileTheSyncsCostNothing) {
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow syncs" : "quick syncs");
    MemoryDisk memory;
    SlowSyncDisk slow_disk(&memory);
    testing::TestPlatform test_platform;
    test_platform.SetDisk(slow ? static_cast<Disk*>(&slow_disk) : &memory);
    const Platform& platform = test_platform.Get();
    constexpr int kMessages = 200;
    for (int m = 0; m < kMessages; ++m) {
      memory.AddFile("/n/" + std::to_string(m) + ".msg", "old");
    }
    int done = 0;
    int at_once = 0;
    {
      CommitPipeline pipeline(
          platform, 8, [] { return WalkPlace{}; },
          [&](const WalkPlace&, bool) { ++done; });
      for (int m = 0; m < kMessages; ++m) {
        const std::string path = "/n/" + std::to_string(m) + ".msg";
        HeldFile held;
        RewriteOutcome outcome = RewriteOutcome::kChanged;
        if (!LoadAndRewrite(platform, pipeline, path,
                            "new " + std::to_string(m), &held, &outcome)) {
          EXPECT_EQ(RewriteOutcome::kCommitted, outcome) << m;
          ++at_once;
        }
        pipeline.EndMessage();
        ReleaseHeldFile(&held);
      }
      pipeline.Drain();
      EXPECT_FALSE(pipeline.Failed());
    }
    if (slow) {
      EXPECT_EQ(0, at_once);
    } else {
      EXPECT_GT(at_once, 0);
      EXPECT_LT(at_once, kMessages - 64);
    }
    EXPECT_EQ(kMessages - at_once, done);
    for (int m = 0; m < kMessages; ++m) {
      std::string now;
      ASSERT_TRUE(
          memory.FileContents("/n/" + std::to_string(m) + ".msg", &now));
      EXPECT_EQ("new " + std::to_string(m), now);
    }
    EXPECT_EQ(0, memory.OpenHandles());
  }
}

}  // namespace
}  // namespace dorvane
