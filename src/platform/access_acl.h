// Reading a POSIX access ACL as Linux stores it in the system.posix_acl_access
// attribute: a 4-byte version (2), then 8-byte entries of a 16-bit tag, a
// 16-bit permission and a 32-bit id, all little-endian.
#ifndef DORVANE_PLATFORM_ACCESS_ACL_H_
#define DORVANE_PLATFORM_ACCESS_ACL_H_

#include <string_view>

namespace dorvane {

// Whether the ACL acl (the attribute's bytes; empty: the permission bits
// alone) lets anyone but root and the file's owner write the file: a named
// user other than root, a named group or the owning group, each through the
// mask, or others. An ACL that cannot be read (a wrong version, a broken
// length, no mask beside named entries) counts as letting others write.
bool AclLetsOthersWrite(std::string_view acl);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_ACCESS_ACL_H_
