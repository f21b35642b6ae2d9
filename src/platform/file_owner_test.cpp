// Who may read a rewritten file: the old owner and group as root; the old
// group where this user may set it; else no group permission bits, said on
// standard error. Owner and group always before the mode.
#include "platform/file_owner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/access_acl.h"
#include "platform/platform_test_util.h"
#include "platform/stderr_report.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"

namespace dorvane {
namespace {

// Records the order of the owner and mode calls.
class RecordingDisk : public FaultyDisk {
 public:
  explicit RecordingDisk(Disk* inner) : FaultyDisk(inner) {}
  int SetOwner(int handle, uint32_t uid, uint32_t gid) override {
    calls.push_back("owner " + Id(uid) + " " + Id(gid));
    return FaultyDisk::SetOwner(handle, uid, gid);
  }
  int SetMode(int handle, uint32_t mode) override {
    char text[16];
    std::snprintf(text, sizeof text, "mode %04o", mode);
    calls.push_back(text);
    return FaultyDisk::SetMode(handle, mode);
  }
  int SetAttribute(int handle, const FileAttribute& attr) override {
    calls.push_back("attribute " + attr.Name);
    return FaultyDisk::SetAttribute(handle, attr);
  }
  int RemoveAttribute(int handle, const std::string& name) override {
    calls.push_back("remove " + name);
    return FaultyDisk::RemoveAttribute(handle, name);
  }
  static std::string Id(uint32_t id) {
    return id == kKeepId ? "-" : std::to_string(id);
  }
  std::vector<std::string> calls;
};

class RootMemoryDisk : public MemoryDisk {
 public:
  bool RunningAsRoot() override { return true; }
};

FileStatus Original(uint32_t mode) {
  FileStatus original;
  original.Kind = FileKind::kRegular;
  original.Mode = mode;
  original.Uid = 1001;
  original.Gid = 100;
  return original;
}

TEST(CopyOwnershipTest, WhatTheNewFileGets) {
  const struct {
    const char* What;
    bool Root;
    uint32_t OldMode;
    int OwnerErr;  // what SetOwner answers
    int Result;
    std::vector<std::string> Calls;
    uint32_t Uid, Gid, Mode;  // of the new file after (created 0 0 0600)
    bool Cleared;
  } kCases[] = {
      {"root keeps owner and group",
       true,
       0640,
       0,
       0,
       {"owner 1001 100", "mode 0640"},
       1001,
       100,
       0640,
       false},
      {"root, set-ID bits come back after the owner",
       true,
       06750,
       0,
       0,
       {"owner 1001 100", "mode 6750"},
       1001,
       100,
       06750,
       false},
      {"root, a failed change of owner fails",
       true,
       0640,
       EPERM,
       EPERM,
       {"owner 1001 100"},
       0,
       0,
       0600,
       false},
      {"a member keeps the group",
       false,
       0660,
       0,
       0,
       {"owner - 100", "mode 0660"},
       0,
       100,
       0660,
       false},
      {"a group this user may not set: its bits go",
       false,
       0660,
       EPERM,
       0,
       {"owner - 100", "mode 0600"},
       0,
       0,
       0600,
       true},
      {"the same for an id the system does not know",
       false,
       02754,
       EINVAL,
       0,
       {"owner - 100", "mode 0704"},
       0,
       0,
       0704,
       true},
      {"no group bits to clear: nothing to say",
       false,
       0604,
       EPERM,
       0,
       {"owner - 100", "mode 0604"},
       0,
       0,
       0604,
       false},
      {"another failure fails",
       false,
       0660,
       EIO,
       EIO,
       {"owner - 100"},
       0,
       0,
       0600,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    RootMemoryDisk root_disk;
    MemoryDisk user_disk;
    MemoryDisk& memory = c.Root ? root_disk : user_disk;
    RecordingDisk disk(&memory);
    int handle = -1;
    ASSERT_EQ(disk.Open("/new", OpenMode::kCreateNew, 0600, &handle), 0);
    if (c.OwnerErr != 0) disk.FailNth(DiskCall::kSetOwner, 1, c.OwnerErr);
    AccessLoss loss;
    loss.GroupCleared = !c.Cleared;
    EXPECT_EQ(CopyOwnership(disk, handle, Original(c.OldMode), {}, &loss),
              c.Result);
    const bool cleared = loss.GroupCleared;
    EXPECT_EQ(disk.calls, c.Calls);
    FileStatus now;
    ASSERT_EQ(disk.StatOpen(handle, &now), 0);
    EXPECT_EQ(now.Uid, c.Uid);
    EXPECT_EQ(now.Gid, c.Gid);
    EXPECT_EQ(now.Mode, c.Mode);
    if (c.Result == 0) {
      EXPECT_EQ(cleared, c.Cleared);
    }
    disk.Close(handle);
  }
}

// With what the caller knows of the new file as created, an owner or mode
// call that would change nothing is left out, and root-ness is the caller's
// (read once for the run), not asked of the disk again.
TEST(CopyOwnershipTest, NoCallThatChangesNothing) {
  const struct {
    const char* What;
    bool AsRoot;
    bool Known;  // the created status is given
    uint32_t CreatedUid, CreatedGid, CreatedMode;
    uint32_t OldMode;
    std::vector<std::string> Calls;
  } kCases[] = {
      {"root, owner and group as created",
       true,
       true,
       1001,
       100,
       0600,
       0640,
       {"mode 0640"}},
      {"root, owner, group and mode as created",
       true,
       true,
       1001,
       100,
       0600,
       0600,
       {}},
      {"root, another owner",
       true,
       true,
       0,
       100,
       0600,
       0640,
       {"owner 1001 100", "mode 0640"}},
      {"root, another group",
       true,
       true,
       1001,
       0,
       0600,
       0600,
       {"owner 1001 100"}},
      {"root, not known",
       true,
       false,
       1001,
       100,
       0600,
       0600,
       {"owner 1001 100", "mode 0600"}},
      {"user, the group as created",
       false,
       true,
       0,
       100,
       0600,
       0660,
       {"mode 0660"}},
      {"user, group and mode as created", false, true, 0, 100, 0600, 0600, {}},
      {"user, another group", false, true, 0, 0, 0600, 0600, {"owner - 100"}},
      {"user, not known",
       false,
       false,
       0,
       100,
       0600,
       0600,
       {"owner - 100", "mode 0600"}},
      {"the umask's mode is not the old one",
       false,
       true,
       0,
       100,
       0400,
       0600,
       {"mode 0600"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    MemoryDisk memory;  // not root: only the facts say so
    RecordingDisk disk(&memory);
    int handle = -1;
    ASSERT_EQ(disk.Open("/new", OpenMode::kCreateNew, 0600, &handle), 0);
    FileStatus created;
    created.Kind = FileKind::kRegular;
    created.Uid = c.CreatedUid;
    created.Gid = c.CreatedGid;
    created.Mode = c.CreatedMode;
    const NewFileFacts facts{c.AsRoot, c.Known ? &created : nullptr};
    AccessLoss loss;
    EXPECT_EQ(
        CopyOwnership(disk, handle, Original(c.OldMode), {}, facts, &loss), 0);
    EXPECT_EQ(disk.calls, c.Calls);
    EXPECT_FALSE(loss.GroupCleared);
    disk.Close(handle);
  }
}

// In a directory with a default ACL, the access ACL the new file inherited
// goes after the owner and before the mode, which would otherwise let its
// named entries in through the mask: the old file's ACL, set after the mode,
// or none at all. A file that inherited none (ENODATA) is as good; another
// failure of the removal fails.
TEST(CopyOwnershipTest, AnInheritedAclGoesBeforeTheMode) {
  const char kInherited[] = "u::rw-,u:1234:r--,g::r-x,m::---,o::---";
  const char kOld[] = "u::rw-,u:1001:rw-,g::---,m::rw-,o::---";
  const struct {
    const char* What;
    bool Inherited;     // the directory has a default ACL
    const char* Start;  // the new file's access ACL as created
    bool OldAcl;        // the old file has one (kOld)
    int RemoveErr;      // a failure of the removal
    int Result;
    std::vector<std::string> Calls;
    const char* Acl;  // the new file's access ACL after
  } kCases[] = {
      {"no ACL of its own",
       true,
       kInherited,
       false,
       0,
       0,
       {"owner - 100", "remove system.posix_acl_access", "mode 0660"},
       ""},
      {"its own ACL",
       true,
       kInherited,
       true,
       0,
       0,
       {"owner - 100", "remove system.posix_acl_access",
        "attribute system.posix_acl_access", "mode 0660"},
       kOld},
      {"nothing inherited (ENODATA)",
       true,
       "",
       false,
       0,
       0,
       {"owner - 100", "remove system.posix_acl_access", "mode 0660"},
       ""},
      {"the removal fails",
       true,
       kInherited,
       false,
       EIO,
       EIO,
       {"owner - 100", "remove system.posix_acl_access"},
       kInherited},
      {"no default ACL: nothing removed",
       false,
       "",
       false,
       0,
       0,
       {"owner - 100", "mode 0660"},
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    MemoryDisk memory;
    RecordingDisk disk(&memory);
    int handle = -1;
    ASSERT_EQ(disk.Open("/new", OpenMode::kCreateNew, 0600, &handle), 0);
    // As the directory's default ACL left it (the memory disk's own
    // inheritance is shown in its tests).
    if (*c.Start != '\0') {
      ASSERT_EQ(memory.SetAttribute(
                    handle, {kAccessAclAttribute, testing::AclBytes(c.Start)}),
                0);
    }
    if (c.RemoveErr != 0) {
      disk.FailNth(DiskCall::kRemoveAttribute, 1, c.RemoveErr);
    }
    std::vector<FileAttribute> attributes;
    if (c.OldAcl) {
      attributes.push_back({kAccessAclAttribute, testing::AclBytes(kOld)});
    }
    NewFileFacts facts;
    facts.InheritedAcl = c.Inherited;
    AccessLoss loss;
    EXPECT_EQ(
        CopyOwnership(disk, handle, Original(0660), attributes, facts, &loss),
        c.Result);
    EXPECT_EQ(disk.calls, c.Calls);
    EXPECT_EQ(testing::AccessAclText(memory, "/new"), c.Acl);
    EXPECT_EQ(loss.AclError, 0);
    disk.Close(handle);
  }
}

// The owning group never holds more than the old file gave it, at any
// moment between the calls: with g::--- and a mask of rw- (a named user who
// writes), a mode given before the ACL would let the group write until the
// ACL came.
TEST(CopyOwnershipTest, TheGroupNeverHoldsTheMasksBitsOnTheWay) {
  // After each call that changes access, what the owning group may do.
  class GroupWatch : public FaultyDisk {
   public:
    GroupWatch(MemoryDisk* inner) : FaultyDisk(inner), memory_(inner) {}
    int SetOwner(int handle, uint32_t uid, uint32_t gid) override {
      return Watch(FaultyDisk::SetOwner(handle, uid, gid));
    }
    int SetMode(int handle, uint32_t mode) override {
      return Watch(FaultyDisk::SetMode(handle, mode));
    }
    int SetAttribute(int handle, const FileAttribute& attr) override {
      return Watch(FaultyDisk::SetAttribute(handle, attr));
    }
    uint32_t Most = 0;

   private:
    int Watch(int err) {
      FileStatus status;
      std::string acl;
      EXPECT_EQ(memory_->Stat("/new", &status), 0);
      EXPECT_EQ(memory_->AccessAcl("/new", &acl), 0);
      uint32_t group = (status.Mode >> 3) & 07;
      std::vector<AclEntry> entries;
      if (!acl.empty() && DecodeAcl(acl, &entries)) {
        uint32_t own = 0, mask = 07;
        for (const AclEntry& e : entries) {
          if (e.Tag == kAclGroupObj) own = e.Perm;
          if (e.Tag == kAclMask) mask = e.Perm;
        }
        group = own & mask;
      }
      Most |= group;
      return err;
    }
    MemoryDisk* memory_;
  };
  MemoryDisk memory;
  GroupWatch disk(&memory);
  int handle = -1;
  ASSERT_EQ(disk.Open("/new", OpenMode::kCreateNew, 0600, &handle), 0);
  const std::vector<FileAttribute> attributes = {
      {kAccessAclAttribute,
       testing::AclBytes("u::rw-,u:1001:rw-,g::---,m::rw-,o::---")}};
  AccessLoss loss;
  EXPECT_EQ(CopyOwnership(disk, handle, Original(0660), attributes, &loss), 0);
  EXPECT_EQ(disk.Most, 0u) << "the group could read or write on the way";
  EXPECT_EQ(testing::AccessAclText(memory, "/new"),
            "u::rw-,u:1001:rw-,g::---,m::rw-,o::---");
  FileStatus now;
  ASSERT_EQ(memory.Stat("/new", &now), 0);
  EXPECT_EQ(now.Mode & 07777, 0660u);
  disk.Close(handle);
}

// The access ACL before the mode (the mode then gives the bits the ACL
// gave, and the set-ID bits), then the user.* attributes; an ACL that cannot be
// set clears the group bits, an ACL whose group cannot be given back is not set
// at all, and a user.* attribute that cannot be set is left out. Each is told
// in the loss.
TEST(CopyOwnershipTest, TheAclAndTheUserAttributes) {
  const std::vector<FileAttribute> attributes = {{kAccessAclAttribute, "acl"},
                                                 {"user.origin", "tosser"}};
  const struct {
    const char* What;
    int OwnerErr;
    DiskCall Fail;
    int FailErr;
    std::vector<std::string> Calls;
    uint32_t Mode;
    int AclError;
    size_t AttributesLost;
  } kCases[] = {
      {"both given back",
       0,
       DiskCall::kCount,
       0,
       {"owner - 100", "attribute system.posix_acl_access", "mode 0660",
        "attribute user.origin"},
       0660,
       0,
       0},
      {"the ACL refused: no group bits",
       0,
       DiskCall::kSetAttribute,
       EOPNOTSUPP,
       {"owner - 100", "attribute system.posix_acl_access", "mode 0600",
        "attribute user.origin"},
       0600,
       EOPNOTSUPP,
       0},
      {"the group not ours: no ACL, no group bits",
       EPERM,
       DiskCall::kCount,
       0,
       {"owner - 100", "mode 0600", "attribute user.origin"},
       0600,
       kAclWithoutItsGroup,
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    MemoryDisk memory;
    RecordingDisk disk(&memory);
    int handle = -1;
    ASSERT_EQ(disk.Open("/new", OpenMode::kCreateNew, 0600, &handle), 0);
    if (c.OwnerErr != 0) disk.FailNth(DiskCall::kSetOwner, 1, c.OwnerErr);
    if (c.Fail != DiskCall::kCount) disk.FailNth(c.Fail, 1, c.FailErr);
    AccessLoss loss;
    EXPECT_EQ(CopyOwnership(disk, handle, Original(0660), attributes, &loss),
              0);
    EXPECT_EQ(disk.calls, c.Calls);
    FileStatus now;
    ASSERT_EQ(disk.StatOpen(handle, &now), 0);
    EXPECT_EQ(now.Mode, c.Mode);
    EXPECT_EQ(loss.AclError, c.AclError);
    EXPECT_EQ(loss.Attributes.size(), c.AttributesLost);
    disk.Close(handle);
  }
  // A user.* attribute refused.
  MemoryDisk memory;
  FaultyDisk disk(&memory);
  int handle = -1;
  ASSERT_EQ(disk.Open("/new", OpenMode::kCreateNew, 0600, &handle), 0);
  disk.FailNth(DiskCall::kSetAttribute, 2, ENOSPC);
  AccessLoss loss;
  EXPECT_EQ(CopyOwnership(disk, handle, Original(0640), attributes, &loss), 0);
  EXPECT_EQ(loss.AclError, 0);
  ASSERT_EQ(loss.Attributes.size(), 1u);
  EXPECT_EQ(loss.Attributes[0].first, "user.origin");
  EXPECT_EQ(loss.Attributes[0].second, ENOSPC);
  disk.Close(handle);
}

}  // namespace
}  // namespace dorvane
