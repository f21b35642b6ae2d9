// The signal dispositions: SIGXFSZ ignored, the stop signals recorded (the
// first one wins) by a handler that restarts interrupted calls.
#include "platform/stop_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace dorvane {
namespace {

// Puts the dispositions the test changes back as they were.
class SavedDispositions {
 public:
  SavedDispositions() {
    for (size_t i = 0; i < kCount; ++i)
      sigaction(kSignals[i], nullptr, &old_[i]);
  }
  ~SavedDispositions() {
    for (size_t i = 0; i < kCount; ++i)
      sigaction(kSignals[i], &old_[i], nullptr);
    ClearStopRequest();
  }

 private:
  static constexpr int kSignals[] = {SIGXFSZ, SIGTERM, SIGINT, SIGHUP,
                                     SIGTSTP, SIGTTIN, SIGTTOU};
  static constexpr size_t kCount = sizeof(kSignals) / sizeof(kSignals[0]);
  struct sigaction old_[kCount];
};

TEST(StopSignalTest, DispositionsAfterInstall) {
  SavedDispositions saved;
  InstallStopSignals();
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ASSERT_EQ(sigaction(signal_number, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, SIG_DFL);
    EXPECT_NE(now.sa_handler, SIG_IGN);
    EXPECT_NE(now.sa_flags & SA_RESTART, 0);
    // While one stop signal is handled, the others wait.
    EXPECT_EQ(sigismember(&now.sa_mask, SIGTERM), 1);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGINT), 1);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGHUP), 1);
  }
}

TEST(StopSignalTest, RecordsTheFirstStopSignal) {
  SavedDispositions saved;
  InstallStopSignals();
  ClearStopRequest();
  EXPECT_EQ(StopRequested(), 0);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ASSERT_EQ(raise(signal_number), 0);
    EXPECT_EQ(StopRequested(), signal_number);
    ASSERT_EQ(raise(signal_number == SIGTERM ? SIGHUP : SIGTERM), 0);
    EXPECT_EQ(StopRequested(), signal_number);  // the first one stays
    ClearStopRequest();
    EXPECT_EQ(StopRequested(), 0);
  }
  // Ignored: the process lives on and nothing is requested.
  ASSERT_EQ(raise(SIGXFSZ), 0);
  EXPECT_EQ(StopRequested(), 0);
}

// A terminal stop gets a handler (which gives up the leases before it
// stops the process), unless it was ignored when the program started.
TEST(StopSignalTest, TerminalStopsAreHandledUnlessIgnored) {
  SavedDispositions saved;
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTSTP, SIG_DFL);
  signal(SIGTTIN, SIG_DFL);
  InstallStopSignals();
  struct sigaction now;
  for (int signal_number : {SIGTSTP, SIGTTIN}) {
    SCOPED_TRACE(signal_number);
    ASSERT_EQ(sigaction(signal_number, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, SIG_DFL);
    EXPECT_NE(now.sa_handler, SIG_IGN);
    EXPECT_NE(now.sa_flags & SA_RESTART, 0);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGTSTP), 1);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGTTIN), 1);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGTTOU), 1);
  }
  ASSERT_EQ(sigaction(SIGTTOU, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

// No stop has given up a lease: nothing to take again.
TEST(StopSignalTest, NoLeaseIsGivenUpWithoutAStop) {
  int64_t at = 0;
  for (int fd : {-1, 0, 3, 100, 4095, 4096, 1 << 20}) {
    EXPECT_FALSE(LeaseGivenUpByStop(fd, &at)) << fd;
  }
}

}  // namespace
}  // namespace dorvane
