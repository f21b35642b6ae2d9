// What the gateway would meet on this system: the drives, the host paths its
// DOS paths resolve to, the nodelist indexes a lookup would open and the
// *.msg files it would open for reading and writing. It only reads: indexes
// and messages are opened and closed, never written.
#include "check/paths.h"

#include <cerrno>

#include "check/config_text.h"
#include "commit/directory_probe.h"
#include "commit/held_file.h"
#include "commit/safe_rewrite.h"
#include "config/queries.h"
#include "driver/walk.h"
#include "message/message.h"
#include "netmail/nodelist.h"
#include "nodelist/index.h"
#include "platform/disk.h"
#include "platform/dos_path.h"
#include "platform/file_owner.h"
#include "platform/input_file.h"
#include "platform/message_search.h"
#include "platform/run_error.h"
#include "platform/run_log.h"

namespace dorvane::check_detail {
namespace {

constexpr int64_t kRecordSize = kIndexRecordSize;
constexpr size_t kNetmailDirMax = 255;

// Why a DOS path does not resolve, as ResolveDosPath answered.
std::string NotResolvedText(const DriveMap& drives, const std::string& dos_path,
                            int rc, const std::string& host) {
  std::string root;
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      !drives.Root(dos_path[0], &root)) {
    return std::string("drive ") + Shown(dos_path.substr(0, 2)) +
           " is not mapped";
  }
  if (rc == kFileNotFound) return Shown(host) + " does not exist";
  return "a directory on the way to " + Shown(host) + " does not exist";
}

struct IndexFinding {
  std::string Text;
  int DosError = 0;  // the run-time error a lookup would meet; 0: none
  bool Empty = false;
};

IndexFinding ExamineIndex(const Platform& platform,
                          const OwnAddressEntry& entry) {
  // The path the lookup resolves and opens, as NodelistHas does.
  const std::string dos_path = entry.NodelistPath + kIndexFileName;
  std::string host;
  const int rc = ResolveDosPath(platform, dos_path, &host);
  if (rc == kFileNotFound) {
    return {"missing (" + Shown(host) + ")", kFileNotFound};
  }
  if (rc != 0) {
    return {
        "not found: " + NotResolvedText(platform.Drives, dos_path, rc, host),
        rc};
  }
  // Opened as the lookup opens it, by the same call.
  int handle = -1;
  int64_t size = 0;
  FileOp failed = FileOp::kOpen;
  const int err = OpenInput(platform.Files, host, &handle, &size, &failed);
  if (err != 0 && failed == FileOp::kOpen) {
    // The gateway reads only regular files, and refuses the rest with
    // EINVAL (EISDIR for a directory); a socket cannot be opened (ENXIO).
    const std::string why = err == EINVAL || err == EISDIR || err == ENXIO
                                ? "not a regular file"
                                : ErrnoText(err);
    return {Shown(host) + ": cannot be opened (" + why + ")",
            DosErrorFor(failed, err)};
  }
  if (err != 0) {
    return {Shown(host) + ": cannot be read (" + ErrnoText(err) + ")",
            DosErrorFor(failed, err)};
  }
  platform.Files.Close(handle);
  const int64_t rest = size % kRecordSize;
  std::string text = Shown(host) + ": " +
                     Count(size / kRecordSize, "record", "records") + " (" +
                     Count(size, "byte", "bytes") + ")";
  if (rest != 0) {
    return {text + ", not a whole number of records (" +
                Count(rest, "byte", "bytes") +
                " over): damaged; a lookup that does not find its "
                "destination reads past its end",
            kReadPastEnd};
  }
  return {text + ", a whole number of records", 0, size == 0};
}

// The run-time error line the gateway's fail, a call that ends the run,
// ends it with.
template <typename Fail>
std::string StopLine(Fail fail) {
  try {
    fail();
  } catch (const RunEnd& end) {
    return end.Message;
  }
  return "";
}

// The line for a netmail directory that cannot be searched (err its errno).
std::string SearchStopText(int err) {
  return StopLine([err] { SearchFailed(err); });
}

// The line for a commit whose temporary cannot be created (err its errno).
std::string CreateStopText(int err) {
  return StopLine(
      [err] { FileOpFailed(FileOp::kCreate, err, kSafeRewriteWhere); });
}

// What the gateway would meet at the log LOGFILE names, as its open would
// meet it (OpenMode::kAppend: a regular file, never a symbolic link,
// created 0640 when missing; as root, RunLog's refusals), judged from the
// permissions alone: the log is never created or opened.
struct LogFinding {
  std::string Host;      // the host path; "" when it does not resolve
  std::string Trouble;   // why the gateway could not append to it; "": none
  std::string State;     // when it could: what a run would find, after Host
  bool Refused = false;  // Trouble is a refusal of a run as root
  // Not root: what a run of the gateway as root would refuse; "": nothing.
  std::string RootRefusal;
};

LogFinding ExamineLogFile(const Platform& platform, const std::string& dos_path,
                          const std::string& netmail_host_dir) {
  std::string host;
  int host_error = 0;
  const int rc = ResolveDosPath(platform, dos_path, &host, &host_error);
  if (rc != 0 && rc != kFileNotFound) {
    if (host_error == 0) {
      return {"", NotResolvedText(platform.Drives, dos_path, rc, host), "",
              false, ""};
    }
    return {"",
            "a directory on the way to " + Shown(host) +
                " cannot be looked at (" + ErrnoText(host_error) + ")",
            "", false, ""};
  }
  // Refused by the gateway before anything else, by the same test.
  if (LogInNetmailDirectory(platform.Files, host, netmail_host_dir)) {
    return {host,
            "it is in the netmail directory " + Shown(netmail_host_dir) +
                ", where the walk would take it for a message or a stale "
                "temporary, so the gateway refuses it",
            "", false, ""};
  }
  FileStatus status;
  const bool exists = rc == 0 && platform.Files.Stat(host, &status) == 0;
  // The refusals of a run as root, in the order of its open: this run's, or
  // a note of what a run as root would refuse.
  const bool as_root = platform.Files.RunningAsRoot();
  const std::string rule = std::string(" (") + kRootLogRule + ")";
  std::string refusal = LogDirectoryRefusal(platform.Files, host);
  if (as_root && !refusal.empty()) return {host, refusal + rule, "", true, ""};
  if (exists && status.Kind == FileKind::kSymlink) {
    return {host, "it is a symbolic link, which the gateway never follows", "",
            false, ""};
  }
  if (refusal.empty() && exists && status.Kind == FileKind::kRegular) {
    refusal = LogOwnerRefusal(status);
  }
  if (!refusal.empty()) refusal += rule;
  if (as_root && !refusal.empty()) return {host, refusal, "", true, ""};
  LogFinding finding = [&]() -> LogFinding {
    if (exists) {
      if (status.Kind == FileKind::kDirectory) {
        return {host, "it is a directory", "", false, ""};
      }
      if (status.Kind != FileKind::kRegular) {
        return {host, "it is not a regular file", "", false, ""};
      }
      if (const int err =
              platform.Files.CheckAccess(host, AccessWanted::kWrite);
          err != 0) {
        return {host, ErrnoText(err), "", false, ""};
      }
      return {host, "",
              " (" + Count(status.Size, "byte", "bytes") +
                  "): each run appends to it",
              false, ""};
    }
    const size_t slash = host.rfind('/');
    const std::string dir = host.substr(0, slash == 0 ? 1 : slash);
    if (const int err =
            platform.Files.CheckAccess(dir, AccessWanted::kCreateIn);
        err != 0) {
      return {host,
              "it does not exist, and " + Shown(dir) +
                  " does not let this user create it (" + ErrnoText(err) + ")",
              "", false, ""};
    }
    return {host, "", ": not there yet; the first run creates it (mode 0640)",
            false, ""};
  }();
  finding.RootRefusal = refusal;
  return finding;
}

// Where the gateway's log would go, with a warning when it could not be
// written there.
void ShowLogPath(CheckReport* report) {
  const std::string& configured = report->Config.LogFile;
  if (configured.empty()) return;
  const LogFinding log =
      ExamineLogFile(report->Platform, configured, report->NetmailHostDir);
  const std::string shown = "  LOGFILE " + Shown(configured) + " -> ";
  const char* verdict = log.Refused ? " is refused: " : " cannot be written: ";
  if (log.Trouble.empty()) {
    report->Say(shown + Shown(log.Host) + log.State +
                "; the dry run never writes it");
    if (!log.RootRefusal.empty()) {
      Note(report, LineText(IndexLines(report->Lines).LogFileLine) +
                       ": a run of the gateway as root would refuse the log " +
                       Shown(log.Host) + ": " + log.RootRefusal);
    }
    return;
  }
  report->Say(shown + (log.Host.empty()
                           ? "not found: " + log.Trouble
                           : Shown(log.Host) + ":" + verdict + log.Trouble));
  WarnAboutLog(report,
               LineText(IndexLines(report->Lines).LogFileLine) + ": the log " +
                   Shown(log.Host.empty() ? configured : log.Host) + verdict +
                   log.Trouble +
                   "; each run of the gateway says so on standard error and "
                   "goes on without a log");
}

}  // namespace

