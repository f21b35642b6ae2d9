#include "driver/driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "commit/committer.h"
#include "config/config.h"
#include "driver/walk.h"
#include "platform/console.h"
#include "platform/platform_test_util.h"
#include "platform/run_error.h"
#include "platform/stop_signal.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"
#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

using testing::BannerText;
using testing::DriveEnv;
using testing::Header;
using testing::MessageBytes;
using testing::ReadFile;
using testing::RunBinary;
using testing::RunInProcess;
using testing::RunResult;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TotalsText;
using testing::WriteFile;

// Stands between banner and totals when no file name matches. A run that finds a message file and
// passes over it does not print it.
const char kNoMessages[] = "No messages in Netmail Directory.\n";

// Only the first two characters decide: - or /, then A or a. So "-Axyz" sets the flag, while "--A"
// does not, its second character being a dash.
TEST(ReadSwitchesTest, SetsSkipNodelistCheckForDashOrSlashA) {
  const struct {
    std::vector<std::string> args;
    bool skip;
  } cases[] = {
      {{}, false},         {{"A"}, false},   {{"a", "All"}, false},
      {{"-a"}, true},      {{"-A"}, true},   {{"/A"}, true},
      {{"/a"}, true},      {{"/All"}, true}, {{"-Axyz"}, true},
      {{"-"}, false},      {{"/"}, false},   {{"--A"}, false},
      {{"//A"}, false},    {{"\\A"}, false}, {{"-B"}, false},
      {{" -A"}, false},    {{""}, false},    {{"x", "-b", "/a"}, true},
      {{"/a", "x"}, true},
  };
  for (const auto& c : cases) {
    std::string where;
    // The brackets keep an empty argument or a leading space visible in a failure text: " -A"
    // shows as "[ -A]".
    for (const std::string& arg : c.args) where += "[" + arg + "] ";
    ::dorvane::Config config;
    ReadSwitches(c.args, &config);
    EXPECT_EQ(c.skip, config.SkipNodelistCheck) << "args: " << where;
  }
}

// The totals count each finished message by what its outcomes say was
// rewritten; a message nothing rewrote is left alone, one forwarded and
// then gated counts for both.
TEST(TotalsTest, CountsMessagesByTheirOutcomes) {
  // Of the seven messages, two have two outcomes that each count, so the five counts below sum to
  // 2 + 3 + 1 + 1 + 2 = 9.
  Totals totals;
  totals.Add({Outcome(MessageEvent::kGated)});
  totals.Add(
      {Outcome(MessageEvent::kForwarded), Outcome(MessageEvent::kGated)});
  totals.Add(
      {Outcome(MessageEvent::kForwarded), Outcome(MessageEvent::kReturned)});
  totals.Add({Outcome(MessageEvent::kEchomailGated)});
  totals.Add({Outcome(MessageEvent::kAlreadySent)});
  // A change by someone else after the forwarding does not make this message left alone: it counts
  // as forwarded only.
  totals.Add({Outcome(MessageEvent::kForwarded),
              Outcome(MessageEvent::kChangedMeanwhile)});
  totals.Add({});
  EXPECT_EQ(7u, totals.MessageCount);
  EXPECT_EQ(2u, totals.NetmailGatedCount);
  EXPECT_EQ(3u, totals.ForwardedCount);
  EXPECT_EQ(1u, totals.ReturnedCount);
  EXPECT_EQ(1u, totals.EchomailGatedCount);
  // The two are the message already sent and the one with no outcomes at all.
  EXPECT_EQ(2u, totals.LeftAloneCount);
}

