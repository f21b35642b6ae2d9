// dorvane-check: the line fates in a sysop's words, the message outcomes,
// the command line, the checks on a configured tree (in this process), and
// the dry run through the real programs, which must leave the whole tree as
// it was and print what the gateway prints.
#include "check/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "driver/run_state.h"
#include "platform/console.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

namespace fs = std::filesystem;
using testing::BannerText;
using testing::Header;
using testing::IndexBytes;
using testing::MessageBytes;
using testing::ReadFile;
using testing::RunBinary;
using testing::RunResult;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// --- Line fates ------------------------------------------------------------

// The checker's words for line `line` (0-based) after applying `lines`.
std::string FateOf(const std::vector<std::string>& lines, size_t line) {
  StartFreshRun();
  std::vector<LineReport> report;
  ApplyConfigLines(&dorvane::Run.Config, lines, &report);
  const std::vector<std::string> fates = DescribeConfigLines(report);
  return line < fates.size() ? fates[line] : "(no such line)";
}

const char kFido[] = "ADDRESS 1:100/200@fidonet C:\\NL\\FIDO\\";

TEST(DescribeConfigLinesTest, NamesTheFateOfEveryKindOfLine) {
  const struct {
    std::vector<std::string> lines;
    size_t line;
    std::string fate;
  } cases[] = {
      {{""}, 0, "empty"},
      {{"   ;ADDRESS 1:2/3@x C:\\"}, 0, "comment"},
      {{"FROB x"}, 0, "ignored: \"FROB\" is not a keyword"},
      {{"ADDRESS\t1:2/3@x C:\\"},
       0,
       "ignored: \"ADDRESS<TAB>1:2/3@x\" is not a keyword"},
      {{"inbound C:\\IN"},
       0,
       "INBOUND ignored: recognised, but it has no effect"},
      {{"ADDRESS 1:2/3 C:\\NL"},
       0,
       "ADDRESS skipped: the address has no domain; write it as "
       "1:2/3@fidonet"},
      {{"ADDRESS 1:2/3@ C:\\NL"},
       0,
       "ADDRESS skipped: the address has no domain; write it as "
       "1:2/3@fidonet"},
      {{"ADDRESS 1:0/3@X C:\\"},
       0,
       "ADDRESS skipped: \"1:0/3@X\" is not an address; write it as "
       "zone:net/node@domain, such as 1:2/3@fidonet (the net cannot be 0; "
       "numbers go up to 65535)"},
      {{"ADDRESS"},
       0,
       "ADDRESS skipped: no address is given; write the line as ADDRESS "
       "1:2/3@fidonet C:\\NODELIST\\"},
      {{"ADDRESS 1:2/3@X NL\\"},
       0,
       "ADDRESS skipped: the nodelist directory \"NL\\\" is not a full DOS "
       "path; write it with its drive, as C:\\NODELIST\\"},
      {{"ADDRESS 1:2/3@X"},
       0,
       "ADDRESS skipped: no nodelist directory is given; add it after the "
       "address, as C:\\NODELIST\\"},
      {{"address 1:2/3@othernet c:\\nodelist 7,8 zg"},
       0,
       "ADDRESS accepted: serves OTHERNET as 1:2/3, nodelist directory "
       "C:\\NODELIST\\, further zones 7, 8, mail to other zones through the "
       "zone gate (the main address)"},
      {{kFido, "ADDRESS 1:100/201@fidonet C:\\OTHER\\"},
       1,
       "ADDRESS accepted: serves FIDONET as 1:100/201, nodelist directory "
       "C:\\OTHER\\; lookups in FIDONET use line 1, so this nodelist "
       "directory is never read"},
      {{"AKA 1:100/201"},
       0,
       "AKA skipped: the address has no domain; write it as "
       "1:100/201@fidonet"},
      {{"AKA x"},
       0,
       "AKA skipped: \"x\" is not an address; write it as "
       "zone:net/node@domain, such as 1:2/3@fidonet (the net cannot be 0; "
       "numbers go up to 65535)"},
      {{"AKA 1:100/201@fidonet"},
       0,
       "AKA accepted: 1:100/201@FIDONET is an address of this system too"},
      {{"FORWARD widgetnet 1:300/400@fidonet"},
       0,
       "FORWARD skipped: no ADDRESS line for domain FIDONET stands above it"},
      {{"FORWARD widgetnet 1:300/400@fidonet", kFido},
       0,
       "FORWARD skipped: no ADDRESS line for domain FIDONET stands above it; "
       "line 2 serves FIDONET: move this line below it"},
      {{kFido, "FORWARD widgetnet 1:300/400"},
       1,
       "FORWARD skipped: the gateway address has no domain; write it as "
       "1:300/400@fidonet"},
      {{kFido, "FORWARD widgetnet"},
       1,
       "FORWARD skipped: no gateway address is given; write the line as "
       "FORWARD widgetnet 1:300/400@fidonet"},
      {{kFido, "forward widgetnet 1:300/400@fidonet zg"},
       1,
       "FORWARD accepted: netmail for WIDGETNET goes to the gateway "
       "1:300/400@FIDONET, through the zone gate"},
      {{kFido, "FORWARD fidonet 1:300/400@fidonet"},
       1,
       "FORWARD accepted: netmail for FIDONET goes to the gateway "
       "1:300/400@FIDONET (FIDONET is served here: this is for destinations "
       "its nodelist index does not list)"},
      {{kFido, "FORWARD widgetnet 1:300/400@fidonet",
        "FORWARD widgetnet 1:300/401@fidonet"},
       2,
       "FORWARD accepted: netmail for WIDGETNET goes to the gateway "
       "1:300/401@FIDONET; never used: line 2 forwards WIDGETNET already"},
      {{"NETMAILDIR C:\\A", "NETMAILDIR D:\\Mail"},
       0,
       "NETMAILDIR accepted, but line 2 replaces it"},
      {{"NETMAILDIR C:\\A", "NETMAILDIR D:\\Mail"},
       1,
       "NETMAILDIR accepted: the netmail directory is D:\\Mail"},
      {{"NETMAILDIR"},
       0,
       "NETMAILDIR accepted: it names no directory, so the current "
       "directory is used"},
      {{"ORIGIN  My System "},
       0,
       "ORIGIN accepted: the origin text is \" My System \""},
      {{"ORIGIN One", "ORIGIN Two"},
       0,
       "ORIGIN accepted, but line 2 replaces it"},
      {{"SETLOCAL"},
       0,
       "SETLOCAL accepted: netmail the gateway gates, forwards or returns "
       "also gets the Local attribute"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fate, FateOf(c.lines, c.line))
        << "line " << c.line + 1 << " of: " << c.lines.front();
  }
}

