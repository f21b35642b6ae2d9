// What the gateway tells the sysop, through the real binary. Every way a
// run ends names what failed, with its host path, in one line on standard
// error, while standard output stays exactly the console it always was.
// LOGFILE makes each run append one line per message, in the mailers' log
// form, between a start and an end line; two runs sharing a log never mix
// within a line; a log that cannot be opened or written costs one line on
// standard error and changes nothing else. Cases that need another user
// run the program as nobody through setpriv, as root; cases that need a
// mount skip where mounting is not possible.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

namespace fs = std::filesystem;

struct LogEntry {
  char Status = 0;
  std::string Time;  // "DD Mon HH:MM:SS"
  int Pid = 0;
  std::string Text;
};

// A line in the log form, "S DD Mon HH:MM:SS [PID] text", into *entry.
bool ParseLogLine(const std::string& line, LogEntry* entry) {
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const auto digits = [&](size_t from, size_t count) {
    if (line.size() < from + count) return false;
    for (size_t i = from; i < from + count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    }
    return true;
  };
  const auto at = [&](size_t i, char c) {
    return i < line.size() && line[i] == c;
  };
  const size_t month =
      line.size() < 8 ? std::string::npos : kMonths.find(line.substr(5, 3));
  if (line.empty() || std::string("+-?!").find(line[0]) == std::string::npos ||
      !at(1, ' ') || !digits(2, 2) || !at(4, ' ') ||
      month == std::string::npos || month % 3 != 0 || !at(8, ' ') ||
      !digits(9, 2) || !at(11, ':') || !digits(12, 2) || !at(14, ':') ||
      !digits(15, 2) || !at(17, ' ') || !at(18, '[')) {
    return false;
  }
  const size_t close = line.find("] ", 19);
  if (close == std::string::npos || close == 19 || line[19] == '0' ||
      !digits(19, close - 19)) {
    return false;
  }
  *entry = {line[0], line.substr(2, 15), std::stoi(line.substr(19, close - 19)),
            line.substr(close + 2)};
  return true;
}

// Every line of a log, each of which must be whole and in the log form.
std::vector<LogEntry> ParseLog(const std::string& log) {
  std::vector<LogEntry> entries;
  EXPECT_TRUE(log.empty() || log.back() == '\n') << "a last line without end";
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    LogEntry entry;
    if (ParseLogLine(line, &entry)) {
      entries.push_back(entry);
    } else {
      ADD_FAILURE() << "not a whole log line: [" << Printable(line) << "]";
    }
    start = end + 1;
  }
  return entries;
}

// The local times "DD Mon HH:MM:SS" of every second from first to last.
std::set<std::string> TimesBetween(time_t first, time_t last) {
  std::set<std::string> times;
  for (time_t t = first; t <= last; ++t) {
    struct tm local = {};
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%d %b %H:%M:%S", &local);
    times.insert(text);
  }
  return times;
}

// Sample message 0, gated into OTHERNET (a lookup of 7:1/2 in its index),
// with 11 KiB more text: its rewrite needs more than two pages.
std::string LargeGatedMessage() {
  std::string lines;
  for (int i = 0; i < 320; ++i) {
    if (i > 0) lines += '\r';
    lines += "Line " + std::to_string(i) + " of a message to fill pages";
  }
  return SampleMessage(0, lines);
}

