// The DOS file operations over CurrentDisk(). Reads loop until they have
// what they asked for or meet the end; writes loop over partial progress
// and count a write that stores nothing as a failure. Every failure that
// ends the run goes through FileOpFailed, so the exit code always comes from
// the one table in run_error.cpp.
//
// The safe rewrite is the only way a message file is changed: the new
// contents go to a hidden temporary beside the message, which is synced,
// given the message's permissions (and owner, as root), and renamed over
// the message only if the message is still the file that was loaded. A
// failure at any step removes the temporary and leaves the message as it
// was; the directory entries are synced once per directory at the end of the
// run (SyncRewrittenDirectories).
#include "platform/dos_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/disk.h"
#include "platform/file_owner.h"
#include "platform/run_error.h"
#include "platform/stderr_report.h"

namespace dorvane {
namespace {

constexpr size_t kTextLineMax = 255;
constexpr char kTempPrefix[] = ".dorvane-";
constexpr char kTempSuffix[] = ".tmp";

bool dry_run = false;
std::vector<std::string> rewritten_dirs;

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsMessageName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) {
    return false;
  }
  auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return lower(name[dot + 1]) == 'm' && lower(name[dot + 2]) == 's' &&
         lower(name[dot + 3]) == 'g';
}

FileIdentity IdentityOf(const FileStatus& status) {
  return FileIdentity{status.device, status.inode, status.size,
                      status.mtime_ns};
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_ns == b.mtime_ns;
}

// Reads until size bytes or the end; a read error ends the run with 100
// after closing handle.
size_t ReadFully(Disk& disk, int handle, void* data, size_t size,
                 const char* where) {
  size_t total = 0;
  while (total < size) {
    size_t got = 0;
    int err =
        disk.Read(handle, static_cast<char*>(data) + total, size - total, &got);
    if (err != 0) {
      disk.Close(handle);
      FileOpFailed(FileOp::kRead, err, where);
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

// The pid in a temporary's name .dorvane-<digits>-*.tmp, or false when the
// name is not one of ours. A pid too large for any process gives INT_MAX.
bool TemporaryPid(const std::string& name, int* pid) {
  const size_t prefix = sizeof(kTempPrefix) - 1;
  const size_t suffix = sizeof(kTempSuffix) - 1;
  if (name.compare(0, prefix, kTempPrefix) != 0) return false;
  size_t pos = prefix;
  long long value = 0;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') {
    value = std::min<long long>(value * 10 + (name[pos] - '0'), INT_MAX);
    ++pos;
  }
  if (pos == prefix || pos >= name.size() || name[pos] != '-') return false;
  if (name.size() < pos + 1 + suffix ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0) {
    return false;
  }
  *pid = static_cast<int>(value);
  return true;
}

}  // namespace

std::vector<DirEntry> SearchMessages(const std::string& host_dir) {
  Disk& disk = CurrentDisk();
  std::vector<std::string> names;
  std::vector<DirEntry> entries;
  int err = disk.ListDir(host_dir, &names);
  if (err == ENOENT || err == ENOTDIR) return entries;
  if (err != 0) SearchFailed(err);
  for (std::string& name : names) {
    if (!IsMessageName(name)) continue;
    FileStatus status;
    err = disk.Stat(JoinPath(host_dir, name), &status);
    if (err == ENOENT) continue;  // gone since the listing
    if (err != 0) SearchFailed(err);
    if (status.kind != FileKind::kRegular) continue;
    entries.push_back(DirEntry{std::move(name), status.size});
  }
  return entries;
}

void SearchFailed(int err) {
  FileOpFailed(err == EIO ? FileOp::kRead : FileOp::kOpen, err,
               "SearchMessages");
}

LoadOutcome LoadWholeFile(const std::string& path, uint8_t* buf,
                          size_t capacity, size_t* length,
                          FileIdentity* identity) {
  static const char kWhere[] = "LoadWholeFile";
  Disk& disk = CurrentDisk();
  *length = 0;
  int handle = -1;
  int err = disk.Open(path, OpenMode::kReadWrite, 0, &handle);
  if (err == ENOENT) return LoadOutcome::kVanished;
  if (err != 0) return LoadOutcome::kOpenFailed;
  FileStatus status;
  err = disk.StatOpen(handle, &status);
  if (err != 0) {
    disk.Close(handle);
    FileOpFailed(FileOp::kRead, err, kWhere);
  }
  if (status.size < 0 || static_cast<uint64_t>(status.size) > capacity) {
    err = disk.Close(handle);
    if (err != 0) FileOpFailed(FileOp::kClose, err, kWhere);
    return LoadOutcome::kTooLarge;
  }
  *length =
      ReadFully(disk, handle, buf, static_cast<size_t>(status.size), kWhere);
  err = disk.Close(handle);
  if (err != 0) FileOpFailed(FileOp::kClose, err, kWhere);
  *identity = IdentityOf(status);
  return LoadOutcome::kLoaded;
}

InputFile::InputFile(const std::string& path, const char* where)
    : where_(where) {
  Disk& disk = CurrentDisk();
  int err = disk.Open(path, OpenMode::kRead, 0, &handle_);
  if (err != 0) {
    handle_ = -1;
    FileOpFailed(FileOp::kOpen, err, where_);
  }
  FileStatus status;
  err = disk.StatOpen(handle_, &status);
  if (err != 0) {
    disk.Close(handle_);
    handle_ = -1;
    FileOpFailed(FileOp::kRead, err, where_);
  }
  size_ = status.size;
}

InputFile::~InputFile() {
  // A file that was only read has nothing to lose at close.
  if (handle_ >= 0) CurrentDisk().Close(handle_);
}

size_t InputFile::Read(void* data, size_t size) {
  Disk& disk = CurrentDisk();
  size_t total = 0;
  while (total < size) {
    size_t got = 0;
    int err = disk.Read(handle_, static_cast<char*>(data) + total, size - total,
                        &got);
    if (err != 0) FileOpFailed(FileOp::kRead, err, where_);
    if (got == 0) break;
    total += got;
  }
  return total;
}

bool ReadDosTextFile(const std::string& path, std::vector<std::string>* lines) {
  static const char kWhere[] = "ReadDosTextFile";
  Disk& disk = CurrentDisk();
  lines->clear();
  int handle = -1;
  if (disk.Open(path, OpenMode::kRead, 0, &handle) != 0) return false;
  std::string line;
  bool in_line = false;   // a character since the last line end
  bool after_cr = false;  // the last character was a CR
  bool at_end = false;    // ^Z seen
  char block[4096];
  while (!at_end) {
    size_t got = 0;
    int err = disk.Read(handle, block, sizeof block, &got);
    if (err != 0) {
      disk.Close(handle);
      FileOpFailed(FileOp::kRead, err, kWhere);
    }
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      char c = block[i];
      if (c == 26) {
        at_end = true;
        break;
      }
      if (c == '\n' && after_cr) {  // the LF of a CR LF
        after_cr = false;
        continue;
      }
      after_cr = c == '\r';
      if (c == '\r' || c == '\n') {
        lines->push_back(line);
        line.clear();
        in_line = false;
        continue;
      }
      in_line = true;
      if (line.size() < kTextLineMax) line.push_back(c);
    }
  }
  if (in_line) lines->push_back(line);
  int err = disk.Close(handle);
  if (err != 0) FileOpFailed(FileOp::kClose, err, kWhere);
  return true;
}

