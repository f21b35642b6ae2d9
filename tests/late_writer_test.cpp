// A writer caught in the middle of its open while a commit goes on: it has
// looked the message's name up (so it is opening the old file) but has not
// yet broken the lease. A fanotify permission event (FAN_OPEN_PERM, which
// the kernel raises after the open has taken write access and before it
// breaks leases) holds it there while the commit checks the lease before
// and after the exchange, both unbroken, and removes the old file's name.
// Only then, at the commit's last look at the old file, is the writer let
// go: what it writes goes to a file that no name reaches, and the last look
// must copy it to a kept file and say so on standard error.
//
// Needs root for fanotify permission events; skips, saying why, without.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commit/safe_rewrite.h"
#include "platform/disk.h"
#include "platform/platform_test_util.h"
#include "testing/faulty_disk.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

constexpr char kOld[] = "old message contents\r\n";
constexpr char kNew[] = "new message contents\r\n";
constexpr char kRecord[] = "written by a late writer\r\n";

// Closes a descriptor at the end of the scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// The hidden names in dir that start with prefix.
std::vector<std::string> Hidden(const std::string& dir,
                                const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(LateWriterTest, TheLastLookKeepsWhatAWriterInItsOpenWrote) {
  if (geteuid() != 0) GTEST_SKIP() << "fanotify permission events need root";
  TempDir tmp;
  const std::string path = tmp.Path("1.msg");
  WriteFile(path, kOld);
  HeldFile held;
  uint8_t buf[256];
  size_t length = 0;
  TestPlatform platform;
  RewriteLedger ledger;
  ASSERT_EQ(
      LoadWholeFile(platform.Get(), path, buf, sizeof buf, &length, &held),
      LoadOutcome::kLoaded);
  ASSERT_TRUE(held.Leased) << "no read lease on " << path;

  // Declared before the fanotify group, so that a failing test lets the
  // writer go (by closing the group) before it waits for the writer.
  std::optional<Child> writer;
  Descriptor group;
  group.fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (group.fd < 0) {
    GTEST_SKIP() << "fanotify_init: " << std::strerror(errno);
  }
  if (fanotify_mark(group.fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                    path.c_str()) != 0) {
    GTEST_SKIP() << "fanotify_mark FAN_OPEN_PERM: " << std::strerror(errno);
  }
  writer.emplace([&](Child&) {
    // Another program: it shares neither the group nor the held file.
    close(group.fd);
    close(held.Handle);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return 2;
    return WriteAll(fd, kRecord) && close(fd) == 0 ? 0 : 3;
  });

  // The writer's open is held in the permission event.
  struct pollfd ready = {group.fd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 10000), 1) << "no permission event in 10 s";
  struct fanotify_event_metadata event;
  ASSERT_EQ(read(group.fd, &event, sizeof event),
            static_cast<ssize_t>(sizeof event));
  ASSERT_EQ(event.vers, FANOTIFY_METADATA_VERSION);
  ASSERT_NE(event.mask & FAN_OPEN_PERM, 0u);
  ASSERT_EQ(event.pid, writer->pid());
  Descriptor event_file{event.fd};
  Lease lease = Lease::kNone;
  ASSERT_EQ(RealDisk().GetLease(held.Handle, &lease), 0);
  ASSERT_EQ(lease, Lease::kRead)
      << "this kernel broke the lease before the permission event";

  // The commit's calls to GetLease: before the exchange, after it, then the
  // last look, after the old file's name is removed.
  FaultyDisk disk(&RealDisk());
  platform.SetDisk(&disk);
  int writer_end = -1;
  nlink_t links_at_last_look = 1;
  std::string named_at_last_look;
  disk.BeforeNth(DiskCall::kGetLease, 3, [&] {
    struct stat old_file;
    if (fstat(event.fd, &old_file) == 0) links_at_last_look = old_file.st_nlink;
    named_at_last_look = ReadFile(path);
    const struct fanotify_response allow = {event.fd, FAN_ALLOW};
    if (write(group.fd, &allow, sizeof allow) == sizeof allow) {
      writer_end = writer->Wait();
    }
  });
  StderrCapture capture;
  const RewriteOutcome outcome =
      SafeRewrite(platform.Get(), &ledger, path, kNew, &held);
  ReleaseHeldFile(&held);
  SyncRewrittenDirectories(platform.Get(), &ledger);
  const std::vector<std::string> reports = capture.Reports();

  EXPECT_EQ(writer_end, 0) << "the writer was not let go at the last look";
  EXPECT_EQ(disk.Count(DiskCall::kGetLease), 3);
  EXPECT_EQ(links_at_last_look, 0u) << "the old file still had a name";
  EXPECT_EQ(named_at_last_look, kNew);
  EXPECT_EQ(outcome, RewriteOutcome::kCommitted);
  EXPECT_EQ(ReadFile(path), kNew);
  const std::vector<std::string> kept = Hidden(tmp.path(), ".dorvane-kept-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFile(tmp.Path(kept[0])), std::string(kOld) + kRecord);
  EXPECT_EQ(Hidden(tmp.path(), ".dorvane-").size(), 1u) << "temporaries left";
  ASSERT_EQ(reports.size(), 1u) << capture.Text();
  EXPECT_EQ(reports[0], "another program wrote to " + path +
                            " during its rewrite: kept in " +
                            tmp.Path(kept[0]));
}

}  // namespace
}  // namespace dorvane::testing
