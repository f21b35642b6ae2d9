// The platform of the tests of the steps that commit: a TestPlatform with
// a committer that makes each commit at once.
#ifndef DORVANE_COMMIT_COMMIT_TEST_PLATFORM_H_
#define DORVANE_COMMIT_COMMIT_TEST_PLATFORM_H_

#include <optional>

#include "commit/committer.h"
#include "commit/direct_committer.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {

class CommitTestPlatform : public TestPlatform {
 public:
  // The committer of the steps' tests, which makes each commit at once over
  // the platform as Get() gives it.
  Committer& DirectCommits() {
    const Platform& platform = Get();
    if (!direct_) direct_.emplace(platform);
    return *direct_;
  }

 private:
  std::optional<DirectCommitter> direct_;
};

}  // namespace dorvane::testing

#endif  // DORVANE_COMMIT_COMMIT_TEST_PLATFORM_H_
