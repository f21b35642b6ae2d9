// The commit protocol's temporaries: the names that record whose they are,
// so that a later run can tell its own after a crash, and the steps that fill
// a new one.
#ifndef DORVANE_COMMIT_TEMPORARY_H_
#define DORVANE_COMMIT_TEMPORARY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/file_owner.h"
#include "platform/run_error.h"

namespace dorvane {

// FNV-1a over bytes: the check sum a temporary's name records of the
// rewrite it is to hold.
uint64_t ContentsSum(std::string_view bytes);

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
// .dorvane-<pid>-<n>-<inode>-<size>-<mtime>-<new size>-<sum>.tmp, pid being
// process_id (the run's, RunProcess::Id) and n the run's next sequence
// number (*sequence, which it counts on).
std::string TemporaryName(int process_id, uint64_t* sequence,
                          const std::string& dir,
                          const TemporaryRecord& record);

// Writes sum into the name at *path that TemporaryName made, in place of
// the check sum it was made with (a sum always takes 16 hex digits).
void SetNameSum(uint64_t sum, std::string* path);

// The record of a temporary's name (without its directory) in *record, or
// false for a name of another form (an earlier version's, or none of ours).
bool ParseTemporaryName(const std::string& name, TemporaryRecord* record);

// True for .dorvane-<digits>-<anything>.tmp.
bool IsTemporaryName(const std::string& name);

// Creates a new sequenced temporary in dir with mode, for the protection
// probe, by the same call a commit's create makes (WriteNewTemporary, whose
// names the deciding thread draws): *path gets its name, *handle the file
// open for writing. A name taken meanwhile is given up for the next.
// Returns 0 or the errno of the create.
int CreateTemporary(Disk& disk, uint64_t* sequence, const std::string& dir,
                    uint32_t mode, std::string* path, int* handle);

// Writes all of contents; a failure or a write that stores nothing is
// returned as its errno (ENOSPC for the latter).
int WriteAll(Disk& disk, int handle, std::string_view contents);

// The steps that fill a newly created temporary (of a replacement, or a kept
// copy): writes all of contents, then SecureTemporary with facts. Returns 0,
// or the errno of the step that failed with *failed naming it (kWrite, kSync
// or kSetMode). Allocates nothing.
// REQUIRES: handle is open for writing on the empty temporary.
int FillTemporary(Disk& disk, int handle, std::string_view contents,
                  const FileStatus* original,
                  const std::vector<FileAttribute>& attributes,
                  const NewFileFacts& facts, AccessLoss* loss, FileOp* failed);

// The second half of FillTemporary, once everything is written: syncs the
// temporary, then, when original is given, gives it original's owner, group,
// permission bits, access ACL and user.* attributes (attributes, the old
// file's: CopyOwnership with facts, which fills *loss). Returns 0 or the
// errno, with *failed kSync or kSetMode.
int SecureTemporary(Disk& disk, int handle, const FileStatus* original,
                    const std::vector<FileAttribute>& attributes,
                    const NewFileFacts& facts, AccessLoss* loss,
                    FileOp* failed);

}  // namespace dorvane

#endif  // DORVANE_COMMIT_TEMPORARY_H_
