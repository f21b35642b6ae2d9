// The real binary in a netmail directory that other programs share: a
// tosser still writing a message, an editor replacing messages the safe
// way while a run goes on, a name too long for the old temporary names,
// temporaries left by a dead run under a pid that is alive again, and the
// checker's dry run, which must open no message for writing. Each case is
// set against a run over the same messages that nobody disturbs, so that
// "left alone" and "gated" mean the very bytes an undisturbed run leaves.
//
// DORVANE_REPLACE_TRIALS sets the number of replacement trials (default 8),
// for longer runs by hand.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The names in dir in the order the host lists them.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

// Waits about us microseconds, spinning: finer than a sleep.
void Spin(int us) {
  const Clock::time_point end = Clock::now() + std::chrono::microseconds(us);
  while (Clock::now() < end) {
  }
}

// The sample system's configuration and indexes with these messages in its
// netmail directory, in a directory mapped as drive C:.
class SharedDirectoryTest : public ::testing::Test {
 protected:
  std::string Netmail(const std::string& name = "") const {
    return system_ + "/netmail" + (name.empty() ? "" : "/" + name);
  }

  // Writes the system with messages (by name in the netmail directory).
  void WriteSystem(const Tree& messages) {
    Tree files = SampleSystem(0);
    for (const auto& [name, contents] : messages) {
      files["netmail/" + name] = contents;
    }
    WriteTree(system_, files);
  }

  // The netmail directory now, by name.
  Tree NetmailNow() const { return ReadTree(Netmail()); }

  // A run over messages that nobody disturbs: its console output, and the
  // netmail directory it leaves in *after.
  std::string UndisturbedRun(const Tree& messages, Tree* after) {
    WriteSystem(messages);
    RunResult run = RunBinary(system_);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    *after = NetmailNow();
    return run.output;
  }

  TempDir dir_;
  std::string system_ = dir_.Path("system");
  ScopedEnv drive_{"DORVANE_DRIVE_C", system_};
};

// --- a message still being written ---

// 77.msg as its writer means it: a netmail to gate into OTHERNET, 980 bytes.
std::string WholeMessage77() {
  const size_t plain = SampleMessage(0, "x").size() - 1;
  std::string message = SampleMessage(0, std::string(980 - plain, 'x'));
  EXPECT_EQ(message.size(), 980u);
  return message;
}

TEST_F(SharedDirectoryTest, AMessageBeingWrittenIsLeftAloneUntilItIsWhole) {
  const std::string whole = WholeMessage77();
  const std::string other = SampleMessage(5);  // gated as well
  Tree gated;
  const std::string quiet_output = UndisturbedRun({{"1.msg", other}}, &gated);
  Tree finished;
  UndisturbedRun({{"1.msg", other}, {"77.msg", whole}}, &finished);
  ASSERT_TRUE(finished["77.msg"] != whole);

  WriteSystem({{"1.msg", other}});
  // The tosser: creates 77.msg, writes 400 of its bytes, flushes, and keeps
  // it open until told to write the rest.
  const std::string path = Netmail("77.msg");
  Child tosser([&](Child& self) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteAll(fd, whole.substr(0, 400)) || fsync(fd) != 0) {
      return 2;
    }
    self.Ready();
    if (!self.AwaitGo()) return 3;
    if (!WriteAll(fd, whole.substr(400)) || close(fd) != 0) return 4;
    return 0;
  });
  ASSERT_TRUE(tosser.AwaitReady());
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  // Left alone, not counted, no console line: the run of a directory
  // without it.
  RunResult run = RunBinary(system_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(DescribeDifference(quiet_output, run.output), "");
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "77.msg was replaced";
  Tree now = NetmailNow();
  EXPECT_EQ(DescribeDifference(whole.substr(0, 400), now["77.msg"]), "");
  EXPECT_EQ(DescribeDifference(gated["1.msg"], now["1.msg"]), "");
  EXPECT_EQ(now.size(), 2u) << "temporaries or kept files were left";

  // The tosser finishes; the next run gates the whole message.
  tosser.Go();
  ASSERT_EQ(tosser.Wait(), 0);
  ASSERT_EQ(DescribeDifference(whole, ReadFile(path)), "");
  run = RunBinary(system_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find(TotalsText(0, 1, 0)), std::string::npos)
      << run.output;
  now = NetmailNow();
  EXPECT_EQ(DescribeDifference(finished["77.msg"], now["77.msg"]), "");
  EXPECT_TRUE(now == finished);
}