// A system for the endings of a run, in dir_ (readable by nobody):
// system/ (drive C:), the sample system with one message, which OTHERNET
// takes, its LOGFILE in logs/, where anyone may create the log (and, for a
// run as root, which appends only in a directory that nobody else may
// write, only root).
class SysopReportsTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    system_ = dir_.Path("system");
    drive_ = std::make_unique<ScopedEnv>("DORVANE_DRIVE_C", system_);
    fs::create_directories(dir_.Path("logs"));
    ASSERT_EQ(chmod(dir_.Path("logs").c_str(), 0777), 0);
    Tree files = SampleSystem(1);
    files["dorvane.cfg"] += "LOGFILE " + LogPath() + "\r\n";
    WriteTree(system_, files);
  }
  void TearDown() override {
    for (const std::string& target : mounts_) {
      umount2(target.c_str(), MNT_DETACH);
    }
  }

  std::string Path(const std::string& name) const {
    return system_ + "/" + name;
  }
  std::string LogPath() const { return dir_.Path("logs/dorvane.log"); }

  // Mounts a tmpfs of size bytes at the (existing) target, removed when the
  // test ends. "" or why it cannot be done here.
  std::string MountTmpfs(const std::string& target, int size) {
    if (geteuid() != 0) return "mounting needs root";
    const std::string options = "size=" + std::to_string(size);
    if (mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    mounts_.push_back(target);
    return "";
  }

  TempDir dir_;
  std::string system_;
  std::unique_ptr<ScopedEnv> drive_;
  std::vector<std::string> mounts_;
};

// What a case does in the child right before the gateway starts.
enum class InChild {
  kNothing,
  kFileSizeLimit,  // RLIMIT_FSIZE of 8 KiB: a large rewrite fails
  kStdoutFull,     // standard output is /dev/full
};

