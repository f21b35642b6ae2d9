// The checker's verdict against the gateway's: for each configuration and
// netmail directory, the warnings, the notes and the exit status the real
// dorvane-check gives, with and without --strict (and for a netmail
// directory, with --dry-run), and the exit status of the real gateway run on
// the same tree afterwards, which the checker's status must predict through
// the mapping dorvane-check(1) documents. A dry run must also have shown the
// gateway's console lines as it printed them, up to the line it stopped
// with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/check_test_tree.h"
#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

namespace fs = std::filesystem;
using check_test::AppendConfig;
using check_test::Contains;
using check_test::GatewayLines;
using check_test::kMessages;
using check_test::kOtherIndex;
using check_test::WriteTree;
using testing::RunResult;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// A warning about the log alone: "(log) " before its text, in the table
// and in what Findings returns.
const char kLog[] = "(log) ";

// The report's lines that begin with label ("  warning: "), without it; for
// "  warning: ", the log's warnings ("  warning (log): ") after the others,
// each with kLog before it.
std::vector<std::string> Findings(const std::string& output,
                                  const std::string& label) {
  const std::string log_label = "  warning (log): ";
  std::vector<std::string> found;
  std::vector<std::string> log;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(label, 0) == 0) found.push_back(line.substr(label.size()));
    if (label == "  warning: " && line.rfind(log_label, 0) == 0) {
      log.push_back(kLog + line.substr(log_label.size()));
    }
  }
  found.insert(found.end(), log.begin(), log.end());
  return found;
}

// What --strict-mail ends with: the status without --strict when every
// warning is the log's, the --strict status otherwise.
int StrictMailStatus(const std::vector<std::string>& warnings, int status,
                     int strict_status) {
  for (const std::string& warning : warnings) {
    if (warning.rfind(kLog, 0) != 0) return strict_status;
  }
  return status;
}

// The checker's status for what the gateway did: exit codes 1 and 2 stand
// for themselves, a failed index lookup is 3, any other stop 4.
int PredictedStatus(const RunResult& gateway) {
  if (Contains(gateway.output, "Runtime error")) {
    return Contains(gateway.output, " at NodelistHas.") ? kCheckBadIndex
                                                        : kCheckRunStops;
  }
  switch (gateway.exit_code) {
    case 0:
      return kCheckClean;
    case 1:
      return kCheckNoConfig;
    case 2:
      return kCheckNoAddress;
    default:
      return kCheckRunStops;
  }
}

// Runs tool in dir with args, merging standard error, as nobody or as this
// user.
RunResult RunTool(const std::string& dir, const std::string& tool,
                  const std::vector<std::string>& args, bool as_nobody,
                  bool merge_stderr = true) {
  if (!as_nobody) {
    testing::RunOptions options;
    options.tool = tool;
    options.merge_stderr = merge_stderr;
    return testing::RunBinary(dir, args, options);
  }
  testing::AsNobody nobody(tool);
  nobody.options.merge_stderr = merge_stderr;
  return nobody.Run(dir, args);
}

// Opens the whole tree to nobody: directories 0755, files 0644, messages
// 0666, so that only what a case changes afterwards stands in its way.
void OpenToNobody(const TempDir& dir) {
  chmod(dir.path().c_str(), 0755);
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const bool message = entry.path().extension() == ".msg";
    chmod(entry.path().c_str(),
          entry.is_directory() ? 0755 : (message ? 0666 : 0644));
  }
}

// Gives every message of the tree to uid and gid, with mode.
void GiveMessages(const TempDir& dir, uid_t uid, gid_t gid, mode_t mode) {
  for (const auto& entry : fs::directory_iterator(dir.Path("netmail"))) {
    if (entry.path().extension() != ".msg") continue;
    chown(entry.path().c_str(), uid, gid);
    chmod(entry.path().c_str(), mode);
  }
}

// The line of text that starts at pos, without its line end.
std::string LineAt(const std::string& text, size_t pos) {
  return text.substr(pos, text.find('\n', pos) - pos);
}

// The last line of text, without its line end.
std::string LastLine(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t end = text.rfind('\n');
  return end == std::string::npos ? text : text.substr(end + 1);
}

const char kNoSetLocal[] = "SETLOCAL is not set: ";
// The messages of the tree are root's, 0666: a rewrite by nobody, where it
// can create a file, makes them nobody's and clears the group's bits.
const char kNewOwner[] =
    " other *.msg files: another user's; a rewrite by this user makes each "
    "this user's (uid 65534), with the same permission bits";
