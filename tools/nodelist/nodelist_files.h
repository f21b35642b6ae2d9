// The nodelist compiler's host files: finding and reading the lists, and
// replacing the index so that a reader sees the old one or the new one,
// never part of one. Each failure comes back as a sentence for the sysop.
#ifndef DORVANE_TOOLS_NODELIST_NODELIST_FILES_H_
#define DORVANE_TOOLS_NODELIST_NODELIST_FILES_H_

#include <string>
#include <string_view>

#include "platform/disk.h"

namespace dorvane {

// The file a list argument names on disk: the path itself when it is an
// existing file, else the newest BASE.nnn in its directory (PickNewestList)
// with BASE its last component. False with *error when neither is found.
bool FindList(Disk& disk, const std::string& argument, std::string* path,
              std::string* error);

// A list file read a block at a time through a Disk, which the file must
// outlive. Only a regular file is read, and the open never blocks (a FIFO
// without a writer would block it for ever): OpenMode::kRead.
class ListFile {
 public:
  explicit ListFile(Disk& disk) : disk_(disk) {}
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;
  bool Open(const std::string& path, std::string* error);
  // Fills *block with the next bytes: kListBlock of them, fewer only at the
  // end of the file, none after it.
  bool Read(std::string* block, std::string* error);

 private:
  Disk& disk_;
  int handle_ = -1;
  std::string path_;
};

// How much of a list Read takes at a time (enough for ArchiveFormat to look
// at the start of a list in its first block).
inline constexpr size_t kListBlock = 1 << 16;

// The index path in the host directory dir.
std::string IndexPath(const std::string& dir);

// Replaces dir's index by contents through ReplaceFile on disk, with the
// temporary .dorvane-nodelist-<pid>.tmp in dir: the new index gets the owner
// (as root) or else the group (where this user may set it) and the
// permission bits of the index it replaces. Where the old group cannot be
// set, the new index gets none of the group's permission bits, and standard
// error says so. On a failure before the rename the temporary is removed
// and the old index stays as it was. False with *error, a sentence for the
// sysop, on a failure.
bool WriteIndexFile(Disk& disk, const std::string& dir,
                    std::string_view contents, std::string* error);

}  // namespace dorvane

#endif  // DORVANE_TOOLS_NODELIST_NODELIST_FILES_H_
