#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/platform_test_util.h"
#include "platform/run_error.h"

namespace dorvane {
namespace {

TEST(ConsoleTest, CaptureGetsLinesWithLf) {
  std::string out;
  Console console(&out);
  console.Clear();  // a capture is never a terminal
  console.Line("Dorvane 2.60 Release");
  console.Line("");
  console.Line("Processing: 1.msg");
  EXPECT_TRUE(console.Flush());
  EXPECT_EQ(out, "Dorvane 2.60 Release\n\nProcessing: 1.msg\n");
}

// A capture (the checker's dry run) shows a line as standard output does.
TEST(ConsoleTest, CaptureMasksControlBytes) {
  std::string out;
  Console console(&out);
  console.Line(
      std::string("a\x01"
                  "b\x1b[2Jc\x7f\0d\re\nf",
                  15));
  EXPECT_EQ(out, "a?b?[2Jc??d?e?f\n");
}

TEST(ConsoleTest, EveryControlByteIsMasked) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string shown = detail::ConsoleText(all);
  ASSERT_EQ(shown.size(), 256u);
  for (int c = 0; c < 256; ++c) {
    bool control = c < 32 || c == 127;
    EXPECT_EQ(shown[c], control ? '?' : static_cast<char>(c)) << "byte " << c;
  }
  EXPECT_EQ(detail::ConsoleText("\x1b]2;OWNED\x07\x1b[2J"), "?]2;OWNED??[2J");
}

// Runs body with standard output sent to path; returns what the file got.
template <typename Body>
std::string WithStdoutTo(const std::string& path, int flags, Body body,
                         bool read_back = true) {
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int fd = open(path.c_str(), flags, 0644);
  EXPECT_GE(fd, 0);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  body();
  __fpurge(stdout);  // whatever a failed write left in the buffer
  std::clearerr(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return read_back ? testing::ReadFile(path) : std::string();
}

// The console asks at its construction whether standard output is a
// terminal; these tests construct it first and redirect the descriptor
// afterwards, so they expect what a terminal gets when the test itself runs
// on one.
TEST(ConsoleTest, StdoutGetsTheLinesMasked) {
  testing::TempDir dir;
  Console console;
  std::string got = WithStdoutTo(dir.Path("out"), O_WRONLY | O_CREAT, [&] {
    console.Line("Processing: 1.msg");
    console.Line(std::string("x\x01y", 3));
    EXPECT_TRUE(console.Flush());
  });
  EXPECT_EQ(got, "Processing: 1.msg\nx?y\n");
}

TEST(ConsoleTest, ClearOnlyOnATerminal) {
  testing::TempDir dir;
  bool terminal = isatty(STDOUT_FILENO) == 1;
  Console console;
  std::string got = WithStdoutTo(dir.Path("out"), O_WRONLY | O_CREAT, [&] {
    console.Clear();
    console.Line("banner");
    console.Flush();
  });
  EXPECT_EQ(got, terminal ? "\x1b[H\x1b[2Jbanner\n" : "banner\n");
}

// Runs body; returns the exit code of its RunEnd, or 0 when it threw none.
template <typename Body>
int RunEndCode(Body body) {
  try {
    body();
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.Message, "Runtime error 101 at ConsoleLine.");
    return end.ExitCode;
  }
  return 0;
}

TEST(ConsoleTest, FailedWriteEndsTheRunWith101) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Console console;
  WithStdoutTo(
      "/dev/full", O_WRONLY,
      [&] {
        // Buffered (file, pipe): the flush reports it. Line-buffered
        // (terminal): the line itself fails.
        bool flushed = true;
        int err = 0;
        int code = RunEndCode([&] {
          console.Line("short");
          flushed = console.Flush(&err);
        });
        EXPECT_TRUE(code == 101 || (code == 0 && !flushed)) << code;
        if (code == 0) {
          EXPECT_EQ(err, ENOSPC);
        }
        std::clearerr(stdout);
        // A line longer than stdio's buffer reaches the device at once.
        std::string long_line(1 << 20, 'x');
        EXPECT_EQ(RunEndCode([&] { console.Line(long_line); }), 101);
      },
      /*read_back=*/false);
}

TEST(ConsoleTest, SigpipeIgnoredOnceStandardOutputIsTheConsole) {
  struct sigaction before;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
  std::signal(SIGPIPE, SIG_DFL);
  Console console;
  struct sigaction action;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
  ASSERT_EQ(sigaction(SIGPIPE, &before, nullptr), 0);
}

TEST(ConsoleTest, ClosedPipeIsAWriteFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  Console console;  // SIGPIPE ignored from here on
  bool flushed = true;
  int err = 0;
  int code = RunEndCode([&] {
    console.Line("into a closed pipe");
    flushed = console.Flush(&err);
  });
  __fpurge(stdout);
  std::clearerr(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_TRUE(code == 101 || (code == 0 && !flushed)) << code;
  if (code == 0) {
    EXPECT_EQ(err, EPIPE);
  }
}

}  // namespace
}  // namespace dorvane
