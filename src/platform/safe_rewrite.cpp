// The commit protocol, over CurrentDisk(). A message is held from its load
// on: open read only, a read lease, an exclusive flock. A read lease is
// refused while another process has the file open for writing (the message
// is then left for the next run) and is broken when one opens it for writing
// or truncates it; a size or mtime that moved tells of a truncation that
// does not break it. The new contents go to a hidden temporary, which is
// exchanged with the message's name, so the old file stays reachable after
// the commit and can be checked, and put back when it was replaced or
// written to in the meantime. Nothing is removed that the gateway cannot
// show to be its own file, unchanged; anything else is kept under a hidden
// .dorvane-kept- name and reported on standard error.
//
// Left unseen: a writer that had looked the name up before the exchange and
// had not begun its open at the last look (what it writes goes to the old
// file after that look); a writer that closes between its writes (invisible
// while closed). Without leases, only the identity checks hold.
#include "platform/safe_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/disk.h"
#include "platform/dos_files.h"
#include "platform/file_owner.h"
#include "platform/run_error.h"
#include "platform/stderr_report.h"

namespace dorvane {
namespace {

constexpr const char* kWhere = kSafeRewriteWhere;
constexpr char kTempPrefix[] = ".dorvane-";
constexpr char kTempSuffix[] = ".tmp";
constexpr char kKeptPrefix[] = ".dorvane-kept-";
constexpr int64_t kStaleAgeNs = 60LL * 1000 * 1000 * 1000;
// How long a commit waits for a late writer to close before it copies what
// the old file holds (in steps of kWaitStepMs).
constexpr int kWaitStepMs = 10;
constexpr int kWaitSteps = 300;

bool dry_run = false;
std::vector<std::string> rewritten_dirs;
uint64_t next_sequence = 1;

FileIdentity IdentityOf(const FileStatus& status) {
  return FileIdentity{status.device, status.inode, status.size,
                      status.mtime_ns};
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_ns == b.mtime_ns;
}

bool SameFile(const FileStatus& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// One whole line on standard error.
void Report(const std::string& text) { ReportToStderr("dorvane: " + text); }

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The path of a new hidden name in dir: prefix, pid, sequence, suffix.
std::string SequencedName(Disk& disk, const std::string& dir,
                          const char* prefix, const char* suffix) {
  return JoinPath(dir, prefix + std::to_string(disk.ProcessId()) + "-" +
                           std::to_string(next_sequence++) + suffix);
}

// Creates a new temporary in dir, the first step of every commit: *path
// gets its name, *handle the file open for writing. A name taken meanwhile
// is given up for the next. Returns 0 or the errno of the create.
int CreateTemporary(Disk& disk, const std::string& dir, std::string* path,
                    int* handle) {
  for (;;) {
    *path = SequencedName(disk, dir, kTempPrefix, kTempSuffix);
    const int err = disk.Open(*path, OpenMode::kCreateNew, 0600, handle);
    if (err != EEXIST) return err;
  }
}

// True when the lease taken on handle is still unbroken.
bool LeaseUnbroken(Disk& disk, int handle) {
  Lease lease = Lease::kNone;
  return disk.GetLease(handle, &lease) == 0 && lease == Lease::kRead;
}

// Opens path as a file in the shared directory: read only, no link, no
// blocking, a regular file. Returns 0 with *handle open, or an errno
// (ENOENT also for a file that is not a regular file or is a link).
int OpenShared(Disk& disk, const std::string& path, int* handle,
               FileStatus* status) {
  int err = disk.Open(path, OpenMode::kReadShared, 0, handle);
  if (err == ELOOP) return ENOENT;  // a link swapped in: not a message
  if (err != 0) return err;
  err = disk.StatOpen(*handle, status);
  if (err == 0 && status->kind != FileKind::kRegular) err = ENOENT;
  if (err != 0) {
    disk.Close(*handle);
    *handle = -1;
  }
  return err;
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

// Writes all of contents; a failure or a write that stores nothing is
// returned as its errno (ENOSPC for the latter).
int WriteAll(Disk& disk, int handle, std::string_view contents) {
  size_t done = 0;
  while (done < contents.size()) {
    size_t written = 0;
    int err = disk.Write(handle, contents.data() + done, contents.size() - done,
                         &written);
    if (err != 0) return err;
    if (written == 0) return ENOSPC;
    done += written;
  }
  return 0;
}

// Copies everything handle's file holds now to a new kept file beside the
// message and reports both paths; a failure to save it ends the run (101).
void KeepCopy(Disk& disk, int handle, const std::string& message,
              const char* what) {
  const std::string dir = DirectoryOf(message);
  std::string contents;
  char block[16384];
  for (int64_t offset = 0;;) {
    size_t got = 0;
    int err = disk.ReadAt(handle, offset, block, sizeof block, &got);
    if (err != 0) {
      Report("cannot read what another program wrote to " + message + ": " +
             std::strerror(err));
      FileOpFailed(FileOp::kRead, err, kWhere);
    }
    if (got == 0) break;
    contents.append(block, got);
    offset += static_cast<int64_t>(got);
  }
  FileStatus original;
  if (disk.StatOpen(handle, &original) != 0) original.mode = 0600;
  std::string kept;
  int out = -1;
  int err = EEXIST;
  while (err == EEXIST) {
    kept = SequencedName(disk, dir, kKeptPrefix, ".msg");
    err = disk.Open(kept, OpenMode::kCreateNew, 0600, &out);
  }
  if (err == 0) {
    bool group_cleared = false;
    FileOp failed = FileOp::kWrite;
    err =
        FillTemporary(disk, out, contents, &original, &group_cleared, &failed);
    int close_err = disk.Close(out);
    if (err == 0) err = close_err;
  }
  if (err != 0) {
    Report("cannot keep what another program wrote to " + message + " in " +
           kept + ": " + std::strerror(err));
    FileOpFailed(FileOp::kWrite, err, kWhere);
  }
  Report(std::string(what) + " " + message + " during its rewrite: kept in " +
         kept);
}

// The last look at a file that has just lost its name: when a writer opened
// it (a broken lease, or a lease that cannot be had again), waits a little
// for the writer to close and copies what the file then holds to a kept
// file. First F_GETLEASE, then a new request: a granted request would hide
// an earlier break.
void LastLook(Disk& disk, int handle, bool leased, const std::string& message) {
  if (!leased) return;
  bool writer = !LeaseUnbroken(disk, handle);
  if (!writer) writer = disk.SetLease(handle, Lease::kRead) == EAGAIN;
  if (!writer) return;
  for (int step = 0; step < kWaitSteps; ++step) {
    if (disk.SetLease(handle, Lease::kRead) != EAGAIN) break;
    disk.Pause(kWaitStepMs);
  }
  KeepCopy(disk, handle, message, "another program wrote to");
}

// The temporary a commit writes, held open read only.
struct Temporary {
  std::string path;
  int handle = -1;
  bool leased = false;
  FileStatus status;           // as written
  bool group_cleared = false;  // the old group could not be given back
};

// Ends the run after removing the temporary (when its name is still ours)
// and closing what is open.
[[noreturn]] void FailTemporary(Disk& disk, Temporary* temp, int write_handle,
                                FileOp op, int err) {
  if (write_handle >= 0) disk.Close(write_handle);
  FileStatus now;
  // inode 0: the file was created (O_EXCL) but its status is not known yet.
  if (temp->status.inode == 0 || (disk.Stat(temp->path, &now) == 0 &&
                                  SameFile(now, IdentityOf(temp->status)))) {
    disk.Remove(temp->path);
  }
  if (temp->handle >= 0) disk.Close(temp->handle);
  FileOpFailed(op, err, kWhere);
}

// Renames from (a file the gateway must not remove) to a new kept name
// beside message and reports it; a failure ends the run (101).
void KeepUnderNewName(Disk& disk, const std::string& from,
                      const std::string& message, int close_first) {
  const std::string kept =
      SequencedName(disk, DirectoryOf(message), kKeptPrefix, ".msg");
  int err = disk.Rename(from, kept);
  if (err != 0) {
    Report("cannot keep " + from + " (another program's version of " + message +
           ") as " + kept + ": " + std::strerror(err));
    if (close_first >= 0) disk.Close(close_first);
    FileOpFailed(FileOp::kRename, err, kWhere);
  }
  Report("another program changed " + message +
         " during its rewrite: the other version is kept in " + kept);
}

// Step 1: writes, syncs and holds the temporary. A name another program took
// meanwhile (or that vanished before the flock) is given up for the next.
Temporary WriteTemporary(Disk& disk, const std::string& dir,
                         const std::string& contents,
                         const FileStatus& original) {
  for (;;) {
    Temporary temp;
    int out = -1;
    int err = CreateTemporary(disk, dir, &temp.path, &out);
    if (err != 0) FileOpFailed(FileOp::kCreate, err, kWhere);
    if ((err = disk.StatOpen(out, &temp.status)) != 0) {
      FailTemporary(disk, &temp, out, FileOp::kWrite, err);
    }
    FileOp failed = FileOp::kWrite;
    if ((err = FillTemporary(disk, out, contents, &original,
                             &temp.group_cleared, &failed)) != 0) {
      FailTemporary(disk, &temp, out, failed, err);
    }
    if ((err = disk.StatOpen(out, &temp.status)) != 0) {
      FailTemporary(disk, &temp, out, FileOp::kWrite, err);
    }
    FileStatus read_status;
    err = OpenShared(disk, temp.path, &temp.handle, &read_status);
    if (err == 0 && !SameFile(read_status, IdentityOf(temp.status))) {
      disk.Close(temp.handle);  // the name is another program's now
      disk.Close(out);
      continue;
    }
    if (err != 0) FailTemporary(disk, &temp, out, FileOp::kWrite, err);
    // Another run's cleanup may hold the flock for a moment (it leaves a
    // file this young alone).
    err = disk.Lock(temp.handle);
    for (int step = 0; err == EWOULDBLOCK && step < kWaitSteps; ++step) {
      disk.Pause(1);
      err = disk.Lock(temp.handle);
    }
    if (err != 0) FailTemporary(disk, &temp, out, FileOp::kWrite, err);
    FileStatus named;
    if (disk.Stat(temp.path, &named) != 0 ||
        !SameFile(named, IdentityOf(temp.status))) {
      disk.Close(temp.handle);
      disk.Close(out);
      continue;
    }
    if ((err = disk.Close(out)) != 0) {
      FailTemporary(disk, &temp, -1, FileOp::kClose, err);
    }
    temp.leased = disk.SetLease(temp.handle, Lease::kRead) == 0;
    return temp;
  }
}

// Gives up a temporary that was never exchanged: removed when nobody opened
// it, else kept.
void DiscardTemporary(Disk& disk, Temporary* temp, const std::string& message) {
  FileStatus now;
  if (disk.Stat(temp->path, &now) == 0 &&
      SameFile(now, IdentityOf(temp->status))) {
    if (!temp->leased || LeaseUnbroken(disk, temp->handle)) {
      disk.Remove(temp->path);
    } else {
      KeepUnderNewName(disk, temp->path, message, temp->handle);
    }
  }
  disk.Close(temp->handle);
}

// After the exchange, the new file stands under the message's name and X
// (not the loaded file, or one a writer opened) under the temporary name.
// Puts X back where it can, removes the new file only when nobody opened
// it, and keeps anything else under a kept name.
void Undo(Disk& disk, const std::string& path, Temporary* temp) {
  const FileIdentity fresh = IdentityOf(temp->status);
  FileStatus at_path;
  const bool exchange_back =
      disk.Stat(path, &at_path) == 0 && SameFile(at_path, fresh);
  if (exchange_back) {
    int err = disk.Exchange(temp->path, path);
    if (err != 0) {
      // The message keeps the rewrite; the other file must not be lost.
      KeepUnderNewName(disk, temp->path, path, temp->handle);
      disk.Close(temp->handle);
      FileOpFailed(FileOp::kRename, err, kWhere);
    }
  }
  FileStatus under_temp;
  bool removed_ours = false;
  if (disk.Stat(temp->path, &under_temp) == 0) {
    if (SameFile(under_temp, fresh) &&
        (!temp->leased || LeaseUnbroken(disk, temp->handle))) {
      disk.Remove(temp->path);
      removed_ours = true;
    } else {
      KeepUnderNewName(disk, temp->path, path, temp->handle);
    }
  }
  // The new file lost its name (removed, or replaced under the message's
  // name by another program): a writer may still have opened it.
  if (removed_ours || !exchange_back) {
    LastLook(disk, temp->handle, temp->leased, path);
  }
  disk.Close(temp->handle);
}

}  // namespace

void ReleaseHeldFile(HeldFile* held) {
  if (held->handle >= 0) CurrentDisk().Close(held->handle);
  held->handle = -1;
  held->leased = false;
}

LoadOutcome LoadWholeFile(const std::string& path, uint8_t* buf,
                          size_t capacity, size_t* length, HeldFile* held) {
  static const char kLoadWhere[] = "LoadWholeFile";
  Disk& disk = CurrentDisk();
  ReleaseHeldFile(held);
  *length = 0;
  int handle = -1;
  FileStatus status;
  int err = OpenShared(disk, path, &handle, &status);
  if (err == ENOENT) return LoadOutcome::kVanished;
  if (err == EWOULDBLOCK) return LoadOutcome::kBeingWritten;
  if (err != 0) return LoadOutcome::kOpenFailed;
  // Closes handle and gives outcome.
  auto give_up = [&](LoadOutcome outcome) {
    err = disk.Close(handle);
    if (err != 0) FileOpFailed(FileOp::kClose, err, kLoadWhere);
    return outcome;
  };
  if (disk.CheckWritable(handle) != 0) return give_up(LoadOutcome::kOpenFailed);
  err = disk.SetLease(handle, Lease::kRead);
  if (err == EAGAIN) return give_up(LoadOutcome::kBeingWritten);
  const bool leased = err == 0;
  if (dry_run) {
    if (leased) disk.SetLease(handle, Lease::kNone);
  } else {
    err = disk.Lock(handle);
    if (err == EWOULDBLOCK) return give_up(LoadOutcome::kHeldElsewhere);
  }
  // The status the commit compares with is taken under the lease and lock.
  err = disk.StatOpen(handle, &status);
  if (err != 0) {
    disk.Close(handle);
    FileOpFailed(FileOp::kRead, err, kLoadWhere);
  }
  if (status.size < 0 || static_cast<uint64_t>(status.size) > capacity) {
    return give_up(LoadOutcome::kTooLarge);
  }
  *length = ReadFully(disk, handle, buf, static_cast<size_t>(status.size),
                      kLoadWhere);
  if (dry_run) {
    give_up(LoadOutcome::kLoaded);
  } else {
    held->handle = handle;
    held->leased = leased;
  }
  held->identity = IdentityOf(status);
  return LoadOutcome::kLoaded;
}

int ProbeMessage(const std::string& path) {
  Disk& disk = CurrentDisk();
  int handle = -1;
  FileStatus status;
  int err = OpenShared(disk, path, &handle, &status);
  if (err != 0) return err;
  err = disk.CheckWritable(handle);
  if (err == 0) {
    int lease = disk.SetLease(handle, Lease::kRead);
    if (lease == EAGAIN) {
      err = EWOULDBLOCK;
    } else if (lease == 0) {
      disk.SetLease(handle, Lease::kNone);
    }
  }
  disk.Close(handle);
  return err;
}

DirectoryProtection ProbeDirectoryProtection(const std::string& host_dir) {
  Disk& disk = CurrentDisk();
  DirectoryProtection protection;
  std::string names[2];
  int handles[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    const int err = CreateTemporary(disk, host_dir, &names[i], &handles[i]);
    if (err != 0) {
      protection.create_error = err;
      if (i == 1) disk.Remove(names[0]);
      return protection;
    }
    disk.Close(handles[i]);
  }
  FileStatus status;
  int handle = -1;
  if (OpenShared(disk, names[0], &handle, &status) == 0) {
    protection.leases = disk.SetLease(handle, Lease::kRead) == 0;
    if (protection.leases) disk.SetLease(handle, Lease::kNone);
    disk.Close(handle);
  }
  protection.exchange = disk.Exchange(names[0], names[1]) == 0;
  disk.Remove(names[0]);
  disk.Remove(names[1]);
  return protection;
}

int FillTemporary(Disk& disk, int handle, std::string_view contents,
                  const FileStatus* original, bool* group_cleared,
                  FileOp* failed) {
  int err = 0;
  if ((err = WriteAll(disk, handle, contents)) != 0) {
    *failed = FileOp::kWrite;
  } else if ((err = disk.Sync(handle)) != 0) {
    *failed = FileOp::kSync;
  } else if (original != nullptr &&
             (err = CopyOwnership(disk, handle, *original, group_cleared)) !=
                 0) {
    // Owner and group, then mode: never readable by more than the original.
    *failed = FileOp::kSetMode;
  }
  return err;
}

ReplaceStatus ReplaceFile(Disk& disk, const std::string& dir,
                          const std::string& path, const std::string& temp_path,
                          std::string_view contents) {
  ReplaceStatus status;
  status.HadOriginal = disk.StatFollow(path, &status.Original) == 0;
  const uint32_t create_mode = status.HadOriginal ? 0600 : 0666;
  int out = -1;
  int err = disk.Open(temp_path, OpenMode::kCreateNew, create_mode, &out);
  if (err == EEXIST) {
    // Left by an earlier process that had this process id.
    disk.Remove(temp_path);
    err = disk.Open(temp_path, OpenMode::kCreateNew, create_mode, &out);
  }
  if (err != 0) {
    status.Err = err;
    status.Failed = FileOp::kCreate;
    return status;
  }
  err = FillTemporary(disk, out, contents,
                      status.HadOriginal ? &status.Original : nullptr,
                      &status.GroupCleared, &status.Failed);
  const int close_err = disk.Close(out);
  if (err == 0 && close_err != 0) {
    err = close_err;
    status.Failed = FileOp::kClose;
  }
  if (err == 0 && (err = disk.Rename(temp_path, path)) != 0) {
    status.Failed = FileOp::kRename;
  }
  if (err != 0) {
    disk.Remove(temp_path);
    status.Err = err;
    return status;
  }
  if ((err = disk.SyncDir(dir)) != 0) {
    status.Err = err;
    status.Failed = FileOp::kDirSync;
  }
  return status;
}

void SetDryRun(bool value) { dry_run = value; }
bool DryRun() { return dry_run; }

RewriteOutcome SafeRewrite(const std::string& path, const std::string& contents,
                           HeldFile* held) {
  if (dry_run) return RewriteOutcome::kCommitted;
  Disk& disk = CurrentDisk();
  const std::string dir = DirectoryOf(path);

  // A message that is already gone or already another file is left alone
  // before anything is written. The new file takes the permissions the
  // loaded file has now.
  FileStatus original;
  int err = disk.StatOpen(held->handle, &original);
  if (err != 0) FileOpFailed(FileOp::kRead, err, kWhere);
  FileStatus named;
  if (disk.Stat(path, &named) != 0 ||
      !SameIdentity(IdentityOf(named), held->identity) ||
      (held->leased && !LeaseUnbroken(disk, held->handle))) {
    return RewriteOutcome::kChanged;
  }

  Temporary temp = WriteTemporary(disk, dir, contents, original);

  // Right before the exchange: is the message still the file we loaded, and
  // has nobody opened it for writing?
  if (disk.Stat(path, &named) != 0 ||
      !SameIdentity(IdentityOf(named), held->identity) ||
      (held->leased && !LeaseUnbroken(disk, held->handle))) {
    DiscardTemporary(disk, &temp, path);
    return RewriteOutcome::kChanged;
  }

  err = disk.Exchange(temp.path, path);
  if (err == EINVAL || err == ENOSYS || err == EPERM) {
    // No exchange here: a plain rename; the check above was the last.
    err = disk.Rename(temp.path, path);
    if (err != 0) FailTemporary(disk, &temp, -1, FileOp::kRename, err);
    LastLook(disk, held->handle, held->leased, path);
  } else if (err != 0) {
    FailTemporary(disk, &temp, -1, FileOp::kRename, err);
  } else {
    // The old file is now under the temporary name: is it the one loaded,
    // and did nobody open it between the check and the exchange?
    FileStatus moved;
    if (disk.Stat(temp.path, &moved) != 0 ||
        !SameIdentity(IdentityOf(moved), held->identity) ||
        (held->leased && !LeaseUnbroken(disk, held->handle))) {
      Undo(disk, path, &temp);
      return RewriteOutcome::kChanged;
    }
    disk.Remove(temp.path);  // if this fails, a later cleanup removes it
    LastLook(disk, held->handle, held->leased, path);
  }

  if (temp.group_cleared) {
    ReportToStderr(GroupClearedLine("dorvane", path, original.gid));
  }
  ReleaseHeldFile(held);
  held->handle = temp.handle;
  held->leased = temp.leased;
  held->identity = IdentityOf(temp.status);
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

namespace {

// True for .dorvane-<digits>-<anything>.tmp.
bool IsTemporaryName(const std::string& name) {
  const size_t prefix = sizeof(kTempPrefix) - 1;
  const size_t suffix = sizeof(kTempSuffix) - 1;
  if (name.compare(0, prefix, kTempPrefix) != 0) return false;
  size_t pos = prefix;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') ++pos;
  if (pos == prefix || pos >= name.size() || name[pos] != '-') return false;
  return name.size() >= pos + 1 + suffix &&
         name.compare(name.size() - suffix, suffix, kTempSuffix) == 0;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& host_dir) {
  if (dry_run) return;
  Disk& disk = CurrentDisk();
  std::vector<std::string> names;
  if (disk.ListDir(host_dir, &names) != 0) return;
  for (const std::string& name : names) {
    if (!IsTemporaryName(name)) continue;
    const std::string path = JoinPath(host_dir, name);
    int handle = -1;
    FileStatus status;
    if (OpenShared(disk, path, &handle, &status) != 0) continue;
    FileStatus named;
    if (disk.Lock(handle) == 0 && disk.StatOpen(handle, &status) == 0 &&
        disk.Stat(path, &named) == 0 && SameFile(named, IdentityOf(status)) &&
        disk.NowNs() - status.ctime_ns >= kStaleAgeNs) {
      disk.Remove(path);
    }
    disk.Close(handle);
  }
}

}  // namespace dorvane
