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
#include "platform/message_search.h"
#include "platform/run_error.h"
#include "platform/safe_rewrite.h"
#include "platform/stop_signal.h"
#include "platform/version.h"

namespace dorvane {

void ShowBanner() {
  ConsoleClear();
  ConsoleLine(kProductLine);
  ConsoleLine("Gateway between FidoNet-technology domains");
  ConsoleLine("for FTS-0001 netmail directories, with FSC-0038 DOMAIN lines");
  ConsoleLine("");
}

void ReadSwitches(const std::vector<std::string>& args, Config* config) {
  for (const std::string& arg : args) {
    if (arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') &&
        (arg[1] == 'A' || arg[1] == 'a')) {
      config->SkipNodelistCheck = true;
    }
  }
}

void PrintTotals(const Totals& totals) {
  ConsoleLine("");
  ConsoleLine("");
  ConsoleLine(std::string(" -- ") + kProductLine);
  ConsoleLine("             Echomail Messages Actually Gated: " +
              std::to_string(totals.EchomailGatedCount));
  ConsoleLine("              Netmail Messages Actually Gated: " +
              std::to_string(totals.NetmailGatedCount));
  ConsoleLine("                    Domain Forwarded Messages: " +
              std::to_string(totals.ForwardedCount));
  ConsoleLine("");
}

namespace {

int FinishRun(int exit_code) {
  SyncRewrittenDirectories();
  if (!ConsoleFlush() && exit_code == 0) exit_code = kWriteFailure;
  return exit_code;
}

}  // namespace

int RunGateway(const std::vector<std::string>& args) {
  try {
    try {
      ShowBanner();
      Config config;
      // The walk holds the 16 KiB message buffer: on the heap.
      auto walk = std::make_unique<Walk>();
      LoadConfig(&config, &walk->Cursors);
      ReadSwitches(args, &config);
      FinishNetmailDir(&config);
      WalkNetmailDirectory(config, walk.get());
      PrintTotals(walk->Totals);
      const int stop = StopRequested();
      return FinishRun(stop != 0 ? 128 + stop : 0);
    } catch (const std::bad_alloc&) {
      RunTimeError(kOutOfMemory, "RunGateway");
    }
  } catch (const RunEnd& end) {
    try {
      if (!end.Message.empty()) ConsoleLine(end.Message);
      return FinishRun(end.ExitCode);
    } catch (const RunEnd& late) {
      // The directory sync or the console failed on the way out.
      ConsoleFlush();
      return late.ExitCode;
    }
  }
}

}  // namespace dorvane