// --- atomic replacements during a run ---

constexpr int kReplaced = 300;

// Message i as another program replaces it: the sample message with a line
// no other version has.
std::string Replacement(int i) {
  return SampleMessage(i, "Replaced by the editor, token R" +
                              std::to_string(i) + " of this version.");
}

// The editor: watches the netmail directory, and each time the gateway
// opens a message it has not yet replaced, waits up to max_delay_us and
// replaces it (new file, renamed over the name); now and then it replaces
// one the gateway has not opened yet too. When told to stop, it replaces
// whatever is left, so that every message has been replaced once.
int ReplaceWhileTheGatewayReads(Child& self, const std::string& netmail,
                                int max_delay_us, unsigned seed) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, netmail.c_str(), IN_OPEN) < 0) {
    return 2;
  }
  std::mt19937 random(seed);
  std::vector<bool> replaced(kReplaced), opened(kReplaced);
  auto replace = [&](int i) {
    const std::string name = netmail + "/" + std::to_string(i + 1) + ".msg";
    const std::string fresh = netmail + "/editor-" + std::to_string(i) + ".new";
    int fd =
        open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteAll(fd, Replacement(i)) || close(fd) != 0 ||
        rename(fresh.c_str(), name.c_str()) != 0) {
      _exit(3);
    }
    replaced[i] = true;
  };
  self.Ready();
  alignas(struct inotify_event) char events[16384];
  for (;;) {
    struct pollfd fds[2] = {{watch, POLLIN, 0}, {self.go_fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 4;
    }
    if (fds[1].revents != 0) break;
    const ssize_t length = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<struct inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      const int i = event->len > 0 ? std::atoi(event->name) - 1 : -1;
      if (i < 0 || i >= kReplaced ||
          std::string(event->name) != std::to_string(i + 1) + ".msg") {
        continue;  // the gateway's temporaries, the editor's own files
      }
      opened[i] = true;
      if (replaced[i]) continue;
      if (max_delay_us > 0) Spin(static_cast<int>(random() % max_delay_us));
      replace(i);
      if (random() % 4 == 0) {
        const int j = static_cast<int>(random() % kReplaced);
        if (!replaced[j] && !opened[j]) replace(j);
      }
    }
  }
  for (int i = 0; i < kReplaced; ++i) {
    if (!replaced[i]) replace(i);
  }
  return 0;
}

TEST_F(SharedDirectoryTest, NoAtomicReplacementIsLostToARewrite) {
  const int trials = EnvNumber("DORVANE_REPLACE_TRIALS", 8);
  Tree originals, replacements;
  for (int i = 0; i < kReplaced; ++i) {
    originals[std::to_string(i + 1) + ".msg"] = SampleMessage(i);
    replacements[std::to_string(i + 1) + ".msg"] = Replacement(i);
  }
  Tree rewritten_old, rewritten_new;
  UndisturbedRun(originals, &rewritten_old);
  const Clock::time_point start = Clock::now();
  UndisturbedRun(replacements, &rewritten_new);
  const auto per_message_us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() -
                                                            start)
          .count() /
      kReplaced;

  int left_as_replaced = 0, gated_after_replacement = 0;
  for (int trial = 0; trial < trials; ++trial) {
    // From an immediate replacement to one a few messages' time later.
    const int max_delay_us =
        static_cast<int>(per_message_us * (trial % 4)) + (trial % 4 != 0);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", delays up to " +
                 std::to_string(max_delay_us) + " us");
    WriteSystem(originals);
    Child editor([&](Child& self) {
      return ReplaceWhileTheGatewayReads(self, Netmail(), max_delay_us,
                                         20261222u + trial);
    });
    ASSERT_TRUE(editor.AwaitReady());
    const pid_t gateway = StartGateway(system_);
    int status = 0;
    ASSERT_EQ(waitpid(gateway, &status, 0), gateway);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    editor.Go();
    ASSERT_EQ(editor.Wait(), 0);

    // Each message holds its replacement, or the gateway's rewrite of it;
    // never the rewrite of the old version, and nothing else is left.
    const Tree now = NetmailNow();
    for (const auto& [name, replacement] : replacements) {
      auto found = now.find(name);
      ASSERT_NE(found, now.end()) << name << " was lost";
      if (found->second == replacement) {
        ++left_as_replaced;
      } else if (found->second == rewritten_new.at(name)) {
        ++gated_after_replacement;
      } else {
        ASSERT_TRUE(found->second != rewritten_old.at(name))
            << name << ": the replacement was overwritten by the rewrite of "
            << "the version it replaced";
        ASSERT_TRUE(found->second != originals.at(name))
            << name << ": the replacement was put back to the old version";
        FAIL() << name << " is neither the replacement nor its rewrite: "
               << DescribeDifference(replacement, found->second);
      }
    }
    EXPECT_EQ(now.size(), replacements.size());
    for (const auto& [name, contents] : now) {
      EXPECT_EQ(replacements.count(name), 1u) << "left behind: " << name;
    }
  }
  std::cout << "[ replace  ] " << trials << " trials of " << kReplaced
            << " replacements (about " << per_message_us
            << " us a message): " << left_as_replaced
            << " left as they landed, " << gated_after_replacement
            << " gated after they landed, none lost\n";
}

