// The real binary, killed with SIGKILL at random moments over a netmail
// directory of a few hundred messages, each of which takes one path (gated,
// forwarded, returned, echomail gated, left alone). After every kill each
// message must be, byte for byte, either its original or its finished
// rewrite; nothing but the rewrite's hidden temporaries may have appeared;
// and a further run (with its clock a few minutes on, so that the killed
// run's temporaries are old enough to be removed) must finish the work,
// leaving exactly the directory an unkilled run leaves.
//
// DORVANE_CRASH_TRIALS sets the number of kills (default 60) and
// DORVANE_CRASH_SEED the seed of the random delays, for longer runs by hand.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 300;
constexpr int kPaths = kSamplePaths;

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = dir_.Path("system");
    drive_ = std::make_unique<ScopedEnv>("DORVANE_DRIVE_C", system_);
    original_ = SampleSystem(kMessages);

    WriteTree(system_, original_);
    const Clock::time_point start = Clock::now();
    RunResult first = RunBinary(system_);
    duration_ = Clock::now() - start;
    ASSERT_EQ(first.exit_code, 0) << first.output;
    ASSERT_NE(first.output.find(TotalsText(
                  kMessages / kPaths, kMessages / kPaths, kMessages / kPaths)),
              std::string::npos)
        << first.output;
    finished_ = ReadTree(system_);
  }

  TempDir dir_;
  std::string system_;
  std::unique_ptr<ScopedEnv> drive_;
  Tree original_;
  Tree finished_;  // the directory after an unkilled run
  Clock::duration duration_{};
};

TEST_F(CrashSafetyTest, EveryMessageTakesItsPathAndARerunChangesNothing) {
  int changed[kPaths] = {};
  for (int i = 0; i < kMessages; ++i) {
    const std::string name = "netmail/" + std::to_string(i + 1) + ".msg";
    ASSERT_EQ(finished_.count(name), 1u) << name;
    changed[i % kPaths] += finished_[name] != original_[name];
  }
  EXPECT_EQ(changed[0], kMessages / kPaths) << "gated";
  EXPECT_EQ(changed[1], kMessages / kPaths) << "forwarded";
  EXPECT_EQ(changed[2], kMessages / kPaths) << "returned";
  EXPECT_EQ(changed[3], kMessages / kPaths) << "echomail";
  EXPECT_EQ(changed[4], 0) << "left alone";
  EXPECT_EQ(finished_.size(), original_.size());

  // Forwarded messages are forwarded again, with the same bytes.
  RunResult again = RunBinary(system_);
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find(TotalsText(0, 0, kMessages / kPaths)),
            std::string::npos)
      << again.output;
  EXPECT_TRUE(ReadTree(system_) == finished_);
}

TEST_F(CrashSafetyTest, KilledRunsLoseNothingAndARerunFinishesTheWork) {
  const int trials = EnvNumber("DORVANE_CRASH_TRIALS", 60);
  const int seed = EnvNumber("DORVANE_CRASH_SEED", 20261222);
  const auto limit =
      std::chrono::duration_cast<std::chrono::microseconds>(duration_).count();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay_us(0, limit);

  int mid_run = 0, before_any = 0, after_all = 0, temporaries = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + " of seed " +
                 std::to_string(seed));
    WriteTree(system_, original_);
    const long long delay = delay_us(random);
    const pid_t pid = StartGateway(system_);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    // Every message is its original or its finished rewrite; the only new
    // names are the killed run's temporaries.
    const Tree after_kill = ReadTree(system_);
    int rewritten = 0, still_original = 0;
    for (const auto& [name, contents] : original_) {
      auto found = after_kill.find(name);
      ASSERT_NE(found, after_kill.end()) << name << " was lost";
      if (found->second == contents) {
        still_original += finished_.at(name) != contents;
      } else {
        ASSERT_EQ(found->second, finished_.at(name))
            << name << " is neither its original nor its rewrite: "
            << DescribeDifference(finished_.at(name), found->second);
        ++rewritten;
      }
    }
    for (const auto& [name, contents] : after_kill) {
      if (original_.count(name) != 0) continue;
      ASSERT_TRUE(IsTemporaryOf(name, pid)) << "unexpected file " << name;
      ++temporaries;
    }
    if (rewritten == 0) {
      ++before_any;
    } else if (still_original == 0) {
      ++after_all;
    } else {
      ++mid_run;
    }

    // The next run removes the temporaries and finishes the work.
    ClockAhead later;
    ASSERT_TRUE(later.active() || temporaries == 0)
        << "needs libfaketime (Debian's faketime) to age the temporaries";
    RunResult rerun = RunBinary(system_);
    ASSERT_EQ(rerun.exit_code, 0) << rerun.output;
    const Tree after_rerun = ReadTree(system_);
    for (const auto& [name, contents] : after_rerun) {
      ASSERT_EQ(finished_.count(name), 1u) << "left after the rerun: " << name;
    }
    for (const auto& [name, contents] : finished_) {
      auto found = after_rerun.find(name);
      ASSERT_NE(found, after_rerun.end()) << name << " was lost";
      ASSERT_EQ(found->second, contents)
          << name << ": " << DescribeDifference(contents, found->second);
    }
  }
  std::cout << "[ crash    ] " << trials << " kills within " << limit
            << " us (seed " << seed << "): " << mid_run << " mid-run, "
            << before_any << " before any rewrite, " << after_all
            << " after the last; " << temporaries
            << " temporaries left behind; no message lost or corrupted\n";
  RecordProperty("kills", trials);
  RecordProperty("mid_run", mid_run);
  if (trials >= 20) {
    EXPECT_GT(mid_run, trials / 4) << "the kills missed the rewriting";
  }
}

}  // namespace
}  // namespace dorvane::testing
