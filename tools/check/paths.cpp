// What the gateway would meet on this system: the drives, the host paths its
// DOS paths resolve to, the nodelist indexes a lookup would open and the
// *.msg files it would open for reading and writing. It only reads: indexes
// and messages are opened and closed, never written.
#include "check/paths.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "check/config_text.h"
#include "config/queries.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "message/message.h"
#include "netmail/nodelist.h"
#include "nodelist/index.h"
#include "platform/disk.h"
#include "platform/dos_files.h"
#include "platform/dos_path.h"
#include "platform/run_error.h"
#include "platform/safe_rewrite.h"

namespace dorvane::check_detail {
namespace {

constexpr int64_t kRecordSize = kIndexRecordSize;
constexpr size_t kNetmailDirMax = 255;

std::string ErrorText(int err) { return std::generic_category().message(err); }

// Why a DOS path does not resolve, as ResolveDosPath answered.
std::string NotResolvedText(const std::string& dos_path, int rc,
                            const std::string& host) {
  std::string root;
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      !DriveRoot(dos_path[0], &root)) {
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

IndexFinding ExamineIndex(const OwnAddressEntry& entry) {
  // The path the lookup resolves and opens, as NodelistHas does.
  const std::string dos_path = entry.NodelistPath + kIndexFileName;
  std::string host;
  const int rc = ResolveDosPath(dos_path, &host);
  if (rc == kFileNotFound) {
    return {"missing (" + Shown(host) + ")", kFileNotFound};
  }
  if (rc != 0) return {"not found: " + NotResolvedText(dos_path, rc, host), rc};
  // Opened as the lookup opens it, by the same call.
  int handle = -1;
  int64_t size = 0;
  FileOp failed = FileOp::kOpen;
  const int err = OpenInput(host, &handle, &size, &failed);
  if (err != 0 && failed == FileOp::kOpen) {
    // The gateway reads only regular files, and refuses the rest with
    // EINVAL (EISDIR for a directory); a socket cannot be opened (ENXIO).
    const std::string why = err == EINVAL || err == EISDIR || err == ENXIO
                                ? "not a regular file"
                                : ErrorText(err);
    return {Shown(host) + ": cannot be opened (" + why + ")",
            DosErrorFor(failed, err)};
  }
  if (err != 0) {
    return {Shown(host) + ": cannot be read (" + ErrorText(err) + ")",
            DosErrorFor(failed, err)};
  }
  CurrentDisk().Close(handle);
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
    return end.message;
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

}  // namespace

void ShowDrives() {
  Say("");
  Say("Drives:");
  Disk& disk = CurrentDisk();
  int unmapped = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("DORVANE_DRIVE_") + letter;
    const char* value = std::getenv(variable.c_str());
    std::string root;
    if (!DriveRoot(letter, &root)) {
      ++unmapped;
      if (value != nullptr) {
        Say("  " + std::string(1, letter) + ": not mapped (" + variable +
            " is empty)");
      }
      continue;
    }
    std::string text = "  " + std::string(1, letter) + ": " + Shown(root) +
                       (value != nullptr ? " (" + variable + ")"
                                         : std::string(" (the default)"));
    FileStatus status;
    if (disk.StatFollow(root, &status) != 0) {
      text += ": does not exist";
    } else if (status.kind != FileKind::kDirectory) {
      text += ": is not a directory";
    }
    Say(text);
  }
  if (unmapped > 0) {
    Say("  Every other drive is not mapped: a path on it is not found.");
  }
  std::string cwd;
  if (disk.CurrentDir(&cwd) != 0) {
    Say("  Current directory: cannot be read");
    return;
  }
  try {
    Say("  Current directory: " + Shown(cwd) + " = " +
        Shown(CurrentDosDirectory()));
  } catch (const RunEnd&) {
    Say("  Current directory: " + Shown(cwd) +
        ", on no mapped drive: a DOS path without a drive does not resolve");
  }
}

void ShowNetmailPath(CheckReport* report) {
  const std::string configured = Run.Config.NetmailDir;
  const bool backslash = !configured.empty() && configured.back() == '\\';
  if (configured.size() + (backslash ? 0 : 1) > kNetmailDirMax) {
    Warn(report, "the netmail directory is longer than " +
                     std::to_string(kNetmailDirMax) +
                     " characters with its final backslash; the gateway "
                     "keeps the first " +
                     std::to_string(kNetmailDirMax));
  }
  const int host_error = ResolveNetmailDirectory();
  const std::string shown =
      "  NETMAILDIR " + Shown(Run.Config.NetmailDir) + " -> ";
  if (host_error != 0) {
    const std::string end = SearchStopText(host_error);
    Say(shown + "cannot be resolved (" + ErrorText(host_error) + ")");
    Warn(report, "the netmail directory " + Shown(Run.Config.NetmailDir) +
                     " cannot be resolved (" + ErrorText(host_error) +
                     "): the gateway would end with " + end);
    Raise(&report->Status, kCheckRunStops);
    return;
  }
  if (Run.NetmailHostDir.empty()) {
    std::string host;
    const int rc = ResolveDosPath(Run.Config.NetmailDir, &host);
    const std::string why = NotResolvedText(Run.Config.NetmailDir, rc, host);
    Say(shown + "not found: " + why);
    Warn(report, "the netmail directory " + Shown(Run.Config.NetmailDir) +
                     " does not resolve (" + why +
                     "): the gateway would print \"No messages in Netmail "
                     "Directory.\" and do nothing");
    return;
  }
  FileStatus status;
  if (CurrentDisk().StatFollow(Run.NetmailHostDir, &status) != 0 ||
      status.kind != FileKind::kDirectory) {
    Say(shown + Shown(Run.NetmailHostDir) + ": not a directory");
    Warn(report, "the netmail directory " + Shown(Run.NetmailHostDir) +
                     " is not a directory: the gateway would print \"No "
                     "messages in Netmail Directory.\" and do nothing");
    return;
  }
  Say(shown + Shown(Run.NetmailHostDir));
}

void ShowNodelistPaths(CheckReport* report) {
  const LineIndex index = IndexLines(report->Lines);
  for (size_t i = 0; i < Run.Config.OwnAddressList.size(); ++i) {
    const OwnAddressEntry& entry = Run.Config.OwnAddressList[i];
    const std::string& domain = entry.Address.Domain;
    std::string host;
    const int rc = ResolveDosPath(entry.NodelistPath, &host);
    Say("  " + domain + " (" + LineText(LineOf(index.AddressLines, i)) +
        "): nodelist directory " + Shown(entry.NodelistPath) + " -> " +
        (rc == 0
             ? Shown(host)
             : "not found: " + NotResolvedText(entry.NodelistPath, rc, host)));
    const IndexFinding finding = ExamineIndex(entry);
    std::string text =
        std::string("    ") + kIndexFileName + " -> " + finding.Text;
    const size_t first = FirstOwnEntryFor(Run.Config, domain);
    if (first != i) {
      text += "; never opened: lookups in " + domain + " use " +
              LineText(LineOf(index.AddressLines, first));
    } else if (Run.Config.SkipNodelistCheck) {
      text += "; not opened with -A";
    } else if (finding.DosError != 0) {
      text += "; a lookup in " + domain +
              " would end the run with Runtime error " +
              std::to_string(finding.DosError);
      Raise(&report->Status, kCheckBadIndex);
    } else if (finding.Empty) {
      Warn(report, domain + "'s " + kIndexFileName +
                       " is empty: it lists no destination, so no netmail "
                       "is gated into " +
                       domain);
    }
    Say(text);
  }
}

// The *.msg files as the walk would find them, and whether the gateway could
// open each one it would load.
void ShowMessages(CheckReport* report) {
  const std::string& host_dir = Run.NetmailHostDir;
  if (host_dir.empty()) return;
  std::vector<DirEntry> entries;
  try {
    entries = SearchMessages(host_dir);
  } catch (const RunEnd& end) {
    Say("");
    Say("Netmail directory " + Shown(host_dir) +
        ": cannot be listed: the gateway would end with " + end.message);
    Warn(report, "the netmail directory " + Shown(host_dir) +
                     " cannot be listed, or its entries cannot be looked at: "
                     "the gateway would end with " +
                     end.message);
    Raise(&report->Status, kCheckRunStops);
    return;
  }
  Say("");
  Say("Netmail directory " + Shown(host_dir) + ": " +
      Count(static_cast<int64_t>(entries.size()), "*.msg file", "*.msg files"));
  Disk& disk = CurrentDisk();
  int64_t large = 0;
  int64_t small = 0;
  int64_t loaded = 0;  // messages the gateway would load and may rewrite
  bool stops = false;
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
    const int err = ProbeMessage(path);
    if (err == 0) ++loaded;
    if (err == 0 || err == ENOENT) continue;
    if (err == EWOULDBLOCK) {
      Say("  " + Shown(entry.Name) +
          " is being written by another program: the gateway leaves it for "
          "its next run");
      Note(report,
           Shown(entry.Name) + ": being written: left for the next run");
      continue;
    }
    FileStatus status;
    const bool read_only =
        disk.Stat(path, &status) == 0 && (status.mode & 0222) == 0;
    Warn(report,
         Shown(entry.Name) + " cannot be opened for reading and writing (" +
             (read_only ? std::string("it is read-only") : ErrorText(err)) +
             "): the gateway would stop " +
             (stops ? "before it, at the first such file"
                    : "there with exit code 255, after the messages "
                      "before it, and print no totals"));
    stops = true;
  }
  const DirectoryProtection protection = ProbeDirectoryProtection(host_dir);
  if (protection.create_error != 0) {
    Say("  Protection beside other programs: unknown (no file can be created "
        "here: " +
        ErrorText(protection.create_error) + ")");
    Warn(report,
         "no file can be created in the netmail directory " + Shown(host_dir) +
             " (" + ErrorText(protection.create_error) +
             "): the gateway writes each message it changes to a new file "
             "beside it, so the first change would end the run with " +
             CreateStopText(protection.create_error) +
             (loaded > 0 ? "" : " (no message here now would be loaded)"));
    if (loaded > 0) stops = true;
  } else {
    Say(std::string("  Protection beside other programs: read leases ") +
        (protection.leases ? "yes (for messages this user owns, or all as "
                             "root)"
                           : "no (only the identity checks)") +
        ", atomic exchange " +
        (protection.exchange ? "yes" : "no (a plain rename instead)"));
  }
  if (large > 0) {
    Say("  " + Count(large, "file is", "files are") + " larger than " +
        std::to_string(kMsgMax) + " bytes: passed over");
  }
  if (small > 0) {
    Say("  " + Count(small, "file is", "files are") +
        " shorter than a message header (" + std::to_string(kHeaderSize) +
        " bytes): passed over");
  }
  if (stops) Raise(&report->Status, kCheckRunStops);
}

}  // namespace dorvane::check_detail