void ShowDrives(CheckReport* report) {
  report->Say("");
  report->Say("Drives:");
  const Platform& platform = report->Platform;
  Disk& disk = platform.Files;
  int unmapped = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = DriveMap::Variable(letter);
    const bool given = platform.Drives.Given(letter);
    std::string root;
    if (!platform.Drives.Root(letter, &root)) {
      ++unmapped;
      if (given) {
        report->Say("  " + std::string(1, letter) + ": not mapped (" +
                    variable + " is empty)");
      }
      continue;
    }
    std::string text =
        "  " + std::string(1, letter) + ": " + Shown(root) +
        (given ? " (" + variable + ")" : std::string(" (the default)"));
    FileStatus status;
    if (disk.StatFollow(root, &status) != 0) {
      text += ": does not exist";
    } else if (status.Kind != FileKind::kDirectory) {
      text += ": is not a directory";
    }
    report->Say(text);
  }
  if (unmapped > 0) {
    report->Say(
        "  Every other drive is not mapped: a path on it is not found.");
  }
  std::string cwd;
  if (disk.CurrentDir(&cwd) != 0) {
    report->Say("  Current directory: cannot be read");
    return;
  }
  std::string dos_dir;
  if (CurrentDosDirectory(platform, &dos_dir) == 0) {
    report->Say("  Current directory: " + Shown(cwd) + " = " + Shown(dos_dir));
  } else {
    report->Say(
        "  Current directory: " + Shown(cwd) +
        ", on no mapped drive: a DOS path without a drive does not resolve");
  }
}

