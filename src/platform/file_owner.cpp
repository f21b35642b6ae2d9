// fchown with the owner left as it is (-1) succeeds for any group the
// process belongs to and for the group the file already has, so one call
// tells whether the old group can be kept; the mode follows from the answer.
// The access ACL is copied as the kernel stores it (its named entries refer
// to user and group ids, which a rewrite in place leaves as they were).
#include "platform/file_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace dorvane {

int CopyOwnership(Disk& disk, int handle, const FileStatus& original,
                  const std::vector<FileAttribute>& attributes,
                  AccessLoss* loss) {
  return CopyOwnership(disk, handle, original, attributes,
                       NewFileFacts{disk.RunningAsRoot(), nullptr}, loss);
}

int CopyOwnership(Disk& disk, int handle, const FileStatus& original,
                  const std::vector<FileAttribute>& attributes,
                  const NewFileFacts& facts, AccessLoss* loss) {
  *loss = AccessLoss{};
  const FileStatus* const created = facts.Created;
  uint32_t mode = original.Mode & 07777;
  bool group_kept = true;
  // A new file has no set-ID bits that a change of owner would clear, so
  // its mode as created is still its mode after the owner call.
  if (facts.AsRoot) {
    if (created == nullptr || created->Uid != original.Uid ||
        created->Gid != original.Gid) {
      int err = disk.SetOwner(handle, original.Uid, original.Gid);
      if (err != 0) return err;
    }
  } else if (created == nullptr || created->Gid != original.Gid) {
    int err = disk.SetOwner(handle, kKeepId, original.Gid);
    if (err == EPERM || err == EINVAL) {
      loss->GroupCleared = (mode & kGroupModeBits) != 0;
      mode &= ~kGroupModeBits;
      group_kept = false;
    } else if (err != 0) {
      return err;
    }
  }
  // Removing an ACL leaves the permission bits as they are: the created
  // status still tells whether the mode call changes anything.
  if (facts.InheritedAcl) {
    const int err = disk.RemoveAttribute(handle, kAccessAclAttribute);
    if (err != 0 && err != ENODATA) return err;
  }
  // The old file's access ACL before the mode: it sets the permission
  // bits from its own entries at once, so that no moment between the two
  // calls gives the owning group the mask's bits where its own entry holds
  // less. The mode call that follows gives the set-ID and sticky bits,
  // which the ACL cannot, and the permission bits the ACL gave (the old
  // file's, as its status showed them). An ACL that cannot be given back
  // takes the group bits with it.
  bool acl_set = false;
  for (const FileAttribute& attr : attributes) {
    if (attr.Name != kAccessAclAttribute) continue;
    const int err =
        group_kept ? disk.SetAttribute(handle, attr) : kAclWithoutItsGroup;
    if (err == 0) {
      acl_set = true;
      continue;
    }
    loss->AclError = err;
    mode &= ~kGroupModeBits;
  }
  if (acl_set || created == nullptr || (created->Mode & 07777) != mode) {
    if (int err = disk.SetMode(handle, mode); err != 0) return err;
  }
  for (const FileAttribute& attr : attributes) {
    if (attr.Name == kAccessAclAttribute) continue;
    if (int err = disk.SetAttribute(handle, attr); err != 0) {
      loss->Attributes.emplace_back(attr.Name, err);
    }
  }
  return 0;
}

DirectoryAcl DirectoryAclOf(Disk& disk, const std::string& dir) {
  std::string acl;
  if (disk.DefaultAcl(dir, &acl) == 0 && acl.empty()) {
    return DirectoryAcl::kNone;
  }
  return DirectoryAcl::kDefault;
}

DirectoryAcl DirectoryAclOf(Disk& disk, const std::string& dir,
                            DirectoryAcls* known) {
  if (known == nullptr) return DirectoryAclOf(disk, dir);
  for (const auto& [asked, acl] : *known) {
    if (asked == dir) return acl;
  }
  const DirectoryAcl acl = DirectoryAclOf(disk, dir);
  known->emplace_back(dir, acl);
  return acl;
}

OwnershipForecast ForecastOwnership(Disk& disk, const FileStatus& original,
                                    const FileStatus& dir) {
  OwnershipForecast forecast;
  forecast.Uid = static_cast<uint32_t>(geteuid());
  if (disk.RunningAsRoot()) return forecast;
  forecast.OwnerChanges = original.Uid != forecast.Uid;
  // The group a new file is created with, and every group of this user.
  std::vector<gid_t> groups(
      1, (dir.Mode & S_ISGID) != 0 ? static_cast<gid_t>(dir.Gid) : getegid());
  groups.push_back(getegid());
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> more(static_cast<size_t>(count));
    const int got = getgroups(count, more.data());
    if (got > 0) groups.insert(groups.end(), more.begin(), more.begin() + got);
  }
  bool settable = false;
  for (gid_t gid : groups) settable |= gid == original.Gid;
  forecast.GroupBitsCleared =
      !settable && (original.Mode & kGroupModeBits) != 0;
  return forecast;
}

}  // namespace dorvane
