// Whole runs of the gateway for the tests above the driver: in this process
// (RunGateway with the console captured), the sample system the end-to-end
// tests run on, and the banner and totals the gateway prints.
#ifndef DORVANE_TESTS_SUPPORT_GATEWAY_RUNS_H_
#define DORVANE_TESTS_SUPPORT_GATEWAY_RUNS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "nodelist/index_test_util.h"
#include "platform/disk.h"
#include "tests/support/program_runs.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {

// Runs RunGateway in this process with the console captured, in dir as the
// current directory, with the drives of the environment and the disk given
// (the real one when nullptr).
RunResult RunInProcess(const std::string& dir,
                       const std::vector<std::string>& args = {},
                       Disk* disk = nullptr);

// A whole system for runs of the gateway, as relative names and contents:
// dorvane.cfg (serving FIDONET 1:100/200 and OTHERNET 7:10/20, forwarding
// WIDGETNET to 1:300/400, the netmail directory C:\NETMAIL, so drive C:
// must map to the system's directory), the nodelist indexes, and
// netmail/1.msg .. netmail/<messages>.msg, where message n + 1 is
// SampleMessage(n).
Tree SampleSystem(int messages);
// The paths a sample message takes, by i % kSamplePaths: gated into
// OTHERNET, forwarded to WIDGETNET's gateway, returned (OTHERNET's index
// does not list the destination), echomail gated, left alone.
constexpr int kSamplePaths = 5;
// Sample message i; extra_line, when given, ends its text (before the
// origin line of echomail), where every rewrite keeps it.
std::string SampleMessage(int i, const std::string& extra_line = "");
// Empties dir and writes files below it, with netmail/ there even when
// files has no message.
void WriteTree(const std::string& dir, const Tree& files);
// True when name (relative to the system) is netmail/.dorvane-<pid>-<n>-...
// .tmp, a temporary of the process pid.
bool IsTemporaryOf(const std::string& name, pid_t pid);

// The lines of the banner the gateway prints first.
std::string BannerText();
// The totals block for the three counts.
std::string TotalsText(int echomail, int netmail, int forwarded);

}  // namespace dorvane::testing

#endif  // DORVANE_TESTS_SUPPORT_GATEWAY_RUNS_H_
