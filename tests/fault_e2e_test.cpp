// Full disks and failing file operations, end to end through the binary:
// each run ends with the documented exit code and console line, and every
// message is left whole: its original bytes, or (for a message handled
// before the failure) its finished rewrite, and no temporary stays behind.
// The cases that need a mount skip, saying why, where mounting is not
// possible (not root, or no privilege for it in this container).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// One message per path, and one large gated message.
Tree Messages() {
  const std::string a = "\x01";
  std::string lines;
  for (int i = 0; i < 320; ++i) {
    lines +=
        "Line " + std::to_string(i) + " of a long message, to fill pages\r";
  }
  auto message = [](uint16_t orig_net, uint16_t orig_node, uint16_t attribute,
                    const std::string& text) {
    Header h;
    h.orig_net = orig_net;
    h.orig_node = orig_node;
    h.dest_net = 100;
    h.dest_node = 200;
    h.attribute = attribute;
    return MessageBytes(h, text + '\0');
  };
  return {
      {"1.msg",
       message(2, 3, 257, a + "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\rHello\r")},
      {"2.msg", message(105, 6, 257,
                        a + "DOMAIN WIDGETNET 9:9/9 FIDONET 1:105/6\rFwd\r")},
      {"3.msg", message(105, 6, 257,
                        "@DOMAIN OTHERNET 7:99/99 FIDONET 1:105/6\rBack\r")},
      {"4.msg", message(1, 2, 0, "AREA:GENERAL\rHi\r * Origin: Far (7:1/2)\r")},
      {"5.msg", message(2, 3, 257, "Just local mail\r")},
      {"6.msg",
       message(2, 3, 257, a + "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r" + lines)},
  };
}

// Removes a mount when the test ends (before its directory is removed).
class Mount {
 public:
  explicit Mount(std::string target) : target_(std::move(target)) {}
  ~Mount() { umount2(target_.c_str(), MNT_DETACH); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

 private:
  std::string target_;
};

class FaultE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable for the unprivileged user of the access case.
    chmod(dir_.path().c_str(), 0755);
    system_ = dir_.Path("system");
    drive_ = std::make_unique<ScopedEnv>("DORVANE_DRIVE_C", system_);
    messages_ = Messages();
    // The finished rewrite of each message, from a run that did not fail.
    WriteSystem(system_ + "/netmail");
    RunResult run = RunBinary(system_);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const auto& [name, contents] : messages_) {
      finished_[name] = ReadFile(system_ + "/netmail/" + name);
    }
    ASSERT_NE(finished_["1.msg"], messages_["1.msg"]);
    fs::remove_all(system_);
  }

  // The configuration and nodelist indexes in system_, the messages in
  // netmail_dir (a host path, named by NETMAILDIR).
  void WriteSystem(const std::string& netmail_dir) {
    WriteFile(system_ + "/dorvane.cfg",
              "ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\\r\n"
              "ADDRESS 7:10/20@othernet C:\\NODELIST\\OTHERNET\\\r\n"
              "FORWARD widgetnet 1:300/400@fidonet\r\n"
              "NETMAILDIR " +
                  netmail_dir + "\r\n");
    WriteFile(system_ + "/nodelist/fidonet/QNL_IDX.BBS",
              IndexBytes({{1, 100, 200}, {1, 105, 6}, {1, 2, 3}}));
    WriteFile(system_ + "/nodelist/othernet/QNL_IDX.BBS",
              IndexBytes({{7, 10, 20}, {7, 1, 2}}));
    fs::create_directories(netmail_dir);
    for (const auto& [name, contents] : messages_) {
      WriteFile(netmail_dir + "/" + name, contents);
    }
  }

  // Mounts with mount(2); false (errno kept for the skip message) when the
  // machine does not allow it.
  bool TryMount(const std::string& source, const std::string& target,
                const char* type, unsigned long flags, const char* options) {
    if (geteuid() != 0) {
      errno = EPERM;
      return false;
    }
    fs::create_directories(target);
    return mount(source.c_str(), target.c_str(), type, flags, options) == 0;
  }

  // The run ended with exit_code and, when error_line is not empty, that as
  // its last console line; an Abort (error_line empty) prints no such line.
  // Either way no totals were printed.
  static void ExpectEnd(const RunResult& run, int exit_code,
                        const std::string& error_line) {
    EXPECT_EQ(run.exit_code, exit_code) << run.output;
    EXPECT_EQ(run.output.find(" -- Dorvane 2.60 Release"), std::string::npos)
        << run.output;
    if (error_line.empty()) {
      EXPECT_EQ(run.output.find("Runtime error"), std::string::npos)
          << run.output;
    } else {
      const std::string tail = error_line + "\n";
      ASSERT_GE(run.output.size(), tail.size()) << run.output;
      EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail)
          << run.output;
    }
  }

  // Every message in netmail_dir is its original or its finished rewrite,
  // those named in untouched their original, and nothing else is there.
  void ExpectMessagesWhole(const std::string& netmail_dir,
                           const std::set<std::string>& untouched) {
    Tree now = ReadTree(netmail_dir);
    for (const auto& [name, contents] : now) {
      EXPECT_EQ(messages_.count(name), 1u) << "left behind: " << name;
    }
    for (const auto& [name, original] : messages_) {
      auto found = now.find(name);
      ASSERT_NE(found, now.end()) << name << " was lost";
      if (untouched.count(name) != 0 || found->second == original) {
        EXPECT_EQ(found->second, original)
            << name << ": " << DescribeDifference(original, found->second);
      } else {
        EXPECT_EQ(found->second, finished_[name])
            << name << " is neither its original nor its rewrite: "
            << DescribeDifference(finished_[name], found->second);
      }
    }
  }

  TempDir dir_;
  std::string system_;
  std::unique_ptr<ScopedEnv> drive_;
  Tree messages_;
  Tree finished_;
};

