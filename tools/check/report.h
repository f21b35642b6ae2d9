// The report of dorvane-check: the lines it says, the warnings it gathers and
// the status it ends with. Shared by the sections of the report.
#ifndef DORVANE_TOOLS_CHECK_REPORT_H_
#define DORVANE_TOOLS_CHECK_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "config/config.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace dorvane::check_detail {

// Thrown when the report itself cannot be written.
struct ReportWriteFailed {};

// What the sections found: the configuration's lines and what the
// gateway's reader built from them, the netmail directory on the host, the
// warnings and the exit status so far.
struct CheckReport {
  explicit CheckReport(const ::dorvane::Platform& platform)
      : Platform(platform) {}

  // A line of the report, on the platform's console.
  void Say(const std::string& text) const;
  // Each line of a text of several lines, after prefix (SayLines).
  void SayLines(std::string_view text, std::string_view prefix = "") const;

  // The platform the checks run on: the report's console, the disk, the
  // drives the paths resolve through.
  const ::dorvane::Platform& Platform;
  int Status = kCheckClean;
  std::vector<LineReport> Lines;
  ::dorvane::Config Config;
  ::dorvane::Cursors Cursors;
  std::string NetmailHostDir;  // "" when it does not resolve
  // The errno a commit's create would meet in the netmail directory (the
  // protection probe's); 0 when a file can be created there.
  int NetmailCreateError = 0;
  // How many *.msg files there the gateway would load (and may rewrite).
  int64_t LoadedMessages = 0;
  // What the gateway would silently do wrong with the mail: each counts for
  // --strict and --strict-mail.
  std::vector<std::string> Warnings;
  // What concerns only the gateway's log (it cannot be written there, or is
  // refused for its place or its owner): the gateway still does all its
  // work on the mail and says so on standard error. Counted by --strict,
  // not by --strict-mail, so that a gate asking for the verdict on the mail
  // never leaves the mail waiting for a log.
  std::vector<std::string> LogWarnings;
  // What a sysop should know that is not wrong: not counted by --strict.
  std::vector<std::string> Notes;
};

// Every line of the report goes through a console, as the gateway's do; a
// failed write throws ReportWriteFailed.
void Say(Console& console, const std::string& text);

// Says each line of a text of several lines, after prefix (an empty line
// gets the prefix without its trailing blanks). The console would mask a
// line end inside one line on a terminal.
void SayLines(Console& console, std::string_view text,
              std::string_view prefix = "");

// Text from a file or a directory made readable: a tab as <TAB>, other
// control bytes as ^X.
std::string Shown(std::string_view text);

// Shown text in double quotes.
std::string Quoted(std::string_view text);

// n with the word for one or for many: "1 record", "3 records".
std::string Count(int64_t n, const char* one, const char* many);

// The lowest non-zero status wins.
void Raise(int* status, int raised);

void Warn(CheckReport* report, const std::string& text);
// A warning about the gateway's log (LOGFILE) alone, shown as "warning
// (log)": the run itself goes on without a log, the mail is handled all the
// same, so --strict-mail does not count it.
void WarnAboutLog(CheckReport* report, const std::string& text);
void Note(CheckReport* report, const std::string& text);

}  // namespace dorvane::check_detail

#endif  // DORVANE_TOOLS_CHECK_REPORT_H_
