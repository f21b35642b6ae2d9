// The dry run through the real programs, which must leave the whole tree as
// it was and print what the gateway prints.
#include "check/dry_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/check_test_tree.h"
#include "platform/run_error.h"
#include "platform/version.h"
#include "testing/faulty_disk.h"
#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

namespace fs = std::filesystem;
using check_test::CheckInProcess;
using check_test::CheckRun;
using check_test::Contains;
using check_test::GatewayLines;
using check_test::kMessages;
using check_test::kOtherIndex;
using check_test::kTotals;
using check_test::NetmailTo;
using check_test::TreeMessage;
using check_test::WriteTree;
using testing::BannerText;
using testing::IndexBytes;
using testing::MessageBytes;
using testing::ReadFile;
using testing::RunBinary;
using testing::RunResult;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// --- The dry run, through the real programs ------------------------------

// Every entry below dir (dir itself included) with its type, mode, size,
// modification time and, for files, contents: what must not change.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  auto note = [&](const fs::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      entries[path.string()] = "(cannot stat)";
      return;
    }
    std::ostringstream s;
    s << std::oct << st.st_mode << std::dec;
    // A directory's own time moves with the checker's protection probe (two
    // hidden temporaries made and removed); its entries are compared.
    if (S_ISREG(st.st_mode)) {
      s << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
        << st.st_mtim.tv_nsec << " " << ReadFile(path.string());
    }
    entries[fs::relative(path, dir).string()] = s.str();
  };
  note(dir);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    note(entry.path());
  }
  return entries;
}

// A temporary of a process that no longer exists, which a real run removes.
const char kStaleTemporary[] = "netmail/.dorvane-2147483647-2.msg.tmp";

class DryRunTest : public ::testing::Test {
 protected:
  DryRunTest() {
    WriteTree(dir_);
    WriteFile(dir_.Path(kStaleTemporary), "left over");
  }
  RunResult Check(const std::vector<std::string>& args) {
    ScopedEnv drive("DORVANE_DRIVE_C", dir_.path());
    return RunBinary(dir_.path(), args, "dorvane-check");
  }
  TempDir dir_;
};

TEST_F(DryRunTest, ReportsEachMessageAndChangesNothing) {
  const auto before = Snapshot(dir_.path());
  const RunResult run = Check({"--dry-run"});
  EXPECT_EQ(kCheckClean, run.exit_code) << run.output;
  for (const auto& m : kMessages) {
    EXPECT_TRUE(Contains(run.output, std::string(m.Outcome) + "\n"))
        << m.Outcome << "\n"
        << run.output;
  }
  EXPECT_TRUE(Contains(run.output, kTotals)) << run.output;
  EXPECT_EQ(before, Snapshot(dir_.path()));
}

// A destination written without a zone is gated with the zone of the index
// record that lists it, or with -A the zone of our address in its domain;
// the dry run says which.
TEST_F(DryRunTest, SaysWhereTheZoneOfADestinationWithoutOneComesFrom) {
  WriteFile(dir_.Path(kOtherIndex),
            IndexBytes({{7, 10, 20}, {7, 1, 2}, {8, 3, 4}}));
  WriteFile(
      dir_.Path("netmail/8.msg"),
      MessageBytes(NetmailTo(2, 3),
                   std::string("\001INTL 1:100/200 1:2/3\r"
                               "@DOMAIN othernet 3/4 fidonet 1:2/3\rHi\r") +
                       '\0'));
  const struct {
    std::vector<std::string> args;
    const char* outcome;
  } cases[] = {
      {{"--dry-run"},
       "8.msg: gated into OTHERNET, to 8:3/4 (zone 8 taken from the "
       "nodelist index)\n"},
      {{"--dry-run", "-A"},
       "8.msg: gated into OTHERNET, to 7:3/4 (zone 7 taken from our address "
       "in OTHERNET)\n"},
  };
  for (const auto& c : cases) {
    const auto before = Snapshot(dir_.path());
    const RunResult run = Check(c.args);
    EXPECT_EQ(kCheckClean, run.exit_code) << run.output;
    EXPECT_TRUE(Contains(run.output, c.outcome)) << c.outcome << run.output;
    EXPECT_TRUE(
        Contains(run.output, "2.msg: gated into OTHERNET, to 7:1/2.5\n"))
        << "a destination with a zone says nothing more\n"
        << run.output;
    EXPECT_EQ(before, Snapshot(dir_.path()));
  }
}

