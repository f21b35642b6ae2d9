// The commit protocol: one replacement through a hidden temporary, over the
// Disk it is given, with two uses. A file that only its own program writes
// (ReplaceFile) needs the temporary, its sync, the rename and the directory
// sync. A message, which other programs write too (SafeRewrite), needs all
// that and the checks below.
//
// A message is held from its load on: open read only, a read lease, an
// exclusive flock. A read lease is refused while another process has the file
// open for writing (the message is then left for the next run) and is broken
// when one opens it for writing or truncates it; a size or mtime that moved
// tells of a truncation that does not break it. The new contents go to a hidden
// temporary, which is exchanged with the message's name, so the old file stays
// reachable after the commit and can be checked, and put back when it was
// replaced or written to in the meantime. Nothing is removed that the gateway
// cannot show to be its own file, unchanged; anything else is kept under a
// hidden .dorvane-kept- name and reported on standard error. A temporary's
// name records the loaded message's identity and the rewrite's size and
// check sum, so that a later run, after a crash, removes only a temporary
// it can show to be its own by that record.
//
// Left unseen: a writer that had looked the name up before the exchange and
// had not begun its open at the last look (what it writes goes to the old
// file after that look); a writer that closes between its writes (invisible
// while closed). Without leases, only the identity checks hold. A lease that
// a terminal stop gave up counts as unbroken only when the file's change time
// shows nothing changed it since the stop and nobody has it open for writing
// when the run goes on (it is then taken again); otherwise it counts as
// broken, as for any writer.
#include "platform/safe_rewrite.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/commit_pipeline.h"
#include "platform/disk.h"
#include "platform/file_owner.h"
#include "platform/message_search.h"
#include "platform/run_error.h"
#include "platform/run_log.h"
#include "platform/stderr_report.h"
#include "platform/stop_signal.h"

namespace dorvane {
namespace {

constexpr const char* kWhere = kSafeRewriteWhere;
constexpr char kTempPrefix[] = ".dorvane-";
constexpr char kTempSuffix[] = ".tmp";
constexpr char kKeptPrefix[] = ".dorvane-kept-";
constexpr char kKeptSuffix[] = ".kept";
constexpr int64_t kStaleAgeNs = 60LL * 1000 * 1000 * 1000;
// How long a commit waits for a late writer to close before it copies what
// the old file holds (in steps of kWaitStepMs).
constexpr int kWaitStepMs = 10;
constexpr int kWaitSteps = 300;

FileIdentity IdentityOf(const FileStatus& status) {
  return FileIdentity{status.Device, status.Inode, status.Size, status.MtimeNs};
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
         a.MtimeNs == b.MtimeNs;
}

bool SameFile(const FileStatus& a, const FileIdentity& b) {
  return a.Device == b.Device && a.Inode == b.Inode;
}

// One whole line on standard error.
// Keeps a line for the sysop; SafeRewrite writes them once the replacement
// is over.
void Report(ReplaceStatus* status, std::string text) {
  status->Reports.push_back(std::move(text));
}

// The failed step of a message's rewrite, for the sysop: what the commit
// could not do, and to which file.
std::string StepText(FileOp step, const std::string& path) {
  switch (step) {
    case FileOp::kCreate:
      return "create a temporary in " + DirectoryOf(path) +
             " for the rewrite of " + path;
    case FileOp::kRead:
      return "read " + path + " for its rewrite";
    case FileOp::kSync:
      return "sync the rewrite of " + path;
    case FileOp::kSetMode:
      return "give the rewrite of " + path + " its owner and mode";
    case FileOp::kClose:
      return "close the rewrite of " + path;
    case FileOp::kRename:
      return "put the rewrite of " + path + " in place";
    case FileOp::kDirSync:
      return "sync the directory " + DirectoryOf(path);
    default:
      return "write the rewrite of " + path;
  }
}

// FNV-1a over bytes: the check sum a temporary's name records of the
// rewrite it is to hold.
uint64_t ContentsSum(std::string_view bytes) {
  uint64_t sum = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    sum = (sum ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
  }
  return sum;
}

// What a temporary's name records, so that a later run can tell whether a
// temporary left by a crash is the gateway's own: the identity of the file
// it replaces (inode, size, mtime; all 0 when there is none) and the size
// and check sum of the rewrite written to it.
struct TemporaryRecord {
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
  int64_t NewSize = 0;
  uint64_t NewSum = 0;
};

// The path of a new temporary in dir:
// .dorvane-<pid>-<n>-<inode>-<size>-<mtime>-<new size>-<sum>.tmp, n being
// the run's next sequence number (*sequence, which it counts on).
std::string TemporaryName(Disk& disk, uint64_t* sequence,
                          const std::string& dir,
                          const TemporaryRecord& record) {
  char name[160];
  std::snprintf(name, sizeof name,
                "%s%d-%" PRIu64 "-%" PRIu64 "-%" PRId64 "-%" PRId64 "-%" PRId64
                "-%016" PRIx64 "%s",
                kTempPrefix, disk.ProcessId(), (*sequence)++, record.Inode,
                record.Size, record.MtimeNs, record.NewSize, record.NewSum,
                kTempSuffix);
  return JoinPath(dir, name);
}

// The record of a temporary's name (without its directory) in *record, or
// false for a name of another form (an earlier version's, or none of ours).
bool ParseTemporaryName(const std::string& name, TemporaryRecord* record) {
  uint64_t fields[7] = {};
  const size_t prefix = sizeof(kTempPrefix) - 1;
  const size_t suffix = sizeof(kTempSuffix) - 1;
  if (name.size() <= prefix + suffix ||
      name.compare(0, prefix, kTempPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0) {
    return false;
  }
  size_t pos = prefix;
  const size_t end = name.size() - suffix;
  for (int i = 0; i < 7; ++i) {
    if (i > 0 && (pos >= end || name[pos++] != '-')) return false;
    const int base = i == 6 ? 16 : 10;
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < end) {
      const char c = name[pos];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit < 0) break;
      if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) /
                      static_cast<uint64_t>(base)) {
        return false;
      }
      value =
          value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      ++pos;
    }
    if (pos == start) return false;
    fields[i] = value;
  }
  if (pos != end || fields[3] > INT64_MAX || fields[4] > INT64_MAX ||
      fields[5] > INT64_MAX) {
    return false;
  }
  record->Inode = fields[2];
  record->Size = static_cast<int64_t>(fields[3]);
  record->MtimeNs = static_cast<int64_t>(fields[4]);
  record->NewSize = static_cast<int64_t>(fields[5]);
  record->NewSum = fields[6];
  return true;
}

