// The worker count a run takes from DORVANE_SYNC_WORKERS, and the lines the
// pipeline holds back. (The pipeline against one commit at a time, whatever
// fails, is driver/pipeline_test.cpp.)
#include "platform/commit_pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/memory_disk.h"
#include "platform/run_log.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

TEST(SyncWorkersTest, TheVariableWithinItsRangeAndTheDescriptorLimit) {
  const struct {
    const char* Value;
    long Cores;
    uint64_t OpenFiles;
    int Workers;
  } cases[] = {
      {"1", 15, 1024, 1},
      {"8", 15, 1024, 8},
      {"64", 15, 1024, 64},
      {"65", 15, 1024, 64},  // held to 64
      {"0", 15, 1024, 1},    // and to 1
      {"-3", 15, 1024, 1},
      {"16", 2, 1024, 16},   // asked for: whatever the
                             // cores
      {"64", 15, 100, 17},   // (100 - 32) / 4 fit beside the run's own
      {"64", 15, 20, 1},     // none fit: one at a time
      {"8x", 15, 1024, -1},  // not a number: the default
      {"", 15, 1024, -1},
      {nullptr, 15, 1024, -1},  // unset: the default
  };
  const int fallback = SyncWorkersFor(nullptr, 15, 1024);
  EXPECT_EQ(15, fallback);  // a worker a core
  EXPECT_EQ(4, SyncWorkersFor(nullptr, 1, 1024));
  EXPECT_EQ(16, SyncWorkersFor(nullptr, 96, 1024));
  EXPECT_EQ(3, SyncWorkersFor(nullptr, 15, 47));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value != nullptr ? c.Value : "(unset)");
    EXPECT_EQ(c.Workers < 0 ? fallback : c.Workers,
              SyncWorkersFor(c.Value, c.Cores, c.OpenFiles));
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
    EXPECT_EQ(&pipeline, platform.Commits().Pipeline);
    platform.Get().Console.Line("first");
    pipeline.Defer([&] { ran = true; });
    EXPECT_TRUE(ran);
    platform.Get().Console.Line("second");
    pipeline.Drain();
    EXPECT_FALSE(pipeline.Failed());
  }
  EXPECT_EQ(nullptr, platform.Commits().Pipeline);
  platform.Get().Console.Line("after");
  EXPECT_EQ("first\nsecond\nafter\n", platform.Output());
}

}  // namespace
}  // namespace dorvane
