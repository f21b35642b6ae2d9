// The log's form is that of the mailers' own logs, so that one tail shows
// them side by side: "+ 22 Dec 14:03:07 [4711] text".
#include "platform/run_log.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/access_acl.h"
#include "platform/run_error.h"
#include "platform/stderr_report.h"

namespace dorvane {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The last two decimal digits of n, padded with a zero: 7 gives "07". n must not be negative, or
// the characters fall below '0'.
std::string TwoDigits(int n) {
  std::string out(2, '0');
  out[0] = static_cast<char>('0' + (n / 10) % 10);
  out[1] = static_cast<char>('0' + n % 10);
  return out;
}

// Writes the log line; on a failure closes the log and says so on
// standard error.
void WriteOrReport(const Platform& platform, char status,
                   const std::string& text) {
  RunLog* log = platform.Log;
  if (log == nullptr || !log->IsOpen()) return;
  const std::string path = log->Path();
  bool partial = false;
  // TryWrite and not Write, which would close the log on the first failure and leave nothing to
  // retry on.
  int err = log->TryWrite(status, text, &partial);
  // A disk that the commits in flight have filled: they give their space
  // back, and the line is tried once more.
  if (OutputHold* hold = platform.Console.Hold();
      err != 0 && !partial && hold != nullptr && hold->MakeRoom(err)) {
    // Reached only when nothing of the line was stored; after a partial write a second try would
    // put the whole line behind its own broken beginning.
    err = log->TryWrite(status, text, &partial);
  }
  if (err != 0) {
    // Once closed, later calls return at the IsOpen test above, which keeps this to one report. It
    // goes to ReportToStderr directly, since ReportToSysop would lead back here.
    log->Close();
    ReportToStderr("dorvane: cannot write the log " + path + ": " +
                   ErrnoText(err));
  }
}

}  // namespace

std::string LogLine(char status, int64_t unix_seconds, int pid,
                    std::string_view text) {
  const time_t seconds = static_cast<time_t>(unix_seconds);
  struct tm local = {};
  localtime_r(&seconds, &local);
  std::string line(1, status);
  line += ' ';
  line += TwoDigits(local.tm_mday);
  line += ' ';
  // tm_mon counts from 0, so 11 picks "Dec"; a value outside the table falls back to "Jan" instead
  // of reading past its end.
  line += kMonths[local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0];
  line += ' ';
  line += TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + ":" +
          TwoDigits(local.tm_sec);
  line += " [" + std::to_string(pid) + "] ";
  // Each CR or LF becomes one blank, so CR LF leaves two. Text with a line break in it therefore
  // cannot begin what looks like another log entry.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  return line;
}

RunLog::~RunLog() { Close(); }

std::string LogDirectoryRefusal(Disk& disk, const std::string& host_path) {
  // "dorvane.log" gives ".", "/dorvane.log" gives "/", and "/var/log/x.log" gives "/var/log".
  const size_t slash = host_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                       : host_path.substr(0, slash);
  FileStatus status;
  if (disk.StatFollow(dir, &status) != 0) return "";
  if (status.Uid != 0) {
    return "its directory " + dir + " belongs to user " +
           std::to_string(status.Uid) + ", not root";
  }
  const std::string by_others =
      "its directory " + dir + " may be written by its group or others";
  // An ACL's mask does not limit the bits for others, so they decide before the ACL is read. The
  // sticky bit makes no difference: 01777 is refused here.
  if ((status.Mode & 002) != 0) return by_others;
  std::string acl;
  if (const int err = disk.AccessAcl(dir, &acl); err != 0) {
    return "the ACL of its directory " + dir +
           " cannot be read: " + ErrnoText(err);
  }
  // With an ACL, the group bits are its mask: its entries tell who writes.
  if (acl.empty()) return (status.Mode & 020) != 0 ? by_others : "";
  if (AclLetsOthersWrite(acl)) {
    return "an ACL lets another user or group write its directory " + dir;
  }
  return "";
}

std::string LogOwnerRefusal(const FileStatus& log) {
  if (log.Uid == 0) return "";
  return "it belongs to user " + std::to_string(log.Uid) + ", not root";
}

