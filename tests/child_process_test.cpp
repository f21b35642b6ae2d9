// The test support's child process, which the tests that play another program
// use.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

// A child that finished its work before the parent's Go (a writer that
// reached its last record while the parent was still busy) has closed its
// end of the pipe: the Go must not end the test program with SIGPIPE.
TEST(ChildTest, GoToAChildThatHasEndedAlreadyDoesNothing) {
  Child child([](Child&) { return 7; });
  EXPECT_FALSE(child.AwaitReady());  // its end is closed: it has exited
  child.Go();
  EXPECT_EQ(child.Wait(), 7);
}

TEST(ChildTest, GoReachesAChildThatWaitsForIt) {
  Child child([](Child& self) {
    self.Ready();
    return self.AwaitGo() ? 0 : 1;
  });
  ASSERT_TRUE(child.AwaitReady());
  child.Go();
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace dorvane::testing
