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
    uint64_t OpenFiles;
    int Workers;
  } cases[] = {
      {"1", 1024, 1},
      {"8", 1024, 8},
      {"64", 1024, 64},
      {"65", 1024, 64},  // held to 64
      {"0", 1024, 1},    // and to 1
      {"-3", 1024, 1},
      {"64", 100, 17},   // (100 - 32) / 4 fit beside the run's own
      {"64", 20, 1},     // none fit: one at a time
      {"8x", 1024, 32},  // not a number: the default
      {"", 1024, 32},
      {nullptr, 1024, 32},  // unset: the default, whatever the cores
      {nullptr, 100, 17},   // within the descriptor limit too
      {nullptr, 20, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value != nullptr ? c.Value : "(unset)");
    EXPECT_EQ(c.Workers, SyncWorkersFor(c.Value, c.OpenFiles));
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
