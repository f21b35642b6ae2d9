// Helpers for the platform layer's own tests, beside the shared ones of
// tests/support: a guard that puts the drive variables back as they were.
#ifndef DORVANE_PLATFORM_PLATFORM_TEST_UTIL_H_
#define DORVANE_PLATFORM_PLATFORM_TEST_UTIL_H_

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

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
