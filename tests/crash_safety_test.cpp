// The real binary, killed with SIGKILL at random moments over a netmail
// directory of a few hundred messages, each of which takes one path (gated,
// forwarded, returned, echomail gated, left alone). After every kill each
// message must be, byte for byte, either its original or its finished
// rewrite; nothing but the rewrite's hidden temporaries may have appeared;
// and a further run (with its clock a few minutes on, so that the killed
// run's temporaries are old enough to be removed) must finish the work,
// leaving exactly the directory an unkilled run leaves.
//
// Then kills placed exactly, which random delays hit only by luck: between
// the exchange of a commit and the removal of the old file, and between the
// exchange and the exchange back of an undo (another program having
// appended to the message right before the exchange). These run the
// gateway's own walk (RunGateway) in a child process with a FaultyDisk over
// the real disk as the current disk, whose action right before the chosen
// file operation raises SIGKILL: only the seam can stop a run between two
// given operations. The directory is the same kind as above, smaller, and
// the run that must finish the work afterwards is the real binary.
//
// DORVANE_CRASH_TRIALS sets the number of kills (default 60) and
// DORVANE_CRASH_SEED the seed of the random delays, for longer runs by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "platform/disk.h"
#include "testing/faulty_disk.h"
#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 300;
constexpr int kPaths = kSamplePaths;

// What a kill left: how many messages hold their finished rewrite, how
// many still hold their original although a run rewrites them, and the
// killed run's temporaries.
struct AfterKill {
  int rewritten = 0;
  int still_original = 0;
  std::vector<std::string> temporaries;
};

// Checks the tree a killed run (pid) left: every message of original is
// there, byte for byte its original or its finished rewrite, and every
// other file is a temporary of the killed run.
void CheckAfterKill(const Tree& original, const Tree& finished, const Tree& now,
                    pid_t pid, AfterKill* after) {
  for (const auto& [name, contents] : original) {
    auto found = now.find(name);
    ASSERT_NE(found, now.end()) << name << " was lost";
    if (found->second == contents) {
      after->still_original += finished.at(name) != contents;
    } else {
      ASSERT_EQ(found->second, finished.at(name))
          << name << " is neither its original nor its rewrite: "
          << DescribeDifference(finished.at(name), found->second);
      ++after->rewritten;
    }
  }
  for (const auto& [name, contents] : now) {
    if (original.count(name) != 0) continue;
    ASSERT_TRUE(IsTemporaryOf(name, pid)) << "unexpected file " << name;
    after->temporaries.push_back(name);
  }
}

// Runs the binary again with its clock a few minutes on (so that the
// killed run's temporaries are old enough to go) and checks that it leaves
// exactly the directory an unkilled run leaves, apart from the kept files
// of other programs' versions, returned in *kept.
void CheckRerunFinishes(const std::string& system, const Tree& finished,
                        Tree* kept = nullptr) {
  bool temporaries = false;
  for (const auto& [name, contents] : ReadTree(system)) {
    temporaries |= name.rfind("netmail/.dorvane-", 0) == 0;
  }
  ClockAhead later;
  ASSERT_TRUE(later.active() || !temporaries) << ClockAhead::kMissing;
  RunResult rerun = RunBinary(system);
  ASSERT_EQ(rerun.exit_code, 0) << rerun.output;
  const Tree after_rerun = ReadTree(system);
  for (const auto& [name, contents] : after_rerun) {
    if (kept != nullptr && name.rfind("netmail/.dorvane-kept-", 0) == 0) {
      (*kept)[name] = contents;
      continue;
    }
    ASSERT_EQ(finished.count(name), 1u) << "left after the rerun: " << name;
  }
  for (const auto& [name, contents] : finished) {
    auto found = after_rerun.find(name);
    ASSERT_NE(found, after_rerun.end()) << name << " was lost";
    ASSERT_EQ(found->second, contents)
        << name << ": " << DescribeDifference(contents, found->second);
  }
}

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
  if (!ClockAhead::Possible()) GTEST_SKIP() << ClockAhead::kMissing;
  const int trials = EnvNumber("DORVANE_CRASH_TRIALS", 60);
  const int seed = EnvNumber("DORVANE_CRASH_SEED", 20261222);
  // Kills fall within the length of the unkilled run. That length moves
  // with the machine's load: a kill that came after the run had ended
  // shortens the window for the next ones.
  const long long first =
      std::chrono::duration_cast<std::chrono::microseconds>(duration_).count();
  long long limit = first;
  std::mt19937 random(seed);

  int mid_run = 0, before_any = 0, after_all = 0, temporaries = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + " of seed " +
                 std::to_string(seed));
    WriteTree(system_, original_);
    const long long delay =
        std::uniform_int_distribution<long long>(0, limit)(random);
    const pid_t pid = StartGateway(system_);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    // Every message is its original or its finished rewrite; the only new
    // names are the killed run's temporaries.
    AfterKill after;
    ASSERT_NO_FATAL_FAILURE(
        CheckAfterKill(original_, finished_, ReadTree(system_), pid, &after));
    temporaries += static_cast<int>(after.temporaries.size());
    if (after.rewritten == 0) {
      ++before_any;
    } else if (after.still_original == 0) {
      ++after_all;
      limit = std::max<long long>(limit * 3 / 4, 1000);
    } else {
      ++mid_run;
    }

    // The next run removes the temporaries and finishes the work.
    ASSERT_NO_FATAL_FAILURE(CheckRerunFinishes(system_, finished_));
  }
  std::cout << "[ crash    ] " << trials << " kills within " << first
            << " us at first, " << limit << " us at last (seed " << seed
            << "): " << mid_run << " mid-run, " << before_any
            << " before any rewrite, " << after_all << " after the last; "
            << temporaries
            << " temporaries left behind; no message lost or corrupted\n";
  RecordProperty("kills", trials);
  RecordProperty("mid_run", mid_run);
  if (trials >= 20) {
    EXPECT_GT(mid_run, trials / 4) << "the kills missed the rewriting";
  }
}

