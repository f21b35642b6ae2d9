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
#include "commit/staged_replacement.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "commit/kept_copy.h"
#include "commit/temporary.h"
#include "platform/host_path.h"

namespace dorvane {
namespace {

// How many times the flock of a new temporary is tried, a millisecond apart
// (another run's cleanup may hold it for a moment).
constexpr int kWaitSteps = 300;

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
  return FailStep(status, op, err);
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
// once its name is seen to refer to it. The status of the file reopened
// under its name, once it is seen to be the file created (temp->Status, as
// created), is the written temporary's status.
Hold HoldTemporary(Disk& disk, Temporary* temp, int out,
                   ReplaceStatus* status) {
  FileStatus read_status;
  int err = OpenShared(disk, *temp->Path, &temp->Handle, &read_status);
  if (err == 0 && !SameFile(read_status, IdentityOf(temp->Status))) {
    disk.Close(temp->Handle);  // the name is another program's now
    disk.Close(out);
    return Hold::kNameTaken;
  }
  if (err != 0) {
    FailTemporary(disk, temp, out, FileOp::kWrite, err, status);
    return Hold::kFailed;
  }
  temp->Status = read_status;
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
void NameTemporary(const std::string& dir, std::string_view contents,
                   const ReplaceOptions& options, StagedReplacement* staged) {
  staged->Temp = Temporary{};
  staged->SumPending = false;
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
    staged->Sequenced =
        TemporaryName(staged->Process.Id, options.Sequence, dir, record);
    staged->SumPending = true;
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
  if (staged->SumPending) {
    SetNameSum(ContentsSum(contents), &staged->Sequenced);
    staged->SumPending = false;
  }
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
    FailStep(status, FileOp::kCreate, err);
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
      return FailStep(status, FileOp::kRename, err);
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
void RememberRewrittenDirectory(std::vector<std::string>* rewritten_dirs,
                                const std::string& dir) {
  std::vector<std::string>& dirs = *rewritten_dirs;
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
    dirs.push_back(dir);
  }
}

}  // namespace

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

void BeginReplacement(Disk& disk, const std::string& dir,
                      const std::string& path, std::string_view contents,
                      const ReplaceOptions& options,
                      StagedReplacement* staged) {
  ReplaceStatus& status = staged->Status;
  HeldFile* const held = options.Held;
  staged->Held = held != nullptr;
  staged->Stage = ReplaceStage::kFinished;
  staged->Process =
      options.Process != nullptr ? *options.Process : ProcessOf(disk);
  // Step 1: the file to replace, whose status the new one takes: the held
  // file's as it is now, so that the new file takes the owner and
  // permissions it has as its rewrite is decided. Whether path is still the
  // file loaded, unchanged, is asked once, right before the exchange, where
  // the answer decides (PutInPlace).
  if (held != nullptr) {
    if (int err = disk.StatOpen(held->Handle, &status.Original); err != 0) {
      FailStep(&status, FileOp::kRead, err);
      return;
    }
    status.HadOriginal = true;
    if (int err = disk.GetAttributes(held->Handle, &staged->Attributes);
        err != 0) {
      FailStep(&status, FileOp::kRead, err);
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
        FailStep(&status, FileOp::kRead, err);
        return;
      }
    }
  }
  // A default ACL gives the temporary an access ACL of its own: asked once
  // a directory where the committer remembers the answers.
  staged->InheritedAcl =
      DirectoryAclOf(disk, dir, options.DirAcls) == DirectoryAcl::kDefault;
  NameTemporary(dir, contents, options, staged);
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
  // A held file's temporary was looked at as it was created: an owner or
  // mode it already has is not given again.
  const NewFileFacts facts{staged->Process.Root,
                           staged->Held ? &temp->Status : nullptr,
                           staged->InheritedAcl};
  if (int err = SecureTemporary(disk, out, original, staged->Attributes, facts,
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
    const uint64_t before = *options.Sequence;
    NameTemporary(dir, contents, options, staged);
    if (options.KeptSequence != nullptr) {
      *options.KeptSequence += *options.Sequence - before;
    }
    MakeDurable(disk, contents, staged);
  }
  if (staged->Stage != ReplaceStage::kDurable) return;
  staged->Stage = ReplaceStage::kFinished;
  ReplaceStatus& status = staged->Status;
  Temporary& temp = staged->Temp;
  HeldFile* const held = options.Held;
  uint64_t* const sequence =
      options.KeptSequence != nullptr ? options.KeptSequence : options.Sequence;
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
    RememberRewrittenDirectory(options.RewrittenDirs, dir);
  } else if (int err = disk.SyncDir(dir); err != 0) {
    FailStep(&status, FileOp::kDirSync, err);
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

}  // namespace dorvane
