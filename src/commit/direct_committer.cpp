/*
 * Makes each commit within the call that asks for it, with one ledger shared by cleanup, rewrites
 * and directory sync.
 */
#include "commit/direct_committer.h"

#include "commit/safe_rewrite.h"
#include "commit/stale_temporaries.h"

namespace dorvane {

void DirectCommitter::ClearStaleTemporaries(const std::string& host_dir) {
  RemoveStaleTemporaries(platform_, &ledger_.NextSequence, host_dir);
}

bool DirectCommitter::Rewrite(const std::string& path, std::string* contents,
                              HeldFile* held, RewriteOutcome* outcome) {
  *outcome = SafeRewrite(platform_, &ledger_, path, *contents, held);
  return false;
}

// The call is qualified because this member hides the free function of the same name.
void DirectCommitter::SyncRewrittenDirectories() {
  ::dorvane::SyncRewrittenDirectories(platform_, &ledger_);
}

}  // namespace dorvane
