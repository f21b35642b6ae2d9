// The memory disk behaves like the real one where the gateway can tell, and
// the faulty disk fails exactly the call it was told to.
#include "testing/memory_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "platform/platform_test_util.h"
#include "testing/faulty_disk.h"

namespace dorvane {
namespace {

// Checks the in-memory disk against POSIX behaviour, then uses it as the inner disk of a fault
// injector whose counting rules are checked in turn. Most tests set up a tree with the Add calls,
// act through the errno-returning Disk interface, and confirm the result with Stat, ListDir or
// FileContents. A return of 0 is success and anything else is the errno itself. The faulty disk
// wraps a MemoryDisk by pointer, so the memory disk is declared first, and its contents and handle
// count show what really reached it. List and Create are the shared helpers for directory order
// and for making files through the interface.
std::vector<std::string> List(Disk& disk, const std::string& dir) {
  std::vector<std::string> names;
  EXPECT_EQ(disk.ListDir(dir, &names), 0) << dir;
  return names;
}

// Returns the errno of the open as it is, so a caller can assert on it; nothing is left to close
// in that case. A failed or short write is reported as a test failure here, and the return value
// is then that of Close.
int Create(Disk& disk, const std::string& path, const std::string& data,
           uint32_t mode = 0644) {
  int handle = -1;
  int err = disk.Open(path, OpenMode::kCreateNew, mode, &handle);
  if (err != 0) return err;
  size_t written = 0;
  EXPECT_EQ(disk.Write(handle, data.data(), data.size(), &written), 0);
  EXPECT_EQ(written, data.size());
  return disk.Close(handle);
}

TEST(MemoryDiskTest, RootAndSetup) {
  MemoryDisk disk;
  FileStatus status;
  ASSERT_EQ(disk.Stat("/", &status), 0);
  EXPECT_EQ(status.Kind, FileKind::kDirectory);
  // The setup call makes /a and /a/b on the way, which the next Stat relies on.
  disk.AddFile("/a/b/c.msg", "abc", 0600);
  ASSERT_EQ(disk.Stat("/a/b", &status), 0);
  EXPECT_EQ(status.Kind, FileKind::kDirectory);
  ASSERT_EQ(disk.Stat("/a/b/c.msg", &status), 0);
  EXPECT_EQ(status.Kind, FileKind::kRegular);
  EXPECT_EQ(status.Size, 3);
  EXPECT_EQ(status.Mode, 0600u);
  std::string contents;
  EXPECT_TRUE(disk.FileContents("/a/b/c.msg", &contents));
  EXPECT_EQ(contents, "abc");
  // A directory has no contents, so it gives false just as a missing name does.
  EXPECT_FALSE(disk.FileContents("/a/b", &contents));
  EXPECT_FALSE(disk.FileContents("/a/x", &contents));
  EXPECT_EQ(disk.Snapshot(),
            (std::map<std::string, std::string>{{"/a/b/c.msg", "abc"}}));
  // Setup mistakes throw instead of returning an errno: here a directory stands where the file
  // should go, and on the next line a file stands where a directory is needed.
  EXPECT_THROW(disk.AddFile("/a/b", "x"), std::invalid_argument);
  EXPECT_THROW(disk.AddDir("/a/b/c.msg/d"), std::invalid_argument);
}

TEST(MemoryDiskTest, ErrnoLikeTheRealDisk) {
  MemoryDisk disk;
  disk.AddFile("/d/f", "x");
  FileStatus status;
  std::vector<std::string> names;
  int handle = -1;
  EXPECT_EQ(disk.Stat("/d/none", &status), ENOENT);
  // What stops the walk decides the errno: a component that does not exist gives ENOENT, while
  // going on below an existing file such as /d/f gives ENOTDIR, however many names follow it.
  EXPECT_EQ(disk.Stat("/none/none", &status), ENOENT);
  EXPECT_EQ(disk.Stat("/d/f/x", &status), ENOTDIR);
  EXPECT_EQ(disk.StatFollow("/d/f/x/y", &status), ENOTDIR);
  EXPECT_EQ(disk.ListDir("/d/f", &names), ENOTDIR);
  EXPECT_EQ(disk.ListDir("/none", &names), ENOENT);
  EXPECT_EQ(disk.Open("/d/none", OpenMode::kRead, 0, &handle), ENOENT);
  EXPECT_EQ(disk.Open("/d", OpenMode::kRead, 0, &handle), EISDIR);
  EXPECT_EQ(disk.Open("/d", OpenMode::kReadWrite, 0, &handle), EISDIR);
  EXPECT_EQ(disk.Open("/d/f", OpenMode::kCreateNew, 0600, &handle), EEXIST);
  // Exclusive creation reports the taken name before the kind of node, so a directory gives EEXIST
  // here and not the EISDIR of the plain opens above.
  EXPECT_EQ(disk.Open("/d", OpenMode::kCreateNew, 0600, &handle), EEXIST);
  EXPECT_EQ(disk.Open("/none/g", OpenMode::kCreateNew, 0600, &handle), ENOENT);
  EXPECT_EQ(disk.Open("/d/f/g", OpenMode::kCreateNew, 0600, &handle), ENOTDIR);
  EXPECT_EQ(disk.Remove("/d"), EISDIR);
  EXPECT_EQ(disk.Remove("/d/none"), ENOENT);
  EXPECT_EQ(disk.Rename("/d/none", "/d/g"), ENOENT);
  // A target whose parent is missing fails with the same ENOENT as a missing source, and /d/f
  // stays in place for the next rename.
  EXPECT_EQ(disk.Rename("/d/f", "/none/g"), ENOENT);
  EXPECT_EQ(disk.Rename("/d/f", "/d"), EISDIR);
  EXPECT_EQ(disk.SyncDir("/d/f"), ENOTDIR);
  EXPECT_EQ(disk.SyncDir("/none"), ENOENT);
  EXPECT_EQ(disk.SyncDir("/d"), 0);
  std::string real;
  EXPECT_EQ(disk.RealPath("/none", &real), ENOENT);
  size_t got = 0;
  // No open has succeeded in this test, so 99 cannot be a live handle. The handle is looked up
  // before the buffer matters, which is why a null buffer of size 0 still gives EBADF.
  EXPECT_EQ(disk.Read(99, nullptr, 0, &got), EBADF);
  EXPECT_EQ(disk.Close(99), EBADF);
}

TEST(MemoryDiskTest, CheckAccessByThePermissionBits) {
  MemoryDisk disk;
  disk.AddFile("/d/rw", "x", 0600);
  disk.AddFile("/d/ro", "x", 0444);
  disk.AddFile("/d/x", "x", 0700);
  // The answers come from the mode bits and not from the node's kind: 0444 has no write bit, 0600
  // can be written but lacks the search bit that kCreateIn also wants, and the regular file with
  // 0700 passes kCreateIn although it is no directory.
  const struct {
    const char* path;
    AccessWanted wanted;
    int err;
  } cases[] = {
      {"/d/rw", AccessWanted::kWrite, 0},
      {"/d/ro", AccessWanted::kWrite, EACCES},
      {"/d/none", AccessWanted::kWrite, ENOENT},
      {"/d/rw/x", AccessWanted::kWrite, ENOTDIR},
      {"/d", AccessWanted::kCreateIn, 0},
      {"/d/rw", AccessWanted::kCreateIn, EACCES},  // no search bit
      {"/d/x", AccessWanted::kCreateIn, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disk.CheckAccess(c.path, c.wanted), c.err) << c.path;
  }
  disk.SetReadOnlyMount(true);
  EXPECT_EQ(disk.CheckAccess("/d/rw", AccessWanted::kWrite), EROFS);
  EXPECT_EQ(disk.CheckAccess("/d", AccessWanted::kCreateIn), EROFS);
  // The path is looked up before the mount is considered, so a missing file stays ENOENT on a
  // read-only mount.
  EXPECT_EQ(disk.CheckAccess("/d/none", AccessWanted::kWrite), ENOENT);
}

TEST(MemoryDiskTest, DirectoryOrderIsCreationOrder) {
  MemoryDisk disk;
  // The names are added out of alphabetical order, so a listing that followed the sorted map of
  // nodes would fail the comparison below.
  disk.AddFile("/n/9.msg", "");
  disk.AddFile("/n/1.msg", "");
  disk.AddDir("/n/sub");
  EXPECT_EQ(Create(disk, "/n/5.msg", "five"), 0);
  EXPECT_EQ(List(disk, "/n"),
            (std::vector<std::string>{"9.msg", "1.msg", "sub", "5.msg"}));
  // Removing an entry closes the gap and leaves the others in their relative order.
  ASSERT_EQ(disk.Remove("/n/1.msg"), 0);
  EXPECT_EQ(List(disk, "/n"),
            (std::vector<std::string>{"9.msg", "sub", "5.msg"}));
  EXPECT_EQ(List(disk, "/"), std::vector<std::string>{"n"});
}

TEST(MemoryDiskTest, RenameKeepsTargetPlaceElseAppends) {
  MemoryDisk disk;
  disk.AddFile("/n/1.msg", "one");
  disk.AddFile("/n/2.msg", "two");
  disk.AddFile("/n/3.msg", "three");
  EXPECT_EQ(Create(disk, "/n/.tmp", "new two"), 0);
  // Taken before the rename, so that the inode found under the new name can be compared with that
  // of the temporary file.
  FileStatus temp;
  ASSERT_EQ(disk.Stat("/n/.tmp", &temp), 0);
  // The temporary file was created last and stood at the end of the listing. After the rename it
  // stands second, in the place 2.msg had, and its own old entry is gone.
  ASSERT_EQ(disk.Rename("/n/.tmp", "/n/2.msg"), 0);
  EXPECT_EQ(List(disk, "/n"),
            (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
  std::string contents;
  ASSERT_TRUE(disk.FileContents("/n/2.msg", &contents));
  EXPECT_EQ(contents, "new two");
  FileStatus status;
  ASSERT_EQ(disk.Stat("/n/2.msg", &status), 0);
  EXPECT_EQ(status.Inode, temp.Inode);
  // No 9.msg exists, so there is no place to take over: the entry leaves the front of the list and
  // goes to the end.
  ASSERT_EQ(disk.Rename("/n/1.msg", "/n/9.msg"), 0);
  EXPECT_EQ(List(disk, "/n"),
            (std::vector<std::string>{"2.msg", "3.msg", "9.msg"}));
  ASSERT_EQ(disk.Rename("/n/9.msg", "/other.msg"), 0);
  EXPECT_EQ(List(disk, "/"), (std::vector<std::string>{"n", "other.msg"}));
  // Renaming a name to itself succeeds instead of failing or removing the file.
  ASSERT_EQ(disk.Rename("/other.msg", "/other.msg"), 0);
}

TEST(MemoryDiskTest, RenameDirectoryMovesItsTree) {
  MemoryDisk disk;
  disk.AddFile("/a/x/1.msg", "1");
  disk.AddDir("/b");
  // Nodes are keyed by full path, so moving a directory has to rekey what lies below it as well:
  // /a/x/1.msg must be found as /b/y/1.msg and no longer under its old path.
  ASSERT_EQ(disk.Rename("/a/x", "/b/y"), 0);
  std::string contents;
  EXPECT_TRUE(disk.FileContents("/b/y/1.msg", &contents));
  EXPECT_FALSE(disk.FileContents("/a/x/1.msg", &contents));
  // The target lies inside the directory being moved, which would cut the tree off from the root,
  // so this is EINVAL even though its parent /b/y exists.
  EXPECT_EQ(disk.Rename("/b", "/b/y/z"), EINVAL);
  disk.AddFile("/c/k", "");
  // A directory may not replace one that has entries; /c holds k. The next line tries a directory
  // over a file, which is ENOTDIR.
  EXPECT_EQ(disk.Rename("/b", "/c"), ENOTEMPTY);
  EXPECT_EQ(disk.Rename("/b", "/c/k"), ENOTDIR);
}

TEST(MemoryDiskTest, ReadWriteAndStatus) {
  MemoryDisk disk;
  disk.AddFile("/f", "0123456789");
  FileStatus before;
  ASSERT_EQ(disk.Stat("/f", &before), 0);
  int handle = -1;
  ASSERT_EQ(disk.Open("/f", OpenMode::kReadWrite, 0, &handle), 0);
  char buf[4];
  size_t got = 0;
  // Reads and writes share one position in the handle. This read takes bytes 0 to 3, the write
  // below replaces bytes 4 and 5, and the next read starts at 6 and returns "6789". The file keeps
  // its ten bytes and ends as "0123ab6789".
  ASSERT_EQ(disk.Read(handle, buf, 4, &got), 0);
  EXPECT_EQ(std::string(buf, got), "0123");
  size_t written = 0;
  ASSERT_EQ(disk.Write(handle, "ab", 2, &written), 0);
  EXPECT_EQ(written, 2u);
  ASSERT_EQ(disk.Read(handle, buf, 4, &got), 0);
  EXPECT_EQ(std::string(buf, got), "6789");
  // The position is now 10, the end of the file: that is success with a count of 0, not an error.
  ASSERT_EQ(disk.Read(handle, buf, 4, &got), 0);
  EXPECT_EQ(got, 0u);
  // The mode carries the regular-file type bits as well, as a mode from stat would; only the
  // permission bits 0640 are kept, as the check on Mode below shows.
  ASSERT_EQ(disk.SetMode(handle, 0100640), 0);
  ASSERT_EQ(disk.SetOwner(handle, 10, 20), 0);
  FileStatus open_status;
  // Read after the last change but before Sync and Close, so the comparison of times below also
  // shows that neither of them moves the modification time.
  ASSERT_EQ(disk.StatOpen(handle, &open_status), 0);
  EXPECT_EQ(disk.Sync(handle), 0);
  EXPECT_EQ(disk.Close(handle), 0);
  EXPECT_EQ(disk.OpenHandles(), 0);
  FileStatus after;
  ASSERT_EQ(disk.Stat("/f", &after), 0);
  EXPECT_EQ(after.Inode, before.Inode);
  EXPECT_EQ(after.Device, before.Device);
  EXPECT_GT(after.MtimeNs, before.MtimeNs);
  EXPECT_EQ(after.MtimeNs, open_status.MtimeNs);
  EXPECT_EQ(after.Mode, 0640u);
  EXPECT_EQ(after.Uid, 10u);
  EXPECT_EQ(after.Gid, 20u);
  std::string contents;
  ASSERT_TRUE(disk.FileContents("/f", &contents));
  EXPECT_EQ(contents, "0123ab6789");
  // A read-only handle cannot write, a new file cannot be read.
  ASSERT_EQ(disk.Open("/f", OpenMode::kRead, 0, &handle), 0);
  EXPECT_EQ(disk.Write(handle, "x", 1, &written), EBADF);
  EXPECT_EQ(disk.Close(handle), 0);
  // kCreateNew gives a handle for writing only, hence EBADF from the read.
  ASSERT_EQ(disk.Open("/g", OpenMode::kCreateNew, 0600, &handle), 0);
  EXPECT_EQ(disk.Read(handle, buf, 1, &got), EBADF);
  EXPECT_EQ(disk.Close(handle), 0);
  FileStatus g;
  ASSERT_EQ(disk.Stat("/g", &g), 0);
  EXPECT_EQ(g.Mode, 0600u);
  EXPECT_NE(g.Inode, after.Inode);
}

TEST(MemoryDiskTest, AddFileOverExistingChangesTheTime) {
  MemoryDisk disk;
  disk.AddFile("/f", "abc");
  FileStatus before;
  ASSERT_EQ(disk.Stat("/f", &before), 0);
  // The new contents have the same length and the file keeps its inode, so the modification time
  // is the one of these fields that reveals the change. Code that detects changes by status
  // depends on it.
  disk.AddFile("/f", "xyz");
  FileStatus after;
  ASSERT_EQ(disk.Stat("/f", &after), 0);
  EXPECT_EQ(after.Inode, before.Inode);
  EXPECT_NE(after.MtimeNs, before.MtimeNs);
}

TEST(MemoryDiskTest, OpenFileOutlivesItsName) {
  MemoryDisk disk;
  disk.AddFile("/f", "data");
  int handle = -1;
  ASSERT_EQ(disk.Open("/f", OpenMode::kRead, 0, &handle), 0);
  // The open handle shares ownership of the node, so removing the name takes it out of the tree
  // without freeing the bytes that are read next.
  ASSERT_EQ(disk.Remove("/f"), 0);
  char buf[8];
  size_t got = 0;
  ASSERT_EQ(disk.Read(handle, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "data");
  EXPECT_EQ(disk.Close(handle), 0);
}

// A second name shares the file (inode, bytes, flock) as on POSIX; it is
// listed where it was made, and removing or renaming one name leaves the
// other holding the file.
TEST(MemoryDiskTest, AHardLinkIsASecondNameOfTheSameFile) {
  MemoryDisk disk;
  disk.AddFile("/n/1.msg", "one");
  disk.AddFile("/n/2.msg", "two");
  ASSERT_EQ(disk.AddHardLink("/n/1.msg", "/n/link.msg"), 0);
  EXPECT_EQ(disk.AddHardLink("/n/1.msg", "/n/2.msg"), EEXIST);
  EXPECT_EQ(disk.AddHardLink("/n/none", "/n/x"), ENOENT);
  EXPECT_EQ(disk.AddHardLink("/n", "/m"), EPERM);
  std::vector<std::string> names;
  ASSERT_EQ(disk.ListDir("/n", &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.msg", "link.msg"}));
  FileStatus one;
  FileStatus link;
  ASSERT_EQ(disk.Stat("/n/1.msg", &one), 0);
  ASSERT_EQ(disk.Stat("/n/link.msg", &link), 0);
  EXPECT_EQ(one.Inode, link.Inode);

  // The flock is the file's, whichever name it was opened by.
  int by_one = -1;
  int by_link = -1;
  ASSERT_EQ(disk.Open("/n/1.msg", OpenMode::kReadShared, 0, &by_one), 0);
  ASSERT_EQ(disk.Open("/n/link.msg", OpenMode::kReadShared, 0, &by_link), 0);
  ASSERT_EQ(disk.Lock(by_one), 0);
  // Both handles lead to one node, and the flock belongs to the node, so the second handle is
  // refused at once with EWOULDBLOCK instead of waiting.
  EXPECT_EQ(disk.Lock(by_link), EWOULDBLOCK);
  // Closing the handle that holds the flock releases it; there is no separate unlock step here.
  ASSERT_EQ(disk.Close(by_one), 0);
  EXPECT_EQ(disk.Lock(by_link), 0);
  ASSERT_EQ(disk.Close(by_link), 0);

  // A write through one name is seen through the other; a rename between
  // the two names does nothing.
  int out = -1;
  // An append handle writes at the end of the file, so "one" becomes "one!" without a read or a
  // seek first.
  ASSERT_EQ(disk.Open("/n/link.msg", OpenMode::kAppend, 0, &out), 0);
  size_t written = 0;
  ASSERT_EQ(disk.Write(out, "!", 1, &written), 0);
  ASSERT_EQ(disk.Close(out), 0);
  std::string contents;
  ASSERT_TRUE(disk.FileContents("/n/1.msg", &contents));
  EXPECT_EQ(contents, "one!");
  // Both names already lead to the same inode, so POSIX has rename succeed and keep both. Treating
  // it as an ordinary replacement would drop 1.msg, and the two lines below would fail.
  ASSERT_EQ(disk.Rename("/n/1.msg", "/n/link.msg"), 0);
  EXPECT_TRUE(disk.FileContents("/n/1.msg", &contents));
  ASSERT_EQ(disk.Remove("/n/1.msg"), 0);
  ASSERT_TRUE(disk.FileContents("/n/link.msg", &contents));
  EXPECT_EQ(contents, "one!");
}

// ACLs as the kernel keeps them: a new file inherits its directory's default
// ACL within the mode it is created with, a mode sets the owner, mask and
// other entries, an ACL set gives the permission bits, and one removed
// leaves them as they were.
TEST(MemoryDiskTest, AclsAsTheKernelKeepsThem) {
  using testing::AccessAclText;
  using testing::AclBytes;
  using testing::AclText;
  MemoryDisk disk;
  // The directories need no AddDir first. This ACL has a named user and a mask, while the one for
  // /plain has just the three base entries; the two cases end differently for a new file.
  disk.SetDefaultAcl("/d", AclBytes("u::rwx,u:1234:r--,g::r-x,m::r-x,o::r-x"));
  disk.SetDefaultAcl("/plain", AclBytes("u::rwx,g::r-x,o::r-x"));
  std::string acl;
  ASSERT_EQ(disk.DefaultAcl("/d", &acl), 0);
  EXPECT_EQ(AclText(acl), "u::rwx,u:1234:r--,g::r-x,m::r-x,o::r-x");
  // A directory without a default ACL is success with an empty string; an error is kept for a path
  // that does not exist.
  ASSERT_EQ(disk.DefaultAcl("/", &acl), 0);
  EXPECT_EQ(acl, "");
  EXPECT_EQ(disk.DefaultAcl("/none", &acl), ENOENT);

  int handle = -1;
  // The create mode 0600 cuts the inherited entries down: owner rwx becomes rw-, and the mask and
  // other entries go from r-x to nothing. The named user and the group keep their own entries, but
  // the empty mask leaves them no effective access.
  ASSERT_EQ(disk.Open("/d/f", OpenMode::kCreateNew, 0600, &handle), 0);
  FileStatus status;
  ASSERT_EQ(disk.StatOpen(handle, &status), 0);
  EXPECT_EQ(status.Mode, 0600u);
  EXPECT_EQ(AccessAclText(disk, "/d/f"),
            "u::rw-,u:1234:r--,g::r-x,m::---,o::---");
  std::vector<FileAttribute> attrs;
  // The access ACL is stored as an extended attribute, so it shows up among the file's attributes
  // and is the only one there.
  ASSERT_EQ(disk.GetAttributes(handle, &attrs), 0);
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].Name, kAccessAclAttribute);
  // The mode lets the named user in through the mask.
  ASSERT_EQ(disk.SetMode(handle, 0640), 0);
  EXPECT_EQ(AccessAclText(disk, "/d/f"),
            "u::rw-,u:1234:r--,g::r-x,m::r--,o::---");
  ASSERT_EQ(disk.RemoveAttribute(handle, kAccessAclAttribute), 0);
  // The attribute is gone by now, so a second removal reports ENODATA; the permission bits stay at
  // 0640.
  EXPECT_EQ(disk.RemoveAttribute(handle, kAccessAclAttribute), ENODATA);
  EXPECT_EQ(AccessAclText(disk, "/d/f"), "");
  ASSERT_EQ(disk.StatOpen(handle, &status), 0);
  EXPECT_EQ(status.Mode, 0640u);
  // The bits are derived from the ACL: owner rw- gives 6, the group digit comes from the mask rw-
  // and is 6 although the group entry itself is empty, and other gives 0, which makes 0660.
  ASSERT_EQ(disk.SetAttribute(
                handle, {kAccessAclAttribute,
                         AclBytes("u::rw-,u:7:rw-,g::---,m::rw-,o::---")}),
            0);
  ASSERT_EQ(disk.StatOpen(handle, &status), 0);
  EXPECT_EQ(status.Mode, 0660u);
  // An ACL of the three base entries is the permission bits alone.
  ASSERT_EQ(disk.SetAttribute(handle, {kAccessAclAttribute,
                                       AclBytes("u::rw-,g::r--,o::r--")}),
            0);
  ASSERT_EQ(disk.StatOpen(handle, &status), 0);
  EXPECT_EQ(status.Mode, 0644u);
  EXPECT_EQ(AccessAclText(disk, "/d/f"), "");
  disk.Close(handle);

  // The default ACL here has no mask, so the mode limits the group entry itself: rwx, r-x and r-x
  // within 0640 leave rw-, r-- and nothing. Those are base entries alone, so the file gets bits
  // but no ACL attribute.
  ASSERT_EQ(disk.Open("/plain/f", OpenMode::kCreateNew, 0640, &handle), 0);
  ASSERT_EQ(disk.StatOpen(handle, &status), 0);
  EXPECT_EQ(status.Mode, 0640u);
  EXPECT_EQ(AccessAclText(disk, "/plain/f"), "");
  disk.Close(handle);
}

TEST(MemoryDiskTest, PathsNormaliseAgainstCwd) {
  MemoryDisk disk;
  disk.AddFile("/home/fido/dorvane.cfg", "cfg");
  // The "." and the trailing slash must not survive in the stored directory, or relative paths
  // would not match the keys of the tree.
  disk.SetCwd("/home/./fido/");
  std::string cwd;
  ASSERT_EQ(disk.CurrentDir(&cwd), 0);
  EXPECT_EQ(cwd, "/home/fido");
  FileStatus status;
  EXPECT_EQ(disk.Stat("dorvane.cfg", &status), 0);
  // Taken from /home/fido, ".." leads to /home, and the doubled slash counts as one.
  EXPECT_EQ(disk.Stat("../fido//dorvane.cfg", &status), 0);
  // ".." at the root stays at the root, so surplus ones are dropped rather than being an error.
  EXPECT_EQ(disk.Stat("/../../home/fido/dorvane.cfg", &status), 0);
  std::string real;
  ASSERT_EQ(disk.RealPath("..//fido/./", &real), 0);
  EXPECT_EQ(real, "/home/fido");
  ASSERT_EQ(disk.RealPath("/", &real), 0);
  EXPECT_EQ(real, "/");
  EXPECT_EQ(disk.ProcessId(), 4242);
  EXPECT_FALSE(disk.RunningAsRoot());
}

TEST(MemoryDiskTest, FastEnoughForAFuzzer) {
  auto start = std::chrono::steady_clock::now();
  // A fresh disk per run, as a fuzzer would use it, with two read, rewrite and rename rounds in
  // each: 4000 rounds in all.
  for (int run = 0; run < 2000; ++run) {
    MemoryDisk disk;
    disk.AddFile("/net/1.msg", std::string(400, 'x'));
    disk.AddFile("/net/2.msg", std::string(400, 'y'));
    for (int i = 0; i < 2; ++i) {
      std::string name = "/net/" + std::to_string(i + 1) + ".msg";
      int handle = -1;
      ASSERT_EQ(disk.Open(name, OpenMode::kReadWrite, 0, &handle), 0);
      char buf[512];
      size_t got = 0;
      ASSERT_EQ(disk.Read(handle, buf, sizeof buf, &got), 0);
      ASSERT_EQ(disk.Close(handle), 0);
      ASSERT_EQ(Create(disk, "/net/.t", std::string(buf, got) + "more"), 0);
      // This also frees the name .t, without which the exclusive create in the next round would
      // fail with EEXIST.
      ASSERT_EQ(disk.Rename("/net/.t", name), 0);
    }
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The limit is on elapsed time, so a heavily loaded machine or a slow instrumented build counts
  // against it too.
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

// --- the faulty disk ---

TEST(FaultyDiskTest, FailsTheNthCallFromNow) {
  MemoryDisk memory;
  memory.AddFile("/f", "x");
  FaultyDisk disk(&memory);
  FileStatus status;
  EXPECT_EQ(disk.Stat("/f", &status), 0);
  // The Stat made before arming does not count towards the 2, so the next call passes and the one
  // after it fails.
  disk.FailNth(DiskCall::kStat, 2, EIO);  // counts from here
  EXPECT_EQ(disk.Stat("/f", &status), 0);
  EXPECT_EQ(disk.Stat("/f", &status), EIO);
  EXPECT_EQ(disk.Stat("/f", &status), 0);  // only once
  // Count is a running total that arming does not reset and that includes the failed call: one
  // before arming and three after.
  EXPECT_EQ(disk.Count(DiskCall::kStat), 4);
  EXPECT_EQ(disk.Count(DiskCall::kStatFollow), 0);
  disk.FailNth(DiskCall::kStatFollow, 1, EACCES);
  // Stat and StatFollow are counted apart, so this call does not use up the fault armed for the
  // other.
  EXPECT_EQ(disk.Stat("/f", &status), 0);
  EXPECT_EQ(disk.StatFollow("/f", &status), EACCES);
  disk.FailNth(DiskCall::kStat, 0, EIO);  // disarmed
  EXPECT_EQ(disk.Stat("/f", &status), 0);
}

TEST(FaultyDiskTest, OpenCountsOnlyMatchingPaths) {
  MemoryDisk memory;
  memory.AddFile("/net/1.msg", "x");
  memory.AddFile("/nl/QNL_IDX.BBS", "x");
  FaultyDisk disk(&memory);
  int handle = -1;
  // The last argument is matched as a part of the path. The first QNL_IDX open is number 1, the
  // open of /net/1.msg is passed over, and the second QNL_IDX open is the one that fails.
  disk.FailNth(DiskCall::kOpen, 2, EMFILE, "QNL_IDX");
  EXPECT_EQ(disk.Open("/nl/QNL_IDX.BBS", OpenMode::kRead, 0, &handle), 0);
  EXPECT_EQ(disk.Close(handle), 0);
  EXPECT_EQ(disk.Open("/net/1.msg", OpenMode::kRead, 0, &handle), 0);
  EXPECT_EQ(disk.Close(handle), 0);
  EXPECT_EQ(disk.Open("/nl/QNL_IDX.BBS", OpenMode::kRead, 0, &handle), EMFILE);
  EXPECT_EQ(disk.Open("/nl/QNL_IDX.BBS", OpenMode::kRead, 0, &handle), 0);
  EXPECT_EQ(disk.Close(handle), 0);
  // Unlike the fault's own counter, the total covers opens of any path: three of the index and one
  // of the message.
  EXPECT_EQ(disk.Count(DiskCall::kOpen), 4);
  EXPECT_EQ(memory.OpenHandles(), 0);
}

// A path picks out the calls of one file, a handle's by the path it was
// opened under, whatever else is called in between; times fails several.
TEST(FaultyDiskTest, APathPicksOutTheCallsOfOneFile) {
  MemoryDisk memory;
  memory.AddFile("/net/1.msg", "one");
  memory.AddFile("/net/2.msg", "two");
  FaultyDisk disk(&memory);
  int one = -1;
  int two = -1;
  ASSERT_EQ(disk.Open("/net/1.msg", OpenMode::kReadShared, 0, &one), 0);
  ASSERT_EQ(disk.Open("/net/2.msg", OpenMode::kReadShared, 0, &two), 0);
  FileStatus status;
  // Strikes from the second matching call on, twice. The calls on the second file go pass, EIO,
  // EIO, pass, and those on the first file in between neither fail nor move the count.
  disk.FailNth(DiskCall::kStatOpen, 2, EIO, "/2.msg", 2);
  EXPECT_EQ(disk.StatOpen(two, &status), 0);
  EXPECT_EQ(disk.StatOpen(one, &status), 0);
  EXPECT_EQ(disk.StatOpen(two, &status), EIO);
  EXPECT_EQ(disk.StatOpen(one, &status), 0);
  EXPECT_EQ(disk.StatOpen(two, &status), EIO);
  EXPECT_EQ(disk.StatOpen(two, &status), 0);
  EXPECT_EQ(disk.Failures(), 2);
  disk.FailNth(DiskCall::kStat, 1, ENOENT, "/1.msg");
  EXPECT_EQ(disk.Stat("/net/2.msg", &status), 0);
  EXPECT_EQ(disk.Stat("/net/1.msg", &status), ENOENT);
  EXPECT_EQ(disk.Close(one), 0);
  EXPECT_EQ(disk.Close(two), 0);
}

TEST(FaultyDiskTest, FailEveryStrikesEachTryAndHooksCountTheirPath) {
  MemoryDisk memory;
  memory.AddFile("/net/1.msg", "one");
  memory.AddFile("/net/2.msg", "two");
  FaultyDisk disk(&memory);
  std::vector<std::string> seen;
  // The hook has its own count of Stat calls on 2.msg, so it fires once, in the second round of
  // the loop, and the calls on 1.msg do not advance it.
  disk.BeforeNth(
      DiskCall::kStat, 2, [&] { seen.push_back("second of 2.msg"); }, "/2.msg");
  // Stays armed until it is replaced, and picks its calls by a predicate on the path instead of by
  // number.
  disk.FailEvery(DiskCall::kStatFollow, ENOSPC, [](const std::string& path) {
    return path.find("/1.msg") != std::string::npos;
  });
  FileStatus status;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(disk.StatFollow("/net/1.msg", &status), ENOSPC);
    EXPECT_EQ(disk.StatFollow("/net/2.msg", &status), 0);
    EXPECT_EQ(disk.Stat("/net/1.msg", &status), 0);
    EXPECT_EQ(disk.Stat("/net/2.msg", &status), 0);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"second of 2.msg"});
  // One failed StatFollow in each of the three rounds; running a hook is not a failure.
  EXPECT_EQ(disk.Failures(), 3);
}

TEST(FaultyDiskTest, ShortWriteStoresHalfThenDiskIsFull) {
  MemoryDisk memory;
  FaultyDisk disk(&memory);
  int handle = -1;
  ASSERT_EQ(disk.Open("/f", OpenMode::kCreateNew, 0600, &handle), 0);
  // An errno of 0 on a write asks for a short write rather than an error: half of the 8 bytes are
  // stored, the call succeeds, and the write that follows gets ENOSPC. After that the fault is
  // spent.
  disk.FailNth(DiskCall::kWrite, 1, 0);
  // Starts at a value no write here can yield, so a count that was never set would be noticed.
  size_t written = 99;
  EXPECT_EQ(disk.Write(handle, "abcdefgh", 8, &written), 0);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(disk.Write(handle, "efgh", 4, &written), ENOSPC);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(disk.Write(handle, "efgh", 4, &written), 0);
  EXPECT_EQ(written, 4u);
  // One byte cannot be halved: nothing stored, no error, no ENOSPC after.
  disk.FailNth(DiskCall::kWrite, 1, 0);
  EXPECT_EQ(disk.Write(handle, "i", 1, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(disk.Write(handle, "i", 1, &written), 0);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(disk.Close(handle), 0);
  std::string contents;
  ASSERT_TRUE(memory.FileContents("/f", &contents));
  // The bytes are "abcd", then "efgh" from the retry, then "i". The write refused with ENOSPC and
  // the one that stored nothing left no trace.
  EXPECT_EQ(contents, "abcdefghi");
}

TEST(FaultyDiskTest, FailedCloseStillClosesTheInnerHandle) {
  MemoryDisk memory;
  FaultyDisk disk(&memory);
  int handle = -1;
  ASSERT_EQ(disk.Open("/f", OpenMode::kCreateNew, 0600, &handle), 0);
  disk.FailNth(DiskCall::kClose, 1, EIO);
  // The error is reported after the inner handle has been released, so a caller that sees EIO has
  // nothing left to close and the leak check stays at 0.
  EXPECT_EQ(disk.Close(handle), EIO);
  EXPECT_EQ(memory.OpenHandles(), 0);
}

TEST(FaultyDiskTest, EveryCallCanFail) {
  MemoryDisk memory;
  memory.AddFile("/d/f", "x");
  FaultyDisk disk(&memory);
  int handle = -1;
  ASSERT_EQ(disk.Open("/d/f", OpenMode::kReadWrite, 0, &handle), 0);
  FileStatus status;
  std::vector<std::string> names;
  std::string text;
  char buf[4];
  size_t n = 0;
  Lease lease = Lease::kNone;
  // Pairs a call's kind with an action that makes one such call; the actions share the handle and
  // the output variables above by reference.
  struct Case {
    DiskCall Call;
    std::function<int()> Act;
  };
  const Case cases[] = {
      {DiskCall::kStat, [&] { return disk.Stat("/d/f", &status); }},
      {DiskCall::kStatFollow, [&] { return disk.StatFollow("/d/f", &status); }},
      {DiskCall::kListDir, [&] { return disk.ListDir("/d", &names); }},
      {DiskCall::kStatOpen, [&] { return disk.StatOpen(handle, &status); }},
      {DiskCall::kRead, [&] { return disk.Read(handle, buf, 1, &n); }},
      {DiskCall::kWrite, [&] { return disk.Write(handle, "y", 1, &n); }},
      {DiskCall::kSync, [&] { return disk.Sync(handle); }},
      {DiskCall::kSetMode, [&] { return disk.SetMode(handle, 0644); }},
      {DiskCall::kSetOwner, [&] { return disk.SetOwner(handle, 0, 0); }},
      {DiskCall::kRename, [&] { return disk.Rename("/d/f", "/d/f"); }},
      {DiskCall::kRemove, [&] { return disk.Remove("/d/none"); }},
      {DiskCall::kSyncDir, [&] { return disk.SyncDir("/d"); }},
      {DiskCall::kCurrentDir, [&] { return disk.CurrentDir(&text); }},
      {DiskCall::kRealPath, [&] { return disk.RealPath("/d", &text); }},
      {DiskCall::kCheckWritable, [&] { return disk.CheckWritable(handle); }},
      {DiskCall::kSetLease,
       [&] { return disk.SetLease(handle, Lease::kNone); }},
      {DiskCall::kGetLease, [&] { return disk.GetLease(handle, &lease); }},
      {DiskCall::kLock, [&] { return disk.Lock(handle); }},
      {DiskCall::kReadAt, [&] { return disk.ReadAt(handle, 0, buf, 1, &n); }},
      {DiskCall::kExchange, [&] { return disk.Exchange("/d/f", "/d/f"); }},
      {DiskCall::kAccessAcl, [&] { return disk.AccessAcl("/d", &text); }},
      {DiskCall::kCheckAccess,
       [&] { return disk.CheckAccess("/d/f", AccessWanted::kWrite); }},
  };
  for (const Case& c : cases) {
    // A fault armed for the first call must strike whatever the call would have answered: removing
    // /d/none would otherwise give ENOENT, and the rename of a file to itself would succeed.
    disk.FailNth(c.Call, 1, EIO);
    EXPECT_EQ(c.Act(), EIO) << static_cast<int>(c.Call);
    // Exactly 1 shows that a failed call is counted and that none of the cases before it was
    // counted under this kind as well.
    EXPECT_EQ(disk.Count(c.Call), 1) << static_cast<int>(c.Call);
  }
  // The handle has been through a fault in each call that takes it and must still be open, since
  // an injected error does not close it.
  EXPECT_EQ(disk.Close(handle), 0);
  EXPECT_EQ(disk.ProcessId(), 4242);
  EXPECT_FALSE(disk.RunningAsRoot());
}

}  // namespace
}  // namespace dorvane
