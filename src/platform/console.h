// The console: standard output with "\n" line ends, or a capture of it.
#ifndef DORVANE_PLATFORM_CONSOLE_H_
#define DORVANE_PLATFORM_CONSOLE_H_

#include <string>
#include <string_view>

#include "platform/output_hold.h"

namespace dorvane {

// A run writes its console lines through one Console, which it is handed.
class Console {
 public:
  // Standard output. Whether it is a terminal is asked here, once; SIGPIPE
  // is ignored from here on, so that a closed pipe shows up as a failed
  // write (error 101) instead of killing the run silently.
  Console();
  // Every line goes to *capture instead (the checker's dry run, tests); a
  // capture is never a terminal. The caller keeps *capture alive.
  explicit Console(std::string* capture);

  // Clears the screen (ESC[H ESC[2J) only when standard output is a
  // terminal, so logs from cron or a mailer hook stay clean.
  void Clear();
  // Writes text and a line end, every control byte (0-31, 127) in text
  // shown as "?": text from a message or a file name can neither drive the
  // sysop's terminal nor reach cron mail or a mailer hook's log raw. A
  // failed write ends the run with error 101.
  void Line(std::string_view text);
  // Flushes standard output; returns false when that fails, with *err (when
  // given) its errno, 0 when stdio kept none. *err is 0 on success.
  bool Flush(int* err = nullptr);
  // While a hold is set (nullptr: none), Line offers it every line first,
  // and the lines for the sysop are offered it too (run_log.h).
  void SetHold(OutputHold* hold) { hold_ = hold; }
  OutputHold* Hold() const { return hold_; }

 private:
  OutputHold* hold_ = nullptr;
  std::string* capture_ = nullptr;
  bool terminal_ = false;
};

namespace detail {
// The bytes Console::Line writes for text (without the line end): every
// control byte (0-31, 127) becomes "?". Exposed for tests.
std::string ConsoleText(std::string_view text);
}  // namespace detail

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_CONSOLE_H_
