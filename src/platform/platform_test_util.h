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