// --- kills placed exactly ---

constexpr char kAppended[] = "Appended by another program.\r";

struct PlacedKill {
  const char* name;
  const char* where;
  DiskCall call;  // SIGKILL right before the nth call of this operation
  int nth;
  // Another program appends to the message right before the run's first
  // exchange (after the check before it), so that the commit is undone.
  bool writer;
};

void PrintTo(const PlacedKill& kill, std::ostream* out) { *out << kill.where; }

const PlacedKill kPlacedKills[] = {
    {"BeforeTheFirstRemoval",
     "between the first commit's exchange and the old file's removal",
     DiskCall::kRemove, 1, false},
    {"BeforeTheThirdRemoval",
     "between the third commit's exchange and the old file's removal",
     DiskCall::kRemove, 3, false},
    {"BeforeTheExchangeBack",
     "between the exchange and the exchange back of an undo",
     DiskCall::kExchange, 2, true},
};

class PlacedKillTest : public ::testing::TestWithParam<PlacedKill> {
 protected:
  void SetUp() override {
    original_ = SampleSystem(2 * kPaths);
    WriteTree(system_, original_);
    RunResult first = RunBinary(system_);
    ASSERT_EQ(first.exit_code, 0) << first.output;
    finished_ = ReadTree(system_);
    WriteTree(system_, original_);
  }

  // The host path of the message whose commit has its temporary written:
  // the one whose finished rewrite the temporary holds.
  std::string MessageBeingCommitted() const {
    for (const auto& item :
         std::filesystem::directory_iterator(system_ + "/netmail")) {
      const std::string name = item.path().filename().string();
      if (name.rfind(".dorvane-", 0) != 0) continue;
      const std::string contents = ReadFile(item.path().string());
      for (const auto& [message, finished] : finished_) {
        if (finished == contents && original_.at(message) != finished) {
          return system_ + "/" + message;
        }
      }
    }
    return "";
  }