namespace {

// Where NETMAILDIR resolves to, and why not when it does not.
void ShowNetmailDirectory(CheckReport* report) {
  std::string finished = report->Config.NetmailDir;
  FinishDirectory(&finished);
  if (finished.size() > kNetmailDirMax) {
    Warn(report, "the netmail directory is longer than " +
                     std::to_string(kNetmailDirMax) +
                     " characters with its final " + SeparatorName(finished) +
                     "; the gateway keeps the first " +
                     std::to_string(kNetmailDirMax));
  }
  FinishNetmailDir(&report->Config);
  const int host_error = ResolveNetmailDirectory(
      report->Platform, report->Config, &report->NetmailHostDir);
  const std::string shown =
      "  NETMAILDIR " + Shown(report->Config.NetmailDir) + " -> ";
  if (host_error != 0) {
    const std::string end = SearchStopText(host_error);
    report->Say(shown + "cannot be resolved (" + ErrnoText(host_error) + ")");
    Warn(report, "the netmail directory " + Shown(report->Config.NetmailDir) +
                     " cannot be resolved (" + ErrnoText(host_error) +
                     "): the gateway would end with " + end);
    Raise(&report->Status, kCheckRunStops);
    return;
  }
  if (report->NetmailHostDir.empty()) {
    std::string host;
    const int rc =
        ResolveDosPath(report->Platform, report->Config.NetmailDir, &host);
    const std::string why = NotResolvedText(
        report->Platform.Drives, report->Config.NetmailDir, rc, host);
    report->Say(shown + "not found: " + why);
    Warn(report, "the netmail directory " + Shown(report->Config.NetmailDir) +
                     " does not resolve (" + why +
                     "): the gateway would print \"No messages in Netmail "
                     "Directory.\" and do nothing");
    return;
  }
  FileStatus status;
  if (report->Platform.Files.StatFollow(report->NetmailHostDir, &status) != 0 ||
      status.Kind != FileKind::kDirectory) {
    report->Say(shown + Shown(report->NetmailHostDir) + ": not a directory");
    Warn(report, "the netmail directory " + Shown(report->NetmailHostDir) +
                     " is not a directory: the gateway would print \"No "
                     "messages in Netmail Directory.\" and do nothing");
    return;
  }
  report->Say(shown + Shown(report->NetmailHostDir));
}

}  // namespace

