// Loading a message and holding it: the outcomes, the read-only rule, links
// and writers, and the dry run that holds nothing.
#include "commit/held_file.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "commit/commit_test_util.h"
#include "commit/dry_run_committer.h"

namespace dorvane {
namespace {

// Both loads go through the same HeldFile with no release in between, so the handle count shows
// whether the second load closes what the first one held.
TEST(LoadWholeFileTest, LoadsHoldsAndGivesIdentity) {
  MemoryDisk disk;
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&disk);
  const Platform& platform = test_platform.Get();
  disk.AddFile("/net/1.msg", "hello");
  uint8_t buf[16];
  size_t length = 0;
  HeldFile held;
  ASSERT_EQ(
      LoadWholeFile(platform, "/net/1.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kLoaded);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), length), "hello");
  FileStatus status;
  ASSERT_EQ(disk.Stat("/net/1.msg", &status), 0);
  EXPECT_EQ(held.Identity.Inode, status.Inode);
  EXPECT_EQ(held.Identity.Device, status.Device);
  EXPECT_EQ(held.Identity.Size, 5);
  EXPECT_EQ(held.Identity.MtimeNs, status.MtimeNs);
  EXPECT_TRUE(held.Leased);
  EXPECT_EQ(disk.OpenHandles(), 1);
  // Loading another file releases the first.
  disk.AddFile("/net/2.msg", "two");
  ASSERT_EQ(
      LoadWholeFile(platform, "/net/2.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kLoaded);
  // One handle, not two: held still had 1.msg when the second load started, and now stands for
  // 2.msg alone.
  EXPECT_EQ(disk.OpenHandles(), 1);
  ReleaseHeldFile(&held);
  ReleaseHeldFile(&held);  // twice: nothing more
  EXPECT_EQ(disk.OpenHandles(), 0);
}

TEST(LoadWholeFileTest, OnTheRealDisk) {
  TempDir tmp;
  testing::TestPlatform test_platform;
  const Platform& platform = test_platform.Get();
  // The buffer is exactly as long as the file, 16385 bytes, so a file that fills it to the last
  // byte must still count as loaded; 16386 bytes, at the end of the test, are one too many.
  std::string data(16385, 'm');
  WriteFile(tmp.Path("1.msg"), data);
  std::vector<uint8_t> buf(16385);
  size_t length = 0;
  HeldFile held;
  ASSERT_EQ(LoadWholeFile(platform, tmp.Path("1.msg"), buf.data(), buf.size(),
                          &length, &held),
            LoadOutcome::kLoaded);
  EXPECT_EQ(length, 16385u);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), data);
  struct stat st;
  ASSERT_EQ(stat((tmp.Path("1.msg")).c_str(), &st), 0);
  EXPECT_EQ(held.Identity.Inode, st.st_ino);
  EXPECT_EQ(held.Identity.Device, st.st_dev);
  EXPECT_EQ(held.Identity.Size, 16385);
  // The identity keeps the time as one count of nanoseconds: 5 s and 7 ns give 5000000007. The
  // int64_t factor makes the product at least 64 bits wide.
  EXPECT_EQ(held.Identity.MtimeNs,
            st.st_mtim.tv_sec * int64_t{1000000000} + st.st_mtim.tv_nsec);
  EXPECT_TRUE(held.Leased);  // the owner may lease its file
  // Another open file description cannot take the flock meanwhile.
  int fd = open(tmp.Path("1.msg").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so this second open conflicts although it is in
  // the same process. LOCK_NB makes the call fail at once; without it the test would wait for a
  // lock that it holds itself.
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  ReleaseHeldFile(&held);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  EXPECT_EQ(LoadWholeFile(platform, tmp.Path("gone.msg"), buf.data(),
                          buf.size(), &length, &held),
            LoadOutcome::kVanished);
  WriteFile(tmp.Path("big.msg"), std::string(16386, 'b'));
  EXPECT_EQ(LoadWholeFile(platform, tmp.Path("big.msg"), buf.data(), buf.size(),
                          &length, &held),
            LoadOutcome::kTooLarge);
  EXPECT_EQ(held.Handle, -1);
}

// A message that cannot be written is refused at load time, even where reading it would work. The
// refusal has two sources here: the mode bits (0444 gives EACCES) and the mount (EROFS for a file
// whose mode is 0644).
TEST(LoadWholeFileTest, ReadOnlyRuleWithoutOpeningForWriting) {
  TempDir tmp;
  WriteFile(tmp.Path("ro.msg"), "x", 0444);
  WriteFile(tmp.Path("none.msg"), "x", 0000);
  testing::TestPlatform real;
  uint8_t buf[16];
  // Starts at 99 so that the 0 expected below proves the failed load sets the length, and does not
  // just leave it alone.
  size_t length = 99;
  HeldFile held;
  EXPECT_EQ(LoadWholeFile(real.Get(), tmp.Path("ro.msg"), buf, sizeof buf,
                          &length, &held),
            LoadOutcome::kOpenFailed);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ProbeMessage(RealDisk(), tmp.Path("ro.msg")), EACCES);
  if (geteuid() == 0) {  // root reads a 0000 file; the rule still holds
    EXPECT_EQ(ProbeMessage(RealDisk(), tmp.Path("none.msg")), EACCES);
  }
  MemoryDisk disk;
  testing::TestPlatform on_memory;
  on_memory.SetDisk(&disk);
  disk.AddFile("/ro.msg", "x", 0444);
  disk.AddFile("/rw.msg", "x", 0644);
  EXPECT_EQ(LoadWholeFile(on_memory.Get(), "/ro.msg", buf, sizeof buf, &length,
                          &held),
            LoadOutcome::kOpenFailed);
  disk.SetReadOnlyMount(true);
  EXPECT_EQ(LoadWholeFile(on_memory.Get(), "/rw.msg", buf, sizeof buf, &length,
                          &held),
            LoadOutcome::kOpenFailed);
  EXPECT_EQ(ProbeMessage(disk, "/rw.msg"), EROFS);
  EXPECT_EQ(disk.OpenHandles(), 0);
}

TEST(LoadWholeFileTest, ALinkSwappedInIsNeverOpenedForWriting) {
  TempDir tmp;
  const std::string outside = tmp.Path("outside");
  WriteFile(outside, "a file outside the netmail directory");
  ASSERT_EQ(mkdir(tmp.Path("net").c_str(), 0755), 0);
  const std::string message = tmp.Path("net/1.msg");
  WriteFile(message, kOld);
  // Records every open; swaps a link in right before the first one.
  class RecordingDisk : public FaultyDisk {
   public:
    // Works on the real disk, as the hook below swaps the file with unlink and symlink on real
    // paths.
    RecordingDisk() : FaultyDisk(&RealDisk()) {}
    int Open(const std::string& path, OpenMode mode, uint32_t create_mode,
             int* handle) override {
      modes.push_back(mode);
      return FaultyDisk::Open(path, mode, create_mode, handle);
    }
    std::vector<OpenMode> modes;
  } disk;
  disk.BeforeNth(DiskCall::kOpen, 1, [&] {
    ASSERT_EQ(unlink(message.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), message.c_str()), 0);
  });
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&disk);
  uint8_t buf[64];
  size_t length = 0;
  HeldFile held;
  // The link's target would fit, at 36 bytes for a buffer of 64, so following the link would give
  // its contents. kVanished shows that it was not followed: the message counts as gone.
  EXPECT_EQ(LoadWholeFile(test_platform.Get(), message, buf, sizeof buf,
                          &length, &held),
            LoadOutcome::kVanished);
  EXPECT_EQ(disk.modes, std::vector<OpenMode>{OpenMode::kReadShared});
  EXPECT_EQ(held.Handle, -1);
  EXPECT_EQ(ReadFile(outside), "a file outside the netmail directory");
}

TEST(LoadWholeFileTest, OutcomesAndFailures) {
  MemoryDisk disk;
  disk.AddFile("/net/1.msg", "hello");
  // 17 bytes, one more than the buffer of 16 takes.
  disk.AddFile("/net/big.msg", std::string(17, 'x'));
  disk.AddDir("/net/dir.msg");
  FaultyDisk faulty(&disk);
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&faulty);
  const Platform& platform = test_platform.Get();
  uint8_t buf[16];
  size_t length = 0;
  HeldFile held;
  // Releases after every load, so that each case starts with nothing held and the handle count at
  // the end shows only what a load failed to close.
  auto load = [&](const std::string& path) {
    LoadOutcome outcome =
        LoadWholeFile(platform, path, buf, sizeof buf, &length, &held);
    ReleaseHeldFile(&held);
    return outcome;
  };
  EXPECT_EQ(load("/net/gone.msg"), LoadOutcome::kVanished);
  EXPECT_EQ(load("/net/dir.msg"), LoadOutcome::kVanished);    // not a file
  EXPECT_EQ(load("/net/1.msg/x"), LoadOutcome::kOpenFailed);  // ENOTDIR
  EXPECT_EQ(load("/net/big.msg"), LoadOutcome::kTooLarge);
  faulty.FailNth(DiskCall::kOpen, 1, EMFILE);
  EXPECT_EQ(load("/net/1.msg"), LoadOutcome::kOpenFailed);
  faulty.FailNth(DiskCall::kCheckWritable, 1, EACCES);
  EXPECT_EQ(load("/net/1.msg"), LoadOutcome::kOpenFailed);
  // No lease to be had (not the owner, no support): loaded without one.
  for (int err : {EACCES, EINVAL, ENOLCK}) {
    faulty.FailNth(DiskCall::kSetLease, 1, err);
    // Calls the load directly, because the lambda releases held before Leased could be read.
    ASSERT_EQ(
        LoadWholeFile(platform, "/net/1.msg", buf, sizeof buf, &length, &held),
        LoadOutcome::kLoaded);
    EXPECT_FALSE(held.Leased);
    ReleaseHeldFile(&held);
  }
  // A read error is not an outcome for the caller to handle: it ends the run with code 100.
  // Compare EMFILE at the open above, which only gives kOpenFailed.
  faulty.FailNth(DiskCall::kRead, 1, EIO);
  std::string message;
  EXPECT_EQ(RunEndCode([&] { load("/net/1.msg"); }, &message), 100);
  EXPECT_EQ(message, "Runtime error 100 at LoadWholeFile.");
  faulty.FailNth(DiskCall::kStatOpen, 1, EIO);  // the status under the lock
  EXPECT_EQ(RunEndCode([&] { load("/net/1.msg"); }, &message), 100);
  faulty.FailNth(DiskCall::kClose, 1, EIO);
  // big.msg is turned away for its size, so its handle is closed inside the load and not by the
  // release; a failure of that close ends the run with 101.
  EXPECT_EQ(RunEndCode([&] { load("/net/big.msg"); }), 101);
  // Nothing stays open after any of it.
  EXPECT_EQ(load("/net/1.msg"), LoadOutcome::kLoaded);
  EXPECT_EQ(disk.OpenHandles(), 0);
}