// --- Message outcomes --------------------------------------------------------

NetAddress Address(uint16_t zone, uint16_t net, uint16_t node,
                   uint16_t point = 0) {
  NetAddress address;
  address.Zone = zone;
  address.Net = net;
  address.Node = node;
  address.Point = point;
  return address;
}

EventRecord Ev(MessageEvent event, const NetAddress& address = {},
               const std::string& domain = "", uint16_t reason = 0,
               ZoneSource zone_from = ZoneSource::kDomainLine) {
  return EventRecord{event, address, domain, reason, zone_from};
}

TEST(MessageOutcomeTest, SaysInOneLineWhatHappenedToTheMessage) {
  using E = MessageEvent;
  const struct {
    std::vector<EventRecord> events;
    int64_t size;
    std::string outcome;
  } cases[] = {
      {{}, 300, "left alone: no DOMAIN line to act on, and not echomail"},
      {{Ev(E::kGated, Address(7, 1, 2, 5), "OTHERNET")},
       300,
       "gated into OTHERNET, to 7:1/2.5"},
      {{Ev(E::kGated, Address(21, 1, 101), "FSXNET", 0,
           ZoneSource::kIndexRecord)},
       300,
       "gated into FSXNET, to 21:1/101 (zone 21 taken from the nodelist "
       "index)"},
      {{Ev(E::kGated, Address(21, 1, 101, 3), "FSXNET", 0,
           ZoneSource::kOwnAddress)},
       300,
       "gated into FSXNET, to 21:1/101.3 (zone 21 taken from our address in "
       "FSXNET)"},
      {{Ev(E::kGated, Address(0, 1, 101), "FSXNET")},
       300,
       "gated into FSXNET, to 1/101"},
      {{Ev(E::kForwarded, Address(1, 300, 400), "WIDGETNET")},
       300,
       "forwarded to the WIDGETNET gateway 1:300/400"},
      {{Ev(E::kReturned, Address(1, 2, 3), "", 1)},
       300,
       "returned to 1:2/3: destination domain not served here"},
      {{Ev(E::kReturned, Address(0, 105, 6), "", 2)},
       300,
       "returned to 105/6: destination not known to this gateway"},
      {{Ev(E::kEchomailGated, Address(7, 1, 2), "OTHERNET")},
       300,
       "echomail origin replaced"},
      {{Ev(E::kMarked, {}, "DORVANE")},
       300,
       "left alone: marked by an earlier run"},
      {{Ev(E::kPassedOver)}, 20000, "left alone: larger than 16384 bytes"},
      {{Ev(E::kPassedOver)}, 12, "left alone: shorter than a message header"},
      {{Ev(E::kPassedOver)}, 300, "left alone: gone before it could be read"},
      {{Ev(E::kNotAddressedToUs)},
       300,
       "left alone: not addressed to this system (its destination is 8/9)"},
      {{Ev(E::kEchomailOwnZone, Address(1, 2, 3))},
       300,
       "left alone: echomail from this system's own zone (1:2/3)"},
      {{Ev(E::kEchomailNoOrigin)},
       300,
       "left alone: echomail without a usable origin line"},
      {{Ev(E::kEchomailZoneNotServed, Address(9, 1, 1))},
       300,
       "left alone: echomail, but zone 9 (of 9:1/1) is not served here"},
      {{Ev(E::kAlreadySent, Address(1, 300, 400), "WIDGETNET")},
       300,
       "left alone: already forwarded to the WIDGETNET gateway 1:300/400 and "
       "sent"},
      {{Ev(E::kForwarded, Address(1, 300, 400), "WIDGETNET"),
        Ev(E::kReturned, Address(1, 2, 3), "", 1)},
       300,
       "forwarded to the WIDGETNET gateway 1:300/400, then returned to "
       "1:2/3: destination domain not served here"},
  };
  SavedHeaderWords header;
  header.DestNet = 8;
  header.DestNode = 9;
  for (const auto& c : cases) {
    DirEntry entry{"1.msg", c.size};
    EXPECT_EQ(c.outcome, MessageOutcome(c.events, entry, header));
  }
}

