// The commit protocol at full speed against other programs, in this process
// on the real disk, on ext4 and on tmpfs. The test process loads one
// message and commits it with a token of its own appended, thousands of
// times, while child processes work on the same message:
//  - writers, each appending numbered records (open for appending, write
//    one record, close, again): afterwards every record is in the message
//    or in a kept file;
//  - a replacer, writing a new version built from the message as it reads
//    it plus a token of its own, renamed over the name: afterwards every
//    version's token is in the message or in a kept file.
// Every kept file must be named by a report on standard error. The writers
// and the replacer are separate cases: a replacer's read-modify-rename can
// itself drop a record a writer appended after the read.
//
// Two losses are the protocol's documented limits, and are told apart from
// a fault by when they happened: a writer still in its path walk at the
// last look (its open began before the commit's last exchange and ended
// after the commit's last look at a lease) writes into a file that has no
// name any more; and a replacer that reads the message while an undone
// commit stands under its name for a moment (the version it read carries
// the token of a commit that ended "changed") drops the version before
// it. Such losses are counted and shown, never hidden: any other loss fails.
//
// DORVANE_STRESS_ROUNDS sets the number of commit attempts of each case
// (default 2500), for longer runs by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commit/safe_rewrite.h"
#include "platform/disk.h"
#include "platform/platform_test_util.h"
#include "testing/faulty_disk.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

constexpr long kExt4Magic = 0xEF53;
constexpr long kTmpfsMagic = 0x01021994;
constexpr int kWriters = 4;
constexpr int kMaxRecords = 200000;  // a writer's records at the most
constexpr int kMaxVersions = 200000;
constexpr size_t kCapacity = 64 << 20;