void ShowNetmailPath(CheckReport* report) {
  ShowNetmailDirectory(report);
  ShowLogPath(report);
}

void ShowNodelistPaths(CheckReport* report) {
  const LineIndex index = IndexLines(report->Lines);
  for (size_t i = 0; i < report->Config.OwnAddressList.size(); ++i) {
    const OwnAddressEntry& entry = report->Config.OwnAddressList[i];
    const std::string& domain = entry.Address.Domain;
    std::string host;
    const int rc = ResolveDosPath(report->Platform, entry.NodelistPath, &host);
    report->Say("  " + domain + " (" + LineText(LineOf(index.AddressLines, i)) +
                "): nodelist directory " + Shown(entry.NodelistPath) + " -> " +
                (rc == 0 ? Shown(host)
                         : "not found: " +
                               NotResolvedText(report->Platform.Drives,
                                               entry.NodelistPath, rc, host)));
    const IndexFinding finding = ExamineIndex(report->Platform, entry);
    std::string text =
        std::string("    ") + kIndexFileName + " -> " + finding.Text;
    std::string hint;
    const size_t first = FirstOwnEntryFor(report->Config, domain);
    if (first != i) {
      text += "; never opened: lookups in " + domain + " use " +
              LineText(LineOf(index.AddressLines, first));
    } else if (report->Config.SkipNodelistCheck) {
      text += "; not opened with -A";
    } else if (finding.DosError != 0) {
      text += "; a lookup in " + domain +
              " would end the run with Runtime error " +
              std::to_string(finding.DosError);
      Raise(&report->Status, kCheckBadIndex);
      // A missing or damaged index in a directory that is there: the sysop
      // compiles the domain's real nodelist into it.
      if (rc == 0 && (finding.DosError == kFileNotFound ||
                      finding.DosError == kReadPastEnd)) {
        hint = "      compile " + domain +
               "'s nodelist into it: dorvane-nodelist -o " + Shown(host) +
               " LIST (LIST: its newest list, unpacked; see "
               "dorvane-nodelist(1))";
      }
    } else if (finding.Empty) {
      Warn(report, domain + "'s " + kIndexFileName +
                       " is empty: it lists no destination, so no netmail "
                       "is gated into " +
                       domain);
    }
    report->Say(text);
    if (!hint.empty()) report->Say(hint);
  }
}