// --- The command line ------------------------------------------------------

TEST(ParseCheckArgsTest, ReadsTheSwitchesAndOneConfig) {
  const struct {
    std::vector<std::string> args;
    std::optional<int> status;
    bool skip;
    bool dry_run;
    std::string config;
  } cases[] = {
      {{}, std::nullopt, false, false, ""},
      {{"-A"}, std::nullopt, true, false, ""},
      {{"-a", "--dry-run", "my.cfg"}, std::nullopt, true, true, "my.cfg"},
      {{"/etc/dorvane.cfg"}, std::nullopt, false, false, "/etc/dorvane.cfg"},
      {{"--", "-A"}, std::nullopt, false, false, "-A"},
      {{"a.cfg", "b.cfg"}, kCheckUsage, false, false, "a.cfg"},
      {{"--bogus"}, kCheckUsage, false, false, ""},
      {{"-Ax"}, kCheckUsage, false, false, ""},
      {{""}, kCheckUsage, false, false, ""},
      {{"--version"}, kCheckClean, false, false, ""},
      {{"--help", "--bogus"}, kCheckClean, false, false, ""},
  };
  for (const auto& c : cases) {
    std::string where;
    for (const std::string& arg : c.args) where += "[" + arg + "] ";
    CheckOptions options;
    std::string out;
    CaptureConsole(&out);
    const std::optional<int> status = ParseCheckArgs(c.args, &options);
    CaptureConsole(nullptr);
    EXPECT_EQ(c.status, status) << where;
    if (status && *status != kCheckClean) continue;
    EXPECT_EQ(c.skip, options.skip_nodelist_check) << where;
    EXPECT_EQ(c.dry_run, options.dry_run) << where;
    EXPECT_EQ(c.config, options.config_path) << where;
  }
}

