// dorvane-check: the command line, and the checks on a configured tree (in
// this process).
#include "check/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check/check_test_tree.h"
#include "platform/console.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"
#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

namespace fs = std::filesystem;
using check_test::AppendConfig;
using check_test::CheckInProcess;
using check_test::CheckRun;
using check_test::Contains;
using check_test::kConfig;
using check_test::kFidoIndex;
using check_test::kOtherIndex;
using check_test::WriteTree;
using testing::IndexBytes;
using testing::TempDir;
using testing::WriteFile;

// --- The command line ------------------------------------------------------

TEST(ParseCheckArgsTest, ReadsTheSwitchesAndOneConfig) {
  // Each row gives a command line, the expected return value and the options it should leave. In
  // the usage rows the options are not compared, so their values there have no effect.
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
      {{"-h"}, kCheckClean, false, false, ""},
      {{"--strict-mail", "--dry-run"}, std::nullopt, false, true, ""},
      {{"--strict", "--strict-mail"}, kCheckUsage, false, false, ""},
  };
  for (const auto& c : cases) {
    std::string where;
    // The brackets make an empty argument visible in a failure message, as "[] ".
    for (const std::string& arg : c.args) where += "[" + arg + "] ";
    CheckOptions options;
    std::string out;
    // Collects in a string what --help and --version print, instead of writing it to standard
    // output.
    Console console(&out);
    const std::optional<int> status = ParseCheckArgs(c.args, &options, console);
    EXPECT_EQ(c.status, status) << where;
    // After a usage error the options may be half filled, so they are not compared. The --help and
    // --version rows do go on, and must have left the defaults alone.
    if (status && *status != kCheckClean) continue;
    EXPECT_EQ(c.skip, options.SkipNodelistCheck) << where;
    EXPECT_EQ(c.dry_run, options.DryRun) << where;
    EXPECT_EQ(c.config, options.ConfigPath) << where;
  }
}

TEST(ParseCheckArgsTest, HelpDocumentsEveryExitStatus) {
  CheckOptions options;
  std::string out;
  Console console(&out);
  EXPECT_EQ(kCheckClean, ParseCheckArgs({"--help"}, &options, console));
  EXPECT_TRUE(Contains(
      out,
      "Usage: dorvane-check [-A] [--dry-run] [--strict | --strict-mail] "
      "[CONFIG]"));
  // The spaces on both sides tie each number to the status column, so that a digit in the prose,
  // such as "exit code 1:", does not satisfy the search. The two-digit statuses have one space
  // less after them to keep the column's width.
  for (const char* status : {"  0   ", "  1   ", "  2   ", "  3   ", "  4   ",
                             "  5   ", "  64  ", "  70  "}) {
    EXPECT_TRUE(Contains(out, status)) << status << "\n" << out;
  }
}

// The baseline: the tree as WriteTree makes it gives status 0 and no warnings. The other tree
// tests change one thing in it, so a failure here usually explains failures there.
TEST(CheckTreeTest, ReportsLinesTablesPathsIndexesAndMessages) {
  TempDir dir;
  WriteTree(dir);
  const CheckRun run = CheckInProcess(dir);
  EXPECT_EQ(kCheckClean, run.Status) << run.Output;
  const std::string& d = dir.path();
  // Each fragment is searched for on its own, so neither their order nor the text between them is
  // checked. The index sizes follow from 7-byte records: 4 records are 28 bytes and 2 are 14.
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
           std::string("  KEEPKLUDGES: off: the old kludge lines are dropped"),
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
    EXPECT_TRUE(Contains(run.Output, part)) << part << "\n" << run.Output;
  }
  // The dry run has to be asked for; a plain check must not show its section.
  EXPECT_FALSE(Contains(run.Output, "Dry run")) << run.Output;
}

