// Sequential input over the disk it is given. A read loops until it has what it
// asked for or meets the end; a failure ends the run through FileOpFailed.
#include "platform/input_file.h"

#include "platform/disk.h"
#include "platform/run_error.h"

namespace dorvane {

int OpenInput(Disk& disk, const std::string& path, int* handle, int64_t* size,
              FileOp* failed) {
  *handle = -1;
  int err = disk.Open(path, OpenMode::kRead, 0, handle);
  if (err != 0) {
    *handle = -1;
    *failed = FileOp::kOpen;
    return err;
  }
  FileStatus status;
  err = disk.StatOpen(*handle, &status);
  if (err != 0) {
    disk.Close(*handle);
    *handle = -1;
    *failed = FileOp::kRead;
    return err;
  }
  *size = status.Size;
  return 0;
}

InputFile::InputFile(Disk& disk, const std::string& path, const char* where)
    : disk_(disk), path_(path), where_(where) {
  FileOp failed = FileOp::kOpen;
  if (int err = OpenInput(disk, path, &handle_, &size_, &failed); err != 0) {
    FileOpFailed(failed, err, where_,
                 (failed == FileOp::kOpen ? "open " : "read ") + path);
  }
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
    if (err != 0) FileOpFailed(FileOp::kRead, err, where_, "read " + path_);
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace dorvane