int64_t MonotonicNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepUs(int us) {
  struct timespec wait = {0, us * 1000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// When a writer's open began and ended.
struct OpenSpan {
  int64_t begin_ns;
  int64_t end_ns;
};

// What the test process and its children share (an anonymous shared
// mapping made before the fork).
struct Shared {
  std::atomic<int> pause_us;  // the mean pause of a child between its steps
  std::atomic<int> records[kWriters];  // records written whole, per writer
  OpenSpan spans[kWriters][kMaxRecords];
  std::atomic<int> versions;  // versions renamed over the message
  // The number of the last commit token in what the replacer read for each
  // version (-1: none).
  int read_commit[kMaxVersions];
};

class SharedMemory {
 public:
  SharedMemory() {
    void* at = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::runtime_error("mmap");
    shared_ = new (at) Shared();
  }
  ~SharedMemory() { munmap(shared_, sizeof(Shared)); }
  Shared* operator->() const { return shared_; }
  Shared* get() const { return shared_; }

 private:
  Shared* shared_;
};

// A letter and a number, appended rather than written "c" + to_string(k):
// g++ 12 warns (-Wrestrict) about the insert at the front that the latter
// inlines, although it cannot overlap.
std::string Token(char letter, int n) {
  std::string token(1, letter);
  token += std::to_string(n);
  return token;
}
std::string RecordToken(int writer, int n) {
  return Token('w', writer) + "-" + std::to_string(n);
}
std::string CommitToken(int k) { return Token('c', k); }
std::string VersionToken(int j) { return Token('r', j); }

// The whole lines of contents.
std::set<std::string> Lines(const std::string& contents) {
  std::set<std::string> lines;
  std::istringstream in(contents);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// The writer: appends its numbered records until told to stop.
int AppendRecords(Child& self, Shared* shared, const std::string& path,
                  int writer) {
  std::mt19937 random(7919u * writer + 1);
  for (int n = 0; n < kMaxRecords && !self.GoSaid(); ++n) {
    const std::string record = RecordToken(writer, n) + "\n";
    const int64_t begin = MonotonicNs();
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    shared->spans[writer][n] = {begin, MonotonicNs()};
    if (fd < 0 || !WriteAll(fd, record) || close(fd) != 0) return 2;
    shared->records[writer] = n + 1;
    SleepUs(static_cast<int>(random() % (2 * shared->pause_us + 1)));
  }
  return 0;
}

// The replacer: reads the message, writes it again with its own token into
// a new file, renames that over the name, until told to stop.
int ReplaceVersions(Child& self, Shared* shared, const std::string& path) {
  const std::string fresh = path + ".new";
  std::mt19937 random(104729u);
  for (int j = 0; j < kMaxVersions && !self.GoSaid(); ++j) {
    std::string contents;
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 2;
    char block[65536];
    for (ssize_t n; (n = read(in, block, sizeof block)) != 0;) {
      if (n < 0) return 3;
      contents.append(block, static_cast<size_t>(n));
    }
    close(in);
    int seen = -1;
    for (const std::string& line : Lines(contents)) {
      if (line.size() > 1 && line[0] == 'c') {
        seen = std::max(seen, std::atoi(line.c_str() + 1));
      }
    }
    shared->read_commit[j] = seen;
    const int out =
        open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || !WriteAll(out, contents + VersionToken(j) + "\n") ||
        close(out) != 0 || rename(fresh.c_str(), path.c_str()) != 0) {
      return 4;
    }
    shared->versions = j + 1;
    SleepUs(static_cast<int>(random() % (2 * shared->pause_us + 1)));
  }
  return 0;
}

// The real disk, noting the moment each commit last exchanged two names and
// last looked at a lease: between the two, a writer in its path walk can
// miss the last look.
class TimedDisk : public FaultyDisk {
 public:
  TimedDisk() : FaultyDisk(&RealDisk()) {}
  int Exchange(const std::string& a, const std::string& b) override {
    const int err = FaultyDisk::Exchange(a, b);
    exchanged_ns = MonotonicNs();
    return err;
  }
  int GetLease(int handle, Lease* lease) override {
    looked_ns = MonotonicNs();
    return FaultyDisk::GetLease(handle, lease);
  }
  int64_t exchanged_ns = 0;
  int64_t looked_ns = 0;
};

struct Place {
  const char* name;  // the file system's
  long magic;
  std::vector<std::string> dirs;  // the first of them on that file system
};

void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

// Fails with the lost tokens (the first few of them) when there are any.
void ExpectNoneLost(const std::vector<std::string>& lost, const char* what) {
  std::string shown;
  for (size_t i = 0; i < lost.size() && i < 10; ++i) shown += " " + lost[i];
  EXPECT_TRUE(lost.empty()) << lost.size() << " " << what << " lost:" << shown
                            << (lost.size() > 10 ? " ..." : "");
}

const Place kPlaces[] = {
    {"ext4", kExt4Magic, {"/tmp", "/var/tmp", "."}},
    {"tmpfs", kTmpfsMagic, {"/dev/shm", "/run", "/tmp"}},
};

class CommitStressTest : public ::testing::TestWithParam<Place> {
 protected:
  void SetUp() override {
    platform_.SetDisk(&disk_);
    for (const std::string& dir : GetParam().dirs) {
      struct statfs fs;
      if (statfs(dir.c_str(), &fs) == 0 && fs.f_type == GetParam().magic &&
          access(dir.c_str(), W_OK) == 0) {
        tmp_ = std::make_unique<TempDir>(dir);
        break;
      }
    }
    if (tmp_ == nullptr) {
      GTEST_SKIP() << "no writable " << GetParam().name << " directory here";
    }
    path_ = tmp_->Path("1.msg");
    WriteFile(path_, "message\n");
    rounds_ = EnvNumber("DORVANE_STRESS_ROUNDS", 2500);
    buf_.resize(kCapacity + 1);
    // The children pause about as long as a commit takes, so that some
    // commits go through and others meet them.
    const int64_t begin = MonotonicNs();
    for (int i = 0; i < 20; ++i) Attempt("");
    const int64_t commit_us = (MonotonicNs() - begin) / 20 / 1000;
    shared_->pause_us = static_cast<int>(std::max<int64_t>(commit_us, 20));
    windows_.clear();
    WriteFile(path_, "message\n");
  }

  void TearDown() override {
    SyncRewrittenDirectories(platform_.Get(), &ledger_);
  }

  // One commit attempt: load, append the next commit token, rewrite.
  // Returns the outcome ("being written", "committed", "changed", ...).
  std::string Attempt(const std::string& token) {
    HeldFile held;
    size_t length = 0;
    switch (LoadWholeFile(platform_.Get(), path_, buf_.data(), kCapacity,
                          &length, &held)) {
      case LoadOutcome::kLoaded:
        break;
      case LoadOutcome::kBeingWritten:
        return "being written";
      case LoadOutcome::kHeldElsewhere:
        return "held elsewhere";
      default:
        ADD_FAILURE() << "the message could not be loaded";
        return "not loaded";
    }
    std::string contents(reinterpret_cast<char*>(buf_.data()), length);
    if (!token.empty()) contents += token + "\n";
    disk_.exchanged_ns = 0;
    const RewriteOutcome outcome =
        SafeRewrite(platform_.Get(), &ledger_, path_, contents, &held);
    ReleaseHeldFile(&held);
    if (disk_.exchanged_ns != 0 && disk_.looked_ns > disk_.exchanged_ns) {
      windows_.push_back({disk_.exchanged_ns, disk_.looked_ns});
    }
    return outcome == RewriteOutcome::kCommitted ? "committed" : "changed";
  }

  // rounds_ commits attempted on the loaded message, with the outcomes
  // counted in outcomes_ and each commit token's outcome in commits_. A
  // message being written is tried again a moment later, as the next run
  // would.
  void Commit() {
    for (int k = 0; k < rounds_;) {
      const std::string outcome = Attempt(CommitToken(k));
      ++outcomes_[outcome];
      if (outcome == "being written") {
        SleepUs(10);
        continue;
      }
      commits_.push_back(outcome);
      ++k;
    }
  }

  // Every token in the message and the kept files, and checks that each
  // kept file is named by one report and nothing else is left.
  std::set<std::string> Survivors() {
    std::set<std::string> tokens = Lines(ReadFile(path_));
    std::set<std::string> kept;
    for (const auto& entry :
         std::filesystem::directory_iterator(tmp_->path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".dorvane-kept-", 0) == 0) {
        kept.insert(entry.path().string());
        const std::set<std::string> lines = Lines(ReadFile(entry.path()));
        tokens.insert(lines.begin(), lines.end());
      } else {
        EXPECT_TRUE(name == "1.msg" || name == "1.msg.new")
            << "left behind: " << name;
      }
    }
    std::multiset<std::string> reported;
    for (const std::string& report : capture_->Reports()) {
      const size_t at = report.rfind(" kept in ");
      EXPECT_NE(at, std::string::npos) << report;
      if (at != std::string::npos) reported.insert(report.substr(at + 9));
    }
    EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()), kept);
    EXPECT_EQ(reported.size(), kept.size()) << "a kept file reported twice";
    kept_files_ = static_cast<int>(kept.size());
    return tokens;
  }

  // True when a writer's open that took span straddled some commit's span
  // from its last exchange to its last look at a lease.
  bool InPathWalkAtALastLook(const OpenSpan& span) const {
    for (const auto& [exchanged, looked] : windows_) {
      if (span.begin_ns < exchanged && span.end_ns > looked) return true;
    }
    return false;
  }

  void Show(const std::string& what) const {
    std::cout << "[ stress   ] " << GetParam().name << ", " << what << ": "
              << rounds_ << " commits attempted (";
    for (const auto& [outcome, count] : outcomes_) {
      std::cout << count << " " << outcome << ", ";
    }
    std::cout << "children pausing about " << shared_->pause_us << " us), "
              << kept_files_ << " kept files\n";
  }

  std::unique_ptr<TempDir> tmp_;
  std::string path_;
  int rounds_ = 0;
  std::vector<uint8_t> buf_;
  SharedMemory shared_;
  TimedDisk disk_;
  TestPlatform platform_;  // over disk_
  RewriteLedger ledger_;   // the committer's
  std::unique_ptr<StderrCapture> capture_ = std::make_unique<StderrCapture>();
  std::map<std::string, int> outcomes_;
  std::vector<std::string> commits_;  // the outcome of commit token k
  std::vector<std::pair<int64_t, int64_t>> windows_;
  int kept_files_ = 0;
};

