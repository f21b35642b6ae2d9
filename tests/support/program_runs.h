// Built programs (the gateway, dorvane-check, dorvane-nodelist) run in a
// child process with their output captured: to the end, in the background,
// as nobody, or with the gateway's first exchange delayed under strace.
// They link nothing of the gateway: the end-to-end tests and the tools'
// tests use them.
#ifndef DORVANE_TESTS_SUPPORT_PROGRAM_RUNS_H_
#define DORVANE_TESTS_SUPPORT_PROGRAM_RUNS_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace dorvane::testing {

// A run of a program.
struct RunResult {
  int exit_code = -1;  // -1 when a signal ended the process
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string output;  // standard output
  std::string errors;  // standard error, when it was not merged
};
// How a built program is run.
struct RunOptions {
  std::string tool = "dorvane";
  // Standard error goes to the output pipe too (else it is kept apart, in
  // RunResult::errors).
  bool merge_stderr = false;
  // Runs in the child right before exec (resource limits, an alarm, ...);
  // it may only make async-signal-safe calls.
  std::function<void()> in_child;
  // The capacity of the output pipe (F_SETPIPE_SZ), 0 for the default: a
  // small pipe that is not read makes the program block in a console write.
  int pipe_size = 0;
};
// Runs the built binary (tool "dorvane" by default) in dir with args;
// standard output captured, standard error apart unless merged.
RunResult RunBinary(const std::string& dir,
                    const std::vector<std::string>& args = {},
                    const std::string& tool = "dorvane",
                    bool merge_stderr = false);
RunResult RunBinary(const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options);

// A built program started in dir and left running: the test may signal it
// and reads its output with Finish(). A run not finished is killed and
// reaped when the object goes.
class BackgroundRun {
 public:
  BackgroundRun(const std::string& dir, const std::vector<std::string>& args,
                const RunOptions& options);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  pid_t pid() const { return pid_; }
  // The read end of the output pipe.
  int output_fd() const { return output_fd_; }
  // Waits (up to 30 s) until the output pipe, of RunOptions::pipe_size, is
  // nearly full: a line (or a buffer) no longer fits, so the program blocks
  // in its next write until the pipe is read. False when it never fills.
  bool WaitForFullPipe() const;
  // Reads the output to its end and waits for the program.
  RunResult Finish();

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  int errors_fd_ = -1;  // a memory file that holds standard error
  int pipe_size_ = 0;
};
// Runs a built program as nobody (uid and gid 65534): as root through
// setpriv, with the supplementary groups given (none by default); directly
// when this process is not root.
class AsNobody {
 public:
  explicit AsNobody(const std::string& tool,
                    const std::vector<gid_t>& groups = {});
  // False when running as root and /usr/bin/setpriv is missing.
  static bool Possible();
  RunResult Run(const std::string& dir,
                const std::vector<std::string>& args = {}) const;

  RunOptions options;  // in_child, pipe_size, ... may be set

 private:
  std::vector<std::string> prefix_;  // setpriv's arguments and the program
  std::unique_ptr<ScopedEnv> bin_dir_;
};

// The built gateway run in dir under strace (one commit at a time), its
// first renameat2 (the first commit's exchange) delayed on entering the
// kernel and again on leaving it: a window right before the exchange, after
// the commit's last check, and one right after it, before the commit looks
// at what it moved. The trace tells the test when the gateway is in each.
class DelayedExchange {
 public:
  // False, with the reason, when strace is missing.
  static bool Possible(std::string* why);
  DelayedExchange(const std::string& dir, int enter_ms, int exit_ms);
  // Wait (up to 30 s) until the gateway is held before, or after, the
  // exchange; false when it never gets there.
  bool WaitBefore();
  bool WaitAfter();
  // The gateway's pid (strace's child), once it is held; -1 before.
  pid_t GatewayPid() const;
  // The paths the exchange swaps, as the trace shows them: the temporary,
  // then the message.
  std::vector<std::string> ExchangedPaths() const;
  RunResult Finish() { return run_->Finish(); }

 private:
  std::string Trace() const;
  bool WaitFor(const std::string& text);

  TempDir trace_dir_;
  std::string trace_;
  std::unique_ptr<BackgroundRun> run_;
};

// Starts the built gateway in dir without waiting for it, its standard
// output discarded; returns its pid.
pid_t StartGateway(const std::string& dir);
// The path of a built program (from DORVANE_BIN_DIR).
std::string BinaryPath(const std::string& tool);

}  // namespace dorvane::testing

#endif  // DORVANE_TESTS_SUPPORT_PROGRAM_RUNS_H_