// --- names ---

TEST_F(SharedDirectoryTest, AMessageNameOf240CharactersIsGatedAndTheRestToo) {
  const std::string long_name = std::string(236, 'n') + ".msg";
  ASSERT_EQ(long_name.size(), 240u);
  // Gated messages under short names, and one of them under the long name
  // too; more are added until the long name is not the last one listed.
  Tree messages;
  messages[long_name] = SampleMessage(0);
  for (int k = 1; k <= 8; ++k) {
    messages[std::to_string(k) + ".msg"] = SampleMessage(kSamplePaths * k);
  }
  for (int k = 9;; ++k) {
    WriteSystem(messages);
    const std::vector<std::string> listed = Listing(Netmail());
    ASSERT_FALSE(listed.empty());
    if (listed.back() != long_name) break;
    ASSERT_LT(k, 40) << "the long name stays the last one listed";
    messages[std::to_string(k) + ".msg"] = SampleMessage(kSamplePaths * k);
  }
  Tree short_names = messages;
  short_names.erase(long_name);
  short_names["0.msg"] = messages[long_name];
  Tree finished;
  UndisturbedRun(short_names, &finished);

  WriteSystem(messages);
  RunResult run = RunBinary(system_);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const int count = static_cast<int>(messages.size());
  EXPECT_NE(run.output.find(TotalsText(0, count, 0)), std::string::npos)
      << run.output;
  const Tree now = NetmailNow();
  EXPECT_EQ(now.size(), messages.size()) << "temporaries were left";
  for (const auto& [name, contents] : messages) {
    SCOPED_TRACE(name.size() > 20 ? "the long name" : name);
    auto found = now.find(name);
    ASSERT_NE(found, now.end());
    const std::string& expected =
        finished.at(name == long_name ? "0.msg" : name);
    ASSERT_TRUE(expected != contents);
    EXPECT_EQ(DescribeDifference(expected, found->second), "");
  }
}

// Many messages, every third with a second name (a hard link, made as ln
// makes it): the run with the default sync workers prints, reports and
// leaves what the run with one worker does, run after run, on the real file
// system with its own flocks and leases. In both, each name is a file of its
// own afterwards, rewritten from the old version.
TEST_F(SharedDirectoryTest, MessagesWithSecondNamesAreHandledAsWithOneWorker) {
  constexpr int kMessages = 150;
  Tree messages;
  for (int i = 0; i < kMessages; ++i) {
    messages[std::to_string(i + 1) + ".msg"] = SampleMessage(i);
  }
  // Writes the system and links the second names; then runs the gateway
  // with workers ("" for the default).
  auto run_with = [&](const std::string& workers, Tree* after) {
    WriteSystem(messages);
    for (int m = 3; m <= kMessages; m += 3) {
      const std::string name = Netmail(std::to_string(m) + ".msg");
      EXPECT_EQ(0, link(name.c_str(),
                        Netmail("link-" + std::to_string(m) + ".msg").c_str()))
          << std::strerror(errno);
    }
    const ScopedEnv sync_workers("DORVANE_SYNC_WORKERS", workers);
    RunResult run = RunBinary(system_);
    *after = NetmailNow();
    return run;
  };
  Tree one_after;
  const RunResult one = run_with("1", &one_after);
  ASSERT_EQ(one.exit_code, 0) << one.output << one.errors;
  for (int m = 3; m <= kMessages; m += 3) {
    const std::string link_name = "link-" + std::to_string(m) + ".msg";
    SCOPED_TRACE(link_name);
    // Left alone under both names, or rewritten under both from the same
    // old version.
    EXPECT_EQ(DescribeDifference(one_after.at(std::to_string(m) + ".msg"),
                                 one_after.at(link_name)),
              "");
  }
  const int runs = EnvNumber("DORVANE_LINK_RUNS", 3);
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Tree after;
    const RunResult pipelined = run_with("", &after);
    EXPECT_EQ(pipelined.exit_code, one.exit_code);
    EXPECT_EQ(DescribeDifference(one.output, pipelined.output), "");
    EXPECT_EQ(DescribeDifference(one.errors, pipelined.errors), "");
    ASSERT_EQ(after.size(), one_after.size());
    for (const auto& [name, contents] : one_after) {
      EXPECT_EQ(DescribeDifference(contents, after[name]), "") << name;
    }
  }
}