  // The gateway's walk in a child process, killed where the case says;
  // returns how the child ended (128 + SIGKILL when killed).
  int KilledRun() {
    const PlacedKill& kill = GetParam();
    Child gateway([&](Child&) {
      FaultyDisk disk(&RealDisk());
      if (kill.writer) {
        disk.BeforeNth(DiskCall::kExchange, 1, [this] {
          // The message being committed, opened for appending by another
          // process: the lease breaks, and the gateway's handler gives it
          // up while it waits here.
          const std::string message = MessageBeingCommitted();
          Child writer([&](Child&) {
            const int fd =
                open(message.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            return fd >= 0 && WriteAll(fd, kAppended) && close(fd) == 0 ? 0 : 2;
          });
          if (writer.Wait() != 0) _exit(3);
        });
      }
      disk.BeforeNth(kill.call, kill.nth, [] { raise(SIGKILL); });
      RunInProcess(system_, {}, &disk);
      return 4;  // the kill never came
    });
    pid_ = gateway.pid();
    return gateway.Wait();
  }

  TempDir dir_;
  std::string system_ = dir_.Path("system");
  ScopedEnv drive_{"DORVANE_DRIVE_C", system_};
  Tree original_;
  Tree finished_;  // the directory after an unkilled run
  pid_t pid_ = -1;
};

TEST_P(PlacedKillTest, EveryMessageStaysWholeAndARerunFinishesTheWork) {
  if (!ClockAhead::Possible()) GTEST_SKIP() << ClockAhead::kMissing;
  ASSERT_EQ(KilledRun(), 128 + SIGKILL);
  const Tree after_kill = ReadTree(system_);
  AfterKill after;
  ASSERT_NO_FATAL_FAILURE(
      CheckAfterKill(original_, finished_, after_kill, pid_, &after));

  // One temporary: the old file that the commit had exchanged away, as it
  // was loaded or as the other program left it; the message's name holds
  // the finished rewrite.
  ASSERT_EQ(after.temporaries.size(), 1u);
  const std::string& left = after_kill.at(after.temporaries[0]);
  std::string message;
  for (const auto& [name, contents] : original_) {
    const std::string version =
        GetParam().writer ? contents + kAppended : contents;
    if (left == version) message = name;
  }
  ASSERT_NE(message, "") << "the temporary holds no message's old version: "
                         << Printable(left.substr(0, 200));
  EXPECT_EQ(after_kill.at(message), finished_.at(message));
  EXPECT_EQ(after.rewritten, GetParam().writer ? 1 : GetParam().nth);

  // The next run removes the temporary and finishes the work. The version
  // the other program wrote stood under the temporary name at the kill: the
  // cleanup cannot show it to be the gateway's own, and keeps it, whole.
  Tree kept;
  ASSERT_NO_FATAL_FAILURE(CheckRerunFinishes(system_, finished_, &kept));
  EXPECT_EQ(kept.size(), GetParam().writer ? 1u : 0u);
  for (const auto& [name, contents] : kept) {
    EXPECT_EQ(contents, left) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, PlacedKillTest,
                         ::testing::ValuesIn(kPlacedKills), CaseName());

// --- a kill right after an exchange that moved another program's file ---

// An editor saves its version of a message (a new file renamed over the
// message's name) after the commit's last check and before the exchange
// (the real binary under strace, its exchange delayed); the exchange puts
// the editor's version under the temporary name, and the run is killed
// before it looks at what it moved. The next run, its clock minutes on,
// cannot show that file to be its own: it keeps it and says where.
TEST(CrashAfterTheExchangeTest, AnotherProgramsVersionItMovedIsKept) {
  std::string why;
  if (!DelayedExchange::Possible(&why)) GTEST_SKIP() << why;
  if (!ClockAhead::Possible()) GTEST_SKIP() << ClockAhead::kMissing;
  TempDir dir;
  const std::string system = dir.Path("system");
  const ScopedEnv drive("DORVANE_DRIVE_C", system);
  WriteTree(system, SampleSystem(1));
  const std::string edited = SampleMessage(0, "Saved by an editor.");

  DelayedExchange run(system, 1000, 2000);
  ASSERT_TRUE(run.WaitBefore()) << "the gateway never reached its exchange";
  const std::vector<std::string> paths = run.ExchangedPaths();
  ASSERT_EQ(paths.size(), 2u);
  const std::string temporary = paths[0];
  const std::string message = paths[1];
  const std::string saved = system + "/netmail/editor.swp";
  WriteFile(saved, edited);
  ASSERT_EQ(rename(saved.c_str(), message.c_str()), 0);
  ASSERT_TRUE(run.WaitAfter()) << "the exchange never returned";
  const pid_t gateway = run.GatewayPid();
  ASSERT_GT(gateway, 0);
  ASSERT_EQ(kill(gateway, SIGKILL), 0);
  run.Finish();
  ASSERT_EQ(ReadFile(temporary), edited) << "the exchange did not move it";

  RunResult rerun;
  {
    ClockAhead later;
    ASSERT_TRUE(later.active())
        << "needs libfaketime (Debian's faketime) to age the temporary";
    rerun = RunBinary(system);
  }
  EXPECT_EQ(rerun.exit_code, 0) << rerun.output;
  std::string kept;
  for (const auto& [name, contents] : ReadTree(system)) {
    if (contents == edited) kept = system + "/" + name;
  }
  ASSERT_NE(kept, "") << "the editor's version was lost";
  EXPECT_NE(kept.find("/netmail/.dorvane-kept-"), std::string::npos) << kept;
  EXPECT_EQ(rerun.errors,
            "dorvane: the temporary " + temporary +
                " is neither a rewrite of this gateway nor the message it "
                "replaced, unchanged (another program's version, left by a "
                "crash): kept in " +
                kept + "\n");
}

}  // namespace
}  // namespace dorvane::testing