TEST_F(FaultE2eTest, DiskFillingUpDuringARewriteEndsWith101AndKeepsTheMessage) {
  const std::string mount_point = dir_.Path("small");
  if (!TryMount("tmpfs", mount_point, "tmpfs", 0, "size=256k")) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  Mount mounted(mount_point);
  const std::string netmail = mount_point + "/netmail";
  WriteSystem(netmail);
  // Fill the tmpfs to two free pages: every small rewrite fits, the large
  // message's does not.
  struct statvfs vfs;
  ASSERT_EQ(statvfs(mount_point.c_str(), &vfs), 0);
  ASSERT_GT(vfs.f_bavail, 2u);
  WriteFile(mount_point + "/filler",
            std::string((vfs.f_bavail - 2) * vfs.f_bsize, 'f'));
  ASSERT_EQ(statvfs(mount_point.c_str(), &vfs), 0);
  ASSERT_EQ(vfs.f_bavail, 2u);
  ASSERT_GT(messages_["6.msg"].size(), 3 * vfs.f_bsize);

  RunResult run = RunBinary(system_);
  ExpectEnd(run, 101, "Runtime error 101 at SafeRewrite.");
  ExpectMessagesWhole(netmail, {"6.msg"});
}

TEST_F(FaultE2eTest, NoTemporaryCanBeCreatedEndsWith5AndChangesNothing) {
  const std::string netmail = system_ + "/netmail";
  WriteSystem(netmail);
  std::vector<std::string> args;
  std::string tool = "dorvane";
  std::unique_ptr<ScopedEnv> bin_dir;
  if (geteuid() == 0) {
    // Directory modes do not stop root: the run is made as nobody, who may
    // rewrite the messages' contents but not add a file beside them.
    if (access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "running as root and /usr/bin/setpriv is missing";
    }
    for (const auto& [name, contents] : messages_) {
      chmod((netmail + "/" + name).c_str(), 0666);
    }
    args = {"--reuid=65534", "--regid=65534", "--clear-groups",
            BinaryPath("dorvane")};
    tool = "setpriv";
    bin_dir = std::make_unique<ScopedEnv>("DORVANE_BIN_DIR", "/usr/bin");
  }
  chmod(netmail.c_str(), 0555);
  RunResult run = RunBinary(system_, args, tool);
  chmod(netmail.c_str(), 0755);
  ExpectEnd(run, 5, "Runtime error 5 at SafeRewrite.");
  ExpectMessagesWhole(netmail, {"1.msg", "2.msg", "3.msg", "4.msg", "6.msg"});
}