// The path of a new kept name in dir:
// .dorvane-kept-<UTC date>-<time>-<pid>-<n>.kept, n being the run's next
// sequence number (*sequence, which it counts on). The date, time and pid
// set it apart from every other run's.
std::string KeptName(Disk& disk, uint64_t* sequence, const std::string& dir) {
  const time_t now = static_cast<time_t>(disk.NowNs() / 1000000000);
  struct tm utc = {};
  char stamp[32] = "00000000-000000";
  if (gmtime_r(&now, &utc) != nullptr) {
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  }
  return JoinPath(dir, kKeptPrefix + std::string(stamp) + "-" +
                           std::to_string(disk.ProcessId()) + "-" +
                           std::to_string((*sequence)++) + kKeptSuffix);
}

// Creates a new sequenced temporary in dir with mode, for the protection
// probe, by the same call a commit's create makes (WriteNewTemporary, whose
// names the deciding thread draws): *path gets its name, *handle the file
// open for writing. A name taken meanwhile is given up for the next.
// Returns 0 or the errno of the create.
int CreateTemporary(Disk& disk, uint64_t* sequence, const std::string& dir,
                    uint32_t mode, std::string* path, int* handle) {
  TemporaryRecord empty;
  empty.NewSum = ContentsSum("");
  for (;;) {
    *path = TemporaryName(disk, sequence, dir, empty);
    const int err = disk.Open(*path, OpenMode::kCreateNew, mode, handle);
    if (err != EEXIST) return err;
  }
}

// A lease that a terminal stop gave up (a run never stops holding one) is
// taken again when nothing has changed the file since the stop and nobody
// has it open for writing now: until the stop the lease showed that no
// writer came, since then the change time does. True when it was.
bool RenewLeaseAfterStop(Disk& disk, int handle) {
  int64_t stopped_at = 0;
  FileStatus now;
  return LeaseGivenUpByStop(handle, &stopped_at) &&
         disk.StatOpen(handle, &now) == 0 && now.CtimeNs < stopped_at &&
         disk.SetLease(handle, Lease::kRead) == 0;
}

// True when the lease taken on handle is still unbroken (or was given up by
// a terminal stop and could be taken again, as nothing changed the file).
bool LeaseUnbroken(Disk& disk, int handle) {
  Lease lease = Lease::kNone;
  if (disk.GetLease(handle, &lease) != 0) return false;
  return lease == Lease::kRead ||
         (lease == Lease::kNone && RenewLeaseAfterStop(disk, handle));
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
  if (err == 0 && status->Kind != FileKind::kRegular) err = ENOENT;
  if (err != 0) {
    disk.Close(*handle);
    *handle = -1;
  }
  return err;
}

