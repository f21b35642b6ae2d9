// The program's entry. A request for help or for the version is answered
// first, on standard output, with exit code 0: before the configuration is
// read, the screen cleared or a message touched. Any other command line is
// the gateway's run (RunGateway), where only -A counts.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/run_error.h"
#include "platform/stop_signal.h"
#include "platform/version.h"

namespace dorvane {
namespace {

constexpr char kHelp[] =
    "Usage: dorvane [-A]\n"
    "  or:  dorvane --help | -h | --version\n"
    "Runs the Dorvane gateway once over the netmail directory that\n"
    "dorvane.cfg, read from the current directory, names. Netmail whose\n"
    "FSC-0038 DOMAIN line names a served domain and a destination that its\n"
    "nodelist index lists is gated into that domain; other DOMAIN netmail\n"
    "is forwarded to the gateway a FORWARD line names, or returned to its\n"
    "sender. Echomail from another zone this system serves gets a new\n"
    "origin line.\n"
    "\n"
    "Options:\n"
    "  -A          every destination counts as listed in the nodelist\n"
    "              indexes: no QNL_IDX.BBS is opened, and a gated\n"
    "              destination without a zone takes the zone of this\n"
    "              system's address in its domain. Also -a, /A, /All: any\n"
    "              argument whose first character is - or / and whose\n"
    "              second is A or a\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "Every other argument is ignored.\n"
    "\n"
    "dorvane-check, run in the same directory, explains the configuration;\n"
    "dorvane-check --dry-run shows what a run would do, and writes nothing.\n"
    "More in dorvane(1), dorvane.cfg(5) and dorvane-check(1).\n";

// The answer to the first request for help or the version among args, or
// nothing when there is none.
std::optional<std::string> InformationAsked(
    const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return kHelp;
    if (arg == "--version") {
      return std::string("dorvane (") + kProductLine + ")\n";
    }
  }
  return std::nullopt;
}

// Writes text on standard output: 0, or 101 when it cannot be written, as
// for any failed console write.
int Answer(const std::string& text) {
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return written && std::fflush(stdout) == 0 ? 0 : kWriteFailure;
}

}  // namespace
}  // namespace dorvane

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const std::optional<std::string> answer =
          dorvane::InformationAsked(args)) {
    return dorvane::Answer(*answer);
  }
  dorvane::InstallStopSignals();
  return dorvane::RunGateway(args);
}