TEST_F(FaultE2eTest, ReadOnlyMountEndsWith255BeforeTouchingAnything) {
  const std::string netmail = system_ + "/netmail";
  const std::string read_only = system_ + "/netmail-ro";
  WriteSystem(netmail);
  // NETMAILDIR names the read-only view of the directory.
  WriteSystem(read_only);
  fs::remove_all(read_only);
  if (!TryMount(netmail, read_only, nullptr, MS_BIND, nullptr)) {
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }
  Mount mounted(read_only);
  if (!TryMount("", read_only, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                nullptr)) {
    GTEST_SKIP() << "cannot remount read-only here: " << std::strerror(errno);
  }
  // A message that cannot be opened for reading and writing ends the run.
  RunResult run = RunBinary(system_);
  ExpectEnd(run, 255, "");
  ExpectMessagesWhole(netmail, {"1.msg", "2.msg", "3.msg", "4.msg", "6.msg"});
}

TEST_F(FaultE2eTest, ReadOnlyMessageEndsWith255AndStaysAsItWas) {
  const std::string netmail = system_ + "/netmail";
  WriteSystem(netmail);
  chmod((netmail + "/1.msg").c_str(), 0444);
  RunResult run = RunBinary(system_);
  ExpectEnd(run, 255, "");
  ExpectMessagesWhole(netmail, {"1.msg"});
}

// A file size limit too small for a rewrite: the write fails like a write
// to a full disk (the process is not killed), the temporary goes, and the
// message stays as it was. With no room at all, the first rewrite fails.
TEST_F(FaultE2eTest, FileSizeLimitEndsWith101AndKeepsTheMessage) {
  const struct {
    rlim_t limit;
    std::set<std::string> untouched;
  } kCases[] = {
      {8192, {"6.msg"}},  // every rewrite fits but the large one's
      {0, {"1.msg", "2.msg", "3.msg", "4.msg", "5.msg", "6.msg"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.limit);
    const std::string netmail = system_ + "/netmail";
    fs::remove_all(system_);
    WriteSystem(netmail);
    ASSERT_GT(finished_["6.msg"].size(), c.limit);
    RunOptions options;
    options.in_child = [limit = c.limit] {
      struct rlimit rl = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
    };
    RunResult run = RunBinary(system_, {}, options);
    EXPECT_EQ(run.signal, 0) << strsignal(run.signal);
    ExpectEnd(run, 101, "Runtime error 101 at SafeRewrite.");
    ExpectMessagesWhole(netmail, c.untouched);
  }
}

// Too few descriptors, whatever the limit: a run that cannot open what it
// needs ends with 4, "too many open files", as the exit-code table says,
// also when a commit runs out while it holds its temporary or keeps a copy
// (never 101, a write failure); the messages stay whole and no temporary is
// left. (Below 4 or so the program cannot even be started.)
TEST_F(FaultE2eTest, TooFewDescriptorsEndWith4AtWhicheverStep) {
  const std::string netmail = system_ + "/netmail";
  std::set<int> codes;
  for (rlim_t limit = 4; limit <= 16; ++limit) {
    SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
    fs::remove_all(system_);
    WriteSystem(netmail);
    RunOptions options;
    options.in_child = [limit] {
      struct rlimit rl = {limit, limit};
      setrlimit(RLIMIT_NOFILE, &rl);
    };
    RunResult run = RunBinary(system_, {}, options);
    // Too few for the program to be started at all (the loader's, and any
    // descriptor the test's own runner leaves open): only below the rest.
    if (run.exit_code == 127) {
      EXPECT_TRUE(codes.empty()) << "started with fewer descriptors";
      continue;
    }
    codes.insert(run.exit_code);
    if (run.exit_code == 4) {
      const size_t line = run.output.rfind("Runtime error 4 at ");
      ASSERT_NE(line, std::string::npos) << run.output;
      ExpectEnd(run, 4,
                run.output.substr(line, run.output.find('\n', line) - line));
      EXPECT_NE(run.errors.find(": Too many open files\n"), std::string::npos)
          << run.errors;
    } else if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, 1) << run.output;
    }
    ExpectMessagesWhole(netmail, {});
  }
  EXPECT_EQ(codes.count(4), 1u) << "no limit ended a run with 4";
  EXPECT_EQ(codes.count(0), 1u) << "no limit was enough";
}

