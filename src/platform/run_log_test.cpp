// The log's lines and the log itself: each line in the mailers' form, in
// the local time zone with C-locale month names; a log created 0640 when
// missing and only ever appended to; a write that fails or falls short
// closes it, so that the run goes on without it after one report.
#include "platform/run_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/drive_map.h"
#include "platform/platform.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

using testing::ScopedEnv;
using testing::StderrCapture;

// The time zone for the object's lifetime, in force for localtime_r.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz) {
    env_.emplace("TZ", tz);
    tzset();
  }
  ~ScopedTimeZone() {
    env_.reset();  // TZ as it was, then in force again
    tzset();
  }

 private:
  std::optional<ScopedEnv> env_;
};

// Seconds since the epoch of a UTC date and time.
int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

constexpr int64_t kNsPerSecond = 1000000000;

TEST(LogLineTest, StatusTimePidAndText) {
  const struct {
    const char* what;
    const char* tz;
    char status;
    int64_t seconds;
    int pid;
    std::string text;
    std::string line;
  } cases[] = {
      {"a rewritten message", "UTC0", '+', Utc(2026, 12, 22, 14, 3, 7), 4711,
       "2.msg: gated into OTHERNET, to 7:1/2.5",
       "+ 22 Dec 14:03:07 [4711] 2.msg: gated into OTHERNET, to 7:1/2.5\n"},
      {"a message left alone", "UTC0", '-', Utc(2026, 12, 22, 14, 3, 7), 4711,
       "6.msg: left alone: marked by an earlier run",
       "- 22 Dec 14:03:07 [4711] 6.msg: left alone: marked by an earlier "
       "run\n"},
      {"a note", "UTC0", '?', Utc(2026, 1, 2, 3, 4, 5), 1,
       "7.msg: being written: left for the next run",
       "? 02 Jan 03:04:05 [1] 7.msg: being written: left for the next run\n"},
      {"a failure", "UTC0", '!', Utc(2026, 5, 9, 23, 59, 59), 4194304,
       "cannot list the netmail directory /net: Permission denied",
       "! 09 May 23:59:59 [4194304] cannot list the netmail directory /net: "
       "Permission denied\n"},
      {"the epoch", "UTC0", '+', 0, 2, "start",
       "+ 01 Jan 00:00:00 [2] start\n"},
      {"local time east of UTC", "CET-1", '+', Utc(2026, 12, 22, 14, 3, 7),
       4711, "end", "+ 22 Dec 15:03:07 [4711] end\n"},
      {"local time across midnight", "EST5", '+', Utc(2026, 3, 1, 2, 0, 0),
       4711, "end", "+ 28 Feb 21:00:00 [4711] end\n"},
      {"a line feed in the text", "UTC0", '!', 0, 3, "one\ntwo",
       "! 01 Jan 00:00:00 [3] one two\n"},
      {"CR LF and a lone CR in the text", "UTC0", '!', 0, 3, "a\r\nb\rc\n",
       "! 01 Jan 00:00:00 [3] a  b c \n"},
      {"an empty text", "UTC0", '?', 0, 3, "", "? 01 Jan 00:00:00 [3] \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(c.line, LogLine(c.status, c.seconds, c.pid, c.text));
  }
}

TEST(LogLineTest, MonthsHaveTheirCLocaleNames) {
  const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  ScopedTimeZone tz("UTC0");
  for (int month = 1; month <= 12; ++month) {
    SCOPED_TRACE(month);
    EXPECT_EQ(std::string("+ 15 ") + kMonths[month - 1] + " 12:00:00 [9] x\n",
              LogLine('+', Utc(2027, month, 15, 12, 0, 0), 9, "x"));
  }
}

// A memory disk whose clock stands at 22 Dec 2026 14:03:07 UTC, with /log
// for the logs.
class RunLogTest : public ::testing::Test {
 protected:
  RunLogTest() {
    memory_.AdvanceClock(Utc(2026, 12, 22, 14, 3, 7) * kNsPerSecond);
    memory_.AddDir("/log");
  }

  // The line the memory disk's process writes now.
  std::string Line(char status, const std::string& text) {
    return LogLine(status, memory_.NowNs() / kNsPerSecond, 4242, text);
  }
  std::string Contents(const std::string& path) const {
    std::string contents;
    EXPECT_TRUE(memory_.FileContents(path, &contents)) << path;
    return contents;
  }

  ScopedTimeZone tz_{"UTC0"};
  MemoryDisk memory_;
};

TEST_F(RunLogTest, CreatesAMissingLogWithMode0640) {
  RunLog log;
  EXPECT_FALSE(log.IsOpen());
  ASSERT_EQ(0, log.Open(memory_, "/log/dorvane.log"));
  EXPECT_TRUE(log.IsOpen());
  EXPECT_EQ("/log/dorvane.log", log.Path());
  FileStatus status;
  ASSERT_EQ(0, memory_.Stat("/log/dorvane.log", &status));
  EXPECT_EQ(FileKind::kRegular, status.Kind);
  EXPECT_EQ(0640u, status.Mode);
  EXPECT_EQ("", Contents("/log/dorvane.log"));
  EXPECT_EQ(0, log.Write('+', "start: Dorvane"));
  EXPECT_EQ(0, log.Write('-', "1.msg: left alone"));
  EXPECT_EQ(
      "+ 22 Dec 14:03:07 [4242] start: Dorvane\n"
      "- 22 Dec 14:03:07 [4242] 1.msg: left alone\n",
      Contents("/log/dorvane.log"));
  log.Close();
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(0, memory_.OpenHandles());
}

// An existing log keeps its mode and its lines; every line goes after the
// last, also after another program's line written meanwhile.
TEST_F(RunLogTest, AppendsToAnExistingLog) {
  memory_.AddFile("/log/dorvane.log", "+ an earlier run\n", 0600);
  RunLog log;
  ASSERT_EQ(0, log.Open(memory_, "/log/dorvane.log"));
  EXPECT_EQ(0, log.Write('+', "start"));
  const int other = memory_.OpenElsewhere("/log/dorvane.log");
  memory_.WriteElsewhere(other, "+ another run\n");
  memory_.CloseElsewhere(other);
  EXPECT_EQ(0, log.Write('+', "end"));
  EXPECT_EQ("+ an earlier run\n" + Line('+', "start") + "+ another run\n" +
                Line('+', "end"),
            Contents("/log/dorvane.log"));
  FileStatus status;
  ASSERT_EQ(0, memory_.Stat("/log/dorvane.log", &status));
  EXPECT_EQ(0600u, status.Mode);
  // Opening it again (a second Open) closes the first descriptor.
  ASSERT_EQ(0, log.Open(memory_, "/log/dorvane.log"));
  EXPECT_EQ(1, memory_.OpenHandles());
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedStaysClosed) {
  memory_.AddDir("/log/dir.log");
  const struct {
    const char* path;
    int err;
  } cases[] = {
      {"/nowhere/dorvane.log", ENOENT},
      {"/log/dir.log", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RunLog log;
    EXPECT_EQ(c.err, log.Open(memory_, c.path));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(EBADF, log.Write('+', "start"));
    EXPECT_EQ(0, memory_.OpenHandles());
  }
}

// A write that fails, or stores less than the whole line, gives its errno
// (ENOSPC for the short one) and closes the log: later lines are not tried.
TEST_F(RunLogTest, AFailedOrShortWriteClosesTheLog) {
  const std::string line = Line('+', "2.msg: gated into OTHERNET, to 7:1/2");
  const struct {
    const char* what;
    int err;       // for FaultyDisk: 0 is a short write
    int returned;  // what Write gives
    std::string kept;
  } cases[] = {
      {"a full disk", ENOSPC, ENOSPC, ""},
      {"an I/O error", EIO, EIO, ""},
      {"a file too large", EFBIG, EFBIG, ""},
      {"a short write", 0, ENOSPC, line.substr(0, line.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisk memory;
    memory.AdvanceClock(memory_.NowNs());
    memory.AddFile("/log/dorvane.log", "+ before\n");
    FaultyDisk faulty(&memory);
    RunLog log;
    ASSERT_EQ(0, log.Open(faulty, "/log/dorvane.log"));
    faulty.FailNth(DiskCall::kWrite, 1, c.err);
    EXPECT_EQ(c.returned,
              log.Write('+', "2.msg: gated into OTHERNET, to 7:1/2"));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(0, memory.OpenHandles());
    EXPECT_EQ(EBADF, log.Write('+', "end"));
    EXPECT_EQ(1, faulty.Count(DiskCall::kWrite));
    std::string contents;
    ASSERT_TRUE(memory.FileContents("/log/dorvane.log", &contents));
    EXPECT_EQ("+ before\n" + c.kept, contents);
  }
}

// What the sysop is told goes to standard error with the program's name,
// and into the log when there is one; a log line alone goes only there. A
// log that fails is reported once, and the reports go on without it.
TEST_F(RunLogTest, ReportsGoToStandardErrorAndTheLog) {
  std::string output;
  Console console(&output);
  const DriveMap drives;
  FaultyDisk faulty(&memory_);
  RunLog log;
  ASSERT_EQ(0, log.Open(faulty, "/log/dorvane.log"));
  const Platform platform(faulty, console, drives, &log);
  const Platform without_log(faulty, console, drives);
  StderrCapture errors;

  ReportToSysop(platform, kLogNote, "kept the other version in /net/k.msg");
  LogToSysop(platform, kLogDone, "2.msg: gated into OTHERNET, to 7:1/2");
  ReportToSysop(without_log, kLogFailure, "only on standard error");
  LogToSysop(without_log, kLogDone, "nowhere");
  EXPECT_EQ(Line('?', "kept the other version in /net/k.msg") +
                Line('+', "2.msg: gated into OTHERNET, to 7:1/2"),
            Contents("/log/dorvane.log"));
  EXPECT_EQ(
      "dorvane: kept the other version in /net/k.msg\n"
      "dorvane: only on standard error\n",
      errors.Text());

  faulty.FailNth(DiskCall::kWrite, 1, ENOSPC);
  ReportToSysop(platform, kLogFailure, "cannot open /net/3.msg");
  LogToSysop(platform, kLogDone, "end: 3 messages");
  ReportToSysop(platform, kLogFailure, "after the log failed");
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(
      (std::vector<std::string>{
          "kept the other version in /net/k.msg",
          "only on standard error",
          "cannot open /net/3.msg",
          "cannot write the log /log/dorvane.log: No space left on device",
          "after the log failed",
      }),
      errors.Reports());
  EXPECT_EQ("", output);
}

// As root, on the real disk: a log that another user could point elsewhere
// or plant is refused, with the reason, and nothing is written to it; a link
// is never followed, whoever runs.
TEST(RootLogTest, ALogAnotherUserCouldRedirectIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to nobody";
  constexpr uid_t kNobody = 65534;
  const struct {
    const char* what;
    mode_t dir_mode;
    uid_t dir_owner;
    const char* existing;  // "file", "nobody's file", "link", or ""
    int err;
    std::string reason;  // "$D" the log's directory
  } kCases[] = {
      {"root's directory, no log yet", 0755, 0, "", 0, ""},
      {"root's directory, root's log", 0700, 0, "file", 0, ""},
      {"a directory of another user", 0755, kNobody, "", EPERM,
       "its directory $D belongs to user 65534, not root"},
      {"a directory its group may write", 0775, 0, "file", EPERM,
       "its directory $D may be written by its group or others"},
      {"a sticky directory everyone may write", 01777, 0, "", EPERM,
       "its directory $D may be written by its group or others"},
      {"a log of another user", 0755, 0, "nobody's file", EPERM,
       "it belongs to user 65534, not root"},
      {"a link", 0755, 0, "link", ELOOP, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const std::string dir = tmp.Path("log");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string path = dir + "/dorvane.log";
    const std::string target = tmp.Path("target");
    testing::WriteFile(target, "root's own file\n", 0600);
    const std::string existing = c.existing;
    if (existing == "file" || existing == "nobody's file") {
      testing::WriteFile(path, "+ an earlier run\n", 0640);
      if (existing != "file") {
        ASSERT_EQ(0, chown(path.c_str(), kNobody, 0));
      }
    } else if (existing == "link") {
      ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    }
    ASSERT_EQ(0, chown(dir.c_str(), c.dir_owner, 0));
    ASSERT_EQ(0, chmod(dir.c_str(), c.dir_mode));
    RunLog log;
    std::string refusal;
    EXPECT_EQ(c.err, log.Open(RealDisk(), path, &refusal));
    std::string reason = c.reason;
    if (const size_t at = reason.find("$D"); at != std::string::npos) {
      reason.replace(at, 2, dir);
    }
    EXPECT_EQ(reason, refusal);
    EXPECT_EQ(c.err == 0, log.IsOpen());
    if (c.err == 0) {
      EXPECT_EQ(0, log.Write('+', "start"));
      struct stat st;
      ASSERT_EQ(0, stat(path.c_str(), &st));
      EXPECT_EQ(0u, st.st_uid);
    } else {
      EXPECT_EQ(EBADF, log.Write('+', "start"));
      if (existing.empty()) {
        EXPECT_NE(0, access(path.c_str(), F_OK)) << "created";
      } else if (existing != "link") {
        EXPECT_EQ("+ an earlier run\n", testing::ReadFile(path));
      }
    }
    EXPECT_EQ("root's own file\n", testing::ReadFile(target));
  }
}

// An ACL that cannot be read counts as one that lets others write.
TEST(RootLogTest, ADirectoryWhoseAclCannotBeReadIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "the checks are made as root only";
  testing::TempDir tmp;
  FaultyDisk disk(&RealDisk());
  disk.FailNth(DiskCall::kAccessAcl, 1, EIO);
  RunLog log;
  std::string refusal;
  EXPECT_EQ(EPERM, log.Open(disk, tmp.Path("dorvane.log"), &refusal));
  EXPECT_EQ("the ACL of its directory " + tmp.path() +
                " cannot be read: Input/output error",
            refusal);
  EXPECT_NE(0, access(tmp.Path("dorvane.log").c_str(), F_OK));
}

// The log's directory against the netmail directory, by device and inode:
// any path that reaches the netmail directory counts, none other does.
TEST(LogInNetmailDirectoryTest, ComparesTheLogsDirectoryWithTheNetmailOne) {
  MemoryDisk disk;
  disk.AddDir("/FIDO/NETMAIL/SUB");
  disk.AddDir("/FIDO/LOGS");
  const struct {
    const char* log;
    const char* netmail;
    bool in;
  } cases[] = {
      {"/FIDO/NETMAIL/dorvane.log", "/FIDO/NETMAIL", true},
      {"/FIDO/NETMAIL/1.msg", "/FIDO/NETMAIL/", true},
      {"/FIDO/NETMAIL/SUB/../x.log", "/FIDO/NETMAIL", true},
      {"/FIDO/dorvane.log", "/FIDO", true},
      {"/dorvane.log", "/", true},
      {"/FIDO/NETMAIL/SUB/dorvane.log", "/FIDO/NETMAIL", false},
      {"/FIDO/LOGS/dorvane.log", "/FIDO/NETMAIL", false},
      {"/FIDO/dorvane.log", "/FIDO/NETMAIL", false},
      {"/FIDO/MISSING/dorvane.log", "/FIDO/NETMAIL", false},
      // A netmail directory that does not resolve, a log without a
      // directory.
      {"/FIDO/NETMAIL/dorvane.log", "", false},
      {"dorvane.log", "/FIDO/NETMAIL", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.in, LogInNetmailDirectory(disk, c.log, c.netmail))
        << c.log << " in " << c.netmail;
  }
}

}  // namespace
}  // namespace dorvane
