// Reading a POSIX access ACL as Linux stores it in the system.posix_acl_access
// attribute: a 4-byte version (2), then 8-byte entries of a 16-bit tag, a
// 16-bit permission and a 32-bit id, all little-endian.
#ifndef DORVANE_PLATFORM_ACCESS_ACL_H_
#define DORVANE_PLATFORM_ACCESS_ACL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane {

// The tags of an ACL's entries.
inline constexpr uint16_t kAclUserObj = 0x01;   // the file's owner
inline constexpr uint16_t kAclUser = 0x02;      // a named user
inline constexpr uint16_t kAclGroupObj = 0x04;  // the file's group
inline constexpr uint16_t kAclGroup = 0x08;     // a named group
inline constexpr uint16_t kAclMask = 0x10;      // the most a group or name gets
inline constexpr uint16_t kAclOther = 0x20;

// One entry of an ACL: its tag, its permission (read 4, write 2, execute 1)
// and, for a named user or group, the id.
struct AclEntry {
  uint16_t Tag = 0;
  uint16_t Perm = 0;
  uint32_t Id = 0;
};

// The entries of acl (the attribute's bytes) into *entries, in their order;
// false for bytes that are no ACL (a wrong version, a broken length).
bool DecodeAcl(std::string_view acl, std::vector<AclEntry>* entries);

// The attribute's bytes that hold entries, in the order given.
std::string EncodeAcl(const std::vector<AclEntry>& entries);

// Whether the ACL acl (the attribute's bytes; empty: the permission bits
// alone) lets anyone but root and the file's owner write the file: a named
// user other than root, a named group or the owning group, each through the
// mask, or others. An ACL that cannot be read (a wrong version, a broken
// length, no mask beside named entries) counts as letting others write.
bool AclLetsOthersWrite(std::string_view acl);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_ACCESS_ACL_H_
