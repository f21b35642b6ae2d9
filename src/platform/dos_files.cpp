// The DOS file operations over CurrentDisk(). Reads loop until they have
// what they asked for or meet the end. Every failure that ends the run goes
// through FileOpFailed, so the exit code always comes from the one table in
// run_error.cpp.
#include "platform/dos_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/disk.h"
#include "platform/file_owner.h"
#include "platform/run_error.h"
#include "platform/stderr_report.h"

namespace dorvane {
namespace {

constexpr size_t kTextLineMax = 255;

// Takes names whose last dot is followed by exactly three characters spelling msg in either case.
// For "1.msg" the size is 5 and the dot is at 1, and 5 - 1 = 4 counts the dot too. "1.msg.bak"
// fails because only the last dot matters.
bool IsMessageName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) {
    return false;
  }
  auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return lower(name[dot + 1]) == 'm' && lower(name[dot + 2]) == 's' &&
         lower(name[dot + 3]) == 'g';
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Entries keep the order of the listing, unsorted. A directory that does not exist gives an empty
// result; other listing errors end the run.
std::vector<DirEntry> SearchMessages(const std::string& host_dir) {
  Disk& disk = CurrentDisk();
  std::vector<std::string> names;
  std::vector<DirEntry> entries;
  int err = disk.ListDir(host_dir, &names);
  if (err == ENOENT || err == ENOTDIR) return entries;
  if (err != 0) SearchFailed(err);
  for (std::string& name : names) {
    if (!IsMessageName(name)) continue;
    FileStatus status;
    err = disk.Stat(JoinPath(host_dir, name), &status);
    if (err == ENOENT) continue;  // gone since the listing
    if (err != 0) SearchFailed(err);
    if (status.kind != FileKind::kRegular) continue;
    entries.push_back(DirEntry{std::move(name), status.size});
  }
  return entries;
}

// The operation chosen here selects how the errno is translated: EIO counts as a failed read,
// everything else as a failed open.
void SearchFailed(int err) {
  FileOpFailed(err == EIO ? FileOp::kRead : FileOp::kOpen, err,
               kSearchMessagesWhere);
}

// On success the caller owns *handle and must close it. On failure no handle stays open, and
// *failed tells whether the open or the status call went wrong; *size is then left untouched.
int OpenInput(const std::string& path, int* handle, int64_t* size,
              FileOp* failed) {
  Disk& disk = CurrentDisk();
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
  *size = status.size;
  return 0;
}

InputFile::InputFile(const std::string& path, const char* where)
    : where_(where) {
  FileOp failed = FileOp::kOpen;
  // If the failure leaves this constructor as an exception, the destructor does not run; nothing
  // leaks, because OpenInput has already closed the handle.
  if (int err = OpenInput(path, &handle_, &size_, &failed); err != 0) {
    FileOpFailed(failed, err, where_);
  }
}

InputFile::~InputFile() {
  // A file that was only read has nothing to lose at close.
  if (handle_ >= 0) CurrentDisk().Close(handle_);
}

// A result below size means the end was met: with 60 bytes left and 100 asked for, one read gives
// 60, the next gives 0, and 60 is returned.
size_t InputFile::Read(void* data, size_t size) {
  Disk& disk = CurrentDisk();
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

// Only a failed open returns false; a failed read or close ends the run.
bool ReadDosTextFile(const std::string& path, std::vector<std::string>* lines) {
  static const char kWhere[] = "ReadDosTextFile";
  Disk& disk = CurrentDisk();
  lines->clear();
  int handle = -1;
  if (disk.Open(path, OpenMode::kRead, 0, &handle) != 0) return false;
  std::string line;
  bool in_line = false;   // a character since the last line end
  // Kept across blocks, so a CR LF split between two reads still ends one line.
  bool after_cr = false;  // the last character was a CR
  bool at_end = false;    // ^Z seen
  char block[4096];
  while (!at_end) {
    size_t got = 0;
    int err = disk.Read(handle, block, sizeof block, &got);
    if (err != 0) {
      disk.Close(handle);
      FileOpFailed(FileOp::kRead, err, kWhere);
    }
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      char c = block[i];
      if (c == 26) {
        at_end = true;
        break;
      }
      // "a\r\n\nb" gives "a", an empty line and "b": the first LF is swallowed here, the second
      // ends a line of its own.
      if (c == '\n' && after_cr) {  // the LF of a CR LF
        after_cr = false;
        continue;
      }
      after_cr = c == '\r';
      if (c == '\r' || c == '\n') {
        lines->push_back(line);
        line.clear();
        in_line = false;
        continue;
      }
      in_line = true;
      // Characters past the limit are dropped, not carried over, so a line of 300 gives one entry
      // of 255.
      if (line.size() < kTextLineMax) line.push_back(c);
    }
  }
  // Text after the last line end still counts as a line, also when ^Z cut it off; a file ending in
  // a line end gets no extra empty one.
  if (in_line) lines->push_back(line);
  int err = disk.Close(handle);
  if (err != 0) FileOpFailed(FileOp::kClose, err, kWhere);
  return true;
}

}  // namespace dorvane
