// Who may read a rewritten file. A rewrite replaces a file by a new one, and
// the new one must never let anyone read it who could not read the old one.
#ifndef DORVANE_PLATFORM_FILE_OWNER_H_
#define DORVANE_PLATFORM_FILE_OWNER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/disk.h"

namespace dorvane {

// The permission bits that belong to a file's group: read, write and
// execute for the group, and set-group-ID.
inline constexpr uint32_t kGroupModeBits = 02070;

// AccessLoss::AclError when the ACL was not set because the old group
// could not be given back (its group entry would be another group's).
inline constexpr int kAclWithoutItsGroup = -1;

// What a new file could not be given of the old one (AccessLossTexts,
// stderr_report.h, are the lines for standard error).
struct AccessLoss {
  // The old group could not be given back: no group permission bits (set
  // only when that took away bits the old file had).
  bool GroupCleared = false;
  // The old access ACL could not be given back, with the errno of the set
  // (or kAclWithoutItsGroup): no group permission bits, which are the ACL's
  // mask, so that no entry of it is widened.
  int AclError = 0;
  // user.* attributes that could not be given back, each with the errno.
  std::vector<std::pair<std::string, int>> Attributes;
};

// REQUIRES: handle is open on the new file that is to replace the file
// original describes; attributes are the old file's (Disk::GetAttributes).
// Gives the new file the old one's owner, group, permission bits, access
// ACL and user.* attributes, owner and group first (a change of owner clears
// the set-ID bits that the mode then sets again), the ACL before the mode
// (it gives the permission bits from its own entries at once, so that the
// owning group never has the mask's bits where its own entry holds less;
// the mode then adds the set-ID and sticky bits). As root: the old owner
// and group. Otherwise the owner stays this user, and the group becomes the
// old one wherever this user may set it (a group it belongs to, or the one
// the file has already); where it may not (EPERM, EINVAL), the new file
// keeps the group it was created with but gets none of the group's
// permission bits, nor the ACL, whose group entry would then be another
// group's. An ACL that cannot be set clears the group bits as well; a user.*
// attribute that cannot be set is left out. *loss tells what was not given
// back. Returns 0 or the errno of the owner or mode call that failed.
int CopyOwnership(Disk& disk, int handle, const FileStatus& original,
                  const std::vector<FileAttribute>& attributes,
                  AccessLoss* loss);

// What the caller already knows, so that CopyOwnership asks nothing again
// and makes no call that would change nothing: whether this process runs as
// root (read once for the run), the new file's status as it was created
// (its owner, group and mode; nullptr when not known: every call is made),
// and whether its directory has a default ACL, of which the new file
// inherited an access ACL of its own (DirectoryAclOf).
struct NewFileFacts {
  bool AsRoot = false;
  const FileStatus* Created = nullptr;
  bool InheritedAcl = false;
};

// CopyOwnership with facts: the owner call is left out when the new file
// already has the owner and group it would give (as root) or the group (as
// another user, who may always keep a file's own group), the mode call when
// the new file already has that mode and no ACL was set. With InheritedAcl, the
// new file's access ACL is removed after the owner and before the mode
// (ENODATA: it has none), whatever the old file's: the mode would make the
// inherited named entries effective through the mask, which the old file's ACL,
// or its bits alone, did not give.
int CopyOwnership(Disk& disk, int handle, const FileStatus& original,
                  const std::vector<FileAttribute>& attributes,
                  const NewFileFacts& facts, AccessLoss* loss);

// What a directory gives a file created in it beyond the mode asked for, as
// a run learns it once for the directory.
enum class DirectoryAcl {
  kUnknown,  // not asked yet
  kNone,     // no default ACL: a new file has its permission bits alone
  kDefault,  // a default ACL: a new file inherits an access ACL from it
};

// Whether dir has a default ACL (Disk::DefaultAcl). A directory
// that cannot be asked counts as having one: a rewrite there then removes
// an access ACL its temporary may have inherited.
DirectoryAcl DirectoryAclOf(Disk& disk, const std::string& dir);

// A run's answers of DirectoryAclOf, by directory.
using DirectoryAcls = std::vector<std::pair<std::string, DirectoryAcl>>;

// DirectoryAclOf, asked once a directory where *known remembers the answers
// (nullptr: asked each time).
DirectoryAcl DirectoryAclOf(Disk& disk, const std::string& dir,
                            DirectoryAcls* known);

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
