// The console is standard output through stdio's buffer. Only on a terminal
// is the screen cleared, so that a log captured by cron or a mailer hook
// stays clean; control bytes in a line's text, which in practice come only
// from mail and file names, are masked everywhere, captures included.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/run_error.h"

namespace dorvane {
namespace {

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
    FileOpFailed(FileOp::kConsole, err, where, "write standard output");
  }
}

}  // namespace

namespace detail {

std::string ConsoleText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (IsControl(static_cast<unsigned char>(c))) c = '?';
  }
  return out;
}

}  // namespace detail

Console::Console() {
  std::signal(SIGPIPE, SIG_IGN);
  terminal_ = isatty(STDOUT_FILENO) == 1;
}

Console::Console(std::string* capture) : capture_(capture) {}

void Console::Clear() {
  if (capture_ != nullptr || !terminal_) return;
  WriteStdout("\x1b[H\x1b[2J", "ConsoleClear");
}

void Console::Line(std::string_view text) {
  if (hold_ != nullptr && hold_->HoldConsoleLine(text)) return;
  const std::string shown = detail::ConsoleText(text);
  if (capture_ != nullptr) {
    capture_->append(shown);
    capture_->push_back('\n');
    return;
  }
  WriteStdout(shown, "ConsoleLine");
  WriteStdout("\n", "ConsoleLine");
}

bool Console::Flush(int* err) {
  if (err != nullptr) *err = 0;
  if (capture_ != nullptr) return true;
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  if (err != nullptr) *err = errno;
  return false;
}

}  // namespace dorvane
