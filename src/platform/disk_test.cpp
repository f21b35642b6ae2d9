// The real disk's opens: the read-only rule, what a read-only open takes, and
// what the process asks of the host.
#include "platform/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos_text.h"
#include "platform/input_file.h"
#include "platform/platform_test_util.h"
#include "platform/run_error.h"
#include "testing/memory_disk.h"

namespace dorvane {
namespace {

using testing::RunEndCode;
using testing::TempDir;
using testing::WriteFile;

// The two refusals hold for different reasons. An ordinary user is stopped by the kernel's own
// permission check, while root gets past it and is refused by the disk's test of the mode against
// 0222, which is zero for both 0444 and 0000.
TEST(ReadOnlyRuleTest, RealDiskRefusesWriteOpenEvenForRoot) {
  TempDir tmp;
  WriteFile(tmp.Path("ro.msg"), "x", 0444);
  WriteFile(tmp.Path("none.msg"), "x", 0000);
  WriteFile(tmp.Path("uw.msg"), "x", 0200);
  Disk& disk = RealDisk();
  int handle = -1;
  EXPECT_EQ(disk.Open(tmp.Path("ro.msg"), OpenMode::kReadWrite, 0, &handle),
            EACCES);
  EXPECT_EQ(disk.Open(tmp.Path("none.msg"), OpenMode::kReadWrite, 0, &handle),
            EACCES);
  EXPECT_EQ(DosErrorFor(FileOp::kOpen, EACCES), 5);
  ASSERT_EQ(disk.Open(tmp.Path("ro.msg"), OpenMode::kRead, 0, &handle), 0);
  EXPECT_EQ(disk.Close(handle), 0);
  // Mode 0200 passes the read-only rule, since 0200 & 0222 is not zero, but a read and write open
  // also needs read permission, so the success can be expected only of root.
  if (geteuid() == 0) {  // root may open a 0200 file for reading too
    ASSERT_EQ(disk.Open(tmp.Path("uw.msg"), OpenMode::kReadWrite, 0, &handle),
              0);
    EXPECT_EQ(disk.Close(handle), 0);
  }
}

// The in-memory disk has to refuse in the same way, or tests run on it would accept writes that
// the real disk turns down.
TEST(ReadOnlyRuleTest, MemoryDiskToo) {
  MemoryDisk disk;
  disk.AddFile("/ro.msg", "x", 0444);
  int handle = -1;
  EXPECT_EQ(disk.Open("/ro.msg", OpenMode::kReadWrite, 0, &handle), EACCES);
  EXPECT_EQ(disk.Open("/ro.msg", OpenMode::kRead, 0, &handle), 0);
}

// A read-only open of a directory succeeds in the kernel, so that EISDIR comes from the type check
// on the descriptor; for read and write the kernel itself refuses.
TEST(RealDiskTest, DirectoryIsNotAFile) {
  TempDir tmp;
  int handle = -1;
  EXPECT_EQ(RealDisk().Open(tmp.path(), OpenMode::kRead, 0, &handle), EISDIR);
  EXPECT_EQ(RealDisk().Open(tmp.path(), OpenMode::kReadWrite, 0, &handle),
            EISDIR);
  EXPECT_EQ(RealDisk().Open(tmp.Path("none"), OpenMode::kRead, 0, &handle),
            ENOENT);
  WriteFile(tmp.Path("f"), "x");
  EXPECT_EQ(RealDisk().Open(tmp.Path("f/x"), OpenMode::kRead, 0, &handle),
            ENOTDIR);
  EXPECT_EQ(RealDisk().Open(tmp.Path("f"), OpenMode::kCreateNew, 0600, &handle),
            EEXIST);
}

// A file opened read only must be a regular file, found without blocking:
// a FIFO with no writer, a device (also behind a link) and a socket are
// refused, as the readers that use the open are. An alarm ends the test if
// an open blocks.
TEST(RealDiskTest, ReadOnlyOpenTakesRegularFilesOnly) {
  TempDir tmp;
  WriteFile(tmp.Path("plain"), "line\r\n");
  ASSERT_EQ(symlink(tmp.Path("plain").c_str(), tmp.Path("to-plain").c_str()),
            0);
  ASSERT_EQ(mkfifo(tmp.Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", tmp.Path("to-zero").c_str()), 0);
  ASSERT_EQ(symlink("/dev/urandom", tmp.Path("to-urandom").c_str()), 0);
  // Binding the socket creates its name in the directory. Opening that name fails in open()
  // itself, hence ENXIO in the table instead of the EINVAL that the later type check gives.
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = tmp.Path("sock");
  // Strictly less, so that strcpy has room for the terminating NUL.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const struct {
    std::string Path;
    int Err;
  } kCases[] = {
      {tmp.Path("plain"), 0},     {tmp.Path("to-plain"), 0},
      {tmp.Path("fifo"), EINVAL}, {tmp.Path("to-zero"), EINVAL},
      {"/dev/null", EINVAL},      {tmp.Path("to-urandom"), EINVAL},
      {tmp.Path("sock"), ENXIO},  {tmp.path(), EISDIR},
  };
  alarm(20);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Path);
    int handle = -1;
    EXPECT_EQ(RealDisk().Open(c.Path, OpenMode::kRead, 0, &handle), c.Err);
    if (c.Err == 0) {
      EXPECT_EQ(RealDisk().Close(handle), 0);
      continue;
    }
    // Both readers must turn the refusal into their own result: the text reader returns false,
    // while InputFile ends the run with code 5, whichever of the three errno values the open gave.
    std::vector<std::string> lines;
    EXPECT_FALSE(ReadDosTextFile(RealDisk(), c.Path, &lines));
    std::string message;
    EXPECT_EQ(
        RunEndCode([&] { InputFile input(RealDisk(), c.Path, "NodelistHas"); },
                   &message),
        5);
    EXPECT_EQ(message, "Runtime error 5 at NodelistHas.");
  }
  // Cancels the pending alarm, which would otherwise kill a later test in the same process.
  alarm(0);
  close(sock);
}

// A read lease is given up at once when a writer comes (its handler gets
// the signal set up with it; without that a writer would wait the kernel's
// lease-break time, 45 s by default): the first on an open file, one asked
// for again on it after the first was given up, and one asked for again
// while it is held (RenewLease, which sets nothing up again).
TEST(RealDiskTest, ALeaseIsGivenUpAtOnceEveryTimeItIsAsked) {
  TempDir tmp;
  const std::string path = tmp.path() + "/1.msg";
  WriteFile(path, "hello");
  Disk& disk = RealDisk();
  int handle = -1;
  ASSERT_EQ(disk.Open(path, OpenMode::kReadShared, 0, &handle), 0);
  const char* const kRequests[] = {"the first", "again after a break",
                                   "again while held"};
  for (const char* request : kRequests) {
    SCOPED_TRACE(request);
    const int err = disk.SetLease(handle, Lease::kRead);
    if (err == EINVAL || err == ENOLCK || err == EACCES) {
      disk.Close(handle);
      GTEST_SKIP() << "no read lease here: " << std::strerror(err);
    }
    ASSERT_EQ(err, 0);
    if (std::strcmp(request, "again while held") == 0) {
      ASSERT_EQ(disk.RenewLease(handle), 0);
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      alarm(20);
      const int fd = open(path.c_str(), O_WRONLY);  // waits for the break
      _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(writer, &status, 0) < 0 && errno == EINTR) {
    }
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(end.tv_sec - start.tv_sec, 10) << "the writer waited";
    Lease now = Lease::kRead;
    ASSERT_EQ(disk.GetLease(handle, &now), 0);
    EXPECT_EQ(now, Lease::kNone);
  }
  disk.Close(handle);
}

// The access check judges as the kernel would judge an open by this
// process: root may write where the permission bits alone would refuse it.
TEST(RealDiskTest, CheckAccessJudgesByTheEffectiveIds) {
  TempDir tmp;
  WriteFile(tmp.Path("rw"), "x", 0644);
  WriteFile(tmp.Path("ro"), "x", 0444);
  ASSERT_EQ(mkdir(tmp.Path("open").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tmp.Path("closed").c_str(), 0555), 0);
  ASSERT_EQ(mkdir(tmp.Path("unsearchable").c_str(), 0600), 0);
  const int refused = geteuid() == 0 ? 0 : EACCES;
  const struct {
    const char* name;
    AccessWanted wanted;
    int err;
  } cases[] = {
      {"rw", AccessWanted::kWrite, 0},
      {"ro", AccessWanted::kWrite, refused},
      {"none", AccessWanted::kWrite, ENOENT},
      {"none/x", AccessWanted::kCreateIn, ENOENT},
      {"rw/x", AccessWanted::kWrite, ENOTDIR},
      {"open", AccessWanted::kCreateIn, 0},
      {"closed", AccessWanted::kCreateIn, refused},
      // Root may search any directory, whatever its bits.
      {"unsearchable", AccessWanted::kCreateIn, refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RealDisk().CheckAccess(tmp.Path(c.name), c.wanted), c.err)
        << c.name;
  }
  chmod(tmp.Path("closed").c_str(), 0755);
  chmod(tmp.Path("unsearchable").c_str(), 0755);
}

TEST(RealDiskTest, ProcessesAndRoot) {
  Disk& disk = RealDisk();
  EXPECT_EQ(disk.ProcessId(), static_cast<int>(getpid()));
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // The test reads its clock first, so the disk's time may fall in the next second: 9.999 s and
  // then 10.001 s give 10 - 9 = 1.
  EXPECT_LE(disk.NowNs() / 1000000000 - now.tv_sec, 1);
  EXPECT_EQ(disk.RunningAsRoot(), geteuid() == 0);
  std::string cwd;
  EXPECT_EQ(disk.CurrentDir(&cwd), 0);
  EXPECT_EQ(cwd[0], '/');
  std::string real;
  EXPECT_EQ(disk.RealPath("/tmp/../tmp/.", &real), 0);
  EXPECT_EQ(disk.RealPath("/no/such/dir", &real), ENOENT);
}

}  // namespace
}  // namespace dorvane