// Each row changes a fresh tree in one respect, then expects a status and one fragment of the
// report. Several rows expect status 0 together with a warning: without --strict a warning alone
// does not alter the status.
TEST(CheckTreeTest, ExitStatusAndWarningsFollowWhatTheGatewayWouldMeet) {
  using Change = std::function<void(const TempDir&)>;
  const auto append = [](std::string line) -> Change {
    return [line](const TempDir& dir) { AppendConfig(dir, line); };
  };
  // 3 + 85 + 1 = 89 characters. The first 80 are "C:\" and 77 of the N's, so the final backslash
  // is lost and QNL_IDX.BBS is joined straight to the last N. The host path row works the same
  // way: "/" and 88 n's, with the "/" added at the end, make 90, of which "/" and 79 n's stay.
  const std::string long_dir = "C:\\" + std::string(85, 'N') + "\\";
  const struct {
    const char* what;
    Change change;
    std::vector<std::string> args;
    // Checked against both the returned status and the number printed in the result line.
    int status;
    // A fragment that the output must contain. In the long origin row the figures add up as 11
    // characters of " * Origin: ", 60 O's and 20 of " (FIDONET 1:100/200)", which make 91, and 91
    // - 79 = 12 to cut.
    std::string expected;
  } cases[] = {
      {"no configuration file",
       [](const TempDir& dir) { fs::remove(dir.Path("dorvane.cfg")); },
       {},
       kCheckNoConfig,
       "dorvane.cfg: not found"},
      {"a configuration file that cannot be opened",
       [](const TempDir& dir) {
         // A directory takes the file's place, under a name in the other case. It is found but
         // cannot be opened, which must be told apart from "not found" in the row above, although
         // both end with status 1.
         fs::remove(dir.Path("dorvane.cfg"));
         fs::create_directory(dir.Path("DORVANE.CFG"));
       },
       {},
       kCheckNoConfig,
       "It cannot be opened: the gateway would end with exit code 1."},
      {"no ADDRESS line accepted",
       [](const TempDir& dir) {
         // Replaces the whole configuration with a comment and one ADDRESS that lacks its domain.
         // The line is skipped with a reason, no address remains, and the status is 2.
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
         // With the directory gone too, the lookup's error is 3 (path not found) instead of the 2
         // (file not found) of a missing index in an existing directory.
         fs::remove_all(dir.Path("nodelist/othernet"));
       },
       {},
       kCheckBadIndex,
       "a lookup in OTHERNET would end the run with Runtime error 3"},
      {"a damaged index",
       [](const TempDir& dir) {
         // Two whole records and 3 bytes: 2 * 7 + 3 = 17. The report gives the whole records and
         // the remainder, and the remainder is what makes the index damaged.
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
         // Leaves the message readable but takes away write permission. Being readable is not
         // enough, since the gateway opens each message for reading and writing.
         fs::permissions(dir.Path("netmail/6.msg"), fs::perms(0444));
       },
       {},
       kCheckRunStops,
       "warning: 6.msg cannot be opened for reading and writing (it is "
       "read-only): the gateway would stop there with exit code 255"},
      {"an index that is a FIFO",
       [](const TempDir& dir) {
         fs::remove(dir.Path(kOtherIndex));
         // Opening a FIFO for reading normally waits for a writer, so a check that simply opened
         // the index would hang here. It has to be refused as not being a regular file.
         mkfifo(dir.Path(kOtherIndex).c_str(), 0644);
       },
       {},
       kCheckBadIndex,
       "/nodelist/othernet/QNL_IDX.BBS: cannot be opened (not a regular "
       "file); a lookup in OTHERNET would end the run with Runtime error 5"},
      {"an index that is a link to /dev/zero",
       [](const TempDir& dir) {
         fs::remove(dir.Path(kOtherIndex));
         // The link itself is no obstacle, but its target is a device that never reaches its end.
         // Reading it to count records would not finish, so the type of the target has to decide.
         fs::create_symlink("/dev/zero", dir.Path(kOtherIndex));
       },
       {},
       kCheckBadIndex,
       "/nodelist/othernet/QNL_IDX.BBS: cannot be opened (not a regular "
       "file); a lookup in OTHERNET would end the run with Runtime error 5"},
      {"a configuration file that is a FIFO",
       [](const TempDir& dir) {
         fs::remove(dir.Path("dorvane.cfg"));
         // The same trap for the configuration: the run must end with status 1 rather than wait
         // for a writer.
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
      {"a host path as netmail directory, shown with its \"/\"",
       [](const TempDir& dir) {
         // The path is given without a final "/", and the report must show it with one, followed
         // by the directory it resolves to.
         AppendConfig(dir, "NETMAILDIR " + dir.Path("netmail"));
       },
       {},
       kCheckClean,
       "/netmail/ -> /"},
      {"a host path as nodelist directory",
       [](const TempDir& dir) {
         // The directory already holds OTHERNET's index, so the new domain finds one there and the
         // status stays 0.
         AppendConfig(
             dir, "ADDRESS 8:1/1@thirdnet " + dir.Path("nodelist/othernet"));
       },
       {},
       kCheckClean,
       "/nodelist/othernet/ -> /"},
      {"a host nodelist directory cut at 80 characters",
       append("ADDRESS 8:1/1@thirdnet /" + std::string(88, 'n')),
       {},
       kCheckBadIndex,
       "warning: line 7: the nodelist directory has 90 characters with its "
       "final \"/\"; the gateway keeps the first 80, /" +
           std::string(79, 'n') +
           ", which has lost its final \"/\", so it looks for /" +
           std::string(79, 'n') + "QNL_IDX.BBS"},
      {"SETLOCAL",
       append("SETLOCAL"),
       {},
       kCheckClean,
       "note: line 7: SETLOCAL is set: netmail the gateway gates, "
       "forwards or returns also gets the Local attribute bit (0x0100)"},
      {"KEEPKLUDGES",
       append("KEEPKLUDGES"),
       {},
       kCheckClean,
       "  KEEPKLUDGES: on (line 7): the old kludge lines go with the "
       "message"},
      {"a configuration the gateway does not read",
       [](const TempDir& dir) { WriteFile(dir.Path("other.cfg"), kConfig); },
       {"other.cfg"},
       kCheckClean,
       "warning: the gateway does not read other.cfg: it reads "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteTree(dir);
    // The change needs the finished tree, since many rows remove or replace files that WriteTree
    // made.
    c.change(dir);
    const CheckRun run = CheckInProcess(dir, c.args);
    EXPECT_EQ(c.status, run.Status) << c.what << "\n" << run.Output;
    EXPECT_TRUE(Contains(run.Output, c.expected))
        << c.what << ": " << c.expected << "\n"
        << run.Output;
    // The result line is composed apart from the return value, so the two are checked for
    // agreement.
    EXPECT_TRUE(
        Contains(run.Output, "(exit status " + std::to_string(c.status) + ")"))
        << c.what;
  }
}

// A missing or damaged index in a directory that is there is the one that
// dorvane-nodelist writes: the check says how. Where the directory is not
// found, or the index is something else, it does not.
TEST(CheckTreeTest, AMissingOrDamagedIndexSaysHowToCompileIt) {
  using Change = std::function<void(const TempDir&)>;
  const struct {
    const char* what;
    Change change;
    // Whether the report should explain how to compile the index. All four rows end with status 3;
    // this is what sets them apart.
    bool hint;
  } cases[] = {
      {"missing", [](const TempDir& dir) { fs::remove(dir.Path(kOtherIndex)); },
       true},
      {"damaged",
       [](const TempDir& dir) {
         // One whole record and 2 bytes, 9 in all, which is not a multiple of 7.
         WriteFile(dir.Path(kOtherIndex), IndexBytes({{7, 10, 20}}) + "ab");
       },
       true},
      {"in a missing directory",
       [](const TempDir& dir) {
         fs::remove_all(dir.Path("nodelist/othernet"));
       },
       false},
      {"a FIFO",
       [](const TempDir& dir) {
         fs::remove(dir.Path(kOtherIndex));
         // The directory is there, but what stands in the index's place is a FIFO, so the advice
         // to compile is not given.
         mkfifo(dir.Path(kOtherIndex).c_str(), 0644);
       },
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteTree(dir);
    c.change(dir);
    const CheckRun run = CheckInProcess(dir);
    EXPECT_EQ(kCheckBadIndex, run.Status) << c.what << "\n" << run.Output;
    // Starts with the line break and indentation and ends with a line break, so it matches the
    // complete line, including the directory given to -o.
    const std::string hint =
        "\n      compile OTHERNET's nodelist into it: dorvane-nodelist -o " +
        dir.path() +
        "/nodelist/othernet LIST (LIST: its newest list, unpacked; see "
        "dorvane-nodelist(1))\n";
    // Comparing with the flag also proves the hint's absence in the rows that expect none.
    EXPECT_EQ(c.hint, Contains(run.Output, hint)) << c.what << "\n"
                                                  << run.Output;
    // The result line depends on the status alone, so it mentions dorvane-nodelist in all four
    // rows, even where Paths gives no hint.
    EXPECT_TRUE(Contains(run.Output,
                         "Result: a nodelist index that a lookup would open "
                         "is missing or damaged; compile it from the "
                         "domain's nodelist with dorvane-nodelist, as Paths "
                         "shows (exit status 3)"))
        << c.what << "\n"
        << run.Output;
  }
}

// The drives section shows the drive mapping the checker's platform holds,
// which names each drive's variable, whatever the environment says now.
TEST(CheckDrivesTest, ShowsTheDrivesOfThePlatform) {
  // These two would show up as D: on /elsewhere and an empty E: if the drives section looked at
  // the environment. The first row expects neither of them.
  testing::ScopedEnv stray_d("DORVANE_DRIVE_D", "/elsewhere");
  testing::ScopedEnv stray_e("DORVANE_DRIVE_E", "");
  const struct {
    const char* what;
    // The letter may be given in either case: 'd' is shown as D:. A final slash is dropped, so
    // "/srv/" appears as "/srv", and an empty directory leaves the drive unmapped.
    std::map<char, std::string> drives;  // Set on the platform's map
    std::string shown;                   // the drives section
  } cases[] = {
      {"as an empty environment leaves them",
       {},
       "  C: / (the default)\n"
       "  Every other drive is not mapped: a path on it is not found.\n"
       "  Current directory: /srv = C:\\srv\n"},
      {"drives given, one of them empty",
       {{'C', "/srv/"}, {'d', "/srv/d"}, {'E', ""}},
       "  C: /srv (DORVANE_DRIVE_C)\n"
       "  D: /srv/d (DORVANE_DRIVE_D)\n"
       "  E: not mapped (DORVANE_DRIVE_E is empty)\n"
       "  Every other drive is not mapped: a path on it is not found.\n"
       "  Current directory: /srv = C:\\\n"},
      {"C unmapped, roots that are not directories",
       {{'C', ""}, {'F', "/srv/file"}, {'G', "/srv/none"}},
       "  C: not mapped (DORVANE_DRIVE_C is empty)\n"
       "  F: /srv/file (DORVANE_DRIVE_F): is not a directory\n"
       "  G: /srv/none (DORVANE_DRIVE_G): does not exist\n"
       "  Every other drive is not mapped: a path on it is not found.\n"
       "  Current directory: /srv, on no mapped drive: a DOS path without a "
       "drive does not resolve\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisk disk;
    // The disk offers one root of each kind: /srv/d is a directory, /srv/file is not one, and
    // /srv/none is left out so that it does not exist.
    disk.AddDir("/srv/d");
    disk.AddFile("/srv/file", "");
    disk.SetCwd("/srv");
    testing::TestPlatform platform;
    platform.SetDisk(&disk);
    for (const auto& [letter, dir] : c.drives) {
      platform.Drives().Set(letter, dir);
    }
    // The memory disk has no dorvane.cfg, so the run ends with status 1. The drives are still
    // printed, because RunCheck shows them whether or not a configuration was loaded.
    EXPECT_EQ(kCheckNoConfig, CheckMain(platform.Get(), {}));
    const std::string& out = platform.Output();
    // The leading line break makes sure that the heading is a line of its own and not the end of
    // another.
    const std::string heading = "\nDrives:\n";
    const size_t from = out.find(heading);
    // Stops the test here, because the positions computed below would make no sense without the
    // heading.
    ASSERT_NE(from, std::string::npos) << out;
    const size_t begin = from + heading.size();
    const size_t end = out.find("\n\n", begin);  // the section's last line
    // The search stops at the first of two line breaks, and the + 1 keeps that one. With begin 10
    // and end 12, three characters are taken: two of text and the line break.
    EXPECT_EQ(out.substr(begin, end + 1 - begin), c.shown) << out;
  }
}

// Whether this user may write the log, or create it in its directory, is
// asked of the checker's disk.
TEST(CheckTreeTest, TheLogsAccessIsAskedOfTheDisk) {
  const struct {
    const char* what;
    // When false, the question is not whether the log can be written but whether its directory
    // lets this user create it.
    bool existing;        // a log of an earlier run; else none yet
    // Appended to the tree's path, so an empty string refuses access to the tree's directory
    // itself.
    std::string refused;  // the path the disk refuses access to, below $D
    // The error the disk reports; the expected text contains the system's wording for it.
    int err;
    std::string shown;  // after "  LOGFILE C:\\dorvane.log -> $D/dorvane.log"
  } cases[] = {
      {"a log this user may not write", true, "/dorvane.log", EACCES,
       ": cannot be written: Permission denied"},
      {"a directory on a read-only mount", false, "", EROFS,
       ": cannot be written: it does not exist, and $D does not let this "
       "user create it (Read-only file system)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteTree(dir);
    AppendConfig(dir, "LOGFILE C:\\dorvane.log");
    if (c.existing) WriteFile(dir.Path("dorvane.log"), "");
    // Passes calls on to the real disk except for the fault set below, so the rest of the check
    // sees the actual tree.
    FaultyDisk disk(&RealDisk());
    const std::string refused = dir.path() + c.refused;
    // Fails the access question for this one path. An injected error gives the same answer whoever
    // runs the test, whereas root passes ordinary permission checks and a true EROFS needs a
    // read-only mount.
    disk.FailEvery(
        DiskCall::kCheckAccess, c.err,
        [refused](const std::string& path) { return path == refused; });
    const CheckRun run = CheckInProcess(dir, {}, &disk);
    // Trouble with the log is a warning, and without --strict it does not raise the status.
    EXPECT_EQ(kCheckClean, run.Status) << run.Output;
    std::string shown = c.shown;
    // One replacement is enough: the second row names the tree once and the first not at all.
    if (const size_t at = shown.find("$D"); at != std::string::npos) {
      shown.replace(at, 2, dir.path());
    }
    EXPECT_TRUE(Contains(run.Output, "\n  LOGFILE C:\\dorvane.log -> " +
                                         dir.path() + "/dorvane.log" + shown +
                                         "\n"))
        << run.Output;
    // The paths line has a colon after the log's name and the warning does not, so substr(1) drops
    // it: ": cannot be written" becomes " cannot be written".
    EXPECT_TRUE(Contains(run.Output, "\n  warning (log): line 7: the log " +
                                         dir.path() + "/dorvane.log" +
                                         shown.substr(1) +
                                         "; each run of the gateway says so on "
                                         "standard error and goes on without "
                                         "a log\n"))
        << run.Output;
    // Shows that the injected fault was really met, so the answer came from the disk that was
    // passed in and not from a direct call to the system.
    EXPECT_GT(disk.Failures(), 0);
  }
}

// Where the gateway's log would go, judged without creating or opening it:
// the paths line after NETMAILDIR, and a warning when the gateway could not
// write it there. Neither the check nor its dry run touches the log.
TEST(CheckTreeTest, ShowsWhereTheLogWouldGoAndWarnsWhenItCannotBeWritten) {
  // The end shared by all the log warnings below; the paths lines do not have it.
  const std::string kThen =
      "; each run of the gateway says so on standard error and goes on "
      "without a log";
  const struct {
    const char* what;
    // May hold several lines separated by CR LF. The row with two LOGFILE lines names a directory
    // that does not exist in the first, so a warning would show that the wrong one had won.
    std::string lines;  // appended to the configuration; "$D" the tree
    // Runs after the configuration is written and before the tree is recorded, so what it makes
    // does not count as created by the check.
    std::function<void(const TempDir&)> prepare;
    std::string shown;    // the paths line; "" for none
    std::string warning;  // "" for none
  } cases[] = {
      {"no LOGFILE line", "", [](const TempDir&) {}, "", ""},
      {"a LOGFILE line without a file", "LOGFILE", [](const TempDir&) {}, "",
       ""},
      {"a log not there yet", "LOGFILE C:\\dorvane.log", [](const TempDir&) {},
       "  LOGFILE C:\\dorvane.log -> $D/dorvane.log: not there yet; the first "
       "run creates it (mode 0640); the dry run never writes it",
       ""},
      {"a log of an earlier run", "LOGFILE C:\\DORVANE.LOG",
       [](const TempDir& dir) {
         // The line is 26 bytes with its line break, the size expected in the report. The
         // configuration spells the name in capitals, and the existing lower-case file has to be
         // found all the same.
         WriteFile(dir.Path("dorvane.log"), "+ 22 Dec 14:03:07 [1] end\n");
       },
       "  LOGFILE C:\\DORVANE.LOG -> $D/dorvane.log (26 bytes): each run "
       "appends to it; the dry run never writes it",
       ""},
      {"a host path, the last line winning",
       "LOGFILE C:\\NOWHERE\\dorvane.log\r\nLOGFILE $D/netmail/../gate.log",
       [](const TempDir&) {},
       "  LOGFILE $D/netmail/../gate.log -> $D/gate.log: not there yet; the "
       "first run creates it (mode 0640); the dry run never writes it",
       ""},
      {"a directory that does not exist", "LOGFILE C:\\NOWHERE\\dorvane.log",
       [](const TempDir&) {},
       "  LOGFILE C:\\NOWHERE\\dorvane.log -> not found: a directory on the "
       "way to $D/NOWHERE/dorvane.log does not exist",
       "line 7: the log C:\\NOWHERE\\dorvane.log cannot be written: a "
       "directory on the way to $D/NOWHERE/dorvane.log does not exist" +
           kThen},
      {"a drive that is not mapped", "LOGFILE Q:\\dorvane.log",
       [](const TempDir&) {},
       "  LOGFILE Q:\\dorvane.log -> not found: drive Q: is not mapped",
       "line 7: the log Q:\\dorvane.log cannot be written: drive Q: is not "
       "mapped" +
           kThen},
      {"a directory", "LOGFILE C:\\NETMAIL", [](const TempDir&) {},
       "  LOGFILE C:\\NETMAIL -> $D/netmail: cannot be written: it is a "
       "directory",
       "line 7: the log $D/netmail cannot be written: it is a directory" +
           kThen},
      {"a device", "LOGFILE /dev/null", [](const TempDir&) {},
       "  LOGFILE /dev/null -> /dev/null: cannot be written: it is not a "
       "regular file",
       "line 7: the log /dev/null cannot be written: it is not a regular "
       "file" +
           kThen},
      {"a symbolic link", "LOGFILE C:\\dorvane.log",
       [](const TempDir& dir) {
         // The target exists and is an ordinary file, so the refusal can rest on nothing but the
         // link.
         WriteFile(dir.Path("elsewhere"), "");
         ASSERT_EQ(0, symlink(dir.Path("elsewhere").c_str(),
                              dir.Path("dorvane.log").c_str()));
       },
       "  LOGFILE C:\\dorvane.log -> $D/dorvane.log: cannot be written: it is "
       "a symbolic link, which the gateway never follows",
       "line 7: the log $D/dorvane.log cannot be written: it is a symbolic "
       "link, which the gateway never follows" +
           kThen},
      {"a FIFO", "LOGFILE C:\\dorvane.log",
       [](const TempDir& dir) {
         // Opening a FIFO for writing may wait for a reader, so this row also shows that the log
         // is judged by its type, without being opened.
         ASSERT_EQ(0, mkfifo(dir.Path("dorvane.log").c_str(), 0644));
       },
       "  LOGFILE C:\\dorvane.log -> $D/dorvane.log: cannot be written: it is "
       "not a regular file",
       "line 7: the log $D/dorvane.log cannot be written: it is not a regular "
       "file" +
           kThen},
      // The gateway refuses a log its walk would meet.
      {"a log in the netmail directory", "LOGFILE C:\\NETMAIL\\dorvane.log",
       [](const TempDir&) {},
       "  LOGFILE C:\\NETMAIL\\dorvane.log -> $D/netmail/dorvane.log: cannot "
       "be written: it is in the netmail directory $D/netmail, where the walk "
       "would take it for a message or a stale temporary, so the gateway "
       "refuses it",
       "line 7: the log $D/netmail/dorvane.log cannot be written: it is in "
       "the netmail directory $D/netmail, where the walk would take it for a "
       "message or a stale temporary, so the gateway refuses it" +
           kThen},
      {"a log in the netmail directory through a link", "LOGFILE $D/mail/1.msg",
       [](const TempDir& dir) {
         // Gives the netmail directory a second name. Comparing the paths as text would see
         // $D/mail and $D/netmail as different, so the check has to recognise the directory behind
         // the link.
         fs::create_directory_symlink(dir.Path("netmail"), dir.Path("mail"));
       },
       "  LOGFILE $D/mail/1.msg -> $D/mail/1.msg: cannot be written: it is in "
       "the netmail directory $D/netmail, where the walk would take it for a "
       "message or a stale temporary, so the gateway refuses it",
       "line 7: the log $D/mail/1.msg cannot be written: it is in the netmail "
       "directory $D/netmail, where the walk would take it for a message or "
       "a stale temporary, so the gateway refuses it" +
           kThen},
  };
  // Puts the tree's path in place of each "$D", since a warning can name both the log and the
  // netmail directory. The text is taken by value, so the table stays as written and each row can
  // use its own tree.
  const auto in_tree = [](std::string text, const TempDir& dir) {
    for (size_t at = text.find("$D"); at != std::string::npos;
         at = text.find("$D", at + 1)) {
      text.replace(at, 2, dir.path());
    }
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteTree(dir);
    if (!c.lines.empty()) AppendConfig(dir, in_tree(c.lines, dir));
    c.prepare(dir);
    // What exists before the run, compared afterwards to prove that neither the check nor its dry
    // run creates anything.
    std::map<std::string, fs::file_status> before;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      // The status of a link itself, not of its target, so a link in the tree is recorded as what
      // it is.
      before[entry.path()] = entry.symlink_status();
    }
    // The test for a regular file keeps this from reading the FIFO of one row, which would wait
    // for a writer. In the link row both calls follow the link, and its empty target is read.
    const std::string log = fs::exists(dir.Path("dorvane.log")) &&
                                    fs::is_regular_file(dir.Path("dorvane.log"))
                                ? testing::ReadFile(dir.Path("dorvane.log"))
                                : "";
    // With --dry-run the gateway's walk runs as well, so the comparison below covers both the
    // check and the walk.
    const CheckRun run = CheckInProcess(dir, {"--dry-run"});
    // Holds for each row, including those whose log cannot be written: the gateway goes on without
    // a log.
    EXPECT_EQ(kCheckClean, run.Status) << run.Output;
    const std::string shown = in_tree(c.shown, dir);
    if (shown.empty()) {
      // With no log in use the paths section must not mention one, not even to say there is none.
      EXPECT_FALSE(Contains(run.Output, "  LOGFILE ")) << run.Output;
    } else {
      EXPECT_TRUE(Contains(run.Output, "\n" + shown + "\n")) << run.Output;
      // Right after the netmail directory.
      EXPECT_TRUE(Contains(run.Output, "/netmail\n" + shown + "\n"))
          << run.Output;
    }
    const std::string warning = in_tree(c.warning, dir);
    // A warning about the log alone, marked as the log's.
    EXPECT_EQ(!warning.empty(),
              Contains(run.Output, "\n  warning (log): " + warning + "\n"))
        << run.Output;
    // A log problem must not also appear as an ordinary warning, because --strict-mail would then
    // count it.
    EXPECT_FALSE(Contains(run.Output, "\n  warning: ")) << run.Output;
    // "none" stands for both lists, so a single log warning has to remove it.
    EXPECT_EQ(warning.empty(), Contains(run.Output, "\nWarnings: none\n"))
        << run.Output;
    // Nothing was created, and the log is as it was.
    std::map<std::string, fs::file_status> after;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      after[entry.path()] = entry.symlink_status();
    }
    // Equal numbers, together with the lookup of each later path among the earlier ones, mean that
    // the two sets of paths are the same. The count is what would reveal a removed file, which the
    // loop alone would miss.
    EXPECT_EQ(before.size(), after.size());
    for (const auto& [path, status] : after) {
      EXPECT_EQ(1u, before.count(path)) << "created: " << path;
    }
    // Empty also stands for a log that was absent or not a regular file; the content is compared
    // where there was some to begin with.
    if (!log.empty()) {
      EXPECT_EQ(log, testing::ReadFile(dir.Path("dorvane.log")));
    }
  }
}

}  // namespace
}  // namespace dorvane
