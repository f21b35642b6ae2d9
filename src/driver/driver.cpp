// One pass: banner, configuration, switches, the walk over a
// snapshot of the netmail directory, totals. Abort and run-time errors
// arrive here as RunEnd; whatever way the run ends, standard output is
// flushed and the directories that received rewrites are synced. A stop
// signal ends the walk between two messages and the run as a normal end
// does, but with the exit code 128 + the signal number.
#include "driver/driver.h"

#include <memory>
#include <new>
#include <string>

#include "config/config.h"
#include "driver/classify.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/drive_map.h"
#include "platform/message_search.h"
#include "platform/run_error.h"
#include "platform/safe_rewrite.h"
#include "platform/stop_signal.h"
#include "platform/version.h"

namespace dorvane {

void ShowBanner(Console& console) {
  console.Clear();
  console.Line(kProductLine);
  console.Line("Gateway between FidoNet-technology domains");
  console.Line("for FTS-0001 netmail directories, with FSC-0038 DOMAIN lines");
  console.Line("");
}

void ReadSwitches(const std::vector<std::string>& args, Config* config) {
  for (const std::string& arg : args) {
    if (arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') &&
        (arg[1] == 'A' || arg[1] == 'a')) {
      config->SkipNodelistCheck = true;
    }
  }
}

void PrintTotals(Console& console, const Totals& totals) {
  console.Line("");
  console.Line("");
  console.Line(std::string(" -- ") + kProductLine);
  console.Line("             Echomail Messages Actually Gated: " +
               std::to_string(totals.EchomailGatedCount));
  console.Line("              Netmail Messages Actually Gated: " +
               std::to_string(totals.NetmailGatedCount));
  console.Line("                    Domain Forwarded Messages: " +
               std::to_string(totals.ForwardedCount));
  console.Line("");
}

namespace {

int FinishRun(const Platform& platform, int exit_code) {
  SyncRewrittenDirectories(platform);
  if (!platform.Console.Flush() && exit_code == 0) exit_code = kWriteFailure;
  return exit_code;
}

}  // namespace

int RunGateway(const std::vector<std::string>& args) {
  Console console;
  const DriveMap drives = DriveMap::FromEnvironment();
  CommitSession commits;
  return RunGateway(Platform{RealDisk(), console, drives, commits}, args);
}

int RunGateway(const Platform& platform, const std::vector<std::string>& args) {
  Console& console = platform.Console;
  try {
    try {
      ShowBanner(console);
      Config config;
      // The walk holds the 16 KiB message buffer: on the heap.
      auto walk = std::make_unique<Walk>();
      LoadConfig(platform, &config, &walk->Cursors);
      ReadSwitches(args, &config);
      FinishNetmailDir(&config);
      WalkNetmailDirectory(platform, config, walk.get());
      PrintTotals(console, walk->Totals);
      const int stop = StopRequested();
      return FinishRun(platform, stop != 0 ? 128 + stop : 0);
    } catch (const std::bad_alloc&) {
      RunTimeError(kOutOfMemory, "RunGateway");
    }
  } catch (const RunEnd& end) {
    try {
      if (!end.Message.empty()) console.Line(end.Message);
      return FinishRun(platform, end.ExitCode);
    } catch (const RunEnd& late) {
      // The directory sync or the console failed on the way out.
      console.Flush();
      return late.ExitCode;
    }
  }
}

}  // namespace dorvane
