// Configuration loading on arbitrary dorvane.cfg contents, then a whole run
// of the gateway with that configuration over a fixed netmail directory.
// An Abort (no ADDRESS line) or a run-time error (a nodelist directory the
// configuration names but the disk lacks) is an expected end of the run;
// what must hold is that the tables keep their promises, the exit code and
// console say what happened, and no message is left half-written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "driver/driver.h"
#include "driver/walk.h"
#include "fuzz_world.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/dos_path.h"
#include "platform/run_error.h"
#include "platform/run_log.h"

namespace dorvane::fuzz {
namespace {

const char kConfigPath[] = "/FIDO/dorvane.cfg";

// The lines of a DOS text file, split independently of the reader: CR, CR
// LF or LF end a line, ^Z ends the file, a line keeps 255 characters.
std::vector<std::string> ExpectedLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  bool in_line = false;
  for (size_t i = 0; i < text.size() && text[i] != 26; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      in_line = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    in_line = true;
    if (line.size() < 255) line += c;
  }
  if (in_line) lines.push_back(line);
  return lines;
}

bool HasLowerCase(const std::string& text) {
  return text.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
}

void CheckTables(const Config& config, const std::vector<LineReport>& report) {
  size_t addresses = 0, akas = 0, forwards = 0;
  for (const LineReport& line : report) {
    if (line.Fate != LineFate::kAccepted) continue;
    addresses += line.Keyword == kAddressKeyword;
    akas += line.Keyword == kAkaKeyword;
    forwards += line.Keyword == kForwardKeyword;
  }
  FUZZ_CHECK(config.OwnAddressList.size() == addresses,
             "ADDRESS lines accepted and entries differ");
  FUZZ_CHECK(config.AkaList.size() == akas,
             "AKA lines accepted and entries differ");
  FUZZ_CHECK(config.ForwardList.size() == forwards,
             "FORWARD lines accepted and entries differ");
  for (const OwnAddressEntry& entry : config.OwnAddressList) {
    const std::string& domain = entry.Address.Domain;
    FUZZ_CHECK(!domain.empty() && domain.size() <= kDomainMax,
               "an ADDRESS domain empty or too long");
    FUZZ_CHECK(!HasLowerCase(domain), "an ADDRESS domain not upper case");
    FUZZ_CHECK(entry.Address.Net != 0, "an ADDRESS with net 0");
    const std::string& dir = entry.NodelistPath;
    FUZZ_CHECK(dir.size() <= kNodelistPathMax, "a nodelist directory too long");
    // A host path keeps its case; a DOS path is upper-cased.
    if (dir.empty() || dir[0] != '/') {
      FUZZ_CHECK(dir.size() >= 3 && dir[1] == ':' && dir[2] == '\\',
                 "a nodelist directory neither like C:\\... nor like /...");
      FUZZ_CHECK(!HasLowerCase(dir), "a nodelist directory not upper case");
    }
    FUZZ_CHECK(entry.Zones[0] == 0, "zone slot 0 filled");
  }
  for (const AkaEntry& entry : config.AkaList) {
    FUZZ_CHECK(!entry.Address.Domain.empty(), "an AKA without a domain");
  }
  for (const ForwardEntry& entry : config.ForwardList) {
    FUZZ_CHECK(!entry.Domain.empty() && entry.Domain.size() <= kDomainMax,
               "a FORWARD domain empty or too long");
    FUZZ_CHECK(!HasLowerCase(entry.Domain), "a FORWARD domain not upper case");
    bool served = false;
    for (const OwnAddressEntry& own : config.OwnAddressList) {
      served = served || own.Address.Domain == entry.Gateway.Domain;
    }
    FUZZ_CHECK(served, "a FORWARD gateway in a domain not served");
  }
}

// Loads the configuration as the gateway does and checks what came of it;
// returns it.
Config LoadOnly(const Platform& platform, const std::string& text) {
  Config config;
  Cursors cursors;
  std::vector<LineReport> report;
  bool aborted = false;
  try {
    LoadConfigFrom(platform, kConfigPath, &config, &cursors, &report);
  } catch (const RunEnd& end) {
    FUZZ_CHECK(end.ExitCode == 2 && end.Message.empty(),
               "loading ended other than by Abort(2)");
    aborted = true;
  }
  FUZZ_CHECK(aborted == config.OwnAddressList.empty(),
             "Abort(2) iff no ADDRESS entry");
  std::vector<std::string> expected = ExpectedLines(text);
  FUZZ_CHECK(report.size() == expected.size(), "line count differs");
  for (size_t i = 0; i < report.size(); ++i) {
    FUZZ_CHECK(report[i].Text == expected[i], "a line read wrongly");
    FUZZ_CHECK(report[i].Number == static_cast<int>(i + 1), "line numbers");
  }
  CheckTables(config, report);
  if (!aborted) {
    FUZZ_CHECK(cursors.CurrentOwnAddress == 0, "the address cursor not on 0");
    FUZZ_CHECK(!config.NetmailDir.empty(), "no netmail directory");
  }
  return config;
}

// Where the run's log went: the host path LOGFILE names ("" for none, or
// when it does not resolve). A log in the netmail directory is refused, so
// the run must not have created it; *in_netmail tells.
std::string LogHostPath(const Platform& platform, Config config,
                        bool* in_netmail) {
  *in_netmail = false;
  if (config.LogFile.empty() || config.OwnAddressList.empty()) return "";
  std::string host;
  const int rc = ResolveDosPath(platform, config.LogFile, &host);
  if (rc != 0 && rc != kFileNotFound) return "";
  FinishNetmailDir(&config);
  std::string netmail_dir;
  ResolveNetmailDirectory(platform, config, &netmail_dir);
  *in_netmail = LogInNetmailDirectory(platform.Files, host, netmail_dir);
  return host;
}

// The exit code and the console's last line agree with the README's table.
void CheckRunEnd(int exit_code, const std::string& console) {
  static const std::set<int> kDocumented = {0, 1, 2, 3, 4, 5, 100, 101, 203};
  FUZZ_CHECK(kDocumented.count(exit_code) != 0 || exit_code == 255,
             "an undocumented exit code " + std::to_string(exit_code));
  const bool totals =
      console.find(" -- Dorvane 2.60 Release\n") != std::string::npos;
  const std::string error_line =
      "Runtime error " + std::to_string(exit_code) + " at ";
  size_t last =
      console.rfind('\n', console.size() >= 2 ? console.size() - 2 : 0);
  std::string last_line =
      console.substr(last == std::string::npos ? 0 : last + 1);
  const bool error_printed = console.find("Runtime error") != std::string::npos;
  if (exit_code == 0) {
    FUZZ_CHECK(totals && !error_printed, "exit 0 without the totals");
    return;
  }
  FUZZ_CHECK(!totals, "the totals printed before an early end");
  // 1 and 255 are Aborts, silent; 2 is an Abort (no ADDRESS) or a missing
  // index; every other code is a run-time error with its line.
  if (exit_code == 1 || exit_code == 255) {
    FUZZ_CHECK(!error_printed, "an Abort printed a run-time error");
  } else if (exit_code != 2 || error_printed) {
    FUZZ_CHECK(last_line.rfind(error_line, 0) == 0 && last_line.size() >= 2 &&
                   last_line.compare(last_line.size() - 2, 2, ".\n") == 0,
               "exit " + std::to_string(exit_code) +
                   " without its Runtime error line last");
  }
}

}  // namespace
}  // namespace dorvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorvane;
  using namespace dorvane::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  World world;
  MemoryDisk& disk = world.disk;
  std::string& console = world.console;
  disk.AddFile(kConfigPath, text);
  AddSampleMessages(&disk);

  const Config config = LoadOnly(world.platform, text);

  const auto before = disk.Snapshot();
  console.clear();
  int exit_code = RunGateway(world.platform, {});
  CheckRunEnd(exit_code, console);
  // The log may be named like a temporary; in the netmail directory the
  // gateway refuses it, and a file of its name there is a leftover.
  bool log_in_netmail = false;
  const std::string log = LogHostPath(world.platform, config, &log_in_netmail);
  std::string log_contents;
  FUZZ_CHECK(!log_in_netmail || before.count(log) != 0 ||
                 !disk.FileContents(log, &log_contents),
             "a log was created in the netmail directory: " + log);
  CheckNothingHalfWritten(disk, before, log_in_netmail ? "" : log);

  return 0;
}
