// Helpers shared by the tests: temporary directories, messages assembled
// from readable pieces, nodelist indexes, whole runs in-process and through
// the real binary, and byte comparisons that show where files differ.
#ifndef DORVANE_TESTS_SUPPORT_TEST_SUPPORT_H_
#define DORVANE_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commit/committer.h"
#include "commit/direct_committer.h"
#include "nodelist/index.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/drive_map.h"
#include "platform/platform.h"
#include "platform/run_error.h"

namespace dorvane::testing {

// A directory under /tmp (or under parent, e.g. /dev/shm for a tmpfs)
// removed with everything in it at destruction. Its path is canonical, so
// that it compares with getcwd() and realpath().
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Path(const std::string& name) const;

 private:
  std::string path_;
};

// Names each case of a parameterized test by its parameter's name field
// (for INSTANTIATE_TEST_SUITE_P).
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// Sets an environment variable for the lifetime of the object, restoring
// the old value (or its absence) afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_old_;
  std::string old_;
};

// The number in the environment variable name, or fallback when it is unset
// or empty (for longer runs of a test by hand).
int EnvNumber(const char* name, int fallback);

// Programs started while it lives see a clock minutes ahead (libfaketime,
// from Debian's faketime package), so that every temporary of the netmail
// directory looks old enough for a run's cleanup. active() is false when the
// library is not installed; nothing changes then. A test that needs the clock
// ahead starts with
//   if (!ClockAhead::Possible()) GTEST_SKIP() << ClockAhead::kMissing;
class ClockAhead {
 public:
  static constexpr const char* kMissing =
      "needs libfaketime (Debian's faketime) to age the temporaries";
  // True when the library is installed.
  static bool Possible();

  ClockAhead();
  bool active() const { return preload_ != nullptr; }

 private:
  std::unique_ptr<ScopedEnv> preload_;
  std::unique_ptr<ScopedEnv> offset_;
  std::unique_ptr<ScopedEnv> real_file_times_;  // file times as they are
  // A program built with AddressSanitizer refuses to start when another
  // library is preloaded before its runtime; told not to check that.
  std::unique_ptr<ScopedEnv> sanitizer_options_;
};

// Runs the current directory change for the object's lifetime.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();

 private:
  std::string old_;
};

// Another program, in a child process: body runs there and its result is
// the child's exit code. The two take turns through a pipe each way: the
// child says Ready() and may wait for the parent's Go(). Destruction closes
// the parent's ends, so that a child waiting for Go goes on (AwaitGo() is
// false then), and reaps the child (killing it after ten seconds).
class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // In the parent: true once the child said Ready(), false when it ended
  // (or closed its end) first.
  bool AwaitReady();
  void Go();
  // Waits for the child's end: its exit code, or 128 + the signal's number
  // when a signal ended it.
  int Wait();
  pid_t pid() const { return pid_; }

  // In the child.
  void Ready();
  // True once the parent said Go(), false when the parent closed its end.
  bool AwaitGo();
  // Without waiting: true when the parent has said Go() or closed its end.
  bool GoSaid() const;
  // Readable when the parent said Go() or closed its end (for poll).
  int go_fd() const { return go_[0]; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

// Standard error (descriptor 2) goes to a file while it lives: the reports
// of the commit protocol, for the test to read.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Everything written to standard error so far.
  std::string Text() const;
  // Its lines that start with "dorvane: ", without that prefix.
  std::vector<std::string> Reports() const;

 private:
  TempDir dir_;
  int saved_ = -1;
};

// The header words of a stored message, by field.
struct Header {
  std::string from = "Alice Sender";
  std::string to = "Bob Receiver";
  std::string subject = "Greetings";
  std::string date = "01 Jan 26  12:00:00";
  uint16_t times_read = 0;
  uint16_t dest_node = 0, orig_node = 0, cost = 0, orig_net = 0, dest_net = 0,
           dest_zone = 0, orig_zone = 0, dest_point = 0, orig_point = 0,
           reply_to = 0, attribute = 0, next_reply = 0;
};

// The 190 header bytes for h.
std::string HeaderBytes(const Header& h);
// A whole message file: header then text (as given, no NUL added).
std::string MessageBytes(const Header& h, const std::string& text);
// The 16-bit word at a header offset of file contents.
uint16_t WordAt(const std::string& file, size_t offset);

// Index records (zone, net, node, type byte 0 unless given), as QNL_IDX.BBS
// holds them (EncodeIndex).
std::string IndexBytes(const std::vector<IndexRecord>& records);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
// The same, then gives the file the permission bits mode.
void WriteFile(const std::string& path, const std::string& contents,
               mode_t mode);

// The exit code of the RunEnd that body throws (its line in *message when
// given), or -1 when body returns.
template <typename Body>
int RunEndCode(Body&& body, std::string* message = nullptr) {
  try {
    body();
  } catch (const RunEnd& end) {
    if (message != nullptr) *message = end.Message;
    return end.ExitCode;
  }
  return -1;
}
// Files by relative name.
using Tree = std::map<std::string, std::string>;
// Writes all of data to the descriptor fd (in a child process too): true
// when it all went.
bool WriteAll(int fd, const std::string& data);
// Every regular file below dir (relative name -> contents).
Tree ReadTree(const std::string& dir);

// "" when equal, else a description of the first differing byte with some
// context on both sides, printable.
std::string DescribeDifference(const std::string& expected,
                               const std::string& actual);
// Makes control bytes readable (^A, CR, LF, \xNN).
std::string Printable(const std::string& bytes);

// The platform a test runs the gateway's steps on: a disk (the real one
// unless set), a console captured into Output(), drives the test sets (as an
// empty environment gives them: C is "/", unless it asks for the
// environment's), and a direct committer over them (DirectCommits).
class TestPlatform {
 public:
  TestPlatform() = default;
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  // The platform over the values as they now stand.
  const Platform& Get();
  // nullptr: the real disk. The caller keeps ownership.
  void SetDisk(Disk* disk) { disk_ = disk; }
  DriveMap& Drives() { return drives_; }
  // The drives of DORVANE_DRIVE_<L> as they are set now.
  void DrivesFromEnvironment() { drives_ = DriveMap::FromEnvironment(); }
  // The committer of the steps' tests, which makes each commit at once over
  // the platform as Get() gives it.
  Committer& DirectCommits();
  // What the steps printed on the console.
  std::string& Output() { return output_; }

 private:
  Disk* disk_ = nullptr;
  std::string output_;
  Console console_{&output_};
  DriveMap drives_;
  std::optional<Platform> platform_;
  std::optional<DirectCommitter> direct_;
};

// A run of the gateway.
struct RunResult {
  int exit_code = -1;  // -1 when a signal ended the process
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string output;  // standard output
  std::string errors;  // standard error, when it was not merged
};
// Runs RunGateway in this process with the console captured, in dir as the
// current directory, with the drives of the environment and the disk given
// (the real one when nullptr).
RunResult RunInProcess(const std::string& dir,
                       const std::vector<std::string>& args = {},
                       Disk* disk = nullptr);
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

#endif  // DORVANE_TESTS_SUPPORT_TEST_SUPPORT_H_
