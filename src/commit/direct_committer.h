// The committer that makes each commit as its message is decided.
#ifndef DORVANE_COMMIT_DIRECT_COMMITTER_H_
#define DORVANE_COMMIT_DIRECT_COMMITTER_H_

#include <functional>
#include <string>

#include "commit/committer.h"
#include "commit/safe_rewrite.h"
#include "platform/platform.h"

namespace dorvane {

// It numbers its temporaries and kept copies, and notes the directories to
// sync, in a ledger of its own.
class DirectCommitter final : public ImmediateCommitter {
 public:
  explicit DirectCommitter(const Platform& platform) : platform_(platform) {}

  LoadHold ForLoad() override { return LoadHold{}; }
  void ClearStaleTemporaries(const std::string& host_dir) override;
  bool Rewrite(const std::string& path, std::string* contents, HeldFile* held,
               RewriteOutcome* outcome) override;
  void SyncRewrittenDirectories() override;

 private:
  const Platform& platform_;
  RewriteLedger ledger_;
};

}  // namespace dorvane

#endif  // DORVANE_COMMIT_DIRECT_COMMITTER_H_