struct Ending {
  std::string name;
  bool as_nobody = false;
  // Changes the system; returns why the case cannot be made here, or "".
  std::function<std::string(SysopReportsTest&)> change;
  InChild in_child = InChild::kNothing;
  int exit_code = 0;
  // The console after the banner, exactly as the gateway has always
  // printed it.
  std::string console_end;
  // The line on standard error after "dorvane: ", "$S" standing for the
  // system's host path.
  std::string report;
  // The log holds the start line and ends with the report as a "!" line;
  // else there is no log (the run ended before it would be opened).
  bool logged = true;
  // The message is as it was (else the run rewrote it before it failed).
  bool message_kept = true;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

std::string WithSystem(std::string text, const std::string& system) {
  for (size_t at = text.find("$S"); at != std::string::npos;
       at = text.find("$S", at + system.size())) {
    text.replace(at, 2, system);
  }
  return text;
}

std::string NoChange(SysopReportsTest&) { return ""; }

// The netmail directory on a tmpfs of 256 KiB, with one large message that
// OTHERNET takes, filled up to two free pages: its rewrite does not fit.
std::string FullDisk(SysopReportsTest& t) {
  const std::string netmail = t.Path("netmail");
  fs::remove(netmail + "/1.msg");
  if (std::string why = t.MountTmpfs(netmail, 256 * 1024); !why.empty()) {
    return why;
  }
  WriteFile(netmail + "/1.msg", LargeGatedMessage());
  struct statvfs vfs;
  if (statvfs(netmail.c_str(), &vfs) != 0 || vfs.f_bavail <= 2) {
    return "cannot fill the tmpfs";
  }
  WriteFile(netmail + "/filler.dat",
            std::string((vfs.f_bavail - 2) * vfs.f_bsize, 'f'));
  return "";
}

class EndingTest : public SysopReportsTest,
                   public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingTest, StandardErrorNamesWhatFailedAndTheConsoleIsUnchanged) {
  const Ending& c = GetParam();
  if (c.as_nobody && !AsNobody::Possible()) {
    GTEST_SKIP() << "/usr/bin/setpriv is missing";
  }
  if (c.as_nobody && geteuid() != 0) {
    GTEST_SKIP() << "needs root to make files another user's";
  }
  if (const std::string why = c.change(*this); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string message_before = fs::exists(Path("netmail/1.msg"))
                                         ? ReadFile(Path("netmail/1.msg"))
                                         : std::string();
  RunOptions options;
  switch (c.in_child) {
    case InChild::kNothing:
      break;
    case InChild::kFileSizeLimit:
      options.in_child = [] {
        struct rlimit limit = {8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
      };
      break;
    case InChild::kStdoutFull:
      options.in_child = [] {
        const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fd >= 0) dup2(fd, STDOUT_FILENO);
      };
      break;
  }
  if (!c.as_nobody) {
    ASSERT_EQ(chmod(dir_.Path("logs").c_str(), 0755), 0);
  }
  RunResult run;
  if (c.as_nobody) {
    AsNobody nobody("dorvane");
    nobody.options.in_child = options.in_child;
    run = nobody.Run(system_);
  } else {
    run = RunBinary(system_, {}, options);
  }
  for (const char* dir : {"netmail", "nodelist/othernet"}) {
    if (fs::exists(Path(dir))) chmod(Path(dir).c_str(), 0755);
  }

  EXPECT_EQ(run.signal, 0) << strsignal(run.signal);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.output << run.errors;
  const std::string console =
      c.in_child == InChild::kStdoutFull ? "" : BannerText() + c.console_end;
  EXPECT_EQ("", DescribeDifference(console, run.output));
  const std::string report = WithSystem(c.report, system_);
  EXPECT_EQ("dorvane: " + report + "\n", run.errors);
  if (c.message_kept && !message_before.empty()) {
    EXPECT_EQ(message_before, ReadFile(Path("netmail/1.msg")));
  }

  if (!c.logged) {
    EXPECT_FALSE(fs::exists(LogPath()));
    return;
  }
  const std::vector<LogEntry> log = ParseLog(ReadFile(LogPath()));
  ASSERT_GE(log.size(), 2u) << ReadFile(LogPath());
  EXPECT_EQ('+', log.front().Status);
  EXPECT_EQ("start: Dorvane 2.60 Release, netmail directory C:\\NETMAIL\\",
            log.front().Text);
  EXPECT_EQ('!', log.back().Status);
  EXPECT_EQ(report, log.back().Text);
}

const Ending kEndings[] = {
    {"NoConfigurationFile", false,
     [](SysopReportsTest& t) {
       fs::remove(t.Path("dorvane.cfg"));
       return std::string();
     },
     InChild::kNothing, 1, "", "no dorvane.cfg in $S", false, true},
    {"ConfigurationFileNobodyMayRead", true,
     [](SysopReportsTest& t) {
       chmod(t.Path("dorvane.cfg").c_str(), 0);
       return std::string();
     },
     InChild::kNothing, 1, "", "cannot open $S/dorvane.cfg: Permission denied",
     false, true},
    {"ConfigurationFileIsADirectory", false,
     [](SysopReportsTest& t) {
       fs::remove(t.Path("dorvane.cfg"));
       fs::create_directory(t.Path("dorvane.cfg"));
       return std::string();
     },
     InChild::kNothing, 1, "", "cannot open $S/dorvane.cfg: Is a directory",
     false, true},
    {"NoAddressLine", false,
     [](SysopReportsTest& t) {
       WriteFile(t.Path("dorvane.cfg"),
                 "; ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\\r\n"
                 "NETMAILDIR C:\\NETMAIL\r\n"
                 "LOGFILE " +
                     t.LogPath() + "\r\n");
       return std::string();
     },
     InChild::kNothing, 2, "",
     "no ADDRESS line accepted in $S/dorvane.cfg (dorvane-check "
     "explains each line)",
     false, true},
    {"ReadOnlyMessage", false,
     [](SysopReportsTest& t) {
       chmod(t.Path("netmail/1.msg").c_str(), 0444);
       return std::string();
     },
     InChild::kNothing, 255, "",
     "cannot open $S/netmail/1.msg for reading and writing: "
     "Permission denied",
     true, true},
    {"MissingNodelistIndex", false,
     [](SysopReportsTest& t) {
       fs::remove(t.Path("nodelist/othernet/QNL_IDX.BBS"));
       return std::string();
     },
     InChild::kNothing, 2, "Runtime error 2 at NodelistHas.\n",
     "the OTHERNET nodelist index "
     "$S/nodelist/othernet/QNL_IDX.BBS does not exist",
     true, true},
    {"NodelistIndexNobodyMayReach", true,
     [](SysopReportsTest& t) {
       // nobody may rewrite the message, but not search the directory.
       chmod(t.Path("netmail/1.msg").c_str(), 0666);
       chmod(t.Path("nodelist/othernet").c_str(), 0700);
       return std::string();
     },
     InChild::kNothing, 2, "Runtime error 2 at NodelistHas.\n",
     "cannot reach the OTHERNET nodelist index "
     "$S/nodelist/othernet/QNL_IDX.BBS: Permission denied",
     true, true},
    {"MissingNodelistDirectory", false,
     [](SysopReportsTest& t) {
       fs::remove_all(t.Path("nodelist/othernet"));
       return std::string();
     },
     InChild::kNothing, 3, "Runtime error 3 at NodelistHas.\n",
     "the OTHERNET nodelist directory C:\\NODELIST\\OTHERNET\\ "
     "($S/nodelist/OTHERNET) is missing or not a directory",
     true, true},
    {"DamagedNodelistIndex", false,
     [](SysopReportsTest& t) {
       // 7:1/2 is not listed: the lookup reads to the end.
       WriteFile(t.Path("nodelist/othernet/QNL_IDX.BBS"),
                 IndexBytes({{7, 10, 20}}) + "xyz");
       return std::string();
     },
     InChild::kNothing, 100, "Runtime error 100 at NodelistHas.\n",
     "$S/nodelist/othernet/QNL_IDX.BBS is 10 bytes, not a whole "
     "number of 7-byte records",
     true, true},
    {"NetmailDirectoryNobodyMayList", true,
     [](SysopReportsTest& t) {
       chmod(t.Path("netmail").c_str(), 0700);
       return std::string();
     },
     InChild::kNothing, 5, "Runtime error 5 at SearchMessages.\n",
     "cannot list the netmail directory $S/netmail: Permission "
     "denied",
     true, true},
    {"NoTemporaryCanBeCreated", true,
     [](SysopReportsTest& t) {
       // nobody may rewrite the message's contents, but not add a
       // file beside it.
       chmod(t.Path("netmail/1.msg").c_str(), 0666);
       chmod(t.Path("netmail").c_str(), 0555);
       return std::string();
     },
     InChild::kNothing, 5, "Runtime error 5 at SafeRewrite.\n",
     "cannot create a temporary in $S/netmail for the rewrite of "
     "$S/netmail/1.msg: Permission denied",
     true, true},
    {"FullDisk", false, FullDisk, InChild::kNothing, 101,
     "Runtime error 101 at SafeRewrite.\n",
     "cannot write the rewrite of $S/netmail/1.msg: No space left "
     "on device",
     true, true},
    {"FileSizeLimit", false,
     [](SysopReportsTest& t) {
       WriteFile(t.Path("netmail/1.msg"), LargeGatedMessage());
       return std::string();
     },
     InChild::kFileSizeLimit, 101, "Runtime error 101 at SafeRewrite.\n",
     "cannot write the rewrite of $S/netmail/1.msg: File too "
     "large",
     true, true},
    {"StandardOutputOnAFullDevice", false, NoChange, InChild::kStdoutFull, 101,
     "", "cannot write standard output: No space left on device", true, false},
};

INSTANTIATE_TEST_SUITE_P(Endings, EndingTest, ::testing::ValuesIn(kEndings),
                         CaseName());

// --- The log over the bundled example -------------------------------------

// A scratch copy of examples/ (drive C:), as run-example.sh makes it.
class ExampleLogTest : public ::testing::Test {
 protected:
  void SetUp() override { CopyExample(dir_); }

  static void CopyExample(const TempDir& dir) {
    for (const char* item : {"dorvane.cfg", "netmail", "nodelist"}) {
      fs::copy(std::string(DORVANE_SOURCE_DIR) + "/examples/" + item,
               dir.Path(item), fs::copy_options::recursive);
    }
  }
  static void AddLogLine(const TempDir& dir, const std::string& log_file) {
    WriteFile(dir.Path("dorvane.cfg"), ReadFile(dir.Path("dorvane.cfg")) +
                                           "LOGFILE " + log_file + "\r\n");
  }

  TempDir dir_;
  ScopedEnv drive_{"DORVANE_DRIVE_C", dir_.path()};
};

TEST_F(ExampleLogTest,
       EachRunAppendsALinePerMessageWithSomethingNewBetweenStartAndEnd) {
  // The same run without LOGFILE, for its console.
  TempDir plain;
  CopyExample(plain);
  RunResult without;
  {
    ScopedEnv drive("DORVANE_DRIVE_C", plain.path());
    without = RunBinary(plain.path());
  }
  ASSERT_EQ(0, without.exit_code) << without.output;

  AddLogLine(dir_, "C:\\dorvane.log");
  const struct {
    const char* sent;  // a message the tosser sent before the run, or ""
    std::multiset<std::string> messages;  // status and text
    std::string end;
  } kRuns[] = {
      {"",
       {"+ 2.msg: gated into OTHERNET, to 7:1/2.5",
        "+ 3.msg: forwarded to the WIDGETNET gateway 1:300/400",
        "+ 4.msg: returned to 1:105/6.7: destination not known to this "
        "gateway",
        "+ 5.msg: echomail origin replaced",
        "- 6.msg: left alone: no DOMAIN line to act on, and not echomail"},
       "end: 5 messages: 1 netmail gated, 1 forwarded, 1 returned, 1 "
       "echomail origin replaced, 1 left alone"},
      // Again: only the forwarded message is rewritten once more; the
      // messages that carry the first run's marker get no line.
      {"",
       {"+ 3.msg: forwarded to the WIDGETNET gateway 1:300/400",
        "- 5.msg: left alone: echomail from this system's own zone "
        "(1:100/200)",
        "- 6.msg: left alone: no DOMAIN line to act on, and not echomail"},
       "end: 5 messages: 0 netmail gated, 1 forwarded, 0 returned, 0 "
       "echomail origin replaced, 4 left alone"},
      // Once the forward has been sent, it gets no line either.
      {"3.msg",
       {"- 5.msg: left alone: echomail from this system's own zone "
        "(1:100/200)",
        "- 6.msg: left alone: no DOMAIN line to act on, and not echomail"},
       "end: 5 messages: 0 netmail gated, 0 forwarded, 0 returned, 0 "
       "echomail origin replaced, 5 left alone"},
  };
  std::string before;  // the log as the earlier runs left it
  for (size_t i = 0; i < std::size(kRuns); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    if (*kRuns[i].sent != '\0') {
      const std::string path = dir_.Path("netmail/") + kRuns[i].sent;
      std::string bytes = ReadFile(path);
      bytes[186] = static_cast<char>(bytes[186] | 0x08);  // Sent
      WriteFile(path, bytes);
    }
    // The clock the gateway stamps its lines with: time() may lag it by up
    // to a tick of the kernel's coarse clock.
    const auto now = [] {
      struct timespec clock {};
      clock_gettime(CLOCK_REALTIME, &clock);
      return clock.tv_sec;
    };
    const time_t first = now();
    BackgroundRun gateway(dir_.path(), {}, RunOptions{});
    const pid_t pid = gateway.pid();
    const RunResult run = gateway.Finish();
    const time_t last = now();
    EXPECT_EQ(0, run.exit_code);
    EXPECT_EQ("", run.errors);
    if (i == 0) {
      EXPECT_EQ("", DescribeDifference(without.output, run.output));
    }

    const std::string text = ReadFile(dir_.Path("dorvane.log"));
    ASSERT_TRUE(text.starts_with(before)) << "earlier lines were changed";
    const std::vector<LogEntry> log = ParseLog(text.substr(before.size()));
    before = text;
    ASSERT_EQ(kRuns[i].messages.size() + 2, log.size()) << text;
    const std::set<std::string> times = TimesBetween(first, last);
    std::multiset<std::string> messages;
    for (const LogEntry& entry : log) {
      EXPECT_EQ(pid, entry.Pid) << entry.Text;
      EXPECT_EQ(1u, times.count(entry.Time)) << entry.Time;
      if (&entry != &log.front() && &entry != &log.back()) {
        messages.insert(std::string(1, entry.Status) + " " + entry.Text);
      }
    }
    EXPECT_EQ("+ start: Dorvane 2.60 Release, netmail directory C:\\NETMAIL\\",
              std::string(1, log.front().Status) + " " + log.front().Text);
    EXPECT_EQ(kRuns[i].messages, messages);
    EXPECT_EQ("+ " + kRuns[i].end,
              std::string(1, log.back().Status) + " " + log.back().Text);
  }
  // Created for the owner and its group only.
  struct stat st;
  ASSERT_EQ(0, stat(dir_.Path("dorvane.log").c_str(), &st));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(static_cast<mode_t>(0640 & ~mask), st.st_mode & 07777);
}

// Two gateways over two systems append to one log at the same time: the
// first is held partway through its walk (its console pipe full, unread)
// while the second runs from start to end. Each line is whole, and each
// run's lines are all there, in order, the second's among the first's.
TEST(SharedLogTest, TwoRunsAppendingToOneLogNeverMixWithinALine) {
  constexpr int kMessages = 300;
  TempDir dir;
  const std::string log_path = dir.Path("shared.log");
  for (const char* name : {"one", "two"}) {
    Tree files = SampleSystem(kMessages);
    files["dorvane.cfg"] += "LOGFILE " + log_path + "\r\n";
    WriteTree(dir.Path(name), files);
  }
  RunOptions held;
  held.pipe_size = 4096;
  held.in_child = [] { alarm(60); };
  std::unique_ptr<BackgroundRun> first;
  {
    ScopedEnv drive("DORVANE_DRIVE_C", dir.Path("one"));
    first = std::make_unique<BackgroundRun>(dir.Path("one"),
                                            std::vector<std::string>{}, held);
  }
  ASSERT_TRUE(first->WaitForFullPipe()) << "the console pipe never filled";
  const pid_t first_pid = first->pid();
  RunResult second;
  pid_t second_pid = -1;
  {
    ScopedEnv drive("DORVANE_DRIVE_C", dir.Path("two"));
    BackgroundRun run(dir.Path("two"), {}, RunOptions{});
    second_pid = run.pid();
    second = run.Finish();
  }
  const RunResult first_result = first->Finish();
  for (const RunResult& result : {first_result, second}) {
    EXPECT_EQ(0, result.exit_code) << result.errors;
    EXPECT_EQ("", result.errors);
  }

  const std::vector<LogEntry> log = ParseLog(ReadFile(log_path));
  std::map<int, std::vector<size_t>> lines_of;  // pid -> line numbers
  for (size_t i = 0; i < log.size(); ++i) lines_of[log[i].Pid].push_back(i);
  ASSERT_EQ(2u, lines_of.size());
  ASSERT_EQ(1u, lines_of.count(first_pid));
  ASSERT_EQ(1u, lines_of.count(second_pid));
  for (const auto& [pid, lines] : lines_of) {
    SCOPED_TRACE(pid);
    ASSERT_EQ(static_cast<size_t>(kMessages + 2), lines.size());
    EXPECT_TRUE(log[lines.front()].Text.starts_with("start: "));
    EXPECT_TRUE(log[lines.back()].Text.starts_with("end: 300 messages: "))
        << log[lines.back()].Text;
    std::set<std::string> names;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      const std::string& text = log[lines[i]].Text;
      names.insert(text.substr(0, text.find(':')));
    }
    EXPECT_EQ(static_cast<size_t>(kMessages), names.size());
  }
  // The second run began and ended while the first was under way.
  EXPECT_LT(lines_of[first_pid].front(), lines_of[second_pid].front());
  EXPECT_LT(lines_of[second_pid].back(), lines_of[first_pid].back());
}

