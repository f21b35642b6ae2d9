// The committer of the checker's dry run: a message is looked at but not
// held (no flock, the lease given up at once), nothing is committed or
// cleaned up, and every rewrite counts as committed.
#ifndef DORVANE_COMMIT_DRY_RUN_COMMITTER_H_
#define DORVANE_COMMIT_DRY_RUN_COMMITTER_H_

#include <functional>
#include <string>

#include "commit/committer.h"

namespace dorvane {

class DryRunCommitter final : public ImmediateCommitter {
 public:
  LoadHold ForLoad() override { return LoadHold{false, nullptr}; }
  void ClearStaleTemporaries(const std::string&) override {}
  bool Rewrite(const std::string&, std::string*, HeldFile*,
               RewriteOutcome* outcome) override {
    *outcome = RewriteOutcome::kCommitted;
    return false;
  }
  void SyncRewrittenDirectories() override {}
};

}  // namespace dorvane

#endif  // DORVANE_COMMIT_DRY_RUN_COMMITTER_H_