TEST(ConsoleBlocksTest, BannerAndTotals) {
  std::string console;
  Console captured(&console);
  ShowBanner(captured);
  EXPECT_EQ(BannerText(), console);
  // A find result of 0 means that the output begins with this text. The literal pins the first
  // line apart from the BannerText helper.
  EXPECT_EQ(0u, console.find("Dorvane 2.60 Release\n"));

  // captured still writes to this string, so the banner must go before the totals can be compared
  // whole.
  console.clear();
  Totals totals;
  totals.EchomailGatedCount = 0;
  totals.NetmailGatedCount = 1;
  totals.ForwardedCount = 1;
  PrintTotals(captured, totals);
  EXPECT_EQ(TotalsText(0, 1, 1), console);
  // The same output again as a literal, so that a mistake shared by PrintTotals and TotalsText
  // would still show, down to the column padding.
  EXPECT_EQ(
      "\n\n -- Dorvane 2.60 Release\n"
      "             Echomail Messages Actually Gated: 0\n"
      "              Netmail Messages Actually Gated: 1\n"
      "                    Domain Forwarded Messages: 1\n\n",
      console);

  console.clear();
  totals.EchomailGatedCount = 65535;
  totals.NetmailGatedCount = 10;
  totals.ForwardedCount = 300;
  PrintTotals(captured, totals);
  EXPECT_EQ(TotalsText(65535, 10, 300), console);
}

// Abort ends a run by throwing RunEnd, which carries the exit code, and not by leaving the
// process; that is what lets a test catch it.
TEST(AbortTest, EndsTheRunWithItsCodeAndNoText) {
  // 255 is the largest code a uint8_t holds.
  for (int code : {1, 2, 255}) {
    try {
      Abort(static_cast<uint8_t>(code));
      ADD_FAILURE() << "Abort returned";
    } catch (const RunEnd& end) {
      EXPECT_EQ(code, end.ExitCode);
      EXPECT_EQ("", end.Message);
    }
  }
}

// A system in FIDONET (1:2/3) and OTHERNET (7:9/9) with a gateway for
// THIRDNET; nodelist directories that hold no index.
constexpr char kConfig[] =
    "ADDRESS 1:2/3@FIDONET C:\\NL\\FIDO\r\n"
    "ADDRESS 7:9/9@OTHERNET C:\\NL\\OTHER\r\n"
    "FORWARD THIRDNET 1:5/5@FIDONET\r\n";

// A message to this system that OTHERNET's gate takes.
std::string GatedMessage() {
  // Destination 2/3 is the net and node of kConfig's first ADDRESS line, which makes the message
  // one for this system.
  Header h;
  h.dest_net = 2;
  h.dest_node = 3;
  h.orig_net = 4;
  h.orig_node = 4;
  // The byte 0x01 has a literal of its own because a hex escape takes in every hex digit that
  // follows: "\x01DOMAIN" would begin with the byte 0x1D and lose its D.
  return MessageBytes(h,
                      "\x01"
                      "DOMAIN OTHERNET 7:1/2 FIDONET 1:4/4\r\nHello\r\n");
}

// A message for a domain that a FORWARD line hands to its gateway.
std::string ForwardedMessage() {
  // kConfig has a FORWARD line for THIRDNET but no ADDRESS line, so this domain cannot be gated
  // into and the forward is looked up instead.
  Header h;
  h.dest_net = 2;
  h.dest_node = 3;
  return MessageBytes(h,
                      "\x01"
                      "DOMAIN THIRDNET 9:1/1 FIDONET 1:4/4\r\nHello\r\n");
}

// A whole run in a temporary directory that holds dorvane.cfg and the
// netmail directory "net" below it.
class GatewayRunTest : public ::testing::Test {
 protected:
  // C: is mapped through the environment, which reaches the program started by RunBinary as well
  // as a run in this process.
  GatewayRunTest() : drive_c_("DORVANE_DRIVE_C", dir_.path()) {
    std::filesystem::create_directory(NetDir());
    std::filesystem::create_directories(dir_.Path("NL/FIDO"));
    std::filesystem::create_directories(dir_.Path("NL/OTHER"));
  }

  void Config(const std::string& text) {
    WriteFile(dir_.Path("dorvane.cfg"), text);
  }
  std::string NetDir() const { return dir_.Path("net"); }
  // The same run in this process and through the real program.
  std::vector<RunResult> RunBothWays() {
    // Both runs use the same directory and no switches, and the second sees what the first left.
    // This suits only runs that rewrite no message.
    return {RunInProcess(dir_.path()), RunBinary(dir_.path())};
  }

