// Built by the layers tests only, never run: a test of the platform layer,
// linked as every platform test is (dorvane_test ... LAYER dorvane_platform).
// Without DORVANE_UPWARD_CALL it calls the platform layer only and links;
// with it, it also calls the commit layer, the layer above, and must fail to
// link: a platform test links nothing above the platform layer.
#include <gtest/gtest.h>

#include "platform/host_path.h"
#ifdef DORVANE_UPWARD_CALL
#include "commit/temporary.h"
#endif

namespace dorvane {
namespace {

TEST(UpwardCallTest, CallsOnlyWhatItLinks) {
  EXPECT_EQ(JoinPath("/net", "1.msg"), "/net/1.msg");
#ifdef DORVANE_UPWARD_CALL
  EXPECT_FALSE(IsTemporaryName("1.msg"));
#endif
}

}  // namespace
}  // namespace dorvane
