// Loading and replacing a file in a directory that other programs share: the
// tosser writes new messages into it, the mailer marks them Sent, an editor
// saves a reply, a second run may start. Every message writer goes through
// LoadWholeFile and SafeRewrite; nothing another program writes is lost to a
// rewrite. SafeRewrite is one use of the commit protocol (CommitReplacement);
// ReplaceFile, for a file that only its own program writes, is the other.
#ifndef DORVANE_PLATFORM_SAFE_REWRITE_H_
#define DORVANE_PLATFORM_SAFE_REWRITE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/file_owner.h"
#include "platform/platform.h"
#include "platform/run_error.h"

namespace dorvane {

// Which file a message was loaded from, to tell whether it changed since.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
};

// A loaded message, held open read only until its commits are done. The
// read lease (when the file system and the file's owner allow one) tells
// whether another process opened the file for writing since; the flock
// keeps another run's cleanup from removing the file while it stands under a
// temporary name during a commit.
struct HeldFile {
  // The disk it was loaded through, which closes it (every commit of a run
  // goes through the same disk, or one wrapping it).
  Disk* Files = nullptr;
  int Handle = -1;
  bool Leased = false;
  FileIdentity Identity;  // the file as loaded (or as last rewritten)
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
// the run (100, "at LoadWholeFile"). On kOpenFailed, *open_error (when given)
// gets the errno: of the open, or EACCES or EROFS of the read-only rule.
LoadOutcome LoadWholeFile(const Platform& platform, const std::string& path,
                          uint8_t* buf, size_t capacity, size_t* length,
                          HeldFile* held, int* open_error = nullptr);

// What LoadWholeFile would say of path, without reading or keeping it: 0,
// ENOENT for a file that is gone or not a regular file, EWOULDBLOCK for one
// being written, or the errno that makes it kOpenFailed.
int ProbeMessage(Disk& disk, const std::string& path);

// The steps that fill a newly created temporary (of a replacement, or a kept
// copy): writes all of contents, then SecureTemporary. Returns 0, or the
// errno of the step that failed with *failed naming it (kWrite, kSync or
// kSetMode). Allocates nothing.
// REQUIRES: handle is open for writing on the empty temporary.
int FillTemporary(Disk& disk, int handle, std::string_view contents,
                  const FileStatus* original,
                  const std::vector<FileAttribute>& attributes,
                  AccessLoss* loss, FileOp* failed);
// The second half of FillTemporary, once everything is written: syncs the
// temporary, then, when original is given, gives it original's owner, group,
// permission bits, access ACL and user.* attributes (attributes, the old
// file's: CopyOwnership, which fills *loss). Returns 0 or the errno, with
// *failed kSync or kSetMode.
int SecureTemporary(Disk& disk, int handle, const FileStatus* original,
                    const std::vector<FileAttribute>& attributes,
                    AccessLoss* loss, FileOp* failed);

// How a replacement ended.
struct ReplaceStatus {
  int Err = 0;                     // 0: replaced, or left alone (Changed)
  FileOp Failed = FileOp::kWrite;  // the step that failed, when Err != 0
  bool Changed = false;       // the held file changed since its load: left as
                              // another program made it, nothing replaced
  AccessLoss Access;          // what the new file was not given back
  bool HadOriginal = false;   // path existed, and Original is its status
  FileStatus Original;
  // Lines for the sysop (kept copies, a version that could not be kept),
  // without the program's name; only a held file's replacement has any.
  std::vector<std::string> Reports;
};

// When the directory of a replaced file is synced, so that the rename
// itself survives a crash.
enum class DirSync {
  kAfterRename,  // at once (kDirSync when it fails)
  kAtRunEnd,     // once for all of the run's replacements, by
                 // SyncRewrittenDirectories
};

// Closes, later and elsewhere, a descriptor of a file that has lost its
// name: the close of its last descriptor frees it, which may wait on the
// file system's journal. file is the file it holds (which another name of
// it, a hard link, may still list).
class HandleRetirer {
 public:
  virtual void Retire(int handle, const FileIdentity& file) = 0;