void SetDryRun(bool value) { dry_run = value; }
bool DryRun() { return dry_run; }

RewriteOutcome SafeRewrite(const std::string& path, const std::string& contents,
                           FileIdentity* identity) {
  static const char kWhere[] = "SafeRewrite";
  if (dry_run) return RewriteOutcome::kCommitted;
  Disk& disk = CurrentDisk();

  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp =
      path.substr(0, slash == std::string::npos ? 0 : slash + 1) + kTempPrefix +
      std::to_string(disk.ProcessId()) + "-" + name + kTempSuffix;

  // The original's permissions and owner go to the new file. A message that
  // is already gone or already another file is left alone.
  FileStatus original;
  if (disk.Stat(path, &original) != 0 ||
      (identity != nullptr && !SameIdentity(IdentityOf(original), *identity))) {
    return RewriteOutcome::kChanged;
  }

  disk.Remove(temp);  // a stale one of this process's number
  int handle = -1;
  int err = disk.Open(temp, OpenMode::kCreateNew, 0600, &handle);
  if (err != 0) FileOpFailed(FileOp::kCreate, err, kWhere);

  // Ends the run after removing the temporary (closing it first if open).
  auto fail = [&](FileOp op, int error, bool open) {
    if (open) disk.Close(handle);
    disk.Remove(temp);
    FileOpFailed(op, error, kWhere);
  };

  size_t done = 0;
  while (done < contents.size()) {
    size_t written = 0;
    err = disk.Write(handle, contents.data() + done, contents.size() - done,
                     &written);
    if (err != 0) fail(FileOp::kWrite, err, true);
    if (written == 0) fail(FileOp::kWrite, ENOSPC, true);
    done += written;
  }
  err = disk.Sync(handle);
  if (err != 0) fail(FileOp::kSync, err, true);
  // Owner and group, then mode: never readable by more than the original.
  bool group_cleared = false;
  err = CopyOwnership(disk, handle, original, &group_cleared);
  if (err != 0) fail(FileOp::kSetMode, err, true);
  FileStatus written_status;
  err = disk.StatOpen(handle, &written_status);
  if (err != 0) fail(FileOp::kWrite, err, true);
  err = disk.Close(handle);
  if (err != 0) fail(FileOp::kClose, err, false);

  // Right before the rename: is the message still the file we loaded?
  FileStatus now;
  if (disk.Stat(path, &now) != 0 ||
      (identity != nullptr && !SameIdentity(IdentityOf(now), *identity))) {
    disk.Remove(temp);
    return RewriteOutcome::kChanged;
  }
  err = disk.Rename(temp, path);
  if (err != 0) fail(FileOp::kRename, err, false);
  if (group_cleared) {
    ReportToStderr(GroupClearedLine("dorvane", path, original.gid));
  }
  if (identity != nullptr) *identity = IdentityOf(written_status);
  if (std::find(rewritten_dirs.begin(), rewritten_dirs.end(), dir) ==
      rewritten_dirs.end()) {
    rewritten_dirs.push_back(dir);
  }
  return RewriteOutcome::kCommitted;
}

void SyncRewrittenDirectories() {
  std::vector<std::string> dirs;
  dirs.swap(rewritten_dirs);
  Disk& disk = CurrentDisk();
  int first_error = 0;
  for (const std::string& dir : dirs) {
    int err = disk.SyncDir(dir);
    if (err != 0 && first_error == 0) first_error = err;
  }
  if (first_error != 0) {
    FileOpFailed(FileOp::kDirSync, first_error, "SyncRewrittenDirectories");
  }
}

void RemoveStaleTemporaries(const std::string& host_dir) {
  if (dry_run) return;
  Disk& disk = CurrentDisk();
  std::vector<std::string> names;
  if (disk.ListDir(host_dir, &names) != 0) return;
  for (const std::string& name : names) {
    int pid = 0;
    if (TemporaryPid(name, &pid) && !disk.ProcessAlive(pid)) {
      disk.Remove(JoinPath(host_dir, name));
    }
  }
}

}  // namespace dorvane
