// Built programs run in a child process: the pipes that capture their
// output, and the tools (setpriv, strace) that change how they run.
#include "tests/support/program_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dorvane::testing {

// Starts built programs in forked children and collects their output and how they ended. Both
// RunBinary forms come down to a BackgroundRun, whose constructor forks and whose Finish reads the
// pipe to its end before it reaps the child. AsNobody and DelayedExchange start setpriv or strace
// instead, by pointing DORVANE_BIN_DIR at /usr/bin and passing the real program as an argument.
// The directory is looked up on each call, so they must resolve the real program's path before
// they change the variable. StartGateway captures nothing and leaves the reaping to its caller.
std::string BinaryPath(const std::string& tool) {
  const char* dir = getenv("DORVANE_BIN_DIR");
  return std::string(dir != nullptr ? dir : DORVANE_BIN_DIR_DEFAULT) + "/" +
         tool;
}

RunResult RunBinary(const std::string& dir,
                    const std::vector<std::string>& args,
                    const std::string& tool, bool merge_stderr) {
  RunOptions options;
  options.tool = tool;
  options.merge_stderr = merge_stderr;
  return RunBinary(dir, args, options);
}

RunResult RunBinary(const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options) {
  return BackgroundRun(dir, args, options).Finish();
}

BackgroundRun::BackgroundRun(const std::string& dir,
                             const std::vector<std::string>& args,
                             const RunOptions& options) {
  int pipe_fds[2];
  // Close-on-exec keeps these descriptors out of programs started elsewhere: a stray copy of the
  // write end would hold back the end of file that Finish waits for. The copies dup2 makes below
  // do not carry the flag, so they survive the exec.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.pipe_size > 0) {
    // The kernel may round the size up and returns the real capacity, which WaitForFullPipe
    // measures against.
    pipe_size_ = fcntl(pipe_fds[0], F_SETPIPE_SZ, options.pipe_size);
    if (pipe_size_ < 0) throw std::runtime_error("F_SETPIPE_SZ");
  }
  if (!options.merge_stderr) {
    // A file rather than a second pipe: Finish reads standard output first, and a full error pipe
    // would block the program meanwhile.
    errors_fd_ = memfd_create("stderr", MFD_CLOEXEC);
    if (errors_fd_ < 0) throw std::runtime_error("memfd_create");
  }
  const std::string program = BinaryPath(options.tool);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // In the child, 126 reports a missing directory and 127 a failed exec. _exit leaves the
    // parent's copied stdio buffers unflushed and its exit handlers unrun.
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(pipe_fds[1], 1);
    dup2(options.merge_stderr ? pipe_fds[1] : errors_fd_, 2);
    if (options.in_child) options.in_child();
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent's own write end must go, or the read in Finish would never see the end of the
  // output.
  close(pipe_fds[1]);
  output_fd_ = pipe_fds[0];
}

bool BackgroundRun::WaitForFullPipe() const {
  // With a capacity of 4096, 3584 queued bytes count as full. Needs RunOptions::pipe_size: without
  // it the threshold is -512 and the first look already answers true.
  const int full = pipe_size_ - 512;
  for (int waited = 0; waited < 30000; ++waited) {
    int queued = 0;
    if (ioctl(output_fd_, FIONREAD, &queued) != 0) return false;
    if (queued >= full) return true;
    usleep(1000);
  }
  return false;
}

BackgroundRun::~BackgroundRun() {
  // Finish sets pid_ to -1, so a reaped pid, which the system may have given to another process,
  // is not signalled here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (output_fd_ >= 0) close(output_fd_);
  if (errors_fd_ >= 0) close(errors_fd_);
}