 protected:
  ~HandleRetirer() = default;
};

// What a replacement is asked to do beyond the steps every one takes.
struct ReplaceOptions {
  // The temporary: this path, a name of this process alone, or (nullptr) a
  // new sequenced name in the directory for each replacement,
  // .dorvane-<pid>-<sequence>-<inode>-<size>-<mtime>-<new size>-<sum>.tmp,
  // which records the held file's identity (zeros without one) and the
  // rewrite's size and FNV-1a check sum, so that a later run can tell the
  // gateway's own data from another program's after a crash.
  const std::string* TempPath = nullptr;
  // The file as LoadWholeFile left it, for a file that other programs write
  // too: held, leased, identity checked and exchanged. nullptr for a file
  // only its own program writes: renamed over.
  HeldFile* Held = nullptr;
  DirSync Sync = DirSync::kAfterRename;
  // The run's record: its sequence numbers name the temporaries and kept
  // copies, and DirSync::kAtRunEnd notes the directory in it. Needed with a
  // held file or without TempPath; nullptr otherwise.
  CommitSession* Session = nullptr;
  // Where the kept copies' numbers come from instead, when not nullptr: the
  // commit pipeline counts them as one commit at a time would, whose
  // temporaries and kept copies draw from one count in commit order.
  uint64_t* KeptSequence = nullptr;
  // Who closes the old file once the new one holds its name (nullptr: the
  // commit, at once).
  HandleRetirer* Retirer = nullptr;
};

// The phases of a replacement. CommitReplacement runs them back to back; the
// commit pipeline (commit_pipeline.h) begins one as its message is decided,
// makes it durable on a sync worker and finishes it in commit order.
enum class ReplaceStage {
  kFinished,   // nothing is left to do: Status tells how it ended
  kNamed,      // checked, and the temporary named: MakeDurable next
  kDurable,    // written, synced, owned and (a held file's) held:
               // FinishReplacement next
  kNameTaken,  // another program has the temporary's name (before the
               // create, or before the flock): FinishReplacement begins
               // again with the next name
};

// The temporary a replacement writes. The one of a held file is held in
// turn: open read only (Handle), with its status as written.
struct ReplacementTemporary {
  const std::string* Path = nullptr;
  int Handle = -1;
  bool Leased = false;
  FileStatus Status;  // Inode 0 while it is not known
};

// A replacement between its phases. What is open belongs to it until it is
// finished or abandoned; callers read Stage and Status, the protocol the
// rest. It refers to itself (Temp.Path may point at Sequenced), so it stays
// where it was made.
struct StagedReplacement {
  StagedReplacement() = default;
  StagedReplacement(const StagedReplacement&) = delete;
  StagedReplacement& operator=(const StagedReplacement&) = delete;

