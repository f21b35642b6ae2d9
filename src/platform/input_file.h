// Sequential block input over the Disk it is given, for a file the gateway only
// reads (the nodelist index).
#ifndef DORVANE_PLATFORM_INPUT_FILE_H_
#define DORVANE_PLATFORM_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/disk.h"
#include "platform/run_error.h"

namespace dorvane {

// Opens path read only, as InputFile does (never blocking, a regular file
// only: see Disk::Open), and takes its size. Returns 0 with *handle open,
// or the errno with *failed naming the step (kOpen, or kRead for the status)
// and nothing left open.
int OpenInput(Disk& disk, const std::string& path, int* handle, int64_t* size,
              FileOp* failed);

// A file read sequentially in blocks; open and read failures end the run
// with the DOS error number (the report names the path).
class InputFile {
 public:
  // Opens path read only; where names the operation in the error line.
  InputFile(Disk& disk, const std::string& path, const char* where);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int64_t Size() const { return size_; }
  const std::string& Path() const { return path_; }
  // Reads up to size bytes; returns the count, 0 at the end.
  size_t Read(void* data, size_t size);

 private:
  Disk& disk_;
  std::string path_;
  int handle_ = -1;
  int64_t size_ = 0;
  const char* where_;
};

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_INPUT_FILE_H_