const char kGroupCleared[] =
    " other *.msg files: a group this user cannot give a new file; a rewrite "
    "by this user clears the group's permission bits of each";
const char kCannotCreate[] =
    " (Permission denied): the gateway writes each message it changes to a "
    "new file beside it, so the first change would end the run with Runtime "
    "error 5 at SafeRewrite.";
// A row not checked with --dry-run.
constexpr int kNoDryRun = -1;

TEST(VerdictTest, TheCheckersStatusIsWhatTheGatewayDoes) {
  using Change = std::function<void(const TempDir&)>;
  const auto append = [](std::string line) -> Change {
    return [line](const TempDir& dir) { AppendConfig(dir, line); };
  };
  const auto mode = [](std::string name, mode_t mode) -> Change {
    return [name, mode](const TempDir& dir) {
      chmod(dir.Path(name).c_str(), mode);
    };
  };
  // Leaves only the messages that no run rewrites.
  const auto only_left_alone = [](Change then) -> Change {
    return [then](const TempDir& dir) {
      for (const auto& m : kMessages) {
        const std::string name = m.Name;
        if (name != "6.msg" && name != "9.msg") {
          fs::remove(dir.Path("netmail/" + name));
        }
      }
      then(dir);
    };
  };
  const struct {
    const char* what;
    Change change;
    bool as_nobody;                     // the point is what this user may do
    std::vector<std::string> warnings;  // a part of each warning, in order
    std::vector<std::string> notes;     // a part of each note, in order
    int status;                         // without --strict
    int strict_status;
    const char* held_for_writing = nullptr;  // open elsewhere for writing
    // With --dry-run (kNoDryRun: not run). Without it, a netmail directory
    // where no file can be created is a stop whenever a message would be
    // loaded; the dry run knows whether one would be rewritten.
    int dry_run_status = kNoDryRun;
  } cases[] = {
      {"the clean tree",
       [](const TempDir&) {},
       false,
       {},
       {kNoSetLocal},
       kCheckClean,
       kCheckClean,
       nullptr,
       kCheckClean},
      {"a keyword typo",
       append("ADRESS 8:1/1@thirdnet C:\\NODELIST\\OTHERNET\\"),
       false,
       {"line 7: ignored: \"ADRESS\" is not a keyword; did you mean "
        "ADDRESS?"},
       {kNoSetLocal},
       kCheckClean,
       kCheckWarnings},
      {"no domain on the first ADDRESS line",
       [](const TempDir& dir) {
         WriteFile(dir.Path("dorvane.cfg"),
                   "ADDRESS 1:100/200 C:\\NODELIST\\FIDONET\\\r\n"
                   "ADDRESS 7:10/20@othernet C:\\NODELIST\\OTHERNET\\\r\n"
                   "NETMAILDIR C:\\NETMAIL\r\nORIGIN Check Gate\r\n");
       },
       false,
       {"line 1: ADDRESS skipped: the address has no domain; write it as "
        "1:100/200@fidonet",
        "line 1: the first ADDRESS line is skipped, so line 2 gives the main "
        "address: OTHERNET as 7:10/20"},
       {kNoSetLocal},
       kCheckClean,
       kCheckWarnings},
      {"a netmail directory that does not exist",
       append("NETMAILDIR C:\\NOWHERE"),
       false,
       {"the netmail directory C:\\NOWHERE\\ does not resolve ("},
       {kNoSetLocal},
       kCheckClean,
       kCheckWarnings,
       nullptr,
       kCheckClean},
      {"a netmail directory this user cannot create a file in",
       mode("netmail", 0755),
       true,
       {kCannotCreate},
       {kNoSetLocal},
       kCheckRunStops,
       kCheckRunStops,
       nullptr,
       kCheckRunStops},
      {"a netmail directory this user cannot create a file in, holding no "
       "message a run rewrites",
       only_left_alone(mode("netmail", 0755)),
       true,
       {kCannotCreate},
       {kNoSetLocal},
       kCheckRunStops,
       kCheckRunStops,
       nullptr,
       kCheckClean},
      {"a netmail directory this user cannot list",
       mode("netmail", 0711),
       true,
       {"cannot be listed, or its entries cannot be looked at: the gateway "
        "would end with Runtime error 5 at SearchMessages."},
       {kNoSetLocal},
       kCheckRunStops,
       kCheckRunStops,
       nullptr,
       kCheckRunStops},
      {"a message this user cannot write",
       mode("netmail/6.msg", 0444),
       false,
       {"6.msg cannot be opened for reading and writing (it is read-only): "
        "the gateway would stop there with exit code 255"},
       {kNoSetLocal},
       kCheckRunStops,
       kCheckRunStops,
       nullptr,
       kCheckRunStops},
      {"a message another program is writing",
       [](const TempDir&) {},
       false,
       {},
       {"6.msg: being written: left for the next run", kNoSetLocal},
       kCheckClean,
       kCheckClean,
       "netmail/6.msg",
       kCheckClean},
      {"a FIFO as QNL_IDX.BBS",
       [](const TempDir& dir) {
         fs::remove(dir.Path(kOtherIndex));
         mkfifo(dir.Path(kOtherIndex).c_str(), 0644);
       },
       false,
       {},
       {kNoSetLocal},
       kCheckBadIndex,
       kCheckBadIndex},
      {"a FIFO as dorvane.cfg",
       [](const TempDir& dir) {
         fs::remove(dir.Path("dorvane.cfg"));
         mkfifo(dir.Path("dorvane.cfg").c_str(), 0644);
       },
       false,
       {},
       {},
       kCheckNoConfig,
       kCheckNoConfig},
      {"ZG as the fourth word",
       append("ADDRESS 8:1/1@thirdnet C:\\NODELIST\\OTHERNET\\ ZG"),
       false,
       {"line 7: ZG stands where the zone list goes (the fourth word), so it "
        "is read as a zone list without a zone and mail to other zones does "
        "not go through the zone gate; write 0 ZG"},
       {kNoSetLocal},
       kCheckClean,
       kCheckWarnings},
      {"a blank inside a zone list",
       append("ADDRESS 8:1/1@thirdnet C:\\NODELIST\\OTHERNET\\ 2, 3"),
       false,
       {"line 7: a blank ends the zone list \"2,\", so \"3\" after it is not "
        "read as zones; write the list without blanks, as 2,3"},
       {kNoSetLocal},
       kCheckClean,
       kCheckWarnings},
      {"an AKA in a zone its domain is not served in",
       append("AKA 1:229/200@othernet"),
       false,
       {"line 7: AKA 1:229/200@OTHERNET is in zone 1, but OTHERNET is served "
        "only in zone 7 (its ADDRESS lines and their zone lists)"},
       {kNoSetLocal},
       kCheckClean,
       kCheckWarnings},
      {"a FORWARD gateway in a zone its domain is not served in",
       append("FORWARD amiganet 1:229/200@othernet"),
       false,
       {"line 7: the FORWARD gateway 1:229/200@OTHERNET is in zone 1, but "
        "OTHERNET is served only in zone 7"},
       {kNoSetLocal},
       kCheckClean,
       kCheckWarnings},
      {"a host path as nodelist directory",
       [](const TempDir& dir) {
         AppendConfig(
             dir, "ADDRESS 8:1/1@thirdnet " + dir.Path("Nodelist/OtherNet"));
       },
       false,
       {},
       {kNoSetLocal},
       kCheckClean,
       kCheckClean},
      {"a log in the netmail directory",
       append("LOGFILE C:\\NETMAIL\\gate.log"),
       false,
       {"(log) /netmail/gate.log cannot be written: it is in the netmail "
        "directory "},
       {kNoSetLocal},
       kCheckClean,
       kCheckWarnings},
      {"a log in a directory that does not exist",
       append("LOGFILE C:\\NOWHERE\\dorvane.log"),
       false,
       {"(log) line 7: the log C:\\NOWHERE\\dorvane.log cannot be written: a "
        "directory on the way to "},
       {kNoSetLocal},
       kCheckClean,
       kCheckWarnings},
      {"a log this user cannot write",
       [](const TempDir& dir) {
         AppendConfig(dir, "LOGFILE C:\\dorvane.log");
         WriteFile(dir.Path("dorvane.log"), "", 0644);
         chmod(dir.Path("netmail").c_str(), 0777);
       },
       true,
       {"(log) /dorvane.log cannot be written: Permission denied; each run of "
        "the gateway says so on standard error and goes on without a log"},
       {kNewOwner, kGroupCleared, kNoSetLocal},
       kCheckClean,
       kCheckWarnings},
      {"a log this user cannot create",
       [](const TempDir& dir) {
         AppendConfig(dir, "LOGFILE C:\\LOGS\\dorvane.log");
         fs::create_directory(dir.Path("LOGS"));
         chmod(dir.Path("LOGS").c_str(), 0755);
         chmod(dir.Path("netmail").c_str(), 0777);
       },
       true,
       {"(log) /LOGS/dorvane.log cannot be written: it does not exist, and "},
       {kNewOwner, kGroupCleared, kNoSetLocal},
       kCheckClean,
       kCheckWarnings},
      {"messages of this user, in its group",
       [](const TempDir& dir) {
         chmod(dir.Path("netmail").c_str(), 0777);
         GiveMessages(dir, 65534, 65534, 0660);
       },
       true,
       {},
       {kNoSetLocal},
       kCheckClean,
       kCheckClean},
      {"messages of this user, in a group it is not a member of",
       [](const TempDir& dir) {
         chmod(dir.Path("netmail").c_str(), 0777);
         GiveMessages(dir, 65534, 100, 0640);
       },
       true,
       {},
       {kGroupCleared, kNoSetLocal},
       kCheckClean,
       kCheckClean},
      {"a log this user may create",
       [](const TempDir& dir) {
         AppendConfig(dir, "LOGFILE C:\\LOGS\\dorvane.log");
         fs::create_directory(dir.Path("LOGS"));
         chmod(dir.Path("LOGS").c_str(), 0777);
         chmod(dir.Path("netmail").c_str(), 0777);
       },
       true,
       {},
       {"/LOGS/dorvane.log: its directory /tmp/", kNewOwner, kGroupCleared,
        kNoSetLocal},
       kCheckClean,
       kCheckClean},
      {"SETLOCAL",
       append("SETLOCAL"),
       false,
       {},
       {"line 7: SETLOCAL is set: netmail the gateway gates, forwards or "
        "returns also gets the Local attribute bit (0x0100)"},
       kCheckClean,
       kCheckClean},
  };
  const bool nobody_possible = geteuid() == 0 && testing::AsNobody::Possible();
  std::vector<std::string> skipped;
  for (const auto& c : cases) {
    if (c.as_nobody && !nobody_possible) {
      skipped.push_back(c.what);
      continue;
    }
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteTree(dir);
    if (c.as_nobody) OpenToNobody(dir);
    c.change(dir);
    ScopedEnv drive("DORVANE_DRIVE_C", dir.path());
    int writer = -1;
    if (c.held_for_writing != nullptr) {
      writer = open(dir.Path(c.held_for_writing).c_str(), O_WRONLY);
      ASSERT_GE(writer, 0);
    }
    const struct {
      std::vector<std::string> args;
      int status;
    } checks[] = {
        {{}, c.status},
        {{"--strict"}, c.strict_status},
        {{"--dry-run"}, c.dry_run_status},
        {{"--strict-mail"},
         StrictMailStatus(c.warnings, c.status, c.strict_status)},
    };
    RunResult dry_run;
    for (const auto& [args, status] : checks) {
      if (status == kNoDryRun) continue;
      const RunResult check =
          RunTool(dir.path(), "dorvane-check", args, c.as_nobody);
      EXPECT_EQ(status, check.exit_code)
          << (args.empty() ? "" : args[0] + "\n") << check.output;
      if (args == std::vector<std::string>{"--dry-run"}) dry_run = check;
      for (const auto& [label, expected] :
           {std::pair{"  warning: ", &c.warnings},
            std::pair{"  note: ", &c.notes}}) {
        const std::vector<std::string> found = Findings(check.output, label);
        EXPECT_EQ(expected->size(), found.size()) << label << check.output;
        for (size_t i = 0; i < expected->size() && i < found.size(); ++i) {
          const std::string& want = (*expected)[i];
          const bool log = want.rfind(kLog, 0) == 0;
          EXPECT_EQ(log, found[i].rfind(kLog, 0) == 0) << want;
          EXPECT_TRUE(
              Contains(found[i], log ? want.substr(sizeof kLog - 1) : want))
              << want << "\n"
              << check.output;
        }
      }
    }
    // The gateway's standard output is its console; what it tells the sysop
    // goes to standard error, apart.
    const RunResult gateway =
        RunTool(dir.path(), "dorvane", {}, c.as_nobody, /*merge_stderr=*/false);
    if (writer >= 0) close(writer);
    const int predicted = PredictedStatus(gateway);
    if (c.dry_run_status != kNoDryRun && c.dry_run_status != c.status) {
      // Without --dry-run the checker cannot tell whether a message would
      // be rewritten: it says the run stops.
      EXPECT_EQ(kCheckRunStops, c.status);
    } else {
      EXPECT_EQ(c.status, predicted)
          << "the gateway exited with " << gateway.exit_code << "\n"
          << gateway.output;
    }
    if (c.dry_run_status == kNoDryRun) continue;
    EXPECT_EQ(c.dry_run_status, predicted)
        << "--dry-run; the gateway exited with " << gateway.exit_code << "\n"
        << gateway.output;
    ASSERT_EQ(0u, gateway.output.rfind(testing::BannerText(), 0))
        << gateway.output;
    EXPECT_EQ(gateway.output.substr(testing::BannerText().size()),
              GatewayLines(dry_run.output))
        << dry_run.output;
    // A run that ends with a run-time error: the dry run shows its line as
    // the gateway's last, then the gateway's standard-error line, then where
    // and why it stops.
    const std::string last = LastLine(gateway.output);
    if (last.rfind("Runtime error ", 0) == 0) {
      const size_t at = dry_run.output.find("  | " + last + "\n");
      ASSERT_NE(std::string::npos, at) << last << "\n" << dry_run.output;
      size_t next = at + std::string("  | \n").size() + last.size();
      const std::string told = LastLine(gateway.errors);
      EXPECT_EQ("  ! " + told, LineAt(dry_run.output, next))
          << gateway.errors << "\n"
          << dry_run.output;
      next += std::string("  ! \n").size() + told.size();
      EXPECT_TRUE(Contains(LineAt(dry_run.output, next), "run would stop "))
          << dry_run.output;
    }
  }
  if (!skipped.empty()) {
    std::string names;
    for (const std::string& name : skipped) names += "; " + name;
    GTEST_SKIP() << "not run as nobody, which needs root and "
                    "/usr/bin/setpriv"
                 << names;
  }
}

