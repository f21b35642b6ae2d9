// The DOS file operations the gateway needs, over the current Disk: the
// directory search, sequential input and the DOS text reader. Loading and
// rewriting messages is the commit protocol's (safe_rewrite.h).
#ifndef DORVANE_PLATFORM_DOS_FILES_H_
#define DORVANE_PLATFORM_DOS_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/run_error.h"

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
// Where a failed search places its run-time error.
inline constexpr char kSearchMessagesWhere[] = "SearchMessages";

// dir + "/" + name, without doubling a final slash ("" dir: name alone).
std::string JoinPath(const std::string& dir, const std::string& name);

// Ends the run for a netmail directory that exists but cannot be searched,
// err being the errno of the host call that failed: "Runtime error N at
// SearchMessages.", N 100 for an I/O error, else as for an open (EACCES 5,
// EMFILE 4, ...).
[[noreturn]] void SearchFailed(int err);

// Opens path read only, as InputFile does (never blocking, a regular file
// only: see Disk::Open), and takes its size. Returns 0 with *handle open,
// or the errno with *failed naming the step (kOpen, or kRead for the status)
// and nothing left open.
int OpenInput(const std::string& path, int* handle, int64_t* size,
              FileOp* failed);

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

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_DOS_FILES_H_