TEST_P(CommitStressTest, EveryAppendedRecordIsInTheMessageOrKept) {
  std::vector<std::unique_ptr<Child>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<Child>([&, w](Child& self) {
      return AppendRecords(self, shared_.get(), path_, w);
    }));
  }
  Commit();
  for (auto& writer : writers) writer->Go();
  for (auto& writer : writers) ASSERT_EQ(writer->Wait(), 0);

  const std::set<std::string> survivors = Survivors();
  int records = 0, in_path_walk = 0;
  std::vector<std::string> lost;
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < shared_->records[w]; ++n) {
      ++records;
      if (survivors.count(RecordToken(w, n)) != 0) continue;
      if (InPathWalkAtALastLook(shared_->spans[w][n])) {
        ++in_path_walk;
      } else {
        lost.push_back(RecordToken(w, n));
      }
    }
  }
  ExpectNoneLost(lost, "records");
  Show(std::to_string(kWriters) + " writers");
  std::cout << "[ stress   ] " << records << " records, " << in_path_walk
            << " lost by writers in their path walk at a last look\n";
  EXPECT_GT(outcomes_["committed"], 0);
  EXPECT_GT(records, 0);
}

TEST_P(CommitStressTest, EveryReplacedVersionIsInTheMessageOrKept) {
  Child replacer(
      [&](Child& self) { return ReplaceVersions(self, shared_.get(), path_); });
  Commit();
  replacer.Go();
  ASSERT_EQ(replacer.Wait(), 0);

  const std::set<std::string> survivors = Survivors();
  const int versions = shared_->versions;
  int read_an_undone_commit = 0;
  std::vector<std::string> lost;
  for (int j = 0; j < versions; ++j) {
    if (survivors.count(VersionToken(j)) != 0) continue;
    // Dropped by the next version only when that was built from a commit
    // that stood under the name while it was being undone.
    const int seen = j + 1 < versions ? shared_->read_commit[j + 1] : -1;
    if (seen >= 0 && commits_.at(seen) == "changed") {
      ++read_an_undone_commit;
    } else {
      lost.push_back(VersionToken(j));
    }
  }
  ExpectNoneLost(lost, "versions");
  Show("a replacer");
  std::cout << "[ stress   ] " << versions << " versions, "
            << read_an_undone_commit
            << " dropped by a version read from an undone commit\n";
  EXPECT_GT(outcomes_["committed"], 0);
  EXPECT_GT(versions, 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CommitStressTest,
                         ::testing::ValuesIn(kPlaces), CaseName());

}  // namespace
}  // namespace dorvane::testing