// A log that cannot be opened or written: one line on standard error, and
// the run is the run without LOGFILE: the same console, the same messages,
// the same exit code.
TEST_F(ExampleLogTest, ALogThatCannotBeWrittenChangesNothingButStandardError) {
  TempDir plain;
  CopyExample(plain);
  RunResult without;
  {
    ScopedEnv drive("DORVANE_DRIVE_C", plain.path());
    without = RunBinary(plain.path());
  }
  const Tree rewritten = ReadTree(plain.Path("netmail"));
  const std::string kFull(64 * 1024, 'x');
  const struct {
    const char* what;
    std::string log_file;
    std::function<void(const TempDir&)> prepare;
    bool size_limit;     // the file size limit is the full log's size
    std::string report;  // "$S" standing for the system's host path
  } kCases[] = {
      {"a directory that does not exist", "C:\\NOWHERE\\dorvane.log",
       [](const TempDir&) {}, false,
       "cannot open the log C:\\NOWHERE\\dorvane.log: its directory "
       "$S/NOWHERE is missing or not a directory"},
      {"a drive that is not mapped", "Q:\\dorvane.log", [](const TempDir&) {},
       false,
       "cannot open the log Q:\\dorvane.log: it is on a drive that is not "
       "mapped"},
      {"a device", "/dev/full", [](const TempDir&) {}, false,
       "cannot open the log /dev/full: not a regular file"},
      {"a FIFO without a reader", "C:\\dorvane.log",
       [](const TempDir& dir) {
         ASSERT_EQ(0, mkfifo(dir.Path("dorvane.log").c_str(), 0644));
       },
       false, "cannot open the log $S/dorvane.log: not a regular file"},
      {"a directory", "C:\\NETMAIL", [](const TempDir&) {}, false,
       "cannot open the log $S/netmail: Is a directory"},
      // The walk would take a log in the netmail directory for a message
      // or a stale temporary: it is refused, however the path reaches it.
      {"a log in the netmail directory", "C:\\NETMAIL\\dorvane.log",
       [](const TempDir&) {}, false,
       "cannot open the log $S/netmail/dorvane.log: it is in the netmail "
       "directory $S/netmail, where the walk would take it for a message or "
       "a stale temporary"},
      {"a log named like a message", "C:\\netmail\\99.MSG",
       [](const TempDir&) {}, false,
       "cannot open the log $S/netmail/99.MSG: it is in the netmail "
       "directory $S/netmail, where the walk would take it for a message or "
       "a stale temporary"},
      {"a log named like a temporary, through a link to the directory",
       "C:\\MAILLINK\\.dorvane-1-1.tmp",
       [](const TempDir& dir) {
         fs::create_directory_symlink(dir.Path("netmail"),
                                      dir.Path("maillink"));
       },
       false,
       "cannot open the log $S/maillink/.dorvane-1-1.tmp: it is in the "
       "netmail directory $S/netmail, where the walk would take it for a "
       "message or a stale temporary"},
      {"a log at the file size limit", "C:\\dorvane.log",
       [&](const TempDir& dir) { WriteFile(dir.Path("dorvane.log"), kFull); },
       true, "cannot write the log $S/dorvane.log: File too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir system;
    CopyExample(system);
    AddLogLine(system, c.log_file);
    c.prepare(system);
    ScopedEnv drive("DORVANE_DRIVE_C", system.path());
    RunOptions options;
    options.in_child = [] { alarm(20); };
    if (c.size_limit) {
      options.in_child = [size = kFull.size()] {
        alarm(20);
        struct rlimit limit = {size, size};
        setrlimit(RLIMIT_FSIZE, &limit);
      };
    }
    const RunResult run = RunBinary(system.path(), {}, options);
    EXPECT_EQ(run.signal, 0) << strsignal(run.signal);
    EXPECT_EQ(without.exit_code, run.exit_code);
    EXPECT_EQ("", DescribeDifference(without.output, run.output));
    EXPECT_EQ("dorvane: " + WithSystem(c.report, system.path()) + "\n",
              run.errors);
    EXPECT_EQ(rewritten, ReadTree(system.Path("netmail")));
    if (c.size_limit) {
      EXPECT_EQ(kFull, ReadFile(system.Path("dorvane.log")));
    }
  }
}

}  // namespace
}  // namespace dorvane::testing
