// The DOS text reader over the disk it is given, a block at a time; a failure
// that ends the run goes through FileOpFailed.
#include "platform/dos_text.h"

#include <cstddef>

#include "platform/disk.h"
#include "platform/run_error.h"

namespace dorvane {
namespace {

constexpr size_t kTextLineMax = 255;

}  // namespace

bool ReadDosTextFile(Disk& disk, const std::string& path,
                     std::vector<std::string>* lines, int* open_error) {
  static const char kWhere[] = "ReadDosTextFile";
  lines->clear();
  int handle = -1;
  if (int err = disk.Open(path, OpenMode::kRead, 0, &handle); err != 0) {
    if (open_error != nullptr) *open_error = err;
    return false;
  }
  std::string line;
  bool in_line = false;   // a character since the last line end
  bool after_cr = false;  // the last character was a CR
  bool at_end = false;    // ^Z seen
  char block[4096];
  while (!at_end) {
    size_t got = 0;
    int err = disk.Read(handle, block, sizeof block, &got);
    if (err != 0) {
      disk.Close(handle);
      FileOpFailed(FileOp::kRead, err, kWhere, "read " + path);
    }
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      char c = block[i];
      if (c == 26) {
        at_end = true;
        break;
      }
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
      if (line.size() < kTextLineMax) line.push_back(c);
    }
  }
  if (in_line) lines->push_back(line);
  int err = disk.Close(handle);
  if (err != 0) FileOpFailed(FileOp::kClose, err, kWhere, "close " + path);
  return true;
}

}  // namespace dorvane
