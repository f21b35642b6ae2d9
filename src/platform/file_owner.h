// Who may read a rewritten file. A rewrite replaces a file by a new one, and
// the new one must never let anyone read it who could not read the old one.
#ifndef DORVANE_PLATFORM_FILE_OWNER_H_
#define DORVANE_PLATFORM_FILE_OWNER_H_

#include <cstdint>

#include "platform/disk.h"

namespace dorvane {

// The permission bits that belong to a file's group: read, write and
// execute for the group, and set-group-ID.
inline constexpr uint32_t kGroupModeBits = 02070;

// REQUIRES: handle is open on the new file that is to replace the file
// original describes.
// Gives the new file the old one's owner, group and permission bits, owner
// and group first (a change of owner clears the set-ID bits that the mode
// then sets again). As root: the old owner and group. Otherwise the owner
// stays this user, and the group becomes the old one wherever this user may
// set it (a group it belongs to, or the one the file has already); where it
// may not (EPERM, EINVAL), the new file keeps the group it was created
// with but gets none of the group's permission bits, and *group_cleared is
// set when that took away bits the old file had (GroupClearedLine is then
// the line for standard error). Returns 0 or the errno of the call that
// failed.
int CopyOwnership(Disk& disk, int handle, const FileStatus& original,
                  bool* group_cleared);

// What CopyOwnership would give a file that this process creates in a
// directory of status dir to replace a file of status original, foretold
// without creating anything (for dorvane-check).
struct OwnershipForecast {
  bool OwnerChanges = false;      // the new file is this user's instead
  bool GroupBitsCleared = false;  // the old group cannot be set: its bits go
  uint32_t Uid = 0;               // this user
};
OwnershipForecast ForecastOwnership(Disk& disk, const FileStatus& original,
                                    const FileStatus& dir);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_FILE_OWNER_H_