// The *.msg files as the walk would find them, and whether the gateway could
// open each one it would load.
void ShowMessages(CheckReport* report) {
  const std::string& host_dir = report->NetmailHostDir;
  Disk& disk = report->Platform.Files;
  if (host_dir.empty()) return;
  std::vector<DirEntry> entries;
  try {
    entries = SearchMessages(disk, host_dir);
  } catch (const RunEnd& end) {
    report->Say("");
    report->Say("Netmail directory " + Shown(host_dir) +
                ": cannot be listed: the gateway would end with " +
                end.Message);
    Warn(report, "the netmail directory " + Shown(host_dir) +
                     " cannot be listed, or its entries cannot be looked at: "
                     "the gateway would end with " +
                     end.Message);
    Raise(&report->Status, kCheckRunStops);
    return;
  }
  report->Say("");
  report->Say(
      "Netmail directory " + Shown(host_dir) + ": " +
      Count(static_cast<int64_t>(entries.size()), "*.msg file", "*.msg files"));
  int64_t large = 0;
  int64_t small = 0;
  int64_t loaded = 0;  // messages the gateway would load and may rewrite
  bool stops = false;
  // Of the messages loaded, those whose rewrite would change the owner, or
  // take the group's permission bits away (the first of each by name).
  FileStatus dir_status;
  const bool dir_known = disk.StatFollow(host_dir, &dir_status) == 0;
  int64_t new_owner = 0;
  int64_t group_cleared = 0;
  std::string first_new_owner;
  std::string first_group_cleared;
  OwnershipForecast forecast;
  for (const DirEntry& entry : entries) {
    if (entry.Size > static_cast<int64_t>(kMsgMax)) {
      ++large;
      continue;
    }
    if (entry.Size < kHeaderSize) {
      ++small;
      continue;
    }
    // The path LoadMessage opens, judged by the same rule.
    const std::string path = host_dir + "/" + entry.Name;
    const int err = ProbeMessage(disk, path);
    if (FileStatus status;
        err == 0 && dir_known && disk.Stat(path, &status) == 0) {
      forecast = ForecastOwnership(disk, status, dir_status);
      if (forecast.OwnerChanges && new_owner++ == 0)
        first_new_owner = entry.Name;
      if (forecast.GroupBitsCleared && group_cleared++ == 0) {
        first_group_cleared = entry.Name;
      }
    }
    if (err == 0) ++loaded;
    if (err == 0 || err == ENOENT) continue;
    if (err == EWOULDBLOCK) {
      report->Say(
          "  " + Shown(entry.Name) +
          " is being written by another program: the gateway leaves it for "
          "its next run");
      Note(report,
           Shown(entry.Name) + ": being written: left for the next run");
      continue;
    }
    FileStatus status;
    const bool read_only =
        disk.Stat(path, &status) == 0 && (status.Mode & 0222) == 0;
    Warn(report,
         Shown(entry.Name) + " cannot be opened for reading and writing (" +
             (read_only ? std::string("it is read-only") : ErrnoText(err)) +
             "): the gateway would stop " +
             (stops ? "before it, at the first such file"
                    : "there with exit code 255, after the messages "
                      "before it, and print no totals"));
    stops = true;
  }
  const DirectoryProtection protection =
      ProbeDirectoryProtection(report->Platform, host_dir);
  report->NetmailCreateError = protection.CreateError;
  report->LoadedMessages = loaded;
  if (protection.CreateError != 0) {
    report->Say(
        "  Protection beside other programs: unknown (no file can be created "
        "here: " +
        ErrnoText(protection.CreateError) + ")");
    Warn(report,
         "no file can be created in the netmail directory " + Shown(host_dir) +
             " (" + ErrnoText(protection.CreateError) +
             "): the gateway writes each message it changes to a new file "
             "beside it, so the first change would end the run with " +
             CreateStopText(protection.CreateError) +
             (loaded > 0 ? "" : " (no message here now would be loaded)"));
  } else {
    report->Say(
        std::string("  Protection beside other programs: read leases ") +
        (protection.Leases ? "yes (for messages this user owns, or all as "
                             "root)"
                           : "no (only the identity checks)") +
        ", atomic exchange " +
        (protection.Exchange ? "yes" : "no (a plain rename instead)"));
  }
  // Only where the rewrite can be made at all.
  if (protection.CreateError == 0) {
    const auto which = [](const std::string& first, int64_t n) {
      return Shown(first) + (n > 1 ? " and " + Count(n - 1, "other *.msg file",
                                                     "other *.msg files")
                                   : std::string());
    };
    if (new_owner > 0) {
      Note(report, which(first_new_owner, new_owner) +
                       ": another user's; a rewrite by this user makes " +
                       (new_owner > 1 ? "each" : "it") + " this user's (uid " +
                       std::to_string(forecast.Uid) +
                       "), with the same permission bits");
    }
    if (group_cleared > 0) {
      Note(report, which(first_group_cleared, group_cleared) +
                       ": a group this user cannot give a new file; a "
                       "rewrite by this user clears the group's permission "
                       "bits of " +
                       (group_cleared > 1 ? "each" : "it"));
    }
  }
  if (large > 0) {
    report->Say("  " + Count(large, "file is", "files are") + " larger than " +
                std::to_string(kMsgMax) + " bytes: passed over");
  }
  if (small > 0) {
    report->Say("  " + Count(small, "file is", "files are") +
                " shorter than a message header (" +
                std::to_string(kHeaderSize) + " bytes): passed over");
  }
  if (stops) Raise(&report->Status, kCheckRunStops);
}

}  // namespace dorvane::check_detail
