// Helpers for the platform layer's own tests: a scratch directory on the
// real disk, and guards that put the drive variables, the current disk and
// the working directory back as they were.
#ifndef DORVANE_PLATFORM_PLATFORM_TEST_UTIL_H_
#define DORVANE_PLATFORM_PLATFORM_TEST_UTIL_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/disk.h"
#include "platform/dos_files.h"

namespace dorvane::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
        "/dorvane-platform-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    // The canonical form, so that it compares with getcwd() and realpath().
    path_ = std::filesystem::canonical(pattern).string();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

inline void WriteHostFile(const std::string& path, const std::string& data,
                          mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  chmod(path.c_str(), mode);
}

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

inline bool HostExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Unsets every DORVANE_DRIVE_<L> for the test's lifetime; Set() maps one.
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

// Makes disk the current one for the guard's lifetime.
class UseDisk {
 public:
  explicit UseDisk(Disk* disk) { SetCurrentDisk(disk); }
  ~UseDisk() {
    SetCurrentDisk(nullptr);
    SetDryRun(false);
  }
  UseDisk(const UseDisk&) = delete;
  UseDisk& operator=(const UseDisk&) = delete;
};

// Changes the host working directory for the guard's lifetime.
class WorkingDir {
 public:
  explicit WorkingDir(const std::string& dir)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDir() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace dorvane::testing

#endif  // DORVANE_PLATFORM_PLATFORM_TEST_UTIL_H_
