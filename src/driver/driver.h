// Run control: the program's entry, the banner, the switches, the walk over
// the netmail directory, and the totals.
#ifndef DORVANE_DRIVER_DRIVER_H_
#define DORVANE_DRIVER_DRIVER_H_

#include <string>
#include <vector>

#include "config/tables.h"
#include "driver/walk.h"
#include "platform/platform.h"

namespace dorvane {

// Runs the gateway once over the command-line arguments (without the
// program name) and returns the exit code: 0 after the totals (128 + the
// signal number when a stop signal ended the walk early, StopRequested), or
// the code of an Abort or a run-time error, whose line it has printed.
// Standard output is flushed and rewritten directories are synced on every
// way out. Every call starts from nothing: its configuration and its walk
// are its own. The platform is standard output, the real disk and the drives
// of the environment; the sync workers are DORVANE_SYNC_WORKERS's
// (SyncWorkersFromEnvironment, FewestPipelinedMessagesFromEnvironment).
int RunGateway(const std::vector<std::string>& args);
// The same on a given platform (a test's disk and console), with at most
// sync_workers commits in flight: more than 1 commits through the commit
// pipeline (except over a directory of fewer than fewest_pipelined
// messages), 1 makes each commit as its message is decided.
int RunGateway(const Platform& platform, const std::vector<std::string>& args,
               int sync_workers = 1, size_t fewest_pipelined = 0);

// Clears the screen and prints the banner and an empty line.
void ShowBanner(Console& console);
// Sets SkipNodelistCheck for every argument whose first character is "-" or
// "/" and whose second, upper-cased, is "A".
void ReadSwitches(const std::vector<std::string>& args, Config* config);
// Prints the seven lines of the totals block.
void PrintTotals(Console& console, const Totals& totals);

}  // namespace dorvane

#endif  // DORVANE_DRIVER_DRIVER_H_