TEST_F(FaultE2eTest, MissingNodelistEndsTheRunAtTheFirstLookup) {
  // OTHERNET's gated (1, 6) and returned (3) messages need its index.
  struct Case {
    const char* what;
    const char* remove;  // below system_
    int exit_code;
  };
  const Case kCases[] = {
      {"directory vanished", "nodelist/othernet", 3},
      {"index vanished", "nodelist/othernet/QNL_IDX.BBS", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string netmail = system_ + "/netmail";
    fs::remove_all(system_);
    WriteSystem(netmail);
    fs::remove_all(system_ + "/" + c.remove);
    RunResult run = RunBinary(system_);
    ExpectEnd(
        run, c.exit_code,
        "Runtime error " + std::to_string(c.exit_code) + " at NodelistHas.");
    ExpectMessagesWhole(netmail, {"1.msg", "3.msg", "6.msg"});
  }
}

// --- A stop signal in the middle of a run ---------------------------------

constexpr int kStopMessages = 300;

// Message i of the stop test: every kind prints a "Processing:" line that
// names it (so the console tells which messages were handled) and is
// rewritten: echomail, gated, returned, forwarded, in turn.
std::string StopMessage(int i) {
  std::string body = "Message " + std::to_string(i) + ".\r";
  for (int line = 0; line < 1 + (i * 7) % 40; ++line) {
    body += "Line " + std::to_string(line) + " of the text.\r";
  }
  Header h;
  h.dest_net = 100;
  h.dest_node = 200;
  h.orig_net = 105;
  h.orig_node = 6;
  h.attribute = 257;
  switch (i % 4) {
    case 0:
      h.orig_net = 1;
      h.orig_node = 2;
      h.attribute = 0;
      return MessageBytes(
          h, "AREA:GENERAL\r" + body + " * Origin: Far (7:1/2)\r" + '\0');
    case 1:
      return MessageBytes(
          h, "@DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6\r" + body + '\0');
    case 2:
      return MessageBytes(
          h, "@DOMAIN OTHERNET 7:99/99 FIDONET 1:105/6\r" + body + '\0');
    default:
      return MessageBytes(
          h, "@DOMAIN WIDGETNET 9:9/9 FIDONET 1:105/6\r" + body + '\0');
  }
}

// The console of a run cut into what each message printed, by its name.
std::map<std::string, std::string> BlocksByName(
    const std::string& console, std::vector<std::string>* order) {
  static const std::string kStart = "Processing: C:\\NETMAIL\\";
  std::map<std::string, std::string> blocks;
  size_t pos = console.find(kStart);
  while (pos != std::string::npos) {
    size_t next = console.find(kStart, pos + 1);
    std::string block = console.substr(
        pos, next == std::string::npos ? std::string::npos : next - pos);
    std::string name = block.substr(
        kStart.size(), block.find(' ', kStart.size()) - kStart.size());
    if (order != nullptr) order->push_back(name);
    blocks[name] = block;
    pos = next;
  }
  return blocks;
}

class StopSignalE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = dir_.Path("system");
    drive_ = std::make_unique<ScopedEnv>("DORVANE_DRIVE_C", system_);
    for (int i = 0; i < kStopMessages; ++i) {
      messages_[std::to_string(i + 1) + ".msg"] = StopMessage(i);
    }
    WriteSystem();
    RunResult run = RunBinary(system_);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    finished_ = ReadTree(system_ + "/netmail");
    const std::string totals = TotalsText(75, 75, 75);
    ASSERT_GE(run.output.size(), BannerText().size() + totals.size());
    ASSERT_EQ(run.output.substr(run.output.size() - totals.size()), totals);
    blocks_ = BlocksByName(
        run.output.substr(0, run.output.size() - totals.size()), nullptr);
    ASSERT_EQ(blocks_.size(), messages_.size());
  }

  void WriteSystem() {
    fs::remove_all(system_);
    WriteFile(system_ + "/dorvane.cfg",
              "ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\\r\n"
              "ADDRESS 7:10/20@othernet C:\\NODELIST\\OTHERNET\\\r\n"
              "FORWARD widgetnet 1:300/400@fidonet\r\n"
              "NETMAILDIR C:\\NETMAIL\r\n");
    WriteFile(system_ + "/nodelist/fidonet/QNL_IDX.BBS",
              IndexBytes({{1, 100, 200}, {1, 105, 6}}));
    WriteFile(system_ + "/nodelist/othernet/QNL_IDX.BBS",
              IndexBytes({{7, 10, 20}, {7, 1, 2}}));
    for (const auto& [name, contents] : messages_) {
      WriteFile(system_ + "/netmail/" + name, contents);
    }
  }

  TempDir dir_;
  std::string system_;
  std::unique_ptr<ScopedEnv> drive_;
  Tree messages_;
  Tree finished_;
  std::map<std::string, std::string> blocks_;  // each message's console
};

