/*
 * Saves what another program has written to a message, either by copying the bytes behind an open
 * handle to a new hidden file beside it or by renaming a whole file to such a name. Both ways take
 * names from KeptName and go on to the next one while a name is in use, so no file is overwritten.
 * LastLook decides by the lease whether a writer came and, if so, has the file copied. Failures go
 * into the caller's ReplaceStatus with a report line and come back as false.
 */
#include "commit/kept_copy.h"

#include <time.h>

#include <cerrno>
#include <vector>

#include "commit/held_file.h"
#include "commit/temporary.h"
#include "platform/file_owner.h"
#include "platform/host_path.h"
#include "platform/run_error.h"
#include "platform/stderr_report.h"

namespace dorvane {
namespace {

constexpr char kKeptPrefix[] = ".dorvane-kept-";

constexpr char kKeptSuffix[] = ".kept";

// How long a commit waits for a late writer to close before it copies what
// the old file holds (in steps of kWaitStepMs).
constexpr int kWaitStepMs = 10;

// 300 steps of 10 ms: about 3 seconds of pauses at most.
constexpr int kWaitSteps = 300;

}  // namespace

std::string KeptName(Disk& disk, uint64_t* sequence, const std::string& dir) {
  const time_t now = static_cast<time_t>(disk.NowNs() / 1000000000);
  struct tm utc = {};
  // Stands in when the time cannot be converted; the pid and the sequence number still keep the
  // run's own names apart.
  char stamp[32] = "00000000-000000";
  if (gmtime_r(&now, &utc) != nullptr) {
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  }
  return JoinPath(dir, kKeptPrefix + std::string(stamp) + "-" +
                           std::to_string(disk.ProcessId()) + "-" +
                           std::to_string((*sequence)++) + kKeptSuffix);
}

bool KeepCopy(Disk& disk, uint64_t* sequence, int handle,
              const std::string& message, const char* what,
              ReplaceStatus* status) {
  const std::string dir = DirectoryOf(message);
  std::string contents;
  char block[16384];
  // Reads by offset until a read gives 0 bytes, so a short read is not taken for the end: 20000
  // bytes can come as 16384, 3616 and then 0.
  for (int64_t offset = 0;;) {
    size_t got = 0;
    int err = disk.ReadAt(handle, offset, block, sizeof block, &got);
    if (err != 0) {
      AddReport(status, "cannot read what another program wrote to " + message +
                            ": " + ErrnoText(err));
      return FailStep(status, FileOp::kRead, err);
    }
    if (got == 0) break;
    contents.append(block, got);
    offset += static_cast<int64_t>(got);
  }
  FileStatus original;
  // A missing status does not stop the copy: it is then filled as for a file of mode 0600, open to
  // its owner alone.
  if (disk.StatOpen(handle, &original) != 0) original.Mode = 0600;
  std::vector<FileAttribute> attributes;
  int err = disk.GetAttributes(handle, &attributes);
  if (err != 0) {
    AddReport(status, "cannot read what another program wrote to " + message +
                          ": " + ErrnoText(err));
    return FailStep(status, FileOp::kRead, err);
  }
  std::string kept;
  int out = -1;
  // Starting from EEXIST enters the loop; afterwards the value means the name was taken, and
  // KeptName gives another because it has counted on.
  err = EEXIST;
  while (err == EEXIST) {
    kept = KeptName(disk, sequence, dir);
    err = disk.Open(kept, OpenMode::kCreateNew, 0600, &out);
  }
  AccessLoss loss;
  if (err == 0) {
    // Kept copies are rare: the directory's default ACL, which the new
    // file inherits, is asked of it each time.
    NewFileFacts facts;
    facts.AsRoot = disk.RunningAsRoot();
    facts.InheritedAcl = DirectoryAclOf(disk, dir) == DirectoryAcl::kDefault;
    FileOp failed = FileOp::kWrite;
    err = FillTemporary(disk, out, contents, &original, attributes, facts,
                        &loss, &failed);
    // Closed even after a failed fill, whose error then wins; a failed close alone also counts,
    // since written data can be lost there.
    int close_err = disk.Close(out);
    if (err == 0) err = close_err;
  }
  if (err != 0) {
    AddReport(status, "cannot keep what another program wrote to " + message +
                          " in " + kept + ": " + ErrnoText(err));
    return FailStep(status, FileOp::kWrite, err);
  }
  AddReport(status, std::string(what) + " " + message +
                        " during its rewrite: kept in " + kept);
  for (std::string& line : AccessLossTexts(kept, original.Gid, loss)) {
    AddReport(status, std::move(line));
  }
  return true;
}

bool LastLook(Disk& disk, uint64_t* sequence, int handle, bool leased,
              const std::string& message, ReplaceStatus* status) {
  if (!leased) return true;
  bool writer = !LeaseUnbroken(disk, handle);
  if (!writer) writer = disk.RenewLease(handle) == EAGAIN;
  if (!writer) return true;
  for (int step = 0; step < kWaitSteps; ++step) {
    // Any answer but EAGAIN ends the wait. If the writer does not close in time, the copy is made
    // after the last step with what the file holds by then.
    if (disk.SetLease(handle, Lease::kRead) != EAGAIN) break;
    disk.Pause(kWaitStepMs);
  }
  return KeepCopy(disk, sequence, handle, message, "another program wrote to",
                  status);
}

bool KeepUnderNewName(Disk& disk, uint64_t* sequence, const std::string& from,
                      const std::string& message, ReplaceStatus* status) {
  std::string kept;
  int err = EEXIST;
  while (err == EEXIST) {
    kept = KeptName(disk, sequence, DirectoryOf(message));
    err = disk.RenameNew(from, kept);
  }
  if (err != 0) {
    AddReport(status, "cannot keep " + from +
                          " (another program's version of " + message +
                          ") as " + kept + ": " + ErrnoText(err));
    return FailStep(status, FileOp::kRename, err);
  }
  AddReport(status, "another program changed " + message +
                        " during its rewrite: the other version is kept in " +
                        kept);
  return true;
}

}  // namespace dorvane
