// Helpers for the platform layer's own tests, beside the shared ones of
// tests/support: a guard that puts the drive variables back as they were.
#ifndef DORVANE_PLATFORM_PLATFORM_TEST_UTIL_H_
#define DORVANE_PLATFORM_PLATFORM_TEST_UTIL_H_

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/access_acl.h"
#include "platform/disk.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {

inline bool HostExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Test setup: the file at path gets owner uid and group gid (kKeepId: as
// it is) through the disk's own calls. A memory disk gives every file owner
// and group 0, the ones a rewrite's temporary is created with there; a
// message that another user or group owns needs this. False when it could
// not be done.
inline bool GiveOwner(Disk& disk, const std::string& path, uint32_t uid,
                      uint32_t gid) {
  int handle = -1;
  if (disk.Open(path, OpenMode::kReadShared, 0, &handle) != 0) return false;
  const bool given = disk.SetOwner(handle, uid, gid) == 0;
  return disk.Close(handle) == 0 && given;
}

// The attribute's bytes of an ACL written as getfacl -c prints it, on one
// line: "u::rw-,u:1234:r--,g::r--,m::r--,o::---" (u, g, m, o; an id after
// the first colon for a named user or group).
inline std::string AclBytes(const std::string& text) {
  std::vector<AclEntry> entries;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(at, end - at);
    at = end + 1;
    const size_t first = entry.find(':');
    const size_t second = entry.rfind(':');
    const std::string id = entry.substr(first + 1, second - first - 1);
    AclEntry e;
    const char kind = entry[0];
    e.Tag = kind == 'u'   ? (id.empty() ? kAclUserObj : kAclUser)
            : kind == 'g' ? (id.empty() ? kAclGroupObj : kAclGroup)
            : kind == 'm' ? kAclMask
                          : kAclOther;
    e.Id = id.empty() ? 0xffffffff : static_cast<uint32_t>(std::stoul(id));
    const std::string perm = entry.substr(second + 1);
    e.Perm = static_cast<uint16_t>((perm[0] == 'r' ? 4 : 0) |
                                   (perm[1] == 'w' ? 2 : 0) |
                                   (perm[2] == 'x' ? 1 : 0));
    entries.push_back(e);
  }
  return EncodeAcl(entries);
}

// The text AclBytes reads of an ACL's bytes ("" for none, "?" for bytes
// that are no ACL).
inline std::string AclText(const std::string& acl) {
  if (acl.empty()) return "";
  std::vector<AclEntry> entries;
  if (!DecodeAcl(acl, &entries)) return "?";
  std::string text;
  for (const AclEntry& e : entries) {
    if (!text.empty()) text += ',';
    const bool named = e.Tag == kAclUser || e.Tag == kAclGroup;
    text += e.Tag == kAclUserObj || e.Tag == kAclUser     ? "u:"
            : e.Tag == kAclGroupObj || e.Tag == kAclGroup ? "g:"
            : e.Tag == kAclMask                           ? "m:"
                                                          : "o:";
    if (named) text += std::to_string(e.Id);
    text += ':';
    text += (e.Perm & 4) != 0 ? 'r' : '-';
    text += (e.Perm & 2) != 0 ? 'w' : '-';
    text += (e.Perm & 1) != 0 ? 'x' : '-';
  }
  return text;
}

// The access ACL of path on disk, as AclText writes it.
inline std::string AccessAclText(Disk& disk, const std::string& path) {
  std::string acl;
  if (disk.AccessAcl(path, &acl) != 0) return "(cannot be read)";
  return AclText(acl);
}

// Unsets every DORVANE_DRIVE_<L> for the test's lifetime; Set() maps one.
// For the tests of the environment itself (DriveMap::FromEnvironment, whole
// runs); a test of the steps sets the drives on its DriveMap instead.
class DriveEnv {
 public:
  DriveEnv() {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const char* value = std::getenv(Name(letter).c_str());
      if (value != nullptr) saved_[letter - 'A'] = value;
      unsetenv(Name(letter).c_str());
    }
  }
  ~DriveEnv() {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (saved_[letter - 'A']) {
        setenv(Name(letter).c_str(), saved_[letter - 'A']->c_str(), 1);
      } else {
        unsetenv(Name(letter).c_str());
      }
    }
  }
  DriveEnv(const DriveEnv&) = delete;
  DriveEnv& operator=(const DriveEnv&) = delete;

  void Set(char letter, const std::string& dir) {
    setenv(Name(letter).c_str(), dir.c_str(), 1);
  }
  void Unset(char letter) { unsetenv(Name(letter).c_str()); }

 private:
  static std::string Name(char letter) {
    return std::string("DORVANE_DRIVE_") + letter;
  }
  std::optional<std::string> saved_[26];
};

}  // namespace dorvane::testing

#endif  // DORVANE_PLATFORM_PLATFORM_TEST_UTIL_H_
