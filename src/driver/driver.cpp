// One pass: banner, reset, configuration, switches, the walk over a
// snapshot of the netmail directory, totals. Abort and run-time errors
// arrive here as RunEnd; whatever way the run ends, standard output is
// flushed and the directories that received rewrites are synced. A stop
// signal ends the walk between two messages and the run as a normal end
// does, but with the exit code 128 + the signal number.
#include "driver/driver.h"

#include <new>
#include <string>

#include "config/config.h"
#include "driver/classify.h"
#include "driver/run_state.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/message_search.h"
#include "platform/run_error.h"
#include "platform/safe_rewrite.h"
#include "platform/stop_signal.h"

namespace dorvane {

void ShowBanner() {
  ConsoleClear();
  ConsoleLine(kProductLine);
  ConsoleLine("Gateway between FidoNet-technology domains");
  ConsoleLine("for FTS-0001 netmail directories, with FSC-0038 DOMAIN lines");
  ConsoleLine("");
}

void ResetRunState() {
  Run.Config.OwnAddressList.clear();
  Run.Config.AkaList.clear();
  Run.Config.ForwardList.clear();
  Run.Cursors.CurrentOwnAddress = kNoEntry;
  Run.Cursors.CurrentForward = kNoEntry;
  Run.Config.NetmailDir.clear();
  Run.ForwardedCount = 0;
  Run.NetmailGatedCount = 0;
  Run.EchomailGatedCount = 0;
  Run.Config.SkipNodelistCheck = false;
}

void ReadSwitches(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') &&
        (arg[1] == 'A' || arg[1] == 'a')) {
      Run.Config.SkipNodelistCheck = true;
    }
  }
}

void PrintTotals() {
  ConsoleLine("");
  ConsoleLine("");
  ConsoleLine(std::string(" -- ") + kProductLine);
  ConsoleLine("             Echomail Messages Actually Gated: " +
              std::to_string(Run.EchomailGatedCount));
  ConsoleLine("              Netmail Messages Actually Gated: " +
              std::to_string(Run.NetmailGatedCount));
  ConsoleLine("                    Domain Forwarded Messages: " +
              std::to_string(Run.ForwardedCount));
  ConsoleLine("");
}

int ResolveNetmailDirectory() {
  if (Run.Config.NetmailDir.empty() || Run.Config.NetmailDir.back() != '\\') {
    Run.Config.NetmailDir += '\\';
  }
  if (Run.Config.NetmailDir.size() > 255) Run.Config.NetmailDir.resize(255);
  std::string host;
  int host_error = 0;
  Run.NetmailHostDir =
      ResolveDosPath(Run.Config.NetmailDir, &host, &host_error) == 0
          ? host
          : std::string();
  return host_error;
}

void WalkNetmailDirectory(
    const std::function<void(const DirEntry&)>& after_each) {
  Run.CurrentEntry = DirEntry{};
  // A directory that does not exist holds no messages; one that cannot be
  // looked at may hold any number of them.
  if (int err = ResolveNetmailDirectory(); err != 0) SearchFailed(err);
  std::vector<DirEntry> entries;
  if (!Run.NetmailHostDir.empty()) {
    RemoveStaleTemporaries(Run.NetmailHostDir);
    entries = SearchMessages(Run.NetmailHostDir);
  }
  if (entries.empty()) ConsoleLine("No messages in Netmail Directory.");
  for (const DirEntry& entry : entries) {
    // A stop request starts no further message; the one in hand is done.
    if (StopRequested() != 0) break;
    Run.CurrentEntry = entry;
    ProcessMessage();
    if (after_each) after_each(entry);
  }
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
      ResetRunState();
      LoadConfig(&Run.Config, &Run.Cursors);
      ReadSwitches(args);
      WalkNetmailDirectory();
      PrintTotals();
      ResetRunState();  // releases the tables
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
