// The replacement of a file through a hidden temporary, in its phases: named
// in the thread that decides, made durable (possibly on another thread),
// finished in commit order. CommitReplacement runs them back to back;
// ReplaceFile is the use for a file that only its own program writes.
#ifndef DORVANE_COMMIT_STAGED_REPLACEMENT_H_
#define DORVANE_COMMIT_STAGED_REPLACEMENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commit/held_file.h"
#include "commit/replace_status.h"
#include "platform/disk.h"
#include "platform/file_owner.h"
#include "platform/run_error.h"

namespace dorvane {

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
  // The committer's count that numbers the temporaries and kept copies
  // (RewriteLedger::NextSequence). Needed with a held file or without
  // TempPath; nullptr otherwise.
  uint64_t* Sequence = nullptr;
  // Where the kept copies' numbers come from instead, when not nullptr: the
  // commit pipeline counts them as one commit at a time would, whose
  // temporaries and kept copies draw from one count in commit order.
  uint64_t* KeptSequence = nullptr;
  // The committer's list of directories to sync at the run's end
  // (RewriteLedger::RewrittenDirs), which DirSync::kAtRunEnd notes the
  // directory in. Needed with it; nullptr otherwise.
  std::vector<std::string>* RewrittenDirs = nullptr;
  // The committer's answers to whether a directory has a default ACL
  // (RewriteLedger::DirAcls): each directory is asked once, at its first
  // replacement; nullptr: asked at each replacement.
  DirectoryAcls* DirAcls = nullptr;
  // Who closes the old file once the new one holds its name (nullptr: the
  // commit, at once).
  HandleRetirer* Retirer = nullptr;
  // The run's process (Platform::Process), whose id names the temporaries
  // and whose root-ness decides the owner step; nullptr: asked of the disk
  // at each replacement.
  const RunProcess* Process = nullptr;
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
  bool Held = false;   // a held file's: its temporary is held and leased too
  RunProcess Process;  // the process that replaces it
  // The old file's extended attributes that the new one is given.
  std::vector<FileAttribute> Attributes;
  // The directory has a default ACL: the temporary's inherited access ACL
  // goes before its mode is set (NewFileFacts::InheritedAcl).
  bool InheritedAcl = false;
  ReplacementTemporary Temp;
  std::string Sequenced;  // the temporary's name when it is a sequenced one
  // Its check sum is still to be written into it: the sum reads every byte
  // of the rewrite, which is work for the thread that writes them too (a
  // sync worker, while the deciding thread goes on).
  bool SumPending = false;
};

// Phase one, in the thread that decides: step 1, then the temporary's name
// (a sequence number is drawn here, in commit order; the name records
// contents' size and check sum). Stage is then kNamed, or kFinished (a
// failure), nothing written either way.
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
//     file's (kRead); without a held file, path's, following links (none:
//     HadOriginal is false); and whether dir has a default ACL, as the
//     options' DirAcls remember it, else asked of dir (and remembered);
//  2. creates the temporary (kCreate), mode 0600 when there is an old file
//     and 0666 less the umask when there is none. A sequenced name that
//     exists is passed by for the next; a fixed one was left by an earlier
//     process with the same id and is removed first;
//  3. FillTemporary with the old file's status and attributes (kWrite,
//     kSync, kSetMode), leaving out an owner or mode call that would change
//     nothing of a held file's temporary as created: what cannot be given
//     back is in Access;
//  4. holds a held file's temporary too: read only, with its own flock and
//     read lease (a name another program took meanwhile is given up for the
//     next); then closes the written handle (kClose);
//  5. a held file: checks that path is the loaded file, lease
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

// The failed step of a message's rewrite, for the sysop: what the commit
// could not do, and to which file.
std::string StepText(FileOp step, const std::string& path);

}  // namespace dorvane

#endif  // DORVANE_COMMIT_STAGED_REPLACEMENT_H_