  // Must be declared before drive_c_: members are built in order of declaration, and drive_c_
  // takes its path from this one.
  TempDir dir_;
  // C:\ is the temporary directory, so C:\NET is the netmail directory.
  ScopedEnv drive_c_;
};

// A directory that does not exist gives the same output and exit code as an empty one.
TEST_F(GatewayRunTest, MissingDirectoryIsNoError) {
  Config(std::string(kConfig) + "NETMAILDIR C:\\NOSUCH\\DIR\r\n");
  RunResult result = RunInProcess(dir_.path());
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(BannerText() + kNoMessages + TotalsText(0, 0, 0), result.output);
}

// A backslash, or "/" for a host path.
TEST_F(GatewayRunTest, NetmailDirGetsOneFinalSeparator) {
  const std::string long_dir = "C:\\" + std::string(252, 'x');
  const std::string long_host = "/" + std::string(254, 'x');
  const struct {
    std::string configured;
    std::string searched;
    std::string host;  // "" when it does not resolve
  } cases[] = {
      {"C:\\NET", "C:\\NET\\", NetDir()},
      {"c:\\net\\", "c:\\net\\", NetDir()},
      {"C:\\", "C:\\", dir_.path()},
      {NetDir(), NetDir() + "/", NetDir()},
      {NetDir() + "/", NetDir() + "/", NetDir()},
      {NetDir() + "\\", NetDir() + "\\", NetDir()},
      {"/", "/", "/"},
      {long_host, long_host, ""},
      {long_host.substr(0, 254), long_host.substr(0, 254) + "/", ""},
      // Every other form as a DOS path: "/" does not end it.
      {"C:/NET", "C:/NET\\", NetDir()},
      {"C:/NET/", "C:/NET/\\", NetDir()},
      {"NET", "NET\\", ""},
      {"", "\\", ""},
      {"Q:\\NET", "Q:\\NET\\", ""},
      {"C:\\MISSING", "C:\\MISSING\\", ""},
      // The text keeps its first 255 characters.
      {long_dir, long_dir, ""},
      {long_dir.substr(0, 254), long_dir.substr(0, 254) + "\\", ""},
  };
  for (const auto& c : cases) {
    ::dorvane::Config config;
    config.NetmailDir = c.configured;
    FinishNetmailDir(&config);
    EXPECT_EQ(c.searched, config.NetmailDir) << c.configured;
    FinishNetmailDir(&config);
    EXPECT_EQ(c.searched, config.NetmailDir) << "once is enough";
    std::string host = "unset";
    testing::TestPlatform platform;
    platform.Drives().Set('C', dir_.path());
    ResolveNetmailDirectory(platform.Get(), config, &host);
    EXPECT_EQ(c.host, host) << c.configured;
  }
}

TEST_F(GatewayRunTest, DefaultNetmailDirIsTheCurrentDirectory) {
  Config(kConfig);
  // The message lies beside dorvane.cfg, since kConfig alone has no NETMAILDIR line.
  WriteFile(dir_.Path("1.msg"), GatedMessage());
  RunResult result = RunInProcess(dir_.path(), {"-A"});
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(BannerText() + TotalsText(0, 1, 0), result.output);
}

// If the upper-case name were not found, the run would end with exit code 1 right after the
// banner.
TEST_F(GatewayRunTest, FindsConfigNamedInUpperCase) {
  WriteFile(dir_.Path("DORVANE.CFG"),
            std::string(kConfig) + "NETMAILDIR C:\\NET\r\n");
  RunResult result = RunInProcess(dir_.path());
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(BannerText() + kNoMessages + TotalsText(0, 0, 0), result.output);
}

