// Helpers that every layer's tests share, built on the platform layer
// alone: temporary directories, the environment, child processes, captured
// standard error, messages assembled from readable pieces, byte comparisons
// that show where files differ, and the platform a test runs steps on. The
// helpers that need a layer above sit beside that layer's tests (e.g.
// commit/commit_test_platform.h, message/message_test_fixture.h) or, for the
// end-to-end tests, in program_runs.h and gateway_runs.h.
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
  // Tells the child to go on; nothing when it has ended already.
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
// environment's). A test of the steps that commit adds a committer over
// them: commit/commit_test_platform.h.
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
  // What the steps printed on the console.
  std::string& Output() { return output_; }

 private:
  Disk* disk_ = nullptr;
  std::string output_;
  Console console_{&output_};
  DriveMap drives_;
  std::optional<Platform> platform_;
};

}  // namespace dorvane::testing

#endif  // DORVANE_TESTS_SUPPORT_TEST_SUPPORT_H_
