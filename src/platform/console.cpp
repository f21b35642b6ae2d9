// The console is standard output through stdio's buffer. Whether it is a
// terminal is asked once: only then is the screen cleared and are control
// bytes from message text masked, so that a log captured by cron or a mailer
// hook holds exactly what was written. SIGPIPE is ignored from the first use
// on, so that a closed pipe shows up as a failed write (error 101) instead of
// killing the run silently.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/run_error.h"

namespace dorvane {
namespace {

std::string* capture_to = nullptr;

// Sets up the console on first use; returns whether stdout is a terminal.
bool StdoutIsTerminal() {
  static const bool terminal = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return isatty(STDOUT_FILENO) == 1;
  }();
  return terminal;
}

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

void WriteStdout(std::string_view bytes, const char* where) {
  if (bytes.empty()) return;
  errno = 0;
  // stdio may take the bytes into its buffer and fail only while flushing
  // it (a line end on a terminal): the error flag tells.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::ferror(stdout)) {
    int err = errno;
    std::clearerr(stdout);
    FileOpFailed(FileOp::kConsole, err, where);
  }
}

}  // namespace

namespace detail {

std::string ConsoleText(std::string_view text, bool terminal) {
  std::string out(text);
  if (terminal) {
    for (char& c : out) {
      if (IsControl(static_cast<unsigned char>(c))) c = '?';
    }
  }
  return out;
}

}  // namespace detail

void ConsoleClear() {
  bool terminal = StdoutIsTerminal();
  if (capture_to != nullptr || !terminal) return;
  WriteStdout("\x1b[H\x1b[2J", "ConsoleClear");
}

void ConsoleLine(std::string_view text) {
  bool terminal = StdoutIsTerminal();
  if (capture_to != nullptr) {
    capture_to->append(text);
    capture_to->push_back('\n');
    return;
  }
  if (terminal) {
    WriteStdout(detail::ConsoleText(text, true), "ConsoleLine");
  } else {
    WriteStdout(text, "ConsoleLine");
  }
  WriteStdout("\n", "ConsoleLine");
}

bool ConsoleFlush() {
  StdoutIsTerminal();
  if (capture_to != nullptr) return true;
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

void CaptureConsole(std::string* capture) {
  StdoutIsTerminal();
  capture_to = capture;
}

}  // namespace dorvane