TEST_F(GatewayRunTest, CountsGatedAndForwardedMessages) {
  Config(std::string(kConfig) + "netmaildir c:\\net\r\n");
  WriteFile(NetDir() + "/1.msg", GatedMessage());
  // The upper-case extension must match too.
  WriteFile(NetDir() + "/2.MSG", ForwardedMessage());
  WriteFile(NetDir() + "/3.txt", GatedMessage());  // not a message file
  RunResult result = RunInProcess(dir_.path(), {"/a"});
  EXPECT_EQ(0, result.exit_code);
  // The three lines between banner and totals all come from 2.MSG: gating is refused first, then
  // the FORWARD line is found. Gating 1.msg prints nothing.
  EXPECT_EQ(BannerText() +
                "We cannot gate to this domain\n"
                "Entering DomFwd function.  Domain=THIRDNET\n"
                "Domain forward found\n" +
                TotalsText(0, 1, 1),
            result.output);
  EXPECT_NE(GatedMessage(), ReadFile(NetDir() + "/1.msg"));
  EXPECT_NE(ForwardedMessage(), ReadFile(NetDir() + "/2.MSG"));
  EXPECT_EQ(GatedMessage(), ReadFile(NetDir() + "/3.txt"));
}

TEST_F(GatewayRunTest, MatchesPassedOverStillCountAsMessages) {
  Config(std::string(kConfig) + "NETMAILDIR C:\\NET\\\r\n");
  // The name matches, so the "No messages" line must stay away even though every printed total is
  // 0.
  WriteFile(NetDir() + "/short.msg", "too short for a header");
  RunResult result = RunInProcess(dir_.path());
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(BannerText() + TotalsText(0, 0, 0), result.output);
}

// Without -A the destination must be in the nodelist index, which is
// missing here: the run ends with the file-not-found error.
TEST_F(GatewayRunTest, WithoutSwitchTheNodelistIndexIsRead) {
  Config(std::string(kConfig) + "NETMAILDIR C:\\NET\r\n");
  WriteFile(NetDir() + "/1.msg", GatedMessage());
  // Neither argument is the switch: "-b" has the wrong letter and "A" has no dash or slash.
  RunResult result = RunInProcess(dir_.path(), {"-b", "A"});
  EXPECT_EQ(2, result.exit_code);
  EXPECT_EQ(0u, result.output.find(BannerText()));
  EXPECT_NE(std::string::npos, result.output.find("Runtime error 2 at "));
  // These words occur in the totals block, so their absence shows that the run ended before it.
  EXPECT_EQ(std::string::npos, result.output.find("Domain Forwarded"));
  EXPECT_EQ(GatedMessage(), ReadFile(NetDir() + "/1.msg"));
}

TEST_F(GatewayRunTest, UnopenableMessageEndsWithCode255WithoutTotals) {
  Config(std::string(kConfig) + "NETMAILDIR C:\\NET\r\n");
  const std::string path = NetDir() + "/1.msg";
  WriteFile(path, GatedMessage());
  // Read permission alone is not enough: the run ends at a message it may not write, with the exit
  // code as the only sign.
  ASSERT_EQ(0, chmod(path.c_str(), 0444));
  RunResult result = RunInProcess(dir_.path(), {"-A"});
  EXPECT_EQ(255, result.exit_code);
  EXPECT_EQ(BannerText(), result.output);
}

// The system of kConfig on a memory disk: dorvane.cfg in /SYS, the current
// directory, and the netmail directory C:\NET (with C: as "/").
void AddMemorySystem(MemoryDisk* disk) {
  disk->AddFile("/SYS/dorvane.cfg",
                std::string(kConfig) + "NETMAILDIR C:\\NET\r\n");
  // dorvane.cfg is looked up in the current directory. No nodelist index is added, so netmail runs
  // on this disk need -A; echomail runs do not.
  disk->SetCwd("/SYS");
}

// Echomail from OTHERNET's zone, whose origin line the gateway replaces.
std::string EchomailMessage() {
  // Zone 7 in the origin line is that of kConfig's OTHERNET address, and the AREA line makes the
  // message echomail.
  Header h;
  h.orig_net = 1;
  h.orig_node = 2;
  return MessageBytes(h, "AREA:GENERAL\rHi\r * Origin: Far (7:1/2)\r");
}