// The gateway's console goes to a pipe of one page that the test does not
// read, so the gateway blocks in a console write partway through the
// directory; the stop signal comes then, and the test reads on. The run
// must finish the message in hand, start no other, print the totals of
// what it did, and exit with 128 + the signal: every message its original
// or its finished rewrite, no temporary left, the console complete.
TEST_F(StopSignalE2eTest, StopSignalEndsTheRunCleanlyBetweenMessages) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    WriteSystem();
    RunOptions options;
    options.pipe_size = 4096;
    options.in_child = [] { alarm(60); };
    BackgroundRun gateway(system_, {}, options);
    ASSERT_TRUE(gateway.WaitForFullPipe()) << "the console pipe never filled";
    ASSERT_EQ(kill(gateway.pid(), signal_number), 0);
    const RunResult run = gateway.Finish();
    EXPECT_EQ(run.signal, 0) << strsignal(run.signal);
    EXPECT_EQ(run.exit_code, 128 + signal_number) << run.output;
    const std::string name = signal_number == SIGTERM  ? "SIGTERM"
                             : signal_number == SIGINT ? "SIGINT"
                                                       : "SIGHUP";
    EXPECT_EQ(run.errors, "dorvane: stopped by " + name +
                              ": the message in hand was finished and no "
                              "further one started\n");

    // What is on disk: each message whole, the handled ones rewritten.
    Tree now = ReadTree(system_ + "/netmail");
    std::set<std::string> rewritten;
    int counts[4] = {};
    for (const auto& [name, contents] : now) {
      ASSERT_EQ(messages_.count(name), 1u) << "left behind: " << name;
      if (contents == messages_[name]) continue;
      EXPECT_EQ(contents, finished_[name])
          << name << " is neither its original nor its rewrite";
      rewritten.insert(name);
      ++counts[(std::stoi(name) - 1) % 4];
    }
    EXPECT_EQ(now.size(), messages_.size());
    EXPECT_GT(rewritten.size(), 0u);
    EXPECT_LT(rewritten.size(), messages_.size()) << "not stopped midway";

    // The console: the banner, what each handled message printed, the
    // totals of what was done (returned mail is not counted).
    const std::string totals = TotalsText(counts[0], counts[1], counts[3]);
    ASSERT_GE(run.output.size(), BannerText().size() + totals.size())
        << run.output;
    EXPECT_EQ(run.output.substr(0, BannerText().size()), BannerText());
    EXPECT_EQ(run.output.substr(run.output.size() - totals.size()), totals);
    std::vector<std::string> order;
    const std::string middle = run.output.substr(
        BannerText().size(),
        run.output.size() - BannerText().size() - totals.size());
    BlocksByName(middle, &order);
    std::string expected;
    for (const std::string& name : order) expected += blocks_[name];
    EXPECT_EQ(middle, expected);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), rewritten);
  }
}

// The leases that process pid holds now, from /proc/locks.
int LeasesOf(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  int leases = 0;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, kind, state, type, holder;
    words >> number >> kind >> state >> type >> holder;
    if (kind == "LEASE" && holder == std::to_string(pid)) ++leases;
  }
  return leases;
}

// The state letter of process pid in /proc/<pid>/stat ('T': stopped).
char StateOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2]
                                                               : '?';
}