RunResult BackgroundRun::Finish() {
  RunResult result;
  char buf[4096];
  ssize_t n;
  // Reading comes before waitpid because a program with more output than the pipe holds cannot
  // exit until someone reads it.
  while ((n = read(output_fd_, buf, sizeof(buf))) > 0 ||
         (n < 0 && errno == EINTR)) {
    if (n > 0) result.output.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (errors_fd_ >= 0) {
    // The child wrote through the same open file, so the shared offset stands at the end of its
    // text.
    lseek(errors_fd_, 0, SEEK_SET);
    while ((n = read(errors_fd_, buf, sizeof(buf))) > 0) {
      result.errors.append(buf, static_cast<size_t>(n));
    }
  }
  return result;
}

AsNobody::AsNobody(const std::string& tool, const std::vector<gid_t>& groups) {
  options.tool = tool;
  // Without root, prefix_ stays empty and Run starts the tool itself under the present user.
  if (geteuid() != 0) return;
  prefix_ = {"--reuid=65534", "--regid=65534"};
  if (groups.empty()) {
    prefix_.push_back("--clear-groups");
  } else {
    std::string list = "--groups=";
    for (size_t i = 0; i < groups.size(); ++i) {
      if (i > 0) list += ',';
      list += std::to_string(groups[i]);
    }
    prefix_.push_back(list);
  }
  // Resolved before the variable changes below, after which BinaryPath answers with /usr/bin for
  // as long as this object lives.
  prefix_.push_back(BinaryPath(tool));
  options.tool = "setpriv";
  bin_dir_ = std::make_unique<ScopedEnv>("DORVANE_BIN_DIR", "/usr/bin");
}

bool DelayedExchange::Possible(std::string* why) {
  if (access("/usr/bin/strace", X_OK) == 0) return true;
  *why = "needs strace (Debian's strace) to delay the exchange";
  return false;
}

DelayedExchange::DelayedExchange(const std::string& dir, int enter_ms,
                                 int exit_ms) {
  trace_ = trace_dir_.Path("trace");
  const std::string gateway = BinaryPath("dorvane");
  // For the start only: the later runs of a test are as usual.
  const ScopedEnv bin_dir("DORVANE_BIN_DIR", "/usr/bin");
  // With one worker the commits do not overlap, so the first renameat2 belongs to the first
  // commit.
  const ScopedEnv one_commit("DORVANE_SYNC_WORKERS", "1");
  // LeakSanitizer cannot work under ptrace (in a sanitizer build).
  const char* asan = getenv("ASAN_OPTIONS");
  const ScopedEnv no_leak_check(
      "ASAN_OPTIONS",
      std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
  RunOptions options;
  options.tool = "strace";
  run_ = std::make_unique<BackgroundRun>(
      dir,
      std::vector<std::string>{
          "-f", "-qq", "-o", trace_, "-e", "trace=renameat2", "-e",
          "inject=renameat2:delay_enter=" + std::to_string(enter_ms * 1000) +
              ":delay_exit=" + std::to_string(exit_ms * 1000) + ":when=1",
          gateway},
      options);
}

std::string DelayedExchange::Trace() const {
  std::ifstream in(trace_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DelayedExchange::WaitFor(const std::string& text) {
  for (int waited = 0; waited < 30000; ++waited) {
    if (Trace().find(text) != std::string::npos) return true;
    usleep(1000);
  }
  return false;
}

// strace writes a call's line up to its arguments on entering it, and its
// result on leaving.
bool DelayedExchange::WaitBefore() { return WaitFor("RENAME_EXCHANGE"); }
// The text WaitBefore looks for is the start of this one, so WaitBefore also answers true once the
// exchange is over.
bool DelayedExchange::WaitAfter() { return WaitFor("RENAME_EXCHANGE) = "); }

pid_t DelayedExchange::GatewayPid() const {
  const std::string children = "/proc/" + std::to_string(run_->pid()) +
                               "/task/" + std::to_string(run_->pid()) +
                               "/children";
  std::ifstream in(children);
  // Stays -1 when the list is empty or cannot be opened, since the read then stores nothing.
  pid_t pid = -1;
  in >> pid;
  return pid;
}

std::vector<std::string> DelayedExchange::ExchangedPaths() const {
  const std::string trace = Trace();
  std::vector<std::string> paths;
  const size_t call = trace.find("renameat2(");
  // Takes the first two quoted strings after the call's name: renameat2(AT_FDCWD, "a", AT_FDCWD,
  // "b", ...) gives a and b. A line cut short gives fewer, and no call gives none.
  for (size_t at = call; call != std::string::npos && paths.size() < 2;) {
    const size_t open = trace.find('"', at);
    const size_t close =
        open == std::string::npos ? open : trace.find('"', open + 1);
    if (close == std::string::npos) break;
    paths.push_back(trace.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return paths;
}

bool AsNobody::Possible() {
  return geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0;
}

RunResult AsNobody::Run(const std::string& dir,
                        const std::vector<std::string>& args) const {
  std::vector<std::string> all = prefix_;
  all.insert(all.end(), args.begin(), args.end());
  return RunBinary(dir, all, options);
}

pid_t StartGateway(const std::string& dir) {
  const std::string program = BinaryPath("dorvane");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

}  // namespace dorvane::testing