// More messages of each kind than a 16-bit counter holds, in one run on
// the memory disk: each total is the number of messages rewritten.
TEST(LargeRunTest, TotalsCountPastSixteenBits) {
  // 65536 + 4, so a counter that wrapped at 16 bits would show 4.
  constexpr int kEach = 65540;
  MemoryDisk disk;
  testing::TestPlatform platform;  // C: is "/"
  platform.SetDisk(&disk);
  AddMemorySystem(&disk);
  const std::string kinds[] = {GatedMessage(), ForwardedMessage(),
                               EchomailMessage()};
  // The remainder of i by 3 picks the kind, which gives exactly kEach messages of each.
  for (int i = 0; i < 3 * kEach; ++i) {
    disk.AddFile("/NET/" + std::to_string(i) + ".msg", kinds[i % 3]);
  }
  const int exit_code = RunGateway(platform.Get(), {"-A"});
  const std::string& console = platform.Output();
  EXPECT_EQ(0, exit_code);
  const std::string totals = TotalsText(kEach, kEach, kEach);
  // Must stop the test here on failure: the subtraction below is unsigned and would wrap if the
  // output were shorter than the totals.
  ASSERT_GE(console.size(), totals.size());
  EXPECT_EQ(totals, console.substr(console.size() - totals.size()));
  std::string last;
  // The last index is 196619, whose remainder by 3 is 2: an echomail message, hence kinds[2]
  // below.
  ASSERT_TRUE(disk.FileContents(
      "/NET/" + std::to_string(3 * kEach - 1) + ".msg", &last));
  EXPECT_NE(kinds[2], last);
}

// A netmail directory with a default ACL (which names user 1234) is asked
// once a run, as the walk begins, not at each rewrite; each rewrite then
// removes its temporary's inherited ACL, so that no message ends with one,
// one commit at a time as with the pipeline. Without a default ACL nothing
// is removed.
TEST(WalkTest, TheNetmailDirectorysDefaultAclIsAskedOnceARun) {
  constexpr int kEach = 4;
  for (const bool default_acl : {true, false}) {
    for (const int workers : {1, 4}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, default ACL " +
                   (default_acl ? "yes" : "no"));
      MemoryDisk memory;
      AddMemorySystem(&memory);
      if (default_acl) {
        memory.SetDefaultAcl("/NET", testing::AclBytes("u::rwx,u:1234:r--,"
                                                       "g::r-x,m::r-x,o::r-x"));
      }
      const std::string kinds[] = {GatedMessage(), ForwardedMessage(),
                                   EchomailMessage()};
      for (int i = 0; i < 3 * kEach; ++i) {
        memory.AddFile("/NET/" + std::to_string(i) + ".msg", kinds[i % 3],
                       0640);
      }
      FaultyDisk disk(&memory);
      testing::TestPlatform platform;  // C: is "/"
      platform.SetDisk(&disk);
      EXPECT_EQ(0, RunGateway(platform.Get(), {"-A"}, workers));
      EXPECT_EQ(1, disk.Count(DiskCall::kDefaultAcl));
      EXPECT_EQ(default_acl ? 3 * kEach : 0,
                disk.Count(DiskCall::kRemoveAttribute));
      for (int i = 0; i < 3 * kEach; ++i) {
        const std::string path = "/NET/" + std::to_string(i) + ".msg";
        std::string contents;
        ASSERT_TRUE(memory.FileContents(path, &contents));
        EXPECT_NE(kinds[i % 3], contents) << path << " not rewritten";
        EXPECT_EQ("", testing::AccessAclText(memory, path)) << path;
        FileStatus status;
        ASSERT_EQ(0, memory.Stat(path, &status));
        EXPECT_EQ(0640u, status.Mode) << path;
      }
    }
  }
}