TEST(ParseCheckArgsTest, HelpDocumentsEveryExitStatus) {
  CheckOptions options;
  std::string out;
  CaptureConsole(&out);
  EXPECT_EQ(kCheckClean, ParseCheckArgs({"--help"}, &options));
  CaptureConsole(nullptr);
  EXPECT_TRUE(Contains(out, "Usage: dorvane-check [-A] [--dry-run] [CONFIG]"));
  for (const char* status :
       {"  0   ", "  1   ", "  2   ", "  3   ", "  4   ", "  64  ", "  70  "}) {
    EXPECT_TRUE(Contains(out, status)) << status << "\n" << out;
  }
}

// --- A configured tree
// --------------------------------------------------------

const char kConfig[] =
    "; A gateway between FIDONET and OTHERNET\r\n"
    "ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\\r\n"
    "ADDRESS 7:10/20@othernet C:\\NODELIST\\OTHERNET\\\r\n"
    "FORWARD widgetnet 1:300/400@fidonet\r\n"
    "NETMAILDIR C:\\NETMAIL\r\n"
    "ORIGIN Check Gate\r\n";

Header NetmailTo(uint16_t orig_net, uint16_t orig_node) {
  Header h;
  h.orig_net = orig_net;
  h.orig_node = orig_node;
  h.dest_net = 100;
  h.dest_node = 200;
  h.attribute = 257;
  return h;
}

// One message for each thing the gateway does, and the outcome line the dry
// run gives it.
const struct {
  const char* name;
  Header header;
  const char* text;
  const char* outcome;
} kMessages[] = {
    {"2.msg", NetmailTo(2, 3),
     "\001INTL 1:100/200 1:2/3\r\001DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\r"
     "Hello\r",
     "2.msg: gated into OTHERNET, to 7:1/2.5"},
    {"3.msg", NetmailTo(105, 6),
     "\001INTL 1:100/200 1:105/6\r\001domain widgetnet 9:9/9 fidonet "
     "1:105/6\rHello\r",
     "3.msg: forwarded to the WIDGETNET gateway 1:300/400"},
    {"5.msg", NetmailTo(2, 3),
     "\001INTL 1:100/200 1:2/3\r\001DOMAIN NOWHERE 5:5/5 FIDONET 1:2/3\r"
     "Hi\r",
     "5.msg: returned to 1:2/3: destination domain not served here"},
    {"6.msg", NetmailTo(2, 3), "\001INTL 1:100/200 1:2/3\rJust local.\r",
     "6.msg: left alone: no DOMAIN line to act on, and not echomail"},
    {"7.msg", NetmailTo(1, 2),
     "AREA:GENERAL\rHello all\r * Origin: Far BBS (7:1/2)\r",
     "7.msg: echomail origin replaced"},
    {"9.msg", NetmailTo(2, 3),
     "\001Dorvane 2.60 Release\r\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r"
     "Done\r",
     "9.msg: left alone: marked by an earlier run"},
};

const char kTotals[] =
    "Totals: 6 messages: 1 netmail gated, 1 forwarded, 1 returned, 1 "
    "echomail origin replaced, 2 left alone";

// The index path below the tree of each served domain.
const char kFidoIndex[] = "nodelist/fidonet/QNL_IDX.BBS";
const char kOtherIndex[] = "nodelist/othernet/QNL_IDX.BBS";

