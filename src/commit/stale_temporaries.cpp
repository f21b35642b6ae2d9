#include "commit/stale_temporaries.h"

#include <cerrno>
#include <vector>

#include "commit/held_file.h"
#include "commit/kept_copy.h"
#include "commit/temporary.h"
#include "platform/host_path.h"
#include "platform/run_error.h"
#include "platform/run_log.h"

namespace dorvane {
namespace {

constexpr int64_t kStaleAgeNs = 60LL * 1000 * 1000 * 1000;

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
void KeepStale(const Platform& platform, uint64_t* sequence,
               const std::string& path, bool recorded) {
  Disk& disk = platform.Files;
  std::string kept;
  int err = EEXIST;
  while (err == EEXIST) {
    kept = KeptName(disk, sequence, DirectoryOf(path));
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
                      kept + ": " + ErrnoText(err));
    return;
  }
  ReportToSysop(platform, kLogNote,
                "the temporary " + path + what + ": kept in " + kept);
}

}  // namespace

void RemoveStaleTemporaries(const Platform& platform, uint64_t* sequence,
                            const std::string& host_dir) {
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
        KeepStale(platform, sequence, path, recorded);
      }
    }
    disk.Close(handle);
  }
}

}  // namespace dorvane
