// dorvane-check: explains a configuration the way the gateway reads it, and
// with --dry-run shows what a run would do to each message, writing nothing.
// It runs the gateway's own code: the configuration reader, the path
// resolution, and the walk with ProcessMessage and the writers, with only the
// final commit of each rewrite suppressed.
#ifndef DORVANE_TOOLS_CHECK_CHECK_H_
#define DORVANE_TOOLS_CHECK_CHECK_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"

namespace dorvane {

// The exit status of dorvane-check (documented in --help). Where several
// apply, the lowest one is returned.
enum CheckStatus : int {
  kCheckClean = 0,      // the gateway would run cleanly
  kCheckNoConfig = 1,   // the gateway would end with exit code 1
  kCheckNoAddress = 2,  // the gateway would end with exit code 2
  kCheckBadIndex = 3,   // an index a lookup would open is missing or damaged
  kCheckRunStops = 4,   // the gateway would stop with another error
  kCheckWarnings = 5,   // --strict, and there are warnings (--strict-mail:
                        // warnings that are not the log's)
  kCheckUsage = 64,     // the command line is wrong
  kCheckFailed = 70,    // the report could not be written, or memory ran out
};

struct CheckOptions {
  bool SkipNodelistCheck = false;  // -A
  bool DryRun = false;             // --dry-run
  bool Strict = false;             // --strict
  bool StrictMail = false;         // --strict-mail: the log's warnings aside
  std::string ConfigPath;          // host path; empty: the cwd's dorvane.cfg
};

// Reads the command line (without the program name) into *options. Returns
// the exit status when the program ends here: after --help or --version
// (printed on console) or a usage error (on standard error).
std::optional<int> ParseCheckArgs(const std::vector<std::string>& args,
                                  CheckOptions* options, Console& console);

// Runs the checks (and the dry run when asked) on the platform's disk and
// drives, prints the report on its console and returns the exit status.
int RunCheck(const Platform& platform, const CheckOptions& options);

// The whole program: the command line, then RunCheck; flushes standard
// output and returns the exit status.
int CheckMain(const std::vector<std::string>& args);
// The same on a given platform (a test's console and disk).
int CheckMain(const Platform& platform, const std::vector<std::string>& args);

}  // namespace dorvane

#endif  // DORVANE_TOOLS_CHECK_CHECK_H_