// The directory is judged before the open, because the open may create the file; the owner can
// only be judged after it, on the handle. The members are set last, so every early return leaves
// the log closed.
int RunLog::Open(Disk& disk, const std::string& host_path,
                 std::string* refusal) {
  Close();
  const bool as_root = disk.RunningAsRoot();
  // The only place that fills *refusal; an errno from the disk leaves it untouched, which is how a
  // caller can tell a refusal from a plain EPERM.
  auto refuse = [&](std::string reason) {
    if (refusal != nullptr) *refusal = std::move(reason);
    return EPERM;
  };
  if (as_root) {
    if (std::string reason = LogDirectoryRefusal(disk, host_path);
        !reason.empty()) {
      return refuse(std::move(reason));
    }
  }
  int handle = -1;
  if (const int err = disk.Open(host_path, OpenMode::kAppend, 0640, &handle);
      err != 0) {
    return err;
  }
  if (as_root) {
    // Judged on the file opened: no name can be swapped in meanwhile.
    FileStatus opened;
    const int err = disk.StatOpen(handle, &opened);
    std::string reason = err == 0 ? LogOwnerRefusal(opened) : std::string();
    if (err != 0 || !reason.empty()) {
      // The handle is not yet in handle_, so Close() would not reach it.
      disk.Close(handle);
      return err != 0 ? err : refuse(std::move(reason));
    }
  }
  // The disk is borrowed, not owned: it must outlive an open log, whose destructor closes the
  // handle through it.
  disk_ = &disk;
  handle_ = handle;
  path_ = host_path;
  return 0;
}

int RunLog::Write(char status, std::string_view text) {
  bool partial = false;
  const int err = TryWrite(status, text, &partial);
  if (err != 0) Close();
  return err;
}

int RunLog::TryWrite(char status, std::string_view text, bool* partial) {
  *partial = false;
  if (handle_ < 0) return EBADF;
  const std::string line =
      LogLine(status, disk_->NowNs() / 1000000000, disk_->ProcessId(), text);
  size_t written = 0;
  int err = disk_->Write(handle_, line.data(), line.size(), &written);
  // A short write comes without an errno and is taken as a full disk: 20 of 40 bytes gives ENOSPC
  // with *partial true. A failure that stored nothing leaves *partial false, which lets
  // WriteOrReport try again.
  if (err == 0 && written != line.size()) err = ENOSPC;
  *partial = err != 0 && written > 0;
  return err;
}

void RunLog::Close() {
  if (handle_ >= 0) disk_->Close(handle_);
  // Makes a second Close do nothing, and TryWrite answer EBADF.
  handle_ = -1;
}

bool LogInNetmailDirectory(Disk& disk, const std::string& log_path,
                           const std::string& netmail_dir) {
  const size_t slash = log_path.rfind('/');
  if (netmail_dir.empty() || slash == std::string::npos) return false;
  // With the slash at 0 one character is kept, so that "/dorvane.log" gives "/" and not an empty
  // path.
  const std::string log_dir = log_path.substr(0, slash == 0 ? 1 : slash);
  FileStatus log_status;
  FileStatus netmail_status;
  // Inode numbers are unique only within one device, so both must match. A directory that cannot
  // be looked at gives false.
  return disk.StatFollow(log_dir, &log_status) == 0 &&
         disk.StatFollow(netmail_dir, &netmail_status) == 0 &&
         log_status.Kind == FileKind::kDirectory &&
         log_status.Device == netmail_status.Device &&
         log_status.Inode == netmail_status.Inode;
}

void ReportToSysop(const Platform& platform, char status,
                   const std::string& text) {
  // When the hold takes the line, nothing is written now, neither to standard error nor to the
  // log. LogToSysop makes the same call with false as its last argument.
  if (OutputHold* hold = platform.Console.Hold();
      hold != nullptr && hold->HoldReport(status, text, true)) {
    return;
  }
  // Standard error comes first, so the message itself stands ahead of any complaint that the log
  // could not be written.
  ReportToStderr("dorvane: " + text);
  WriteOrReport(platform, status, text);
}

void LogToSysop(const Platform& platform, char status,
                const std::string& text) {
  if (OutputHold* hold = platform.Console.Hold();
      hold != nullptr && hold->HoldReport(status, text, false)) {
    return;
  }
  WriteOrReport(platform, status, text);
}

}  // namespace dorvane
