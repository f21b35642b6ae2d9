// The directory search, on the memory disk and on the real one.
#include "platform/message_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform_test_util.h"
#include "platform/run_error.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"

namespace dorvane {
namespace {

using testing::RunEndCode;
using testing::TempDir;
using testing::WriteFile;

// Checks which entries SearchMessages returns, in what order and with what sizes, and how a failed
// search ends the run. Name rules, order and error codes are tried on MemoryDisk, with FaultyDisk
// before it to fail a chosen call; links, sockets, permissions and very large files need the real
// disk. Names reduces a result to its names so that whole lists compare in order, and
// SearchExitCode reduces a search to one number.
std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const DirEntry& entry : entries) names.push_back(entry.Name);
  return names;
}

TEST(SearchMessagesTest, MatchRules) {
  MemoryDisk disk;
  // The rule looks at the last dot: "a.b.msg" passes, "d.msg.bak" does not, and "b.msgx" has 5
  // characters from that dot where 4 are required. "msg" has no dot at all, and "..msg" falls to
  // the leading dot.
  const char* names[] = {
      "1.msg", "x.MSG",     "a.b.msg", ".msg",  ".hidden.msg", "msg", "b.msgx",
      "c.ms",  "d.msg.bak", "E.Msg",   "f.txt", "..msg",       "g.",  "h.mSg"};
  for (const char* name : names) disk.AddFile(std::string("/net/") + name, "");
  EXPECT_EQ(Names(SearchMessages(disk, "/net")),
            (std::vector<std::string>{"1.msg", "x.MSG", "a.b.msg", "E.Msg",
                                      "h.mSg"}));
}

TEST(SearchMessagesTest, HostOrderUnsortedWithSizes) {
  MemoryDisk disk;
  // Created as 9, 2, 10, an order that neither sorting by name (10, 2, 9) nor by number (2, 9, 10)
  // would give, so a sort added to the search would show up here.
  disk.AddFile("/net/9.msg", std::string(190, 'x'));
  disk.AddFile("/net/2.msg", "");
  disk.AddFile("/net/10.msg", std::string(16385, 'y'));
  disk.AddDir("/net/dir.msg");
  std::vector<DirEntry> entries = SearchMessages(disk, "/net/");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Name, "9.msg");
  EXPECT_EQ(entries[0].Size, 190);
  EXPECT_EQ(entries[1].Name, "2.msg");
  EXPECT_EQ(entries[1].Size, 0);
  EXPECT_EQ(entries[2].Name, "10.msg");
  EXPECT_EQ(entries[2].Size, 16385);
}

TEST(SearchMessagesTest, SnapshotIsTakenBeforeReturning) {
  MemoryDisk disk;
  disk.AddFile("/net/1.msg", "a");
  disk.AddFile("/net/2.msg", "b");
  std::vector<DirEntry> entries = SearchMessages(disk, "/net");
  disk.AddFile("/net/3.msg", "c");  // a message written during the run
  // The entry for 1.msg outlives its file, so a listed name need not exist any more when it is
  // used.
  ASSERT_EQ(disk.Remove("/net/1.msg"), 0);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"1.msg", "2.msg"}));
}

TEST(SearchMessagesTest, MissingDirectoryGivesNothing) {
  MemoryDisk disk;
  disk.AddFile("/net/1.msg", "a");
  EXPECT_TRUE(SearchMessages(disk, "/nowhere").empty());
  EXPECT_TRUE(SearchMessages(disk, "/net/1.msg").empty());
  EXPECT_TRUE(SearchMessages(disk, "/net/1.msg/x").empty());
  // A message removed between the listing and its status is passed over.
  disk.AddFile("/net/2.msg", "b");
  FaultyDisk faulty(&disk);
  // The first status call is for 1.msg, the entry created first, so only 2.msg is left.
  faulty.FailNth(DiskCall::kStat, 1, ENOENT);
  EXPECT_EQ(Names(SearchMessages(faulty, "/net")),
            std::vector<std::string>{"2.msg"});
}

// A directory that is there but cannot be listed, or whose entries cannot be
// looked at, is no empty directory: the run ends, and the message says why.
TEST(SearchMessagesTest, UnlistableDirectoryEndsTheRun) {
  // The codes follow from SearchFailed: EIO counts as a read failure and gives 100, while other
  // errors count as a failed open, where EACCES and EPERM give 5 and EMFILE gives 4.
  const struct {
    DiskCall Call;
    int Err;
    int ExitCode;
  } kCases[] = {
      {DiskCall::kListDir, EACCES, 5}, {DiskCall::kListDir, EPERM, 5},
      {DiskCall::kListDir, EMFILE, 4}, {DiskCall::kListDir, EIO, 100},
      {DiskCall::kStat, EACCES, 5},    {DiskCall::kStat, EIO, 100},
  };
  MemoryDisk disk;
  disk.AddFile("/net/1.msg", "a");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::strerror(c.Err));
    FaultyDisk faulty(&disk);
    faulty.FailNth(c.Call, 1, c.Err);
    std::string message;
    EXPECT_EQ(RunEndCode([&] { SearchMessages(faulty, "/net"); }, &message),
              c.ExitCode);
    EXPECT_EQ(message, "Runtime error " + std::to_string(c.ExitCode) +
                           " at SearchMessages.");
    EXPECT_EQ(SearchMessages(faulty, "/net").size(), 1u);  // the next try works
  }
}