TEST_F(DryRunTest, PrintsTheConsoleLinesOfTheRealRun) {
  const RunResult dry = Check({"--dry-run"});
  ASSERT_EQ(kCheckClean, dry.exit_code) << dry.output;

  ScopedEnv drive("DORVANE_DRIVE_C", dir_.path());
  const auto before = Snapshot(dir_.path());
  const RunResult real = RunBinary(dir_.path());
  ASSERT_EQ(0, real.exit_code) << real.output;
  ASSERT_EQ(0u, real.output.rfind(BannerText(), 0)) << real.output;
  EXPECT_EQ(real.output.substr(BannerText().size()), GatewayLines(dry.output));
  // The real run writes what the dry run left alone.
  EXPECT_NE(before, Snapshot(dir_.path()));
  // Not a minute old: it may still be a running commit's, so it stays.
  EXPECT_TRUE(fs::exists(dir_.Path(kStaleTemporary)));
}

TEST_F(DryRunTest, StopsWhereTheRunWouldStopAndSaysWhy) {
  const struct {
    const char* what;
    std::function<void(const TempDir&)> change;
    int status;
    std::string gateway_line;
    // What the gateway tells the sysop on standard error, as the dry run
    // shows it ({dir}: the system's directory).
    std::string sysop_line;
    std::string stop;
  } cases[] = {
      {"a missing index",
       [](const TempDir& dir) { fs::remove(dir.Path(kOtherIndex)); },
       kCheckBadIndex, "  | Runtime error 2 at NodelistHas.\n",
       "  ! dorvane: the OTHERNET nodelist index "
       "{dir}/nodelist/othernet/QNL_IDX.BBS does not exist\n",
       "2.msg: the run would stop here with exit code 2: OTHERNET's "
       "nodelist index C:\\NODELIST\\OTHERNET\\QNL_IDX.BBS is missing; no "
       "totals would be printed\n"},
      {"a read-only message",
       [](const TempDir& dir) {
         fs::permissions(dir.Path("netmail/6.msg"), fs::perms(0444));
       },
       kCheckRunStops, "",
       "  ! dorvane: cannot open {dir}/netmail/6.msg for reading and "
       "writing: Permission denied\n",
       "6.msg: the run would stop here with exit code 255: the file cannot "
       "be opened for reading and writing (it is read-only); no totals "
       "would be printed\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteTree(dir);
    c.change(dir);
    ScopedEnv drive("DORVANE_DRIVE_C", dir.path());
    const auto before = Snapshot(dir.path());
    const RunResult run = RunBinary(dir.path(), {"--dry-run"}, "dorvane-check");
    EXPECT_EQ(c.status, run.exit_code) << c.what << "\n" << run.output;
    std::string sysop_line = c.sysop_line;
    sysop_line.replace(sysop_line.find("{dir}"), 5, dir.path());
    EXPECT_TRUE(Contains(run.output, c.gateway_line + sysop_line + c.stop))
        << c.what << "\n"
        << run.output;
    EXPECT_FALSE(Contains(run.output, "Domain Forwarded Messages"))
        << c.what << "\n"
        << run.output;
    EXPECT_EQ(before, Snapshot(dir.path())) << c.what;
  }
}

// A netmail directory of another user, mode 0700: the gateway would end
// with a run-time error before the first message, and the checker says so.
// Directory modes do not stop root, so root checks as nobody.
TEST_F(DryRunTest, AnUnlistableNetmailDirectoryStopsTheRun) {
  if (!testing::AsNobody::Possible()) {
    GTEST_SKIP() << "running as root and /usr/bin/setpriv is missing";
  }
  ASSERT_EQ(0, chmod(dir_.path().c_str(), 0755));
  ASSERT_EQ(0, chmod(dir_.Path("netmail").c_str(), 0700));
  if (geteuid() != 0) {
    ASSERT_EQ(0, chmod(dir_.Path("netmail").c_str(), 0333));
  }
  ScopedEnv drive("DORVANE_DRIVE_C", dir_.path());
  const RunResult run =
      testing::AsNobody("dorvane-check").Run(dir_.path(), {"--dry-run"});
  chmod(dir_.Path("netmail").c_str(), 0755);
  EXPECT_EQ(kCheckRunStops, run.exit_code) << run.output;
  for (const std::string& part : {
           "Netmail directory " + dir_.Path("netmail") +
               ": cannot be listed: the gateway would end with Runtime "
               "error 5 at SearchMessages.\n",
           "  | Runtime error 5 at SearchMessages.\n"
           "  ! dorvane: cannot list the netmail directory " +
               dir_.Path("netmail") + ": Permission denied\n" +
               std::string(
                   "The run would stop before the first message with "
                   "exit code 5: the netmail directory C:\\NETMAIL\\ "
                   "cannot be searched (access denied); no totals would "
                   "be printed\n"),
       }) {
    EXPECT_TRUE(Contains(run.output, part)) << part << "\n" << run.output;
  }
}

// The real disk, on which no file can be created: a netmail directory
// where this user may not write.
class NoCreateDisk : public FaultyDisk {
 public:
  NoCreateDisk() : FaultyDisk(&RealDisk()) {}
  int Open(const std::string& path, OpenMode mode, uint32_t create_mode,
           int* handle) override {
    if (mode == OpenMode::kCreateNew) return EACCES;
    return FaultyDisk::Open(path, mode, create_mode, handle);
  }
};

// Where no file can be created, the gateway's first commit ends its run.
// The dry run stops at that message, after the console lines the gateway
// prints by then (a forward made during the kludge scan commits before the
// lines of the rest of its message), and where no message would be
// rewritten it gives the gateway's clean run, which the check without it
// cannot tell. The gateway then runs on the same disk, and its console
// lines are the ones the dry run showed.
TEST(DryRunNoCreateTest, StopsAtTheFirstCommitAsTheGatewayWould) {
  const TreeMessage& gate = kMessages[0];
  const TreeMessage& forward = kMessages[1];
  const TreeMessage& returned = kMessages[2];
  const TreeMessage& local = kMessages[3];
  const TreeMessage& echomail = kMessages[4];
  const TreeMessage& marked = kMessages[5];
  const TreeMessage forward_then_gate{
      "4.msg", NetmailTo(105, 6),
      "\001INTL 1:100/200 1:105/6\r\001DOMAIN widgetnet 9:9/9 fidonet "
      "1:105/6\rFirst\r@DOMAIN OTHERNET 7:1/2.5 FIDONET 1:105/6\rHello\r",
      ""};
  const std::string forward_lines =
      "We cannot gate to this domain\n"
      "Entering DomFwd function.  Domain=WIDGETNET\n"
      "Domain forward found\n";
  const std::string stop_line =
      ": the run would stop here with exit code 5: the gateway would write "
      "the message's new contents to a new file beside it, and no file can "
      "be created in the netmail directory C:\\NETMAIL\\ (Permission "
      "denied); no totals would be printed\n"
      "Totals: 0 messages: 0 netmail gated, 0 forwarded, 0 returned, 0 "
      "echomail origin replaced, 0 left alone before the stop\n";
  const struct {
    const char* what;
    std::vector<TreeMessage> messages;
    std::string gateway_lines;  // before the stop, or all of them
    const char* stops_at;       // nullptr: the run does not stop
    int dry_run_status;
    int status;  // without --dry-run
    // What the message in hand prints after its failed commit, when a file
    // can be created.
    std::string later_lines = "";
  } cases[] = {
      {"a gate", {gate}, "", "2.msg", kCheckRunStops, kCheckRunStops},
      {"a forward",
       {forward},
       forward_lines,
       "3.msg",
       kCheckRunStops,
       kCheckRunStops},
      {"a return",
       {returned},
       "We cannot gate to this domain\n"
       "Entering DomFwd function.  Domain=NOWHERE\n"
       "Message failed at gate.\n",
       "5.msg",
       kCheckRunStops,
       kCheckRunStops},
      {"echomail",
       {echomail},
       "Processing: C:\\NETMAIL\\7.msg -- ECHOMAIL Message.\n",
       "7.msg",
       kCheckRunStops,
       kCheckRunStops},
      {"a forward, then a gate, in one message",
       {forward_then_gate},
       forward_lines,
       "4.msg",
       kCheckRunStops,
       kCheckRunStops,
       "Processing: C:\\NETMAIL\\4.msg -- NETMAIL Message.\n"},
      {"nothing to rewrite",
       {local, marked},
       "\n\n -- " + std::string(kProductLine) +
           "\n             Echomail Messages Actually Gated: 0\n"
           "              Netmail Messages Actually Gated: 0\n"
           "                    Domain Forwarded Messages: 0\n\n",
       nullptr,
       kCheckClean,
       kCheckRunStops},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteTree(dir);
    fs::remove_all(dir.Path("netmail"));
    for (const TreeMessage& m : c.messages) {
      WriteFile(dir.Path(std::string("netmail/") + m.Name),
                MessageBytes(m.Header, std::string(m.Text) + '\0'));
    }
    if (c.stops_at != nullptr) {
      const CheckRun can_create = CheckInProcess(dir, {"--dry-run"});
      EXPECT_EQ(0u, GatewayLines(can_create.Output)
                        .rfind(c.gateway_lines + c.later_lines, 0))
          << can_create.Output;
    }
    NoCreateDisk disk;
    const auto before = Snapshot(dir.path());
    const CheckRun dry = CheckInProcess(dir, {"--dry-run"}, &disk);
    const CheckRun plain = CheckInProcess(dir, {}, &disk);
    EXPECT_EQ(before, Snapshot(dir.path()));
    EXPECT_EQ(c.dry_run_status, dry.Status) << dry.Output;
    EXPECT_EQ(c.status, plain.Status) << plain.Output;
    for (const CheckRun* run : {&dry, &plain}) {
      EXPECT_TRUE(Contains(run->Output,
                           "warning: no file can be created in the netmail "
                           "directory " +
                               dir.Path("netmail") + " (Permission denied)"))
          << run->Output;
    }
    if (c.stops_at != nullptr) {
      EXPECT_EQ(c.gateway_lines + "Runtime error 5 at SafeRewrite.\n",
                GatewayLines(dry.Output));
      const std::string netmail = dir.Path("netmail");
      EXPECT_TRUE(Contains(dry.Output,
                           "  | Runtime error 5 at SafeRewrite.\n"
                           "  ! dorvane: cannot create a temporary in " +
                               netmail + " for the rewrite of " + netmail +
                               "/" + c.stops_at + ": Permission denied\n" +
                               std::string(c.stops_at) + stop_line))
          << dry.Output;
    } else {
      EXPECT_EQ(c.gateway_lines, GatewayLines(dry.Output));
    }

    ScopedEnv drive("DORVANE_DRIVE_C", dir.path());
    const RunResult real = testing::RunInProcess(dir.path(), {}, &disk);
    EXPECT_EQ(c.stops_at != nullptr ? kAccessDenied : 0, real.exit_code)
        << real.output;
    ASSERT_EQ(0u, real.output.rfind(BannerText(), 0)) << real.output;
    EXPECT_EQ(real.output.substr(BannerText().size()),
              GatewayLines(dry.Output));
  }
}

TEST_F(DryRunTest, StopsBeforeTheWalkWhenTheGatewayWould) {
  WriteFile(dir_.Path("dorvane.cfg"), "AKA 1:2/3@fidonet\r\n");
  const auto before = Snapshot(dir_.path());
  const RunResult run = Check({"--dry-run"});
  EXPECT_EQ(kCheckNoAddress, run.exit_code) << run.output;
  EXPECT_TRUE(Contains(run.output,
                       "Dry run (nothing is written):\n  The gateway would "
                       "stop before it looks at any message.\n"))
      << run.output;
  EXPECT_EQ(before, Snapshot(dir_.path()));
}

// 64 is EX_USAGE of sysexits, as for dorvane-nodelist.
TEST_F(DryRunTest, UsageErrorsExitWith64AndPrintNothingOnStandardOutput) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } kCases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"-Ax"}, "unknown option -Ax"},
      {{"a.cfg", "b.cfg"}, "more than one CONFIG given"},
      {{"--dry-run", ""}, "CONFIG is empty"},
  };
  const auto before = Snapshot(dir_.path());
  for (const auto& c : kCases) {
    const RunResult run = Check(c.args);
    EXPECT_EQ(64, run.exit_code) << c.message;
    EXPECT_EQ("", run.output) << c.message;
    EXPECT_EQ(std::string("dorvane-check: ") + c.message +
                  "\nTry 'dorvane-check --help'.\n",
              run.errors);
  }
  EXPECT_EQ(kCheckUsage, 64);
  EXPECT_EQ(before, Snapshot(dir_.path()));
}

}  // namespace
}  // namespace dorvane
