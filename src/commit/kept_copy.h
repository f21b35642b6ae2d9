// Kept copies: what the gateway must not remove (another program's version
// of a message, what a late writer wrote to the old file) goes under a new
// hidden .dorvane-kept- name beside the message and is reported; and the last
// look at a file that has just lost its name.
#ifndef DORVANE_COMMIT_KEPT_COPY_H_
#define DORVANE_COMMIT_KEPT_COPY_H_

#include <cstdint>
#include <string>

#include "commit/replace_status.h"
#include "platform/disk.h"

namespace dorvane {

// The path of a new kept name in dir:
// .dorvane-kept-<UTC date>-<time>-<pid>-<n>.kept, n being the run's next
// sequence number (*sequence, which it counts on). The date, time and pid
// set it apart from every other run's.
std::string KeptName(Disk& disk, uint64_t* sequence, const std::string& dir);

// Copies everything handle's file holds now to a new kept file beside the
// message and reports both paths. False when it cannot be saved (kRead when
// the file cannot be read, else kWrite), after a line that says so.
bool KeepCopy(Disk& disk, uint64_t* sequence, int handle,
              const std::string& message, const char* what,
              ReplaceStatus* status);

// The last look at a file that has just lost its name: when a writer opened
// it (a broken lease, or a lease that cannot be had again), waits a little
// for the writer to close and copies what the file then holds to a kept
// file (false when that fails, as KeepCopy). First F_GETLEASE, then a new
// request: a granted request would hide an earlier break.
bool LastLook(Disk& disk, uint64_t* sequence, int handle, bool leased,
              const std::string& message, ReplaceStatus* status);

// Renames from (a file the gateway must not remove) to a new kept name
// beside message and reports it. False (kRename) when it cannot, after a
// line that says so.
bool KeepUnderNewName(Disk& disk, uint64_t* sequence, const std::string& from,
                      const std::string& message, ReplaceStatus* status);

}  // namespace dorvane

#endif  // DORVANE_COMMIT_KEPT_COPY_H_