// The shipped configurations: the bundled example with its messages and
// indexes, and the crashmail set-up as the tosser round trip lays it out
// (its gate directory var/lib/ftn, its host paths moved below the scratch
// directory, drive C there, its indexes compiled from the round trip's
// lists). Each passes the check a cron job would make before the gateway
// runs, in the directory that holds its dorvane.cfg.
TEST(VerdictTest, TheShippedExamplesPassTheStrictDryRun) {
  const std::string source = DORVANE_SOURCE_DIR;
  const struct {
    const char* what;
    const char* run_in;  // below the scratch directory
    std::function<void(const TempDir&)> lay_out;
  } cases[] = {
      {"examples/", "",
       [&](const TempDir& dir) {
         for (const char* item : {"dorvane.cfg", "netmail", "nodelist"}) {
           fs::copy(source + "/examples/" + item, dir.Path(item),
                    fs::copy_options::recursive);
         }
       }},
      {"examples/crashmail/", "var/lib/ftn",
       [&](const TempDir& dir) {
         std::string config =
             testing::ReadFile(source + "/examples/crashmail/dorvane.cfg");
         for (size_t at = config.find(" /"); at != std::string::npos;
              at = config.find(" /", at + dir.path().size() + 2)) {
           config.insert(at + 1, dir.path());
         }
         fs::create_directories(dir.Path("var/lib/ftn"));
         WriteFile(dir.Path("var/lib/ftn/dorvane.cfg"), config);
         // Its NETMAILDIR, the directory of its LOGFILE, and the nodelist
         // directories of its ADDRESS lines, as the set-up's README makes
         // them.
         fs::create_directories(dir.Path("var/spool/ftn/netmail"));
         fs::create_directories(dir.Path("var/log/ftn"));
         const std::string lists = source + "/tests/tosser/fixtures/";
         for (const std::string domain : {"fidonet", "othernet"}) {
           const std::string index = dir.Path("var/lib/ftn/nodelist/" + domain);
           fs::create_directories(index);
           const RunResult compiled =
               RunTool(dir.path(), "dorvane-nodelist",
                       {"-o", index, lists + domain + ".lst"}, false);
           ASSERT_EQ(0, compiled.exit_code) << compiled.output;
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.lay_out(dir);
    ScopedEnv drive("DORVANE_DRIVE_C", dir.path());
    const RunResult check = RunTool(dir.Path(c.run_in), "dorvane-check",
                                    {"--strict", "--dry-run"}, false);
    EXPECT_EQ(kCheckClean, check.exit_code) << check.output;
    EXPECT_TRUE(Contains(check.output, "\nWarnings: none\n")) << check.output;
  }
}

}  // namespace
}  // namespace dorvane