// A second run in the same process starts from nothing: what the first
// one configured (SETLOCAL, an origin text, -A) and counted is gone, so
// it writes exactly what a fresh process writes.
TEST_F(GatewayRunTest, EachRunInTheSameProcessStartsFromNothing) {
  Config(std::string(kConfig) +
         "NETMAILDIR C:\\NET\r\nSETLOCAL\r\nORIGIN First System\r\n");
  WriteFile(NetDir() + "/1.msg", EchomailMessage());
  WriteFile(NetDir() + "/2.msg", GatedMessage());
  ASSERT_EQ(0, RunInProcess(dir_.path(), {"-A"}).exit_code);

  // The same system without SETLOCAL and ORIGIN; anything of them that shows from here on was
  // carried over from the first run.
  Config(std::string(kConfig) + "NETMAILDIR C:\\NET\r\n");
  std::vector<std::string> written;
  std::vector<std::string> outputs;
  // The in-process run is the second in this process, the binary's is a fresh one. Each gets new
  // copies of the messages, because the run before rewrote them.
  for (const bool in_process : {true, false}) {
    WriteFile(NetDir() + "/1.msg", EchomailMessage());
    WriteFile(NetDir() + "/2.msg", GatedMessage());
    const RunResult result = in_process ? RunInProcess(dir_.path(), {"-A"})
                                        : RunBinary(dir_.path(), {"-A"});
    EXPECT_EQ(0, result.exit_code);
    outputs.push_back(result.output);
    written.push_back(ReadFile(NetDir() + "/1.msg") +
                      ReadFile(NetDir() + "/2.msg"));
  }
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ("", testing::DescribeDifference(written[1], written[0]));
  // Comparing the two runs cannot show that the origin text is gone if both had it, so its absence
  // is checked by itself.
  EXPECT_EQ(std::string::npos, written[0].find("First System"));
}

// Raises a signal at the nth rename: in the middle of a rewrite's commit.
class SignalAtExchangeDisk : public FaultyDisk {
 public:
  SignalAtExchangeDisk(Disk* inner, int nth, int signal_number)
      : FaultyDisk(inner), nth_(nth), signal_(signal_number) {}
  int Exchange(const std::string& a, const std::string& b) override {
    // The count starts at 1 with the first exchange. raise returns only after the handler has run,
    // so the stop request is already made when the exchange goes ahead.
    if (++renames_ == nth_) raise(signal_);
    return FaultyDisk::Exchange(a, b);
  }

 private:
  int nth_;
  int signal_;
  int renames_ = 0;
};

// A stop signal that arrives while a message is being rewritten: that
// rewrite is finished, no further message is started, and the run ends as
// a normal end does (totals, flush) with 128 + the signal number.
TEST(StopRequestTest, FinishesTheMessageInHandAndStops) {
  // InstallStopSignals changes how the whole process takes SIGTERM, so the old action is kept and
  // put back after the run.
  struct sigaction old_term;
  sigaction(SIGTERM, nullptr, &old_term);
  InstallStopSignals();
  MemoryDisk memory;
  AddMemorySystem(&memory);
  const std::string echomail = EchomailMessage();
  for (int i = 1; i <= 6; ++i) {
    memory.AddFile("/NET/" + std::to_string(i) + ".msg", echomail);
  }
  // Each echomail rewrite makes one exchange, so the third falls in message 3.
  SignalAtExchangeDisk disk(&memory, 3, SIGTERM);
  testing::TestPlatform platform;  // C: is "/"
  platform.SetDisk(&disk);
  const int exit_code = RunGateway(platform.Get(), {});
  const std::string& console = platform.Output();
  // The request outlives the run; left standing, it would stop later runs in this process too.
  ClearStopRequest();
  sigaction(SIGTERM, &old_term, nullptr);

  EXPECT_EQ(128 + SIGTERM, exit_code);
  std::string expected = BannerText();
  for (int i = 1; i <= 3; ++i) {
    expected += "Processing: C:\\NET\\" + std::to_string(i) +
                ".msg -- ECHOMAIL Message.\n";
  }
  EXPECT_EQ(expected + TotalsText(3, 0, 0), console);
  std::vector<std::string> names;
  ASSERT_EQ(0, memory.ListDir("/NET", &names));
  EXPECT_EQ(6u, names.size());  // no temporary
  for (int i = 1; i <= 6; ++i) {
    std::string contents;
    ASSERT_TRUE(
        memory.FileContents("/NET/" + std::to_string(i) + ".msg", &contents));
    // Messages 1 to 3 must differ from what was written, and 4 to 6 must be byte for byte the
    // same.
    EXPECT_EQ(i > 3, contents == echomail) << i;
  }
}