void WriteTree(const TempDir& dir) {
  WriteFile(dir.Path("dorvane.cfg"), kConfig);
  WriteFile(dir.Path(kFidoIndex),
            IndexBytes({{1, 100, 200}, {1, 2, 3}, {1, 105, 6}, {1, 300, 400}}));
  WriteFile(dir.Path(kOtherIndex), IndexBytes({{7, 10, 20}, {7, 1, 2}}));
  for (const auto& m : kMessages) {
    WriteFile(dir.Path(std::string("netmail/") + m.name),
              MessageBytes(m.header, std::string(m.text) + '\0'));
  }
}

void AppendConfig(const TempDir& dir, const std::string& line) {
  WriteFile(dir.Path("dorvane.cfg"), std::string(kConfig) + line + "\r\n");
}

struct CheckRun {
  int status = -1;
  std::string output;
};

// dorvane-check in this process, started in dir with drive C mapped there.
CheckRun CheckInProcess(const TempDir& dir,
                        const std::vector<std::string>& args = {}) {
  ScopedEnv drive("DORVANE_DRIVE_C", dir.path());
  ScopedCwd cwd(dir.path());
  CheckRun run;
  CaptureConsole(&run.output);
  run.status = CheckMain(args);
  CaptureConsole(nullptr);
  return run;
}

TEST(CheckTreeTest, ReportsLinesTablesPathsIndexesAndMessages) {
  TempDir dir;
  WriteTree(dir);
  const CheckRun run = CheckInProcess(dir);
  EXPECT_EQ(kCheckClean, run.status) << run.output;
  const std::string& d = dir.path();
  for (const std::string& part : {
           "Configuration: " + d + "/dorvane.cfg",
           std::string("  line 1: comment"),
           std::string("  line 2: ADDRESS accepted: serves FIDONET as "
                       "1:100/200, nodelist directory C:\\NODELIST\\FIDONET\\ "
                       "(the main address)"),
           std::string("  line 4: FORWARD accepted: netmail for WIDGETNET "
                       "goes to the gateway 1:300/400@FIDONET"),
           std::string("  Netmail directory: C:\\NETMAIL (line 5)"),
           std::string("  Origin text: \"Check Gate\" (line 6)"),
           "  C: " + d + " (DORVANE_DRIVE_C)",
           "  Current directory: " + d + " = C:\\",
           "  NETMAILDIR C:\\NETMAIL\\ -> " + d + "/netmail",
           "  FIDONET (line 2): nodelist directory C:\\NODELIST\\FIDONET\\ "
           "-> " +
               d + "/nodelist/fidonet",
           "    QNL_IDX.BBS -> " + d + "/" + kFidoIndex +
               ": 4 records (28 bytes), a whole number of records",
           "    QNL_IDX.BBS -> " + d + "/" + kOtherIndex +
               ": 2 records (14 bytes), a whole number of records",
           "Netmail directory " + d + "/netmail: 6 *.msg files",
           std::string("Warnings: none"),
           std::string("Result: the gateway would run cleanly (exit status "
                       "0)"),
       }) {
    EXPECT_TRUE(Contains(run.output, part)) << part << "\n" << run.output;
  }
  EXPECT_FALSE(Contains(run.output, "Dry run")) << run.output;
}

