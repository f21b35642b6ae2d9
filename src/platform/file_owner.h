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

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_FILE_OWNER_H_