TEST(LoadWholeFileTest, AMessageBeingWrittenIsLeftForTheNextRun) {
  MemoryDisk disk;
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&disk);
  const Platform& platform = test_platform.Get();
  disk.AddFile("/net/77.msg", std::string(400, 'h'));
  // A program that has the file open for writing stands in the way of a read lease, which is how a
  // load can notice a writer that takes no flock.
  const int writer = disk.OpenElsewhere("/net/77.msg");
  uint8_t buf[1024];
  size_t length = 0;
  HeldFile held;
  EXPECT_EQ(
      LoadWholeFile(platform, "/net/77.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kBeingWritten);
  EXPECT_EQ(ProbeMessage(disk, "/net/77.msg"), EWOULDBLOCK);
  EXPECT_EQ(disk.OpenHandles(), 0);
  // The writer adds 580 bytes to the 400 already there. Had the load above gone ahead, it would
  // have taken a message cut off at 400; the one below gets all 980.
  disk.WriteElsewhere(writer, std::string(580, 't'));
  disk.CloseElsewhere(writer);
  ASSERT_EQ(
      LoadWholeFile(platform, "/net/77.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kLoaded);
  EXPECT_EQ(length, 980u);
  ReleaseHeldFile(&held);
  EXPECT_EQ(ProbeMessage(disk, "/net/77.msg"), 0);
  EXPECT_EQ(disk.OpenHandles(), 0);
}

// The load takes the file's status once, under the lease and the flock.
// A refused lease or flock looks at the file first, so that what the file
// is decides before whoever holds it: gone or not a file, then not
// writable, then being written or held elsewhere.
TEST(LoadWholeFileTest, WhatTheFileIsDecidesBeforeWhoHoldsIt) {
  // Three files have two reasons to be refused: ro-written.msg is read-only and has a writer,
  // ro-held.msg is read-only and locked, dir.msg is a directory and locked. What the file is must
  // win each time; held.msg shows what a lock alone gives.
  MemoryDisk memory;
  memory.AddFile("/net/1.msg", "hello");
  memory.AddFile("/net/ro-written.msg", "hello", 0444);
  memory.AddFile("/net/ro-held.msg", "hello", 0444);
  memory.AddFile("/net/held.msg", "hello");
  memory.AddDir("/net/dir.msg");
  memory.LockElsewhere("/net/ro-held.msg");
  memory.LockElsewhere("/net/held.msg");
  memory.LockElsewhere("/net/dir.msg");
  const int writer = memory.OpenElsewhere("/net/ro-written.msg");
  FaultyDisk disk(&memory);
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&disk);
  const Platform& platform = test_platform.Get();
  uint8_t buf[16];
  size_t length = 0;
  HeldFile held;
  ASSERT_EQ(
      LoadWholeFile(platform, "/net/1.msg", buf, sizeof buf, &length, &held),
      LoadOutcome::kLoaded);
  EXPECT_EQ(disk.Count(DiskCall::kStatOpen), 1);
  ReleaseHeldFile(&held);
  const struct {
    const char* Path;
    LoadOutcome Outcome;
    int OpenError;
  } kCases[] = {
      {"/net/ro-written.msg", LoadOutcome::kOpenFailed, EACCES},
      {"/net/ro-held.msg", LoadOutcome::kOpenFailed, EACCES},
      {"/net/held.msg", LoadOutcome::kHeldElsewhere, 0},
      {"/net/dir.msg", LoadOutcome::kVanished, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Path);
    int open_error = 0;
    EXPECT_EQ(LoadWholeFile(platform, c.Path, buf, sizeof buf, &length, &held,
                            &open_error),
              c.Outcome);
    EXPECT_EQ(open_error, c.OpenError);
    EXPECT_EQ(held.Handle, -1);
  }
  memory.CloseElsewhere(writer);
  EXPECT_EQ(memory.OpenHandles(), 0);
}

// The run's own hold on a file it loads under another name: a refused
// flock asks the run about that file, by the device and inode of the file
// opened, and the load goes on once the run let it go.
class OneOwnHold : public OwnHolds {
 public:
  // Takes over handle: the first ReleaseOwnHold closes it, so the caller must not close it as
  // well.
  OneOwnHold(Disk& disk, int handle) : disk_(disk), handle_(handle) {}
  void ReleaseOwnHold(uint64_t device, uint64_t inode) override {
    asked.push_back({device, inode});
    // Closing the handle is what gives up the flock. With handle_ set to -1 a second request is
    // still noted in asked but closes nothing.
    if (handle_ >= 0) disk_.Close(handle_);
    handle_ = -1;
  }
  std::vector<std::pair<uint64_t, uint64_t>> asked;

 private:
  Disk& disk_;
  int handle_;
};

TEST(LoadWholeFileTest, AFlockOfTheRunsOwnIsWaitedFor) {
  MemoryDisk memory;
  memory.AddFile("/net/1.msg", "hello");
  // Two names for one inode: the flock taken through 1.msg also stands in the way of a load of
  // 2.msg, though the paths do not tell that they are the same file.
  ASSERT_EQ(memory.AddHardLink("/net/1.msg", "/net/2.msg"), 0);
  int own = -1;
  ASSERT_EQ(memory.Open("/net/1.msg", OpenMode::kReadShared, 0, &own), 0);
  ASSERT_EQ(memory.Lock(own), 0);
  FileStatus file;
  ASSERT_EQ(memory.Stat("/net/2.msg", &file), 0);
  OneOwnHold holds(memory, own);
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&memory);
  uint8_t buf[16];
  size_t length = 0;
  HeldFile held;
  LoadHold hold;
  // Without this the refused flock would be taken for another program's and the load would end as
  // kHeldElsewhere.
  hold.Own = &holds;
  EXPECT_EQ(LoadWholeFile(test_platform.Get(), "/net/2.msg", buf, sizeof buf,
                          &length, &held, nullptr, hold),
            LoadOutcome::kLoaded);
  ASSERT_EQ(holds.asked.size(), 1u);
  EXPECT_EQ(holds.asked[0].first, file.Device);
  EXPECT_EQ(holds.asked[0].second, file.Inode);
  EXPECT_TRUE(SameIdentity(held.Identity, IdentityOf(file)));
  ReleaseHeldFile(&held);
  EXPECT_EQ(memory.OpenHandles(), 0);
}

TEST(LoadWholeFileTest, DryRunHoldsNothing) {
  MemoryDisk disk;
  testing::TestPlatform test_platform;
  test_platform.SetDisk(&disk);
  const Platform& platform = test_platform.Get();
  const LoadHold look_only = DryRunCommitter().ForLoad();
  disk.AddFile("/net/1.msg", "hello");
  uint8_t buf[16];
  size_t length = 0;
  HeldFile held;
  ASSERT_EQ(LoadWholeFile(platform, "/net/1.msg", buf, sizeof buf, &length,
                          &held, nullptr, look_only),
            LoadOutcome::kLoaded);
  // Loaded, yet with no handle: the contents are in buf and the file is already closed when the
  // load returns, so no ReleaseHeldFile follows.
  EXPECT_EQ(held.Handle, -1);
  EXPECT_EQ(disk.OpenHandles(), 0);
  // In the tests above a lock like this gives kHeldElsewhere. A look-only load is not stopped by
  // it and reads the message all the same.
  disk.LockElsewhere("/net/1.msg");  // another run committing: no matter
  EXPECT_EQ(LoadWholeFile(platform, "/net/1.msg", buf, sizeof buf, &length,
                          &held, nullptr, look_only),
            LoadOutcome::kLoaded);
}

// --- other programs during a commit ---

}  // namespace
}  // namespace dorvane