// Reads until size bytes or the end; a read error ends the run with 100
// after closing handle (path names the file in the report).
size_t ReadFully(Disk& disk, int handle, void* data, size_t size,
                 const char* where, const std::string& path) {
  size_t total = 0;
  while (total < size) {
    size_t got = 0;
    int err =
        disk.Read(handle, static_cast<char*>(data) + total, size - total, &got);
    if (err != 0) {
      disk.Close(handle);
      FileOpFailed(FileOp::kRead, err, where, "read " + path);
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

// Records the step that failed in *status; returns false, for the caller to
// pass on.
bool Fail(ReplaceStatus* status, FileOp op, int err) {
  status->Err = err;
  status->Failed = op;
  return false;
}

// True when name is still the file *held holds, as loaded, and nobody has
// opened it for writing since (its lease, where it has one, is unbroken).
bool StillAsLoaded(Disk& disk, const std::string& name, const HeldFile& held) {
  FileStatus named;
  return disk.Stat(name, &named) == 0 &&
         SameIdentity(IdentityOf(named), held.Identity) &&
         (!held.Leased || LeaseUnbroken(disk, held.Handle));
}

// Copies everything handle's file holds now to a new kept file beside the
// message and reports both paths. False when it cannot be saved (kRead when
// the file cannot be read, else kWrite), after a line that says so.
bool KeepCopy(Disk& disk, uint64_t* sequence, int handle,
              const std::string& message, const char* what,
              ReplaceStatus* status) {
  const std::string dir = DirectoryOf(message);
  std::string contents;
  char block[16384];
  for (int64_t offset = 0;;) {
    size_t got = 0;
    int err = disk.ReadAt(handle, offset, block, sizeof block, &got);
    if (err != 0) {
      Report(status, "cannot read what another program wrote to " + message +
                         ": " + std::strerror(err));
      return Fail(status, FileOp::kRead, err);
    }
    if (got == 0) break;
    contents.append(block, got);
    offset += static_cast<int64_t>(got);
  }
  FileStatus original;
  if (disk.StatOpen(handle, &original) != 0) original.Mode = 0600;
  std::vector<FileAttribute> attributes;
  int err = disk.GetAttributes(handle, &attributes);
  if (err != 0) {
    Report(status, "cannot read what another program wrote to " + message +
                       ": " + std::strerror(err));
    return Fail(status, FileOp::kRead, err);
  }
  std::string kept;
  int out = -1;
  err = EEXIST;
  while (err == EEXIST) {
    kept = KeptName(disk, sequence, dir);
    err = disk.Open(kept, OpenMode::kCreateNew, 0600, &out);
  }
  AccessLoss loss;
  if (err == 0) {
    FileOp failed = FileOp::kWrite;
    err = FillTemporary(disk, out, contents, &original, attributes, &loss,
                        &failed);
    int close_err = disk.Close(out);
    if (err == 0) err = close_err;
  }
  if (err != 0) {
    Report(status, "cannot keep what another program wrote to " + message +
                       " in " + kept + ": " + std::strerror(err));
    return Fail(status, FileOp::kWrite, err);
  }
  Report(status, std::string(what) + " " + message +
                     " during its rewrite: kept in " + kept);
  for (std::string& line : AccessLossTexts(kept, original.Gid, loss)) {
    Report(status, std::move(line));
  }
  return true;
}

// The last look at a file that has just lost its name: when a writer opened
// it (a broken lease, or a lease that cannot be had again), waits a little
// for the writer to close and copies what the file then holds to a kept
// file (false when that fails, as KeepCopy). First F_GETLEASE, then a new
// request: a granted request would hide an earlier break.
bool LastLook(Disk& disk, uint64_t* sequence, int handle, bool leased,
              const std::string& message, ReplaceStatus* status) {
  if (!leased) return true;
  bool writer = !LeaseUnbroken(disk, handle);
  if (!writer) writer = disk.SetLease(handle, Lease::kRead) == EAGAIN;
  if (!writer) return true;
  for (int step = 0; step < kWaitSteps; ++step) {
    if (disk.SetLease(handle, Lease::kRead) != EAGAIN) break;
    disk.Pause(kWaitStepMs);
  }
  return KeepCopy(disk, sequence, handle, message, "another program wrote to",
                  status);
}

// Renames from (a file the gateway must not remove) to a new kept name
// beside message and reports it. False (kRename) when it cannot, after a
// line that says so.
bool KeepUnderNewName(Disk& disk, uint64_t* sequence, const std::string& from,
                      const std::string& message, ReplaceStatus* status) {
  std::string kept;
  int err = EEXIST;
  while (err == EEXIST) {
    kept = KeptName(disk, sequence, DirectoryOf(message));
    err = disk.RenameNew(from, kept);
  }
  if (err != 0) {
    Report(status, "cannot keep " + from + " (another program's version of " +
                       message + ") as " + kept + ": " + std::strerror(err));
    return Fail(status, FileOp::kRename, err);
  }
  Report(status, "another program changed " + message +
                     " during its rewrite: the other version is kept in " +
                     kept);
  return true;
}

using Temporary = ReplacementTemporary;

// Records the failed step after closing what is open and removing the
// temporary when its name is still the temporary's: at once while its status
// is not known (just created, O_EXCL, or a temporary that is not held), else
// when the name still refers to the file written. Returns false.
bool FailTemporary(Disk& disk, Temporary* temp, int write_handle, FileOp op,
                   int err, ReplaceStatus* status) {
  if (write_handle >= 0) disk.Close(write_handle);
  FileStatus now;
  if (temp->Status.Inode == 0 || (disk.Stat(*temp->Path, &now) == 0 &&
                                  SameFile(now, IdentityOf(temp->Status)))) {
    disk.Remove(*temp->Path);
  }
  if (temp->Handle >= 0) disk.Close(temp->Handle);
  temp->Handle = -1;
  return Fail(status, op, err);
}

// What became of a written temporary that is to be held.
enum class Hold {
  kHeld,
  kNameTaken,  // another program took its name (or it vanished before the
               // flock): left to that program
  kFailed,     // as FailTemporary
};

// Holds the written temporary (out still open for writing on it) read only
// with its own flock, which keeps another run's cleanup from removing it,
// once its name is seen to refer to it.
Hold HoldTemporary(Disk& disk, Temporary* temp, int out,
                   ReplaceStatus* status) {
  int err = disk.StatOpen(out, &temp->Status);
  if (err != 0) {
    FailTemporary(disk, temp, out, FileOp::kWrite, err, status);
    return Hold::kFailed;
  }
  FileStatus read_status;
  err = OpenShared(disk, *temp->Path, &temp->Handle, &read_status);
  if (err == 0 && !SameFile(read_status, IdentityOf(temp->Status))) {
    disk.Close(temp->Handle);  // the name is another program's now
    disk.Close(out);
    return Hold::kNameTaken;
  }
  if (err != 0) {
    FailTemporary(disk, temp, out, FileOp::kWrite, err, status);
    return Hold::kFailed;
  }
  // Another run's cleanup may hold the flock for a moment (it leaves a file
  // this young alone).
  err = disk.Lock(temp->Handle);
  for (int step = 0; err == EWOULDBLOCK && step < kWaitSteps; ++step) {
    disk.Pause(1);
    err = disk.Lock(temp->Handle);
  }
  if (err != 0) {
    FailTemporary(disk, temp, out, FileOp::kWrite, err, status);
    return Hold::kFailed;
  }
  FileStatus named;
  if (disk.Stat(*temp->Path, &named) != 0 ||
      !SameFile(named, IdentityOf(temp->Status))) {
    disk.Close(temp->Handle);
    disk.Close(out);
    return Hold::kNameTaken;
  }
  return Hold::kHeld;
}

// Step 2's name: options' fixed one, or the next sequenced name in dir,
// which records the held file's identity and the rewrite's size and check
// sum (Stage kNamed).
void NameTemporary(Disk& disk, const std::string& dir,
                   std::string_view contents, const ReplaceOptions& options,
                   StagedReplacement* staged) {
  staged->Temp = Temporary{};
  if (options.TempPath != nullptr) {
    staged->Temp.Path = options.TempPath;
  } else {
    TemporaryRecord record;
    if (options.Held != nullptr) {
      record.Inode = options.Held->Identity.Inode;
      record.Size = options.Held->Identity.Size;
      record.MtimeNs = options.Held->Identity.MtimeNs;
    }
    record.NewSize = static_cast<int64_t>(contents.size());
    record.NewSum = ContentsSum(contents);
    staged->Sequenced =
        TemporaryName(disk, &options.Session->NextSequence, dir, record);
    staged->Temp.Path = &staged->Sequenced;
  }
  staged->Stage = ReplaceStage::kNamed;
}

// Step 2 and the write of step 3: creates the named temporary and writes
// contents; returns the handle open for writing on it, or -1 with Stage
// kFinished (a failure, nothing left behind) or kNameTaken (a sequenced
// name that exists: the next is for the deciding thread to draw). A fixed
// name is this process's alone, and what stands under it was left by an
// earlier process with the same id.
int WriteNewTemporary(Disk& disk, std::string_view contents,
                      StagedReplacement* staged) {
  ReplaceStatus* const status = &staged->Status;
  Temporary* const temp = &staged->Temp;
  const uint32_t create_mode = status->HadOriginal ? 0600 : 0666;
  const bool fixed = temp->Path != &staged->Sequenced;
  staged->Stage = ReplaceStage::kFinished;
  int out = -1;
  int err = disk.Open(*temp->Path, OpenMode::kCreateNew, create_mode, &out);
  if (err == EEXIST && !fixed) {
    staged->Stage = ReplaceStage::kNameTaken;
    return -1;
  }
  if (err == EEXIST) {
    // Left by an earlier process that had this process id.
    disk.Remove(*temp->Path);
    err = disk.Open(*temp->Path, OpenMode::kCreateNew, create_mode, &out);
  }
  if (err != 0) {
    Fail(status, FileOp::kCreate, err);
    return -1;
  }
  if (staged->Held && (err = disk.StatOpen(out, &temp->Status)) != 0) {
    FailTemporary(disk, temp, out, FileOp::kWrite, err, status);
    return -1;
  }
  if ((err = WriteAll(disk, out, contents)) != 0) {
    FailTemporary(disk, temp, out, FileOp::kWrite, err, status);
    return -1;
  }
  return out;
}

// Gives up a temporary that was never exchanged: removed when nobody opened
// it, else kept (false when it cannot be, as KeepUnderNewName).
bool DiscardTemporary(Disk& disk, uint64_t* sequence, Temporary* temp,
                      const std::string& message, ReplaceStatus* status) {
  FileStatus now;
  if (disk.Stat(*temp->Path, &now) != 0 ||
      !SameFile(now, IdentityOf(temp->Status))) {
    return true;
  }
  if (!temp->Leased || LeaseUnbroken(disk, temp->Handle)) {
    disk.Remove(*temp->Path);
    return true;
  }
  return KeepUnderNewName(disk, sequence, *temp->Path, message, status);
}

// After the exchange, the new file stands under the message's name and X
// (not the loaded file, or one a writer opened) under the temporary name.
// Puts X back where it can, removes the new file only when nobody opened
// it, and keeps anything else under a kept name. False when something
// cannot be put back or kept (kRename), or a late writer's bytes cannot be
// copied (as KeepCopy).
bool Undo(Disk& disk, uint64_t* sequence, const std::string& path,
          Temporary* temp, ReplaceStatus* status) {
  const FileIdentity fresh = IdentityOf(temp->Status);
  // A lease a terminal stop gave up is taken again first: the exchange back
  // changes the file's change time.
  if (temp->Leased) LeaseUnbroken(disk, temp->Handle);
  FileStatus at_path;
  const bool exchange_back =
      disk.Stat(path, &at_path) == 0 && SameFile(at_path, fresh);
  if (exchange_back) {
    int err = disk.Exchange(*temp->Path, path);
    if (err != 0) {
      // The message keeps the rewrite; the other file must not be lost.
      if (!KeepUnderNewName(disk, sequence, *temp->Path, path, status))
        return false;
      return Fail(status, FileOp::kRename, err);
    }
  }
  FileStatus under_temp;
  bool removed_ours = false;
  if (disk.Stat(*temp->Path, &under_temp) == 0) {
    if (SameFile(under_temp, fresh) &&
        (!temp->Leased || LeaseUnbroken(disk, temp->Handle))) {
      disk.Remove(*temp->Path);
      removed_ours = true;
    } else if (!KeepUnderNewName(disk, sequence, *temp->Path, path, status)) {
      return false;
    }
  }
  // The new file lost its name (removed, or replaced under the message's
  // name by another program): a writer may still have opened it.
  if (removed_ours || !exchange_back) {
    return LastLook(disk, sequence, temp->Handle, temp->Leased, path, status);
  }
  return true;
}

// Step 5: puts the written temporary in path's place. False when it did not
// commit: a failure, or (Changed) a held file that another program changed,
// replaced or opened for writing meanwhile.
bool PutInPlace(Disk& disk, uint64_t* sequence, const std::string& path,
                HeldFile* held, Temporary* temp, ReplaceStatus* status) {
  // Right before the exchange: is the file still the one loaded, and has
  // nobody opened it for writing?
  if (held != nullptr && !StillAsLoaded(disk, path, *held)) {
    status->Changed = DiscardTemporary(disk, sequence, temp, path, status);
    return false;
  }
  bool exchanged = false;
  int err = 0;
  if (held != nullptr) {
    err = disk.Exchange(*temp->Path, path);
    exchanged = err == 0;
    // The message went (removed or renamed by another program) since the
    // check: it is left gone, and the temporary with it.
    if (err == ENOENT || err == ENOTDIR) {
      status->Changed = DiscardTemporary(disk, sequence, temp, path, status);
      return false;
    }
    // No exchange here: a plain rename; the check above was the last.
    if (err == EINVAL || err == ENOSYS || err == EPERM) {
      err = disk.Rename(*temp->Path, path);
    }
  } else {
    err = disk.Rename(*temp->Path, path);
  }
  if (err != 0) {
    return FailTemporary(disk, temp, -1, FileOp::kRename, err, status);
  }
  if (exchanged) {
    // The old file is now under the temporary name: is it the one loaded,
    // and did nobody open it between the check and the exchange?
    if (!StillAsLoaded(disk, *temp->Path, *held)) {
      status->Changed = Undo(disk, sequence, path, temp, status);
      return false;
    }
    disk.Remove(*temp->Path);  // if this fails, a later cleanup removes it
  }
  return held == nullptr ||
         LastLook(disk, sequence, held->Handle, held->Leased, path, status);
}

// Remembers dir for SyncRewrittenDirectories, once.
void RememberRewrittenDirectory(CommitSession* session,
                                const std::string& dir) {
  std::vector<std::string>& dirs = session->RewrittenDirs;
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
    dirs.push_back(dir);
  }
}

}  // namespace

void ReleaseHeldFile(HeldFile* held) {
  if (held->Handle >= 0) held->Files->Close(held->Handle);
  held->Handle = -1;
  held->Leased = false;
}

LoadOutcome LoadWholeFile(const Platform& platform, const std::string& path,
                          uint8_t* buf, size_t capacity, size_t* length,
                          HeldFile* held, int* open_error) {
  static const char kLoadWhere[] = "LoadWholeFile";
  Disk& disk = platform.Files;
  const bool dry_run = platform.Commits.DryRun;
  ReleaseHeldFile(held);
  *length = 0;
  int handle = -1;
  FileStatus status;
  int err = OpenShared(disk, path, &handle, &status);
  if (err == ENOENT) return LoadOutcome::kVanished;
  if (err == EWOULDBLOCK) return LoadOutcome::kBeingWritten;
  if (err != 0) {
    if (open_error != nullptr) *open_error = err;
    return LoadOutcome::kOpenFailed;
  }
  // Closes handle and gives outcome.
  auto give_up = [&](LoadOutcome outcome) {
    err = disk.Close(handle);
    if (err != 0)
      FileOpFailed(FileOp::kClose, err, kLoadWhere, "close " + path);
    return outcome;
  };
  if (const int writable = disk.CheckWritable(handle); writable != 0) {
    if (open_error != nullptr) *open_error = writable;
    return give_up(LoadOutcome::kOpenFailed);
  }
  err = disk.SetLease(handle, Lease::kRead);
  if (err == EAGAIN) return give_up(LoadOutcome::kBeingWritten);
  const bool leased = err == 0;
  if (dry_run) {
    if (leased) disk.SetLease(handle, Lease::kNone);
  } else {
    err = disk.Lock(handle);
    // The flock may be the gateway's own, on this file under another of its
    // names (a hard link) in the commits still in flight (or just let go):
    // the load waits until they are done with it, and so meets the file as
    // one commit at a time leaves it. Only another run's flock, still held,
    // leaves the message alone.
    if (CommitPipeline* pipeline = platform.Commits.Pipeline;
        err == EWOULDBLOCK && pipeline != nullptr) {
      try {
        pipeline->ReleaseOwnHold(status.Device, status.Inode);
      } catch (...) {
        disk.Close(handle);
        throw;
      }
      err = disk.Lock(handle);
    }
    if (err == EWOULDBLOCK) return give_up(LoadOutcome::kHeldElsewhere);
  }
  // The status the commit compares with is taken under the lease and lock.
  err = disk.StatOpen(handle, &status);
  if (err != 0) {
    disk.Close(handle);
    FileOpFailed(FileOp::kRead, err, kLoadWhere, "read " + path);
  }
  if (status.Size < 0 || static_cast<uint64_t>(status.Size) > capacity) {
    return give_up(LoadOutcome::kTooLarge);
  }
  *length = ReadFully(disk, handle, buf, static_cast<size_t>(status.Size),
                      kLoadWhere, path);
  if (dry_run) {
    give_up(LoadOutcome::kLoaded);
  } else {
    held->Files = &disk;
    held->Handle = handle;
    held->Leased = leased;
  }
  held->Identity = IdentityOf(status);
  return LoadOutcome::kLoaded;
}

int ProbeMessage(Disk& disk, const std::string& path) {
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

DirectoryProtection ProbeDirectoryProtection(const Platform& platform,
                                             const std::string& host_dir) {
  Disk& disk = platform.Files;
  DirectoryProtection protection;
  std::string names[2];
  int handles[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    const int err = CreateTemporary(disk, &platform.Commits.NextSequence,
                                    host_dir, 0600, &names[i], &handles[i]);
    if (err != 0) {
      protection.CreateError = err;
      if (i == 1) disk.Remove(names[0]);
      return protection;
    }
    disk.Close(handles[i]);
  }
  FileStatus status;
  int handle = -1;
  if (OpenShared(disk, names[0], &handle, &status) == 0) {
    protection.Leases = disk.SetLease(handle, Lease::kRead) == 0;
    if (protection.Leases) disk.SetLease(handle, Lease::kNone);
    disk.Close(handle);
  }
  protection.Exchange = disk.Exchange(names[0], names[1]) == 0;
  disk.Remove(names[0]);
  disk.Remove(names[1]);
  return protection;
}

int FillTemporary(Disk& disk, int handle, std::string_view contents,
                  const FileStatus* original,
                  const std::vector<FileAttribute>& attributes,
                  AccessLoss* loss, FileOp* failed) {
  if (int err = WriteAll(disk, handle, contents); err != 0) {
    *failed = FileOp::kWrite;
    return err;
  }
  return SecureTemporary(disk, handle, original, attributes, loss, failed);
}

int SecureTemporary(Disk& disk, int handle, const FileStatus* original,
                    const std::vector<FileAttribute>& attributes,
                    AccessLoss* loss, FileOp* failed) {
  int err = 0;
  *loss = AccessLoss{};
  if ((err = disk.Sync(handle)) != 0) {
    *failed = FileOp::kSync;
  } else if (original != nullptr &&
             (err = CopyOwnership(disk, handle, *original, attributes, loss)) !=
                 0) {
    // Owner and group, then mode: never readable by more than the original.
    *failed = FileOp::kSetMode;
  }
  return err;
}

void BeginReplacement(Disk& disk, const std::string& dir,
                      const std::string& path, std::string_view contents,
                      const ReplaceOptions& options,
                      StagedReplacement* staged) {
  ReplaceStatus& status = staged->Status;
  HeldFile* const held = options.Held;
  staged->Held = held != nullptr;
  staged->Stage = ReplaceStage::kFinished;
  // Step 1: the file to replace, whose status the new one takes. A held file
  // that is already gone or already another file is left alone before
  // anything is written; the new file takes the permissions it has now.
  if (held != nullptr) {
    if (int err = disk.StatOpen(held->Handle, &status.Original); err != 0) {
      Fail(&status, FileOp::kRead, err);
      return;
    }
    status.HadOriginal = true;
    if (!StillAsLoaded(disk, path, *held)) {
      status.Changed = true;
      return;
    }
    if (int err = disk.GetAttributes(held->Handle, &staged->Attributes);
        err != 0) {
      Fail(&status, FileOp::kRead, err);
      return;
    }
  } else {
    status.HadOriginal = disk.StatFollow(path, &status.Original) == 0;
    if (status.HadOriginal && status.Original.Kind == FileKind::kRegular) {
      // Its extended attributes, through a descriptor of its own.
      int handle = -1;
      int err = disk.Open(path, OpenMode::kRead, 0, &handle);
      if (err == 0) {
        err = disk.GetAttributes(handle, &staged->Attributes);
        disk.Close(handle);
      }
      if (err != 0) {
        Fail(&status, FileOp::kRead, err);
        return;
      }
    }
  }
  NameTemporary(disk, dir, contents, options, staged);
}

void MakeDurable(Disk& disk, std::string_view contents,
                 StagedReplacement* staged) {
  ReplaceStatus* const status = &staged->Status;
  Temporary* const temp = &staged->Temp;
  const int out = WriteNewTemporary(disk, contents, staged);
  if (out < 0) return;
  const FileStatus* original =
      status->HadOriginal ? &status->Original : nullptr;
  FileOp failed = FileOp::kWrite;
  if (int err = SecureTemporary(disk, out, original, staged->Attributes,
                                &status->Access, &failed);
      err != 0) {
    FailTemporary(disk, temp, out, failed, err, status);
    return;
  }
  if (staged->Held) {
    const Hold hold = HoldTemporary(disk, temp, out, status);
    if (hold == Hold::kNameTaken) staged->Stage = ReplaceStage::kNameTaken;
    if (hold != Hold::kHeld) return;
  }
  if (int err = disk.Close(out); err != 0) {
    FailTemporary(disk, temp, -1, FileOp::kClose, err, status);
    return;
  }
  if (staged->Held) {
    temp->Leased = disk.SetLease(temp->Handle, Lease::kRead) == 0;
  }
  staged->Stage = ReplaceStage::kDurable;
}

void FinishReplacement(Disk& disk, const std::string& dir,
                       const std::string& path, std::string_view contents,
                       const ReplaceOptions& options,
                       StagedReplacement* staged) {
  // A sequenced name that another program took before the flock is given
  // up for the next (numbers a separate count of kept copies passes by too).
  while (staged->Stage == ReplaceStage::kNameTaken) {
    const uint64_t before = options.Session->NextSequence;
    NameTemporary(disk, dir, contents, options, staged);
    if (options.KeptSequence != nullptr) {
      *options.KeptSequence += options.Session->NextSequence - before;
    }
    MakeDurable(disk, contents, staged);
  }
  if (staged->Stage != ReplaceStage::kDurable) return;
  staged->Stage = ReplaceStage::kFinished;
  ReplaceStatus& status = staged->Status;
  Temporary& temp = staged->Temp;
  HeldFile* const held = options.Held;
  uint64_t* const sequence =
      options.KeptSequence != nullptr ? options.KeptSequence
      : options.Session != nullptr    ? &options.Session->NextSequence
                                      : nullptr;
  if (!PutInPlace(disk, sequence, path, held, &temp, &status)) {
    if (temp.Handle >= 0) disk.Close(temp.Handle);
    temp.Handle = -1;
    return;
  }

  // Step 6: the held file is now the new one; the rename is made durable.
  if (held != nullptr) {
    if (held->Handle >= 0 && options.Retirer != nullptr) {
      options.Retirer->Retire(held->Handle, held->Identity);
    } else if (held->Handle >= 0) {
      disk.Close(held->Handle);
    }
    held->Handle = temp.Handle;
    held->Leased = temp.Leased;
    held->Identity = IdentityOf(temp.Status);
    temp.Handle = -1;
  }
  if (options.Sync == DirSync::kAtRunEnd) {
    RememberRewrittenDirectory(options.Session, dir);
  } else if (int err = disk.SyncDir(dir); err != 0) {
    Fail(&status, FileOp::kDirSync, err);
  }
}

void AbandonReplacement(Disk& disk, StagedReplacement* staged) {
  const ReplaceStage stage = staged->Stage;
  staged->Stage = ReplaceStage::kFinished;
  if (stage != ReplaceStage::kDurable) return;  // nothing made, or all undone
  ReplaceStatus ignored;
  FailTemporary(disk, &staged->Temp, -1, FileOp::kWrite, 0, &ignored);
}

ReplaceStatus CommitReplacement(Disk& disk, const std::string& dir,
                                const std::string& path,
                                std::string_view contents,
                                const ReplaceOptions& options) {
  StagedReplacement staged;
  BeginReplacement(disk, dir, path, contents, options, &staged);
  if (staged.Stage == ReplaceStage::kNamed) {
    MakeDurable(disk, contents, &staged);
  }
  FinishReplacement(disk, dir, path, contents, options, &staged);
  return std::move(staged.Status);
}

ReplaceStatus ReplaceFile(Disk& disk, const std::string& dir,
                          const std::string& path, const std::string& temp_path,
                          std::string_view contents) {
  ReplaceOptions options;
  options.TempPath = &temp_path;
  options.Held = nullptr;
  options.Sync = DirSync::kAfterRename;
  return CommitReplacement(disk, dir, path, contents, options);
}

RewriteOutcome SafeRewrite(const Platform& platform, const std::string& path,
                           const std::string& contents, HeldFile* held) {
  if (platform.Commits.DryRun) return RewriteOutcome::kCommitted;
  ReplaceOptions options;
  options.TempPath = nullptr;
  options.Held = held;
  options.Sync = DirSync::kAtRunEnd;
  options.Session = &platform.Commits;
  return EndRewrite(platform, path,
                    CommitReplacement(platform.Files, DirectoryOf(path), path,
                                      contents, options));
}

RewriteOutcome EndRewrite(const Platform& platform, const std::string& path,
                          const ReplaceStatus& status) {
  for (const std::string& line : status.Reports) {
    ReportToSysop(platform, kLogNote, line);
  }
  if (status.Err != 0) {
    FileOpFailed(status.Failed, status.Err, kWhere,
                 StepText(status.Failed, path));
  }
  if (status.Changed) return RewriteOutcome::kChanged;
  for (const std::string& line :
       AccessLossTexts(path, status.Original.Gid, status.Access)) {
    ReportToSysop(platform, kLogNote, line);
  }
  return RewriteOutcome::kCommitted;
}

void SyncRewrittenDirectories(const Platform& platform) {
  std::vector<std::string> dirs;
  dirs.swap(platform.Commits.RewrittenDirs);
  Disk& disk = platform.Files;
  int first_error = 0;
  std::string first_failed;
  for (const std::string& dir : dirs) {
    int err = disk.SyncDir(dir);
    if (err != 0 && first_error == 0) {
      first_error = err;
      first_failed = dir;
    }
  }
  if (first_error != 0) {
    FileOpFailed(FileOp::kDirSync, first_error, "SyncRewrittenDirectories",
                 "sync the directory " + first_failed);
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

// True when the file open as handle (status: its status) is provably what
// the commit that named it (record) left there: nothing (a crash before the
// write), the rewrite it wrote, or the file it replaced, unchanged. Its
// removal then loses nothing.
bool GatewaysOwn(Disk& disk, int handle, const FileStatus& status,
                 const TemporaryRecord& record) {
  if (status.Size == 0) return true;
  if (record.Inode != 0 && status.Inode == record.Inode &&
      status.Size == record.Size && status.MtimeNs == record.MtimeNs) {
    return true;
  }
  if (status.Size != record.NewSize) return false;
  std::string contents;
  char block[16384];
  for (int64_t offset = 0;;) {
    size_t got = 0;
    if (disk.ReadAt(handle, offset, block, sizeof block, &got) != 0) {
      return false;
    }
    if (got == 0) break;
    contents.append(block, got);
    offset += static_cast<int64_t>(got);
    if (offset > record.NewSize) return false;
  }
  return static_cast<int64_t>(contents.size()) == record.NewSize &&
         ContentsSum(contents) == record.NewSum;
}

// Keeps a stale temporary that cannot be shown to be the gateway's own under
// a kept name, and tells the sysop once (the kept name is no temporary's).
// recorded: its name is of this version's form.
void KeepStale(const Platform& platform, const std::string& path,
               bool recorded) {
  Disk& disk = platform.Files;
  std::string kept;
  int err = EEXIST;
  while (err == EEXIST) {
    kept = KeptName(disk, &platform.Commits.NextSequence, DirectoryOf(path));
    err = disk.RenameNew(path, kept);
  }
  const std::string what =
      recorded ? " is neither a rewrite of this gateway nor the message it "
                 "replaced, unchanged (another program's version, left by a "
                 "crash)"
               : " was left by an earlier version of this gateway, which "
                 "did not record whose it is";
  if (err != 0) {
    ReportToSysop(platform, kLogNote,
                  "the temporary " + path + what + ": cannot keep it as " +
                      kept + ": " + std::strerror(err));
    return;
  }
  ReportToSysop(platform, kLogNote,
                "the temporary " + path + what + ": kept in " + kept);
}

}  // namespace

void RemoveStaleTemporaries(const Platform& platform,
                            const std::string& host_dir) {
  if (platform.Commits.DryRun) return;
  Disk& disk = platform.Files;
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
        disk.NowNs() - status.CtimeNs >= kStaleAgeNs) {
      TemporaryRecord record;
      const bool recorded = ParseTemporaryName(name, &record);
      if (recorded && GatewaysOwn(disk, handle, status, record)) {
        disk.Remove(path);
      } else {
        KeepStale(platform, path, recorded);
      }
    }
    disk.Close(handle);
  }
}

}  // namespace dorvane