  ReplaceStatus Status;
  ReplaceStage Stage = ReplaceStage::kFinished;
  bool Held = false;  // a held file's: its temporary is held and leased too
  // The old file's extended attributes that the new one is given.
  std::vector<FileAttribute> Attributes;
  ReplacementTemporary Temp;
  std::string Sequenced;  // the temporary's name when it is a sequenced one
};

// Phase one, in the thread that decides: step 1, then the temporary's name
// (a sequence number is drawn here, in commit order; the name records
// contents' size and check sum). Stage is then kNamed, or kFinished
// (Changed, or a failure), nothing written either way.
// REQUIRES: as CommitReplacement; *staged is fresh.
void BeginReplacement(Disk& disk, const std::string& dir,
                      const std::string& path, std::string_view contents,
                      const ReplaceOptions& options, StagedReplacement* staged);
// Phase two, which touches nothing but the staged temporary (and may run on
// another thread): the create, the write of contents, the sync, the owner
// and mode, the hold of a held file's temporary, the close of the written
// handle and the temporary's lease (the rest of steps 2 to 4).
// Stage is then kDurable, kNameTaken, or kFinished (a failure, with nothing
// left behind).
// REQUIRES: staged->Stage == kNamed; contents stay until FinishReplacement.
void MakeDurable(Disk& disk, std::string_view contents,
                 StagedReplacement* staged);
// Phase three, in commit order: a taken name begins again (phases one and
// two for the next name), then steps 5 and 6. Stage is kFinished
// afterwards; nothing is open but what the held file holds.
// REQUIRES: the arguments BeginReplacement had; contents unchanged.
void FinishReplacement(Disk& disk, const std::string& dir,
                       const std::string& path, std::string_view contents,
                       const ReplaceOptions& options,
                       StagedReplacement* staged);
// Gives up a replacement that is not to be finished (not while phase two
// runs): closes what it holds and removes its temporary while the name is
// still the temporary's. The held file, and path, stay as they are.
void AbandonReplacement(Disk& disk, StagedReplacement* staged);

// The commit protocol: replaces the file at path, in the directory dir, by
// contents, so that a reader sees the old file or the new one, never part
// of one, and nothing another program writes meanwhile is lost:
//  1. takes the old file's status and its extended attributes: the held
//     file's (kRead), after checking that path is still the loaded file
//     with its lease unbroken (else Changed, and nothing is written);
//     without a held file, path's, following links (none: HadOriginal is
//     false);
//  2. creates the temporary (kCreate), mode 0600 when there is an old file
//     and 0666 less the umask when there is none. A sequenced name that
//     exists is passed by for the next; a fixed one was left by an earlier
//     process with the same id and is removed first;
//  3. FillTemporary with the old file's status and attributes (kWrite,
//     kSync, kSetMode): what cannot be given back is in Access;
//  4. holds a held file's temporary too: read only, with its own flock and
//     read lease (a name another program took meanwhile is given up for the
//     next); then closes the written handle (kClose);
//  5. a held file: checks again that path is the loaded file, lease
//     unbroken (else the temporary goes: Changed), exchanges the two names
//     atomically (where the file system cannot, a plain rename, with this
//     check the last one; kRename; a message gone meanwhile, ENOENT or
//     ENOTDIR, is Changed and the temporary goes), checks that the file now
//     under the
//     temporary name is the loaded one, lease unbroken, and removes it, or
//     else exchanges back (Changed), removes the new file only if nobody
//     opened it and keeps anything else under a new kept name
//     .dorvane-kept-<UTC date>-<time>-<pid>-<n>.kept (never over an
//     existing name: the next number then); a last look at the old file
//     copies what a late writer wrote to it to a kept file. Kept files are
//     reported on standard error. Without a held file: renames the
//     temporary over path (kRename);
//  6. the held file now holds the new file; the directory is synced as
//     options.Sync says.
// A failure before the rename removes the temporary (when its name is still
// the temporary's) and leaves path as it was; after the rename (a kept copy
// that cannot be made: kRead or kWrite; a name that cannot be kept or
// exchanged back: kRename; the directory sync) the new file stays in place
// and the held file is left holding the old one. Nothing is left open but
// what the held file holds. Throws nothing; allocates nothing without a
// held file and with DirSync::kAfterRename, but the old file's extended
// attributes.
// REQUIRES: options.Held, when given, holds the file loaded from path.
ReplaceStatus CommitReplacement(Disk& disk, const std::string& dir,
                                const std::string& path,
                                std::string_view contents,
                                const ReplaceOptions& options);

// The replacement of a file that only its own program writes (the nodelist
// index): CommitReplacement with temp_path as the temporary, no held file,
// and dir synced after the rename.
ReplaceStatus ReplaceFile(Disk& disk, const std::string& dir,
                          const std::string& path, const std::string& temp_path,
                          std::string_view contents);

enum class RewriteOutcome {
  kCommitted,  // the new contents replaced the file
  kChanged,    // another program changed, replaced or opened the file for
               // writing since it was loaded: left as it now is
};

// The replacement of a message in a directory that other programs share:
// CommitReplacement of the file at path, which *held holds, with a
// sequenced temporary and the directory synced at the run's end. A failure
// ends the run ("Runtime error N at SafeRewrite."; the create maps errno as
// an open does, a failed look at the loaded file or read of a late writer's
// bytes is 100, every other step 101). kCommitted: *held now holds the new
// file, and what it could not be given back of the old one's access
// (AccessLossTexts) is reported on standard error. kChanged: the file is
// left as another program made it (also one gone at its exchange). In a dry
// run nothing is written and kCommitted is returned.
// REQUIRES: held holds the file loaded from path.
RewriteOutcome SafeRewrite(const Platform& platform, const std::string& path,
                           const std::string& contents, HeldFile* held);
// What SafeRewrite makes of a finished replacement of the message at path:
// its reports to the sysop, then the end of the run for a failure, else the
// outcome (with the report of a group that could not be given back).
RewriteOutcome EndRewrite(const Platform& platform, const std::string& path,
                          const ReplaceStatus& status);
// Where a failed rewrite places its run-time error.
inline constexpr char kSafeRewriteWhere[] = "SafeRewrite";

// What the commit protocol can use in a directory, found by trying it on two
// hidden temporaries of its own there (never on a message), removed again.
// They are created as a commit creates its temporary, so CreateError is
// what the first commit there would meet.
struct DirectoryProtection {
  int CreateError = 0;    // errno when no file can be created there
  bool Leases = false;    // read leases (for files this user owns)
  bool Exchange = false;  // the atomic exchange of two names
};
DirectoryProtection ProbeDirectoryProtection(const Platform& platform,
                                             const std::string& host_dir);

// Syncs every directory a rewrite has renamed into since the last call, once
// each, and forgets them. Called on every way out of the run. A failed sync
// ends the run with 101 after every directory has been tried.
void SyncRewrittenDirectories(const Platform& platform);

// Clears leftover temporaries (.dorvane-<digits>-*.tmp) in host_dir that no
// run holds: only one whose flock can be taken, whose name still refers to
// the locked file, and whose status changed at least a minute ago (an
// exchange or rename sets it, so a file that has just arrived under a
// temporary name is left to the run that owns it). Such a file is removed
// only when it is provably the gateway's own, by what its name records: an
// empty file, the rewrite written to it (its size and check sum), or the
// message it replaced, unchanged (inode, size and mtime). Anything else (a
// version another program made that an exchange moved there before a crash,
// or a temporary of an earlier version, whose name records nothing) is
// renamed to a new kept name and reported on standard error, once. Other
// names are never touched, other errors are ignored, and a dry run changes
// nothing.
void RemoveStaleTemporaries(const Platform& platform,
                            const std::string& host_dir);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_SAFE_REWRITE_H_
