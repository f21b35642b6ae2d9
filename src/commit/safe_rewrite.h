// The rewrite of a message in a directory that other programs share: the
// tosser writes new messages into it, the mailer marks them Sent, an editor
// saves a reply, a second run may start. Every message writer goes through
// LoadWholeFile and SafeRewrite; nothing another program writes is lost to a
// rewrite.
#ifndef DORVANE_COMMIT_SAFE_REWRITE_H_
#define DORVANE_COMMIT_SAFE_REWRITE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "commit/held_file.h"
#include "commit/replace_status.h"
#include "platform/file_owner.h"
#include "platform/platform.h"

namespace dorvane {

// What a committer keeps over its run for the rewrites it commits: the
// sequence number of the next temporary's or kept copy's name (one count,
// drawn in commit order), and the directories renamed into since they were
// last synced (SyncRewrittenDirectories). Each committer owns its own.
struct RewriteLedger {
  uint64_t NextSequence = 1;
  std::vector<std::string> RewrittenDirs;
  // Whether each directory rewritten into has a default ACL, asked at its
  // first rewrite of the run.
  DirectoryAcls DirAcls;
};

enum class RewriteOutcome {
  kCommitted,  // the new contents replaced the file
  kChanged,    // another program changed, replaced or opened the file for
               // writing since it was loaded: left as it now is
};

// The replacement of a message in a directory that other programs share:
// CommitReplacement of the file at path, which *held holds, with a
// temporary sequenced from *ledger, and the directory noted there to be
// synced at the run's end (SyncRewrittenDirectories). A failure
// ends the run ("Runtime error N at SafeRewrite."; the create maps errno as
// an open does, a failed look at the loaded file or read of a late writer's
// bytes is 100, every other step 101). kCommitted: *held now holds the new
// file, and what it could not be given back of the old one's access
// (AccessLossTexts) is reported on standard error. kChanged: the file is
// left as another program made it (also one gone at its exchange). (A dry
// run commits through DryRunCommitter, which never calls it.)
// REQUIRES: held holds the file loaded from path.
RewriteOutcome SafeRewrite(const Platform& platform, RewriteLedger* ledger,
                           const std::string& path, const std::string& contents,
                           HeldFile* held);

// What SafeRewrite makes of a finished replacement of the message at path:
// its reports to the sysop, then the end of the run for a failure, else the
// outcome (with the report of a group that could not be given back).
RewriteOutcome EndRewrite(const Platform& platform, const std::string& path,
                          const ReplaceStatus& status);

// Where a failed rewrite places its run-time error.
inline constexpr char kSafeRewriteWhere[] = "SafeRewrite";

// Syncs every directory of ledger->RewrittenDirs, once each, and forgets
// them. Called on every way out of the run. A failed sync ends the run with
// 101 after every directory has been tried.
void SyncRewrittenDirectories(const Platform& platform, RewriteLedger* ledger);

}  // namespace dorvane

#endif  // DORVANE_COMMIT_SAFE_REWRITE_H_