TEST(CheckTreeTest, ExitStatusAndWarningsFollowWhatTheGatewayWouldMeet) {
  using Change = std::function<void(const TempDir&)>;
  const auto append = [](std::string line) -> Change {
    return [line](const TempDir& dir) { AppendConfig(dir, line); };
  };
  const std::string long_dir = "C:\\" + std::string(85, 'N') + "\\";
  const struct {
    const char* what;
    Change change;
    std::vector<std::string> args;
    int status;
    std::string expected;
  } cases[] = {
      {"no configuration file",
       [](const TempDir& dir) { fs::remove(dir.Path("dorvane.cfg")); },
       {},
       kCheckNoConfig,
       "dorvane.cfg: not found"},
      {"a configuration file that cannot be opened",
       [](const TempDir& dir) {
         fs::remove(dir.Path("dorvane.cfg"));
         fs::create_directory(dir.Path("DORVANE.CFG"));
       },
       {},
       kCheckNoConfig,
       "It cannot be opened: the gateway would end with exit code 1."},
      {"no ADDRESS line accepted",
       [](const TempDir& dir) {
         WriteFile(dir.Path("dorvane.cfg"),
                   "; only this\r\nADDRESS 1:2/3 C:\\NL\r\n");
       },
       {},
       kCheckNoAddress,
       "  line 2: ADDRESS skipped: the address has no domain; write it as "
       "1:2/3@fidonet\n      ADDRESS 1:2/3 C:\\NL\n"
       "  No ADDRESS line is accepted: the gateway would end with exit code "
       "2."},
      {"a missing index",
       [](const TempDir& dir) { fs::remove(dir.Path(kOtherIndex)); },
       {},
       kCheckBadIndex,
       "/nodelist/othernet/QNL_IDX.BBS); a lookup in OTHERNET would end the "
       "run with Runtime error 2"},
      {"a missing index with -A",
       [](const TempDir& dir) { fs::remove(dir.Path(kOtherIndex)); },
       {"-A"},
       kCheckClean,
       "/nodelist/othernet/QNL_IDX.BBS); not opened with -A"},
      {"a missing nodelist directory",
       [](const TempDir& dir) {
         fs::remove_all(dir.Path("nodelist/othernet"));
       },
       {},
       kCheckBadIndex,
       "a lookup in OTHERNET would end the run with Runtime error 3"},
      {"a damaged index",
       [](const TempDir& dir) {
         WriteFile(dir.Path(kOtherIndex),
                   IndexBytes({{7, 10, 20}, {7, 1, 2}}) + "abc");
       },
       {},
       kCheckBadIndex,
       ": 2 records (17 bytes), not a whole number of records (3 bytes "
       "over): damaged"},
      {"an index on an unmapped drive",
       append("ADDRESS 8:1/1@thirdnet D:\\NL\\"),
       {},
       kCheckBadIndex,
       "QNL_IDX.BBS -> not found: drive D: is not mapped; a lookup in "
       "THIRDNET would end the run with Runtime error 3"},
      {"an empty index",
       [](const TempDir& dir) { WriteFile(dir.Path(kOtherIndex), ""); },
       {},
       kCheckClean,
       "warning: OTHERNET's QNL_IDX.BBS is empty"},
      {"a read-only message",
       [](const TempDir& dir) {
         fs::permissions(dir.Path("netmail/6.msg"), fs::perms(0444));
       },
       {},
       kCheckRunStops,
       "warning: 6.msg cannot be opened for reading and writing (it is "
       "read-only): the gateway would stop there with exit code 255"},
      {"an index that is a FIFO",
       [](const TempDir& dir) {
         fs::remove(dir.Path(kOtherIndex));
         mkfifo(dir.Path(kOtherIndex).c_str(), 0644);
       },
       {},
       kCheckBadIndex,
       "/nodelist/othernet/QNL_IDX.BBS: cannot be opened (not a regular "
       "file); a lookup in OTHERNET would end the run with Runtime error 5"},
      {"an index that is a link to /dev/zero",
       [](const TempDir& dir) {
         fs::remove(dir.Path(kOtherIndex));
         fs::create_symlink("/dev/zero", dir.Path(kOtherIndex));
       },
       {},
       kCheckBadIndex,
       "/nodelist/othernet/QNL_IDX.BBS: cannot be opened (not a regular "
       "file); a lookup in OTHERNET would end the run with Runtime error 5"},
      {"a configuration file that is a FIFO",
       [](const TempDir& dir) {
         fs::remove(dir.Path("dorvane.cfg"));
         mkfifo(dir.Path("dorvane.cfg").c_str(), 0644);
       },
       {},
       kCheckNoConfig,
       "It cannot be opened: the gateway would end with exit code 1."},
      {"a netmail directory that does not resolve",
       append("NETMAILDIR C:\\NOWHERE"),
       {},
       kCheckClean,
       "warning: the netmail directory C:\\NOWHERE\\ does not resolve ("},
      {"a tab in a line",
       append("AKA\t1:100/201@fidonet"),
       {},
       kCheckClean,
       "warning: line 7 holds a tab; the gateway takes a tab as part of a "
       "word, not as a blank: AKA<TAB>1:100/201@fidonet"},
      {"a long origin text",
       append("ORIGIN " + std::string(60, 'O')),
       {},
       kCheckClean,
       "warning: line 7: the origin line gated echomail gets would have 91 "
       "characters, more than the 79 echomail readers expect (shorten the "
       "ORIGIN text by 12): \" * Origin: " +
           std::string(60, 'O') + " (FIDONET 1:100/200)\""},
      {"a nodelist directory cut at 80 characters",
       append("ADDRESS 8:1/1@thirdnet " + long_dir),
       {},
       kCheckBadIndex,
       "warning: line 7: the nodelist directory has 89 characters with its "
       "final backslash; the gateway keeps the first 80, " +
           long_dir.substr(0, 80) +
           ", which has lost its final backslash, so it looks for " +
           long_dir.substr(0, 80) + "QNL_IDX.BBS"},
      {"SETLOCAL",
       append("SETLOCAL"),
       {},
       kCheckClean,
       "warning: line 7: SETLOCAL is set: netmail the gateway gates, "
       "forwards or returns also gets the Local attribute bit (0x0100)"},
      {"a configuration the gateway does not read",
       [](const TempDir& dir) { WriteFile(dir.Path("other.cfg"), kConfig); },
       {"other.cfg"},
       kCheckClean,
       "warning: the gateway does not read other.cfg: it reads "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteTree(dir);
    c.change(dir);
    const CheckRun run = CheckInProcess(dir, c.args);
    EXPECT_EQ(c.status, run.status) << c.what << "\n" << run.output;
    EXPECT_TRUE(Contains(run.output, c.expected))
        << c.what << ": " << c.expected << "\n"
        << run.output;
    EXPECT_TRUE(
        Contains(run.output, "(exit status " + std::to_string(c.status) + ")"))
        << c.what;
  }
}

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
  // The gateway's console lines that the dry run shows.
  static std::string GatewayLines(const std::string& output) {
    std::string lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      if (line == "  |") lines += "\n";
      if (line.rfind("  | ", 0) == 0) lines += line.substr(4) + "\n";
    }
    return lines;
  }

  TempDir dir_;
};

