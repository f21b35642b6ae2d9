// Run control: the program's entry, the banner, the switches, the walk over
// the netmail directory, and the totals.
#ifndef DORVANE_DRIVER_DRIVER_H_
#define DORVANE_DRIVER_DRIVER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/message_search.h"

namespace dorvane {

// Runs the gateway once over the command-line arguments (without the
// program name) and returns the exit code: 0 after the totals (128 + the
// signal number when a stop signal ended the walk early, StopRequested), or
// the code of an Abort or a run-time error, whose line it has printed.
// Standard output is flushed and rewritten directories are synced on every
// way out.
int RunGateway(const std::vector<std::string>& args);

// Clears the screen and prints the banner and an empty line.
void ShowBanner();
// Empties the tables, cursors and NetmailDir, the counters and -A.
void ResetRunState();
// Sets SkipNodelistCheck for every argument whose first character is "-" or
// "/" and whose second, upper-cased, is "A".
void ReadSwitches(const std::vector<std::string>& args);
// Gives NetmailDir its final backslash (keeping its first 255 characters)
// and resolves it into NetmailHostDir ("" when it does not resolve).
// Returns 0, or for a directory that does not resolve although it may
// exist, the errno that stopped the resolution (ResolveDosPath).
int ResolveNetmailDirectory();
// The walk over the netmail directory: ResolveNetmailDirectory, the removal
// of stale temporaries, then ProcessMessage for each "*.msg" match of a
// snapshot of the directory, in host order, or "No messages in Netmail
// Directory." when there is none. A directory that exists but cannot be
// resolved or listed ends the run ("Runtime error N at SearchMessages.").
// After a stop request no further message is started.
// after_each, when given, is called after each message that ProcessMessage
// finished.
void WalkNetmailDirectory(
    const std::function<void(const DirEntry&)>& after_each = nullptr);
// Prints the seven lines of the totals block.
void PrintTotals();

}  // namespace dorvane

#endif  // DORVANE_DRIVER_DRIVER_H_