// --- at the exchange ---

// Another program removes the message, or moves it away, while the commit
// is between its last check and the exchange (the real binary under
// strace, its first exchange delayed): the other program meant the message
// to go. The commit ends as changed meanwhile, with no temporary left and
// nothing kept, and the run goes on with the next message.
TEST_F(SharedDirectoryTest, AMessageGoneAtItsExchangeStaysGoneAndTheRunGoesOn) {
  std::string why;
  if (!DelayedExchange::Possible(&why)) GTEST_SKIP() << why;
  const Tree messages = {{"1.msg", SampleMessage(0)},
                         {"2.msg", SampleMessage(5)}};
  Tree finished;
  UndisturbedRun(messages, &finished);
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved away" : "removed");
    WriteSystem(messages);
    DelayedExchange run(system_, 1000, 0);
    ASSERT_TRUE(run.WaitBefore()) << "the gateway never reached its exchange";
    const std::vector<std::string> paths = run.ExchangedPaths();
    ASSERT_EQ(paths.size(), 2u);
    const std::string message = paths[1];
    const std::string name = message.substr(message.rfind('/') + 1);
    const std::string elsewhere = system_ + "/sent.msg";
    ASSERT_EQ(moved ? rename(message.c_str(), elsewhere.c_str())
                    : unlink(message.c_str()),
              0);
    const RunResult result = run.Finish();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.errors, "");
    Tree expected = finished;
    expected.erase(name);
    EXPECT_TRUE(NetmailNow() == expected)
        << "left: " << ::testing::PrintToString(Listing(Netmail()));
    if (moved) {
      EXPECT_EQ(ReadFile(elsewhere), messages.at(name));
    }
  }
}

