// The DOS file operations the gateway needs, over the current Disk: the
// directory search, the whole-file message load, sequential input, the DOS
// text reader, and the one safe rewrite every message writer goes through.
#ifndef DORVANE_PLATFORM_DOS_FILES_H_
#define DORVANE_PLATFORM_DOS_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvane {

// One match of the directory search.
struct DirEntry {
  std::string Name;  // host name as it stands
  int64_t Size = 0;  // from the same status call as the listing
};

// A snapshot of the "*.msg" ordinary files of a host directory, read
// completely before any message is handled, in host order. A name matches
// when it does not begin with ".", its last extension is "msg" in any case
// and the part before it is not empty; only regular files (not following
// links) count. A directory that does not exist (ENOENT, ENOTDIR) gives no
// entries; one that cannot be listed, or whose entries cannot be looked at,
// ends the run (SearchFailed).
std::vector<DirEntry> SearchMessages(const std::string& host_dir);

// Ends the run for a netmail directory that exists but cannot be searched,
// err being the errno of the host call that failed: "Runtime error N at
// SearchMessages.", N 100 for an I/O error, else as for an open (EACCES 5,
// EMFILE 4, ...).
[[noreturn]] void SearchFailed(int err);

// Which file a message was loaded from, to tell whether it changed since.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
};

enum class LoadOutcome {
  kLoaded,
  kVanished,    // the file no longer exists (open gave ENOENT)
  kOpenFailed,  // any other open failure, the read-only rule included
  kTooLarge,    // the open file holds more than capacity bytes
};

// Opens path for reading and writing (a file whose mode has no write bit at
// all fails, also for root), reads it whole into buf when it holds at most
// capacity bytes, and closes it. *length gets the bytes read (0 unless
// kLoaded), *identity the file it came from. A read or close failure ends the
// run (error 100/101, "at LoadWholeFile").
LoadOutcome LoadWholeFile(const std::string& path, uint8_t* buf,
                          size_t capacity, size_t* length,
                          FileIdentity* identity);

// A file read sequentially in blocks; open and read failures end the run
// with the DOS error number.
class InputFile {
 public:
  // Opens path read only; where names the operation in the error line.
  InputFile(const std::string& path, const char* where);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int64_t Size() const { return size_; }
  // Reads up to size bytes; returns the count, 0 at the end.
  size_t Read(void* data, size_t size);

 private:
  int handle_ = -1;
  int64_t size_ = 0;
  const char* where_;
};

// Reads a DOS text file: a line ends at CR, CR LF or a lone LF; ^Z ends the
// file; only the first 255 characters of a line are kept. Returns false when
// the file cannot be opened; a read failure ends the run (100). A last line
// without a line end counts; an empty file gives no lines.
bool ReadDosTextFile(const std::string& path, std::vector<std::string>* lines);

enum class RewriteOutcome {
  kCommitted,  // the new contents replaced the file
  kChanged,    // the file was changed by someone else since it was loaded:
               // left as it now is, nothing written
};

// Replaces the file at path by contents, never leaving it half written:
// writes .dorvane-<pid>-<name>.tmp in the same directory, checks every write
// and the close, syncs it, gives it the original's owner, group and mode
// (CopyOwnership), checks that the original is still *identity, renames it
// over the original. On success *identity becomes the new file's. On failure
// the temporary is removed, the original stays as it was, and the run ends
// with the run-time error ("Runtime error N at SafeRewrite."; creating the
// temporary maps errno as an open does, every later step is 101). A message
// that is gone or is no longer *identity (checked before writing and again
// right before the rename) is left as it is: kChanged. identity == nullptr
// skips that check. In a dry run nothing is written and kCommitted is
// returned.
RewriteOutcome SafeRewrite(const std::string& path, const std::string& contents,
                           FileIdentity* identity);

// Dry run: SafeRewrite commits nothing (for the checker).
void SetDryRun(bool dry_run);
bool DryRun();

// Syncs every directory a rewrite has renamed into since the last call, once
// each, and forgets them. Called on every way out of the run. A failed sync
// ends the run with 101 after every directory has been tried.
void SyncRewrittenDirectories();

// Removes leftover temporaries (.dorvane-<digits>-*.tmp) in host_dir whose
// process no longer exists; other names are never touched, errors are
// ignored, and a dry run removes nothing.
void RemoveStaleTemporaries(const std::string& host_dir);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_DOS_FILES_H_