// A committer that tells the walk, at its nth rewrite, that a commit at
// stray found its file changed: a place the walk never gave it.
class StrayCommitter final : public ImmediateCommitter {
 public:
  StrayCommitter(int nth, WalkPlace stray) : nth_(nth), stray_(stray) {}
  LoadHold ForLoad() override { return LoadHold{false, nullptr}; }
  void ClearStaleTemporaries(const std::string&) override {}
  void BeginWalk(size_t, PlaceNow, CommitDone done) override {
    done_ = std::move(done);
  }
  bool Rewrite(const std::string&, std::string*, HeldFile*,
               RewriteOutcome* outcome) override {
    if (++rewrites_ == nth_) done_(stray_, true);
    *outcome = RewriteOutcome::kCommitted;
    return false;
  }
  void SyncRewrittenDirectories() override {}

 private:
  const int nth_;
  const WalkPlace stray_;
  int rewrites_ = 0;
  CommitDone done_;
};

// A place the committer names that the walk does not hold (a message
// finished already or not yet decided, an outcome not yet given) ends the
// run as a range check, instead of changing another message's outcome.
TEST(WalkTest, APlaceTheWalkDoesNotHoldEndsTheRun) {
  const struct {
    const char* name;
    WalkPlace stray;
  } cases[] = {
      {"no message", {0, 0}},
      {"finished already", {1, 0}},
      {"outcome not yet given", {2, 0}},
      {"outcome beyond the message's", {2, 3}},
      {"not yet decided", {3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk;
    AddMemorySystem(&disk);
    disk.AddFile("/NET/1.msg", EchomailMessage());
    disk.AddFile("/NET/2.msg", EchomailMessage());
    testing::TestPlatform platform;  // C: is "/"
    platform.SetDisk(&disk);
    Config config;
    Walk walk;
    LoadConfig(platform.Get(), &config, &walk.Cursors);
    FinishNetmailDir(&config);
    StrayCommitter commits(2, c.stray);
    std::vector<std::string> finished;
    std::string message;
    EXPECT_EQ(201, testing::RunEndCode(
                       [&] {
                         WalkNetmailDirectory(
                             platform.Get(), commits, config, &walk,
                             [&](const FinishedMessage& done) {
                               finished.push_back(done.Entry.Name);
                             });
                       },
                       &message));
    EXPECT_EQ("Runtime error 201 at WalkMessages.", message);
    EXPECT_EQ(std::vector<std::string>{"1.msg"}, finished);
    EXPECT_EQ("2.msg", walk.InHand.Entry.Name);
    EXPECT_TRUE(walk.InHand.Outcomes.empty());
  }
}

// The real program, in temporary directories.
class BinaryRunTest : public GatewayRunTest {};

TEST_F(BinaryRunTest, StartUpFailuresPrintNothingAfterTheBanner) {
  const struct {
    const char* config;  // nullptr: no dorvane.cfg
    int exit_code;
  } cases[] = {
      {nullptr, 1},
      {"; no address\r\nAKA 1:2/3@FIDONET\r\nADDRESS 1:2/3 C:\\NL\r\n", 2},
      {"ADDRESS 1:2/3 C:\\NL\r\nFORWARD X 1:5/5@FIDONET\r\n", 2},
  };
  for (const auto& c : cases) {
    // Removing a file that is not there is no error, so the first round needs no special case.
    std::filesystem::remove(dir_.Path("dorvane.cfg"));
    if (c.config != nullptr) Config(c.config);
    // The banner is the whole output in each case; what went wrong shows in the exit code alone.
    for (const RunResult& result : RunBothWays()) {
      EXPECT_EQ(c.exit_code, result.exit_code)
          << "config: " << (c.config ? c.config : "none");
      EXPECT_EQ(BannerText(), result.output)
          << "config: " << (c.config ? c.config : "none");
    }
  }
}

TEST_F(BinaryRunTest, EmptyDirectoryRunPrintsBannerNoMessagesAndTotals) {
  Config(std::string(kConfig) + "NETMAILDIR C:\\NET\r\n");
  for (const RunResult& result : RunBothWays()) {
    EXPECT_EQ(0, result.exit_code);
    // Spelled out in full, so the real output is held against fixed text and not against
    // BannerText and TotalsText.
    EXPECT_EQ(
        "Dorvane 2.60 Release\n"
        "Gateway between FidoNet-technology domains\n"
        "for FTS-0001 netmail directories, with FSC-0038 DOMAIN lines\n"
        "\n"
        "No messages in Netmail Directory.\n"
        "\n"
        "\n"
        " -- Dorvane 2.60 Release\n"
        "             Echomail Messages Actually Gated: 0\n"
        "              Netmail Messages Actually Gated: 0\n"
        "                    Domain Forwarded Messages: 0\n"
        "\n",
        result.output);
  }
}

TEST_F(BinaryRunTest, NetmailDirOnAMappedDrive) {
  TempDir other;
  ScopedEnv drive_m("DORVANE_DRIVE_M", other.path());
  // The case differs from the configured m:\FIDO\NETMAIL, so each part of the path must be matched
  // without regard to case.
  std::filesystem::create_directories(other.Path("fido/Netmail"));
  WriteFile(other.Path("fido/Netmail/1.msg"), GatedMessage());
  Config(std::string(kConfig) + "NETMAILDIR m:\\FIDO\\NETMAIL\r\n");
  RunResult result = RunBinary(dir_.path(), {"-A"});
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(BannerText() + TotalsText(0, 1, 0), result.output);
  EXPECT_NE(GatedMessage(), ReadFile(other.Path("fido/Netmail/1.msg")));
}

TEST_F(BinaryRunTest, NetmailDirAsAHostPath) {
  WriteFile(NetDir() + "/1.msg", GatedMessage());
  // A path with no drive letter and with forward slashes is taken as it stands on the host.
  Config(std::string(kConfig) + "NETMAILDIR " + NetDir() + "\r\n");
  RunResult result = RunBinary(dir_.path(), {"/A"});
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(BannerText() + TotalsText(0, 1, 0), result.output);
  EXPECT_NE(GatedMessage(), ReadFile(NetDir() + "/1.msg"));
}

// Without NETMAILDIR the netmail directory is the current directory, so a
// log beside dorvane.cfg would lie among the messages: it is refused, and
// the run goes on without it. A host NETMAILDIR elsewhere leaves it be.
TEST_F(BinaryRunTest, LogInTheCurrentDirectoryWithoutNetmailDirIsRefused) {
  WriteFile(dir_.Path("1.msg"), GatedMessage());
  Config(std::string(kConfig) + "LOGFILE dorvane.log\r\n");
  RunResult result = RunBinary(dir_.path(), {"/A"});
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(BannerText() + TotalsText(0, 1, 0), result.output);
  EXPECT_EQ("dorvane: cannot open the log " + dir_.Path("dorvane.log") +
                ": it is in the netmail directory " + dir_.path() +
                ", where the walk would take it for a message or a stale "
                "temporary\n",
            result.errors);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("dorvane.log")));

  Config(std::string(kConfig) + "LOGFILE dorvane.log\r\nNETMAILDIR " +
         NetDir() + "\r\n");
  result = RunBinary(dir_.path(), {"/A"});
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ("", result.errors);
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("dorvane.log")));
}

TEST_F(BinaryRunTest, NetmailDirOnAnUnmappedDriveHoldsNoMessages) {
  // This message must stay unread: a drive with no mapping must not fall back to C: or to the
  // current directory.
  WriteFile(NetDir() + "/1.msg", GatedMessage());
  Config(std::string(kConfig) + "NETMAILDIR Q:\\NET\r\n");
  RunResult result = RunBinary(dir_.path(), {"-A"});
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(BannerText() + kNoMessages + TotalsText(0, 0, 0), result.output);
  EXPECT_EQ(GatedMessage(), ReadFile(NetDir() + "/1.msg"));
}

}  // namespace
}  // namespace dorvane