// A kept copy never takes the name of an earlier one: not of an earlier run
// whose pid this run has (pids repeat), in this version's name form or an
// earlier one's. Another program writes to the message and to the
// temporary right before the exchange (the real binary under strace): the
// commit is undone, and the rewrite, which the other program opened, is
// kept under a new name, which does not end in .msg.
TEST_F(SharedDirectoryTest, AKeptCopyNeverReplacesAnEarlierOne) {
  std::string why;
  if (!DelayedExchange::Possible(&why)) GTEST_SKIP() << why;
  Tree finished;
  UndisturbedRun({{"1.msg", SampleMessage(0)}}, &finished);
  WriteSystem({{"1.msg", SampleMessage(0)}});
  DelayedExchange run(system_, 2000, 0);
  ASSERT_TRUE(run.WaitBefore()) << "the gateway never reached its exchange";
  const pid_t pid = run.GatewayPid();
  ASSERT_GT(pid, 0);
  const std::vector<std::string> paths = run.ExchangedPaths();
  ASSERT_EQ(paths.size(), 2u);
  // Every name the kept copy (the run's second sequence number) could take
  // in the next seconds, and the name an earlier version gave it, hold an
  // earlier run's kept copies.
  const std::string earlier = "an earlier run's kept copy";
  std::vector<std::string> taken = {".dorvane-kept-" + std::to_string(pid) +
                                    "-2.msg"};
  const time_t now = time(nullptr);
  for (time_t second = now - 2; second <= now + 20; ++second) {
    struct tm utc;
    char stamp[32];
    ASSERT_NE(gmtime_r(&second, &utc), nullptr);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    taken.push_back(std::string(".dorvane-kept-") + stamp + "-" +
                    std::to_string(pid) + "-2.kept");
  }
  for (const std::string& name : taken) WriteFile(Netmail(name), earlier);
  // The other program, at the message and at the temporary: each open waits
  // until the gateway, held before its exchange, gives its lease up.
  std::vector<std::unique_ptr<Child>> writers;
  for (const std::string& path : paths) {
    writers.push_back(std::make_unique<Child>([path](Child&) {
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      return fd >= 0 && WriteAll(fd, "Appended.\r") && close(fd) == 0 ? 0 : 2;
    }));
  }
  const RunResult result = run.Finish();
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);
  EXPECT_EQ(result.exit_code, 0) << result.output;

  const Tree after = NetmailNow();
  for (const std::string& name : taken) {
    ASSERT_EQ(after.count(name), 1u) << name;
    EXPECT_EQ(after.at(name), earlier) << name << " was replaced";
  }
  EXPECT_EQ(after.at("1.msg"), SampleMessage(0) + "Appended.\r");
  std::vector<std::string> kept;
  for (const auto& [name, contents] : after) {
    if (name.rfind(".dorvane-kept-", 0) == 0 && contents != earlier) {
      kept.push_back(name);
    }
  }
  ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(Listing(Netmail()));
  EXPECT_EQ(after.at(kept[0]).rfind(finished.at("1.msg"), 0), 0u);
  EXPECT_NE(kept[0].substr(kept[0].size() - 4), ".msg");
  EXPECT_NE(kept[0].find("-" + std::to_string(pid) + "-3.kept"),
            std::string::npos)
      << kept[0] << ": not the next number after the one taken";
  EXPECT_EQ(result.errors, "dorvane: another program changed " + paths[1] +
                               " during its rewrite: the other version is "
                               "kept in " +
                               Netmail(kept[0]) + "\n");
  EXPECT_EQ(after.size(), 2 + taken.size()) << "temporaries were left";
}

// --- what an earlier run left behind ---

