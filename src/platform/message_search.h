// The directory search: a snapshot of the messages in a host directory,
// taken over the Disk it is given before any message is handled.
#ifndef DORVANE_PLATFORM_MESSAGE_SEARCH_H_
#define DORVANE_PLATFORM_MESSAGE_SEARCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace dorvane {

// One match of the directory search.
struct DirEntry {
  std::string Name;  // host name as it stands
  int64_t Size = 0;  // from the same status call as the listing
};

// A snapshot of the "*.msg" ordinary files of a host directory, read
// completely before any message is handled, in host order. A name matches
// when it does not begin with ".", its last extension is "msg" in any case
// and the part before it is not empty; only regular files (not following
// links) count. A directory that does not exist (ENOENT, ENOTDIR) gives no
// entries; one that cannot be listed, or whose entries cannot be looked at,
// ends the run (SearchFailed).
std::vector<DirEntry> SearchMessages(Disk& disk, const std::string& host_dir);
// Where a failed search places its run-time error.
inline constexpr char kSearchMessagesWhere[] = "SearchMessages";

// Ends the run for a netmail directory that exists but cannot be searched,
// err being the errno of the host call that failed: "Runtime error N at
// SearchMessages.", N 100 for an I/O error, else as for an open (EACCES 5,
// EMFILE 4, ...). what names the step and its path for the report ("list
// the netmail directory /var/spool/netmail").
[[noreturn]] void SearchFailed(int err, const std::string& what = {});

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_MESSAGE_SEARCH_H_
