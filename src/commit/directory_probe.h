// The directory probe: what the commit protocol can use in a directory.
#ifndef DORVANE_COMMIT_DIRECTORY_PROBE_H_
#define DORVANE_COMMIT_DIRECTORY_PROBE_H_

#include <string>

#include "platform/platform.h"

namespace dorvane {

// What the commit protocol can use in a directory, found by trying it on two
// hidden temporaries of its own there (never on a message), removed again.
// They are created as a commit creates its temporary, so CreateError is
// what the first commit there would meet.
struct DirectoryProtection {
  int CreateError = 0;    // errno when no file can be created there
  bool Leases = false;    // read leases (for files this user owns)
  bool Exchange = false;  // the atomic exchange of two names
};

DirectoryProtection ProbeDirectoryProtection(const Platform& platform,
                                             const std::string& host_dir);

}  // namespace dorvane

#endif  // DORVANE_COMMIT_DIRECTORY_PROBE_H_