TEST_F(DryRunTest, ReportsEachMessageAndChangesNothing) {
  const auto before = Snapshot(dir_.path());
  const RunResult run = Check({"--dry-run"});
  EXPECT_EQ(kCheckClean, run.exit_code) << run.output;
  for (const auto& m : kMessages) {
    EXPECT_TRUE(Contains(run.output, std::string(m.outcome) + "\n"))
        << m.outcome << "\n"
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
    std::string stop;
  } cases[] = {
      {"a missing index",
       [](const TempDir& dir) { fs::remove(dir.Path(kOtherIndex)); },
       kCheckBadIndex, "  | Runtime error 2 at NodelistHas.\n",
       "2.msg: the run would stop here with exit code 2: OTHERNET's "
       "nodelist index C:\\NODELIST\\OTHERNET\\QNL_IDX.BBS is missing; no "
       "totals would be printed\n"},
      {"a read-only message",
       [](const TempDir& dir) {
         fs::permissions(dir.Path("netmail/6.msg"), fs::perms(0444));
       },
       kCheckRunStops, "",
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
    EXPECT_TRUE(Contains(run.output, c.gateway_line + c.stop)) << c.what << "\n"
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
           std::string("  | Runtime error 5 at SearchMessages.\n"
                       "The run would stop before the first message with "
                       "exit code 5: the netmail directory C:\\NETMAIL\\ "
                       "cannot be searched (access denied); no totals would "
                       "be printed\n"),
       }) {
    EXPECT_TRUE(Contains(run.output, part)) << part << "\n" << run.output;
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

TEST_F(DryRunTest, UsageErrorsPrintNothingOnStandardOutput) {
  const RunResult run = Check({"--frobnicate"});
  EXPECT_EQ(kCheckUsage, run.exit_code);
  EXPECT_EQ("", run.output);
}

}  // namespace
}  // namespace dorvane