// An earlier run's temporaries a minute old go when their names show them
// to be its own: an empty one, or the message it replaced, unchanged (its
// inode, size and mtime recorded in the name). Anything else under a
// temporary name, such as an earlier version's temporaries, whose names
// record nothing, is kept under a kept name and told once.
TEST_F(SharedDirectoryTest, AStaleTemporaryGoesOnlyWhenItIsProvablyTheRunsOwn) {
  if (!ClockAhead::Possible()) GTEST_SKIP() << ClockAhead::kMissing;
  // pid 1 is alive, and so is this process; the names' pids do not matter.
  const std::vector<std::string> earlier = {
      ".dorvane-1-7.tmp", ".dorvane-" + std::to_string(getpid()) + "-3.tmp",
      ".dorvane-1-5.msg.tmp"};  // the name forms of earlier versions
  const std::string held = ".dorvane-1-8.tmp";  // another run commits it
  const std::string kept = ".dorvane-kept-1-2.msg";
  const std::string empty = ".dorvane-1-9-0-0-0-12-0123456789abcdef.tmp";
  Tree messages = {{"1.msg", SampleMessage(0)},
                   {held, "held"},
                   {kept, "k"},
                   {empty, ""},
                   {"old.msg", "the message a commit replaced"}};
  for (const std::string& name : earlier) messages[name] = "stale " + name;
  Tree finished;
  UndisturbedRun({{"1.msg", SampleMessage(0)}}, &finished);

  WriteSystem(messages);
  // The old file of a commit, under the name that recorded it.
  struct stat old_file;
  ASSERT_EQ(stat(Netmail("old.msg").c_str(), &old_file), 0);
  const std::string replaced =
      ".dorvane-1-10-" + std::to_string(old_file.st_ino) + "-" +
      std::to_string(old_file.st_size) + "-" +
      std::to_string(old_file.st_mtim.tv_sec * 1000000000LL +
                     old_file.st_mtim.tv_nsec) +
      "-5-0123456789abcdef.tmp";
  ASSERT_EQ(rename(Netmail("old.msg").c_str(), Netmail(replaced).c_str()), 0);
  const int fd = open(Netmail(held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // Younger than a minute: they may belong to a commit going on now.
  RunResult run = RunBinary(system_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.errors, "");
  Tree now = NetmailNow();
  for (const std::string& name : earlier) {
    EXPECT_EQ(now.count(name), 1u) << name << " went too early";
  }
  EXPECT_EQ(now.count(empty), 1u);
  EXPECT_EQ(now.count(replaced), 1u);
  EXPECT_TRUE(now["1.msg"] == finished["1.msg"]);

  // A run whose clock is five minutes on finds them a minute old.
  {
    ClockAhead later;
    ASSERT_TRUE(later.active()) << ClockAhead::kMissing;
    run = RunBinary(system_);
  }
  EXPECT_EQ(run.exit_code, 0);
  now = NetmailNow();
  EXPECT_EQ(now.count(empty), 0u) << "an empty temporary was left";
  EXPECT_EQ(now.count(replaced), 0u) << "an unchanged old file was left";
  EXPECT_EQ(now.count(held), 1u) << "a temporary another run holds went";
  EXPECT_EQ(now[kept], "k");
  EXPECT_TRUE(now["1.msg"] == finished["1.msg"]);
  // Each earlier version's temporary is under a kept name, whole, and the
  // run said where.
  std::istringstream lines(run.errors);
  std::vector<std::string> told;
  for (std::string line; std::getline(lines, line);) told.push_back(line);
  EXPECT_EQ(told.size(), earlier.size()) << run.errors;
  for (const std::string& name : earlier) {
    SCOPED_TRACE(name);
    EXPECT_EQ(now.count(name), 0u);
    const std::string start = "dorvane: the temporary " + Netmail(name) +
                              " was left by an earlier version of this "
                              "gateway, which did not record whose it is: "
                              "kept in " +
                              Netmail(".dorvane-kept-");
    const auto line = std::find_if(
        told.begin(), told.end(),
        [&](const std::string& text) { return text.rfind(start, 0) == 0; });
    ASSERT_NE(line, told.end()) << run.errors;
    const std::string kept_name = line->substr(line->rfind('/') + 1);
    EXPECT_EQ(kept_name.substr(kept_name.size() - 5), ".kept");
    EXPECT_EQ(now[kept_name], "stale " + name);
  }
  EXPECT_EQ(now.size(), 3u + earlier.size());

  // Told once: the next run finds nothing more to tell.
  {
    ClockAhead later;
    run = RunBinary(system_);
  }
  close(fd);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(NetmailNow() == now);
}

// --- the checker ---

// The names that the events read from an inotify descriptor carry, with
// the events.
std::vector<std::pair<std::string, uint32_t>> DrainEvents(int watch) {
  std::vector<std::pair<std::string, uint32_t>> named;
  alignas(struct inotify_event) char events[16384];
  for (;;) {
    const ssize_t length = read(watch, events, sizeof events);
    if (length <= 0) return named;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<struct inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      named.emplace_back(event->len > 0 ? event->name : "", event->mask);
    }
  }
}

bool IsMessageName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0;
}

TEST_F(SharedDirectoryTest, TheDryRunOpensNoMessageForWriting) {
  Tree messages;
  for (int i = 0; i < 2 * kSamplePaths; ++i) {
    messages[std::to_string(i + 1) + ".msg"] = SampleMessage(i);
  }
  WriteSystem(messages);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(
      inotify_add_watch(watch, Netmail().c_str(),
                        IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE |
                            IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
      0);
  RunResult run = RunBinary(system_, {"--dry-run"}, "dorvane-check");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("1.msg: gated into OTHERNET"), std::string::npos)
      << run.output;
  std::string touched;
  for (const auto& [name, mask] : DrainEvents(watch)) {
    if (IsMessageName(name)) {
      touched += " " + name + " (mask " + std::to_string(mask) + ")";
    }
  }
  EXPECT_EQ(touched, "") << "the dry run opened messages for writing";
  EXPECT_TRUE(NetmailNow() == messages);

  // The watch sees a message that is only opened for writing and closed.
  const int fd = open(Netmail("1.msg").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  const auto events = DrainEvents(watch);
  close(watch);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "1.msg");
  EXPECT_EQ(events[0].second, static_cast<uint32_t>(IN_CLOSE_WRITE));
}

}  // namespace
}  // namespace dorvane::testing
