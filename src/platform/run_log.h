// The log a run appends to when dorvane.cfg asks for one (LOGFILE), and the
// one way a line for the sysop is told: on standard error and, when there is
// a log, in it.
#ifndef DORVANE_PLATFORM_RUN_LOG_H_
#define DORVANE_PLATFORM_RUN_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "platform/platform.h"

namespace dorvane {

// The status characters of a log line.
inline constexpr char kLogDone = '+';     // a message rewritten; start, end
inline constexpr char kLogLeft = '-';     // a message left alone
inline constexpr char kLogNote = '?';     // being written, changed meanwhile,
                                          // a report that is not an error
inline constexpr char kLogFailure = '!';  // a run-time error or Abort

// One line of the log, line end included: the status character, a blank,
// the local time as "DD Mon HH:MM:SS" (C-locale month names), " [PID] " and
// the text; any line break inside text is written as a blank.
std::string LogLine(char status, int64_t unix_seconds, int pid,
                    std::string_view text);

// An open log. Every line is one write on a descriptor opened for
// appending, so that the lines of two runs never mix within a line.
class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Opens host_path for appending, created 0640 when missing; a symbolic
  // link is never followed (ELOOP). Returns 0, or the errno (the log then
  // stays closed). As root (disk.RunningAsRoot()), a log in a directory
  // that LogDirectoryRefusal refuses is not opened, and one that
  // LogOwnerRefusal refuses is closed again at once: EPERM, with the reason
  // in *refusal (when given).
  int Open(Disk& disk, const std::string& host_path,
           std::string* refusal = nullptr);
  bool IsOpen() const { return handle_ >= 0; }
  const std::string& Path() const { return path_; }
  // Appends one line. Returns 0, or the errno of a write that failed or
  // fell short (ENOSPC); the log is then closed, so that a log that cannot
  // be written costs one report and no more.
  int Write(char status, std::string_view text);
  // The same, leaving the log open: *partial tells whether part of the line
  // was written (the log holds a broken line then).
  int TryWrite(char status, std::string_view text, bool* partial);
  void Close();

 private:
  Disk* disk_ = nullptr;
  int handle_ = -1;
  std::string path_;
};

// As root the gateway appends only to root's own log in a directory that
// nobody else may write: where another user owns the log or may write its
// directory, that user could point the name at any file (a link, a file
// planted before the run) and have root append to it, or create it.

// Why a run as root must not use the directory of the log at host_path, as
// a phrase for the sysop ("its directory /var/log/ftn belongs to user
// 1000, not root"); "" when it may (or the directory cannot be looked at:
// the open then says why). Refused: a directory whose owner is not root,
// that its group or others may write, or whose ACL lets another user or
// group write it.
std::string LogDirectoryRefusal(Disk& disk, const std::string& host_path);

// Why a run as root must not append to the log whose status is log ("it
// belongs to user 1000, not root"); "" when it is root's.
std::string LogOwnerRefusal(const FileStatus& log);

// The reason a run as root gives after LogDirectoryRefusal's or
// LogOwnerRefusal's phrase, in parentheses.
inline constexpr char kRootLogRule[] =
    "as root the log must be root's own, in a directory that only root may "
    "write";

// True when the log at log_path (a host path) would lie in the netmail
// directory netmail_dir (a host path; "" when it does not resolve): its
// directory, links followed, is that one (the same device and inode). The
// walk would list such a log as a message when its name ends in .msg, and
// remove it as a stale temporary when it is named like one.
bool LogInNetmailDirectory(Disk& disk, const std::string& log_path,
                           const std::string& netmail_dir);

// Tells the sysop text: "dorvane: " + text on standard error, and, when the
// platform has an open log, a log line with status. A log that fails here is
// reported on standard error once and closed; the run goes on. While the
// commit pipeline holds anything, the line waits its turn there.
void ReportToSysop(const Platform& platform, char status,
                   const std::string& text);

// Writes a log line when the platform has an open log (nothing otherwise),
// reporting a failed write as ReportToSysop does.
void LogToSysop(const Platform& platform, char status, const std::string& text);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_RUN_LOG_H_
