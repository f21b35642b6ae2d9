// Helpers shared by the tests: temporary directories, messages assembled
// from readable pieces, nodelist indexes, whole runs in-process and through
// the real binary, and byte comparisons that show where files differ.
#ifndef DORVANE_TESTS_SUPPORT_TEST_SUPPORT_H_
#define DORVANE_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/run_error.h"

namespace dorvane::testing {

// A directory under /tmp removed with everything in it at destruction. Its
// path is canonical, so that it compares with getcwd() and realpath().
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Path(const std::string& name) const;

 private:
  std::string path_;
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

// Programs started while it lives see a clock minutes ahead (libfaketime,
// from Debian's faketime package), so that every temporary of the netmail
// directory looks old enough for a run's cleanup. active() is false when the
// library is not installed; nothing changes then.
class ClockAhead {
 public:
  ClockAhead();
  bool active() const { return preload_ != nullptr; }

 private:
  std::unique_ptr<ScopedEnv> preload_;
  std::unique_ptr<ScopedEnv> offset_;
  std::unique_ptr<ScopedEnv> real_file_times_;  // file times as they are
};

// Runs the current directory change for the object's lifetime.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();

 private:
  std::string old_;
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

// Index records (zone, net, node), type byte 0, as QNL_IDX.BBS holds them.
struct IndexRecord {
  uint16_t zone, net, node;
};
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
    if (message != nullptr) *message = end.message;
    return end.exit_code;
  }
  return -1;
}
// Every regular file below dir (relative name -> contents).
std::map<std::string, std::string> ReadTree(const std::string& dir);

// "" when equal, else a description of the first differing byte with some
// context on both sides, printable.
std::string DescribeDifference(const std::string& expected,
                               const std::string& actual);
// Makes control bytes readable (^A, CR, LF, \xNN).
std::string Printable(const std::string& bytes);

// A run of the gateway.
struct RunResult {
  int exit_code = -1;  // -1 when a signal ended the process
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string output;  // standard output
  std::string errors;  // standard error, when it was not merged
};
// Runs RunGateway in this process with the console captured, in dir as the
// current directory.
RunResult RunInProcess(const std::string& dir,
                       const std::vector<std::string>& args = {});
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

// The path of a built program (from DORVANE_BIN_DIR).
std::string BinaryPath(const std::string& tool);

// The lines of the banner the gateway prints first.
std::string BannerText();
// The totals block for the three counts.
std::string TotalsText(int echomail, int netmail, int forwarded);

}  // namespace dorvane::testing

#endif  // DORVANE_TESTS_SUPPORT_TEST_SUPPORT_H_
