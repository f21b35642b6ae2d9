// DOS paths over the host file system.
//
// The drives are the run's DriveMap. "\" and "/" both separate components; a
// path beginning with
// "/" is a host path, one beginning with "\" is rooted on the current
// drive, "D:X" is relative to D's root (to the current directory when D is
// the current drive), anything else to the current directory. "." and ".."
// are applied lexically (".." at a drive root stays there), empty
// components are skipped, so a trailing separator names the item itself.
// Each component is matched ignoring ASCII case: the exact name first (one
// stat, no listing), else the first case-insensitive match in byte order.
#ifndef DORVANE_PLATFORM_DOS_PATH_H_
#define DORVANE_PLATFORM_DOS_PATH_H_

#include <string>

#include "platform/platform.h"

namespace dorvane {

// True when path is a host path: it begins with "/".
inline bool IsHostPath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

// Gives a directory its final separator: a host path ends in "/" (nothing
// is added when it ends in "/" or "\"), any other form in "\" (nothing is
// added when it ends in one; an empty one becomes "\").
void FinishDirectory(std::string* dir);

// Resolves a DOS (or host) path to a host path. Returns 0 when every
// component exists; kFileNotFound (2) when only the last component is
// missing (*host then ends in that component as given); kPathNotFound (3)
// for a missing or non-directory component on the way, a drive root that is
// not a directory, an unmapped drive, or a relative path when no mapped
// drive holds the current directory (*host is then only for messages).
// When host_error is given it gets, for a path that does not resolve, the
// errno of a host call that failed for another reason than a missing name
// (not ENOENT or ENOTDIR: EACCES for a directory on the way that this user
// may not search, for example), else 0.
int ResolveDosPath(const Platform& platform, const std::string& dos_path,
                   std::string* host, int* host_error = nullptr);

// Resolves `name` inside the host directory `dir`, ignoring case, as above.
// Returns 0 and the host path, or kFileNotFound with dir + "/" + name.
int ResolveInHostDir(Disk& disk, const std::string& dir,
                     const std::string& name, std::string* host);

// The current directory in DOS form (C:\home\fido, C:\ for the root) under
// the mapped drive whose real root is its longest prefix; a tie goes to the
// earlier letter. Returns 0, or kPathNotFound (3) when no mapped drive holds
// it (or it cannot be asked for: it was removed).
int CurrentDosDirectory(const Platform& platform, std::string* dos_dir);

// The DOS form of an absolute host path ("." and ".." applied lexically,
// links not followed) under the mapped drive chosen as for
// CurrentDosDirectory: /srv/fido/nl is D:\nl when drive D is /srv/fido.
// False when the path is not absolute or no mapped drive holds it.
bool HostPathInDosForm(const Platform& platform, const std::string& host_path,
                       std::string* dos_path);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_DOS_PATH_H_
