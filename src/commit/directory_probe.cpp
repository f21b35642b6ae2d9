#include "commit/directory_probe.h"

#include "commit/held_file.h"
#include "commit/temporary.h"

namespace dorvane {

DirectoryProtection ProbeDirectoryProtection(const Platform& platform,
                                             const std::string& host_dir) {
  Disk& disk = platform.Files;
  DirectoryProtection protection;
  std::string names[2];
  int handles[2] = {-1, -1};
  // The probe's temporaries are numbered by a count of its own: a name in
  // use is passed by for the next, and both are gone when it returns.
  uint64_t sequence = 1;
  for (int i = 0; i < 2; ++i) {
    const int err = CreateTemporary(disk, &sequence, host_dir, 0600, &names[i],
                                    &handles[i]);
    if (err != 0) {
      protection.CreateError = err;
      if (i == 1) disk.Remove(names[0]);
      return protection;
    }
    disk.Close(handles[i]);
  }
  FileStatus status;
  int handle = -1;
  if (OpenShared(disk, names[0], &handle, &status) == 0) {
    protection.Leases = disk.SetLease(handle, Lease::kRead) == 0;
    if (protection.Leases) disk.SetLease(handle, Lease::kNone);
    disk.Close(handle);
  }
  protection.Exchange = disk.Exchange(names[0], names[1]) == 0;
  disk.Remove(names[0]);
  disk.Remove(names[1]);
  return protection;
}

}  // namespace dorvane