// The exit code of SearchMessages(dir), -1 when it returns. Directory modes
// do not stop root, so as root the search runs in a child that has become
// nobody.
int SearchExitCode(const std::string& dir) {
  auto search = [&] {
    return RunEndCode([&] { SearchMessages(RealDisk(), dir); });
  };
  if (geteuid() != 0) return search();
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    // Exit code 99 matches no expected result, so a failed switch cannot pass as a search result.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    // An exit status carries 8 bits, so -1 travels as 255 and is turned back by the parent. _exit
    // leaves without running the exit handlers or flushing the buffers copied from the parent.
    _exit(search() & 0xff);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST(SearchMessagesTest, UnlistableDirectoryOnTheRealDisk) {
  TempDir tmp;
  // The child running as nobody must be able to pass through the parent directory; if it could
  // not, even the 0755 case would end with 5.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  WriteFile(tmp.Path("net/1.msg"), "a");
  // The modes give the owner and others the same lack of rights, so the cases hold both for an
  // ordinary user and for the nobody child. With 0644 the names can be read, but without search
  // permission the status of 1.msg fails with EACCES.
  const struct {
    mode_t Mode;
    int ExitCode;
  } kCases[] = {
      {0333, 5},   // may not be listed
      {0644, 5},   // listed, but its entries cannot be looked at
      {0755, -1},  // searched
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Mode);
    ASSERT_EQ(chmod(tmp.Path("net").c_str(), c.Mode), 0);
    EXPECT_EQ(SearchExitCode(tmp.Path("net")), c.ExitCode);
  }
}

TEST(SearchMessagesTest, OnlyRegularFilesOnTheRealDisk) {
  TempDir tmp;
  WriteFile(tmp.Path("1.msg"), std::string(300, 'a'));
  WriteFile(tmp.Path("Big.MSG"), std::string(70000, 'b'));
  WriteFile(tmp.Path(".dorvane-1-1.msg.tmp"), "t");
  WriteFile(tmp.Path(".hidden.msg"), "h");
  // Stat does not follow links, so link.msg is left out although its target is a regular file that
  // would match.
  ASSERT_EQ(
      symlink((tmp.Path("1.msg")).c_str(), (tmp.Path("link.msg")).c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tmp.Path("dangling.msg")).c_str()), 0);
  ASSERT_EQ(mkdir((tmp.Path("dir.msg")).c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((tmp.Path("fifo.msg")).c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = tmp.Path("sock.msg");
  // The strict comparison keeps a byte for the terminating zero that strcpy writes.
  bool have_socket = sock_path.size() < sizeof addr.sun_path;
  if (have_socket) {
    std::strcpy(addr.sun_path, sock_path.c_str());
    have_socket =
        bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // A device node, where the container allows one.
  bool have_device =
      mknod((tmp.Path("null.msg")).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

  std::vector<DirEntry> entries = SearchMessages(RealDisk(), tmp.path());
  close(sock);
  std::vector<std::string> names = Names(entries);
  // The host's order is not known beforehand, so the set of names is compared sorted here and the
  // order separately below.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "Big.MSG"}));
  for (const DirEntry& entry : entries) {
    EXPECT_EQ(entry.Size, entry.Name == "1.msg" ? 300 : 70000);
  }
  // The listing order is the host's (readdir) order.
  std::vector<std::string> listed;
  ASSERT_EQ(RealDisk().ListDir(tmp.path(), &listed), 0);
  std::vector<std::string> expected;
  for (const std::string& name : listed) {
    if (name == "1.msg" || name == "Big.MSG") expected.push_back(name);
  }
  EXPECT_EQ(Names(entries), expected);
  EXPECT_TRUE(have_socket) << "socket case not exercised";
  // Making a device node usually needs privileges, so its absence is only printed, whereas a
  // missing socket fails the test.
  if (!have_device) std::printf("(device node case not exercised)\n");
}

TEST(SearchMessagesTest, LargeSizeIs64Bit) {
  TempDir tmp;
  int fd = open((tmp.Path("huge.msg")).c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // 5 GiB is 5368709120, past the 32-bit limit; cut to 32 bits it would read as 1073741824. The
  // shift is done in int64_t because it would overflow an int.
  ASSERT_EQ(ftruncate(fd, int64_t{5} << 30), 0);  // sparse 5 GiB
  close(fd);
  std::vector<DirEntry> entries = SearchMessages(RealDisk(), tmp.path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Size, int64_t{5} << 30);
}

}  // namespace
}  // namespace dorvane