// The gateway blocks in a console write with leases held (the message in
// hand; with workers, the commits in flight too), and is stopped from the
// terminal. Before it stops it gives up every lease: a tosser opening any
// message for writing does not wait the kernel's lease-break time (a
// non-blocking open would fail with EWOULDBLOCK). Once continued, the run
// ends as usual: what the tosser wrote meanwhile is not lost, and a rerun
// finishes the work.
TEST_F(StopSignalE2eTest, ATerminalStopGivesUpEveryLeaseFirst) {
  const struct {
    int signal_number;
    const char* workers;
  } kCases[] = {{SIGTSTP, "1"}, {SIGTSTP, "8"}, {SIGTTIN, "8"}, {SIGTTOU, "1"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + ", " + c.workers +
                 " sync workers");
    WriteSystem();
    ScopedEnv workers("DORVANE_SYNC_WORKERS", c.workers);
    RunOptions options;
    options.pipe_size = 4096;
    // A process group of its own, whose parent (this test) is in another
    // group of the same session: the kernel discards a terminal stop sent
    // to an orphaned process group (as ctest's or CI's may be), so the run
    // would never stop.
    options.in_child = [] {
      alarm(60);
      setpgid(0, 0);
    };
    BackgroundRun gateway(system_, {}, options);
    // Until the run blocks holding a lease, the test reads a little: a
    // few lines at a time, so that on a loaded machine too the run comes to
    // block inside a message rather than between two.
    std::string read_before;
    int held = 0;
    for (int tries = 0; tries < 3000; ++tries) {
      ASSERT_TRUE(gateway.WaitForFullPipe()) << "the console pipe never filled";
      usleep(20000);
      held = LeasesOf(gateway.pid());
      if (held > 0) break;
      char buf[64];
      const ssize_t n = read(gateway.output_fd(), buf, sizeof buf);
      ASSERT_GT(n, 0);
      read_before.append(buf, static_cast<size_t>(n));
    }
    ASSERT_GT(held, 0) << "the run never blocked holding a lease";

    ASSERT_EQ(kill(gateway.pid(), c.signal_number), 0);
    for (int waited = 0; waited < 10000 && StateOf(gateway.pid()) != 'T';
         ++waited) {
      usleep(1000);
    }
    ASSERT_EQ(StateOf(gateway.pid()), 'T') << "not stopped";
    EXPECT_EQ(LeasesOf(gateway.pid()), 0) << "of " << held;
    // A tosser opens every message for writing, and appends a record to
    // every tenth, while the run is stopped.
    std::set<std::string> appended;
    int n = 0;
    for (const auto& [name, contents] : messages_) {
      const std::string path = system_ + "/netmail/" + name;
      const int fd =
          open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
      EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
      if (fd < 0) continue;
      if (n++ % 10 == 0) {
        EXPECT_TRUE(WriteAll(fd, "a tosser's record for " + name));
        appended.insert(name);
      }
      close(fd);
    }
    ASSERT_EQ(kill(gateway.pid(), SIGCONT), 0);
    RunResult run = gateway.Finish();
    run.output = read_before + run.output;
    EXPECT_EQ(run.signal, 0) << strsignal(run.signal);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.output.substr(0, BannerText().size()), BannerText());
    // Reports only of what the tosser changed, but for the windows a stop
    // leaves around a commit (between an exchange and the removal of the old
    // file's name, which changes the old file's change time after the stop;
    // a commit's last look): a version nobody wrote to, the message as it
    // was or its rewrite, kept needlessly.
    std::istringstream reports(run.errors);
    for (std::string line; std::getline(reports, line);) {
      bool of_appended = false;
      for (const std::string& name : appended) {
        of_appended |= line.find("/netmail/" + name + " ") != std::string::npos;
      }
      if (of_appended) continue;
      const size_t kept_at = line.rfind(" kept in ");
      ASSERT_NE(kept_at, std::string::npos) << line;
      const std::string kept = ReadFile(line.substr(kept_at + 9));
      bool needless_copy = false;
      for (const auto& [name, contents] : messages_) {
        needless_copy |=
            line.find("/netmail/" + name + " ") != std::string::npos &&
            (kept == contents || kept == finished_.at(name));
      }
      EXPECT_TRUE(needless_copy) << line << " (" << kept.size() << " bytes)";
    }

    // A rerun finishes the work; no record is lost: it is in its message
    // (copied on by the rewrite) or in a kept copy.
    const RunResult again = RunBinary(system_);
    EXPECT_EQ(again.exit_code, 0) << again.output;
    const Tree now = ReadTree(system_ + "/netmail");
    for (const auto& [name, contents] : finished_) {
      if (appended.count(name) == 0) {
        EXPECT_EQ(now.at(name), contents) << name;
        continue;
      }
      const std::string record = "a tosser's record for " + name;
      bool found = false;
      for (const auto& [other, other_contents] : now) {
        found |= (other == name || other.rfind(".dorvane-kept-", 0) == 0) &&
                 other_contents.find(record) != std::string::npos;
      }
      EXPECT_TRUE(found) << record << " is lost";
    }
  }
}

}  // namespace
}  // namespace dorvane::testing
