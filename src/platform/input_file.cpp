// Sequential input over the disk it is given. A read loops until it has what it
// asked for or meets the end; a failure ends the run through FileOpFailed.
#include "platform/input_file.h"

#include "platform/disk.h"
#include "platform/run_error.h"

namespace dorvane {

InputFile::InputFile(Disk& disk, const std::string& path, const char* where)
    : disk_(disk), where_(where) {
  int err = disk.Open(path, OpenMode::kRead, 0, &handle_);
  if (err != 0) {
    handle_ = -1;
    FileOpFailed(FileOp::kOpen, err, where_);
  }
  FileStatus status;
  err = disk.StatOpen(handle_, &status);
  if (err != 0) {
    disk.Close(handle_);
    handle_ = -1;
    FileOpFailed(FileOp::kRead, err, where_);
  }
  size_ = status.Size;
}

InputFile::~InputFile() {
  // A file that was only read has nothing to lose at close.
  if (handle_ >= 0) disk_.Close(handle_);
}

size_t InputFile::Read(void* data, size_t size) {
  Disk& disk = disk_;
  size_t total = 0;
  while (total < size) {
    size_t got = 0;
    int err = disk.Read(handle_, static_cast<char*>(data) + total, size - total,
                        &got);
    if (err != 0) FileOpFailed(FileOp::kRead, err, where_);
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace dorvane
