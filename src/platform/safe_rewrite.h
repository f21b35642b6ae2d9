// Loading and replacing a file in a directory that other programs share: the
// tosser writes new messages into it, the mailer marks them Sent, an editor
// saves a reply, a second run may start. Every message writer goes through
// LoadWholeFile and SafeRewrite; nothing another program writes is lost to a
// rewrite.
#ifndef DORVANE_PLATFORM_SAFE_REWRITE_H_
#define DORVANE_PLATFORM_SAFE_REWRITE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "platform/run_error.h"

namespace dorvane {

// Which file a message was loaded from, to tell whether it changed since.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
};

// A loaded message, held open read only until its commits are done. The
// read lease (when the file system and the file's owner allow one) tells
// whether another process opened the file for writing since; the flock
// keeps another run's cleanup from removing the file while it stands under a
// temporary name during a commit.
struct HeldFile {
  int handle = -1;
  bool leased = false;
  FileIdentity identity;  // the file as loaded (or as last rewritten)
};

// Closes a held file (nothing when none is held).
void ReleaseHeldFile(HeldFile* held);

enum class LoadOutcome {
  kLoaded,
  kVanished,       // gone, or no longer a regular file: passed over
  kOpenFailed,     // cannot be read, or this user may not write it
  kTooLarge,       // the open file holds more than capacity bytes
  kBeingWritten,   // another process has it open for writing: left for the
                   // next run
  kHeldElsewhere,  // another run is committing it: left alone
};

// Opens path read only (never following a final link, never blocking),
// requires a regular file, judges the read-only rule (no write bit at all,
// also for root; no permission; a read-only mount: kOpenFailed), takes the
// read lease and the flock, and reads the file whole into buf when it holds
// at most capacity bytes. On kLoaded, *held holds the file (released first if
// it held another) and *length the bytes read; otherwise nothing is held. A
// dry run takes no flock and gives up the lease at once. A read failure ends
// the run (100, "at LoadWholeFile").
LoadOutcome LoadWholeFile(const std::string& path, uint8_t* buf,
                          size_t capacity, size_t* length, HeldFile* held);

// What LoadWholeFile would say of path, without reading or keeping it: 0,
// ENOENT for a file that is gone or not a regular file, EWOULDBLOCK for one
// being written, or the errno that makes it kOpenFailed.
int ProbeMessage(const std::string& path);

enum class RewriteOutcome {
  kCommitted,  // the new contents replaced the file
  kChanged,    // another program changed, replaced or opened the file for
               // writing since it was loaded: left as it now is
};

// Replaces the file at path, which *held holds, by contents, never leaving
// it half written and never losing what another program writes meanwhile:
//  1. writes the temporary .dorvane-<pid>-<sequence>.tmp beside it, syncs
//     it, gives it the original's owner (as root) and mode, holds it open
//     read only with its own flock and read lease;
//  2. checks that path is still the loaded file and its lease unbroken;
//  3. exchanges the two names atomically (where the file system cannot, a
//     plain rename, with step 2 the only identity check);
//  4. checks that the file now under the temporary name is the loaded file
//     with its lease unbroken, and removes it; a last look at the old file
//     copies whatever a late writer wrote to .dorvane-kept-<pid>-<n>.msg;
//  5. otherwise exchanges back, and removes the new file only if nobody
//     opened it; anything else under the temporary name is kept under the
//     kept name. Kept files are reported on standard error.
// kCommitted: *held now holds the new file. kChanged: the file is left as
// another program made it. A failed create, write, sync, chmod, close or
// rename removes the temporary and ends the run ("Runtime error N at
// SafeRewrite."; the create maps errno as an open does, every later step is
// 101). In a dry run nothing is written and kCommitted is returned.
// REQUIRES: held holds the file loaded from path.
RewriteOutcome SafeRewrite(const std::string& path, const std::string& contents,
                           HeldFile* held);
// Where a failed rewrite places its run-time error.
inline constexpr char kSafeRewriteWhere[] = "SafeRewrite";

// The steps that fill a newly created temporary, shared by every
// replacement: writes all of contents, syncs it, then, when original is
// given, gives it original's owner, group and permission bits
// (CopyOwnership, which sets *group_cleared). Returns 0, or the errno of the
// step that failed with *failed naming it (kWrite, kSync or kSetMode).
// Allocates nothing.
// REQUIRES: handle is open for writing on the empty temporary.
int FillTemporary(Disk& disk, int handle, std::string_view contents,
                  const FileStatus* original, bool* group_cleared,
                  FileOp* failed);

// How a ReplaceFile ended.
struct ReplaceStatus {
  int Err = 0;                     // 0: replaced
  FileOp Failed = FileOp::kWrite;  // the step that failed, when Err != 0
  bool GroupCleared = false;       // as CopyOwnership sets it
  bool HadOriginal = false;        // path existed, and Original is its status
  FileStatus Original;
};

// Replaces the file at path in the directory dir by contents, for a file
// that only its own program writes (the nodelist index), so that a reader
// sees the old file or the new one, never part of one: creates temp_path
// (kCreate; one that an earlier process of the same id left is removed
// first), with mode 0600 when path exists and 0666 less the umask when it
// does not; FillTemporary with path's status; closes it (kClose); renames it
// over path (kRename) and syncs dir (kDirSync, after the rename). On a
// failure before the rename the temporary is removed and path stays as it
// was. Allocates nothing.
ReplaceStatus ReplaceFile(Disk& disk, const std::string& dir,
                          const std::string& path, const std::string& temp_path,
                          std::string_view contents);

// What the commit protocol can use in a directory, found by trying it on two
// hidden temporaries of its own there (never on a message), removed again.
// They are created as a commit creates its temporary, so create_error is
// what the first commit there would meet.
struct DirectoryProtection {
  int create_error = 0;   // errno when no file can be created there
  bool leases = false;    // read leases (for files this user owns)
  bool exchange = false;  // the atomic exchange of two names
};
DirectoryProtection ProbeDirectoryProtection(const std::string& host_dir);

// Dry run: nothing is committed, no flock is taken, no lease kept (for the
// checker).
void SetDryRun(bool dry_run);
bool DryRun();

// Syncs every directory a rewrite has renamed into since the last call, once
// each, and forgets them. Called on every way out of the run. A failed sync
// ends the run with 101 after every directory has been tried.
void SyncRewrittenDirectories();

// Removes leftover temporaries (.dorvane-<digits>-*.tmp) in host_dir that no
// run holds: only one whose flock can be taken, whose name still refers to
// the locked file, and whose status changed at least a minute ago (an
// exchange or rename sets it, so a file that has just arrived under a
// temporary name is left to the run that owns it). Other names are never
// touched, errors are ignored, and a dry run removes nothing.
void RemoveStaleTemporaries(const std::string& host_dir);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_SAFE_REWRITE_H_
