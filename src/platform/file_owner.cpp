// fchown with the owner left as it is (-1) succeeds for any group the
// process belongs to and for the group the file already has, so one call
// tells whether the old group can be kept; the mode follows from the answer.
#include "platform/file_owner.h"

#include <cerrno>

namespace dorvane {

int CopyOwnership(Disk& disk, int handle, const FileStatus& original,
                  bool* group_cleared) {
  *group_cleared = false;
  uint32_t mode = original.Mode & 07777;
  if (disk.RunningAsRoot()) {
    int err = disk.SetOwner(handle, original.Uid, original.Gid);
    if (err != 0) return err;
  } else {
    int err = disk.SetOwner(handle, kKeepId, original.Gid);
    if (err == EPERM || err == EINVAL) {
      *group_cleared = (mode & kGroupModeBits) != 0;
      mode &= ~kGroupModeBits;
    } else if (err != 0) {
      return err;
    }
  }
  return disk.SetMode(handle, mode);
}

}  // namespace dorvane
