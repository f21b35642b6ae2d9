// The console: standard output with "\n" line ends. A test can capture it.
#ifndef DORVANE_PLATFORM_CONSOLE_H_
#define DORVANE_PLATFORM_CONSOLE_H_

#include <string>
#include <string_view>

namespace dorvane {

// Clears the screen (ESC[H ESC[2J) only when standard output is a terminal,
// so logs from cron or a mailer hook stay clean.
void ConsoleClear();
// Writes text and a line end. On a terminal, control bytes (0-31, 127) are
// shown as "?" so that text from a message cannot drive the terminal. A
// failed write ends the run with error 101.
void ConsoleLine(std::string_view text);
// Flushes standard output; returns false when that fails.
bool ConsoleFlush();

// Sends console output to *capture instead of standard output (nullptr
// restores standard output). A capture is never a terminal.
void CaptureConsole(std::string* capture);

namespace detail {
// The bytes ConsoleLine writes for text (without the line end): on a
// terminal every control byte (0-31, 127) becomes "?", elsewhere the text
// stays as it is. Exposed for tests.
std::string ConsoleText(std::string_view text, bool terminal);
}  // namespace detail

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_CONSOLE_H_
