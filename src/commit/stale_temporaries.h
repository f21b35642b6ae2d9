// The cleanup of temporaries that a crashed or stopped run left behind.
#ifndef DORVANE_COMMIT_STALE_TEMPORARIES_H_
#define DORVANE_COMMIT_STALE_TEMPORARIES_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace dorvane {

// Clears leftover temporaries (.dorvane-<digits>-*.tmp) in host_dir that no
// run holds: only one whose flock can be taken, whose name still refers to
// the locked file, and whose status changed at least a minute ago (an
// exchange or rename sets it, so a file that has just arrived under a
// temporary name is left to the run that owns it). Such a file is removed
// only when it is provably the gateway's own, by what its name records: an
// empty file, the rewrite written to it (its size and check sum), or the
// message it replaced, unchanged (inode, size and mtime). Anything else (a
// version another program made that an exchange moved there before a crash,
// or a temporary of an earlier version, whose name records nothing) is
// renamed to a new kept name and reported on standard error, once. Other
// names are never touched and other errors are ignored. The kept names are
// numbered from *sequence, the committer's count (RewriteLedger). (A dry
// run's committer never calls it.)
void RemoveStaleTemporaries(const Platform& platform, uint64_t* sequence,
                            const std::string& host_dir);

}  // namespace dorvane

#endif  // DORVANE_COMMIT_STALE_TEMPORARIES_H_
