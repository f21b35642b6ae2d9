// The host file system behind Dorvane's DOS file operations.
//
// Everything the gateway does to files goes through one Disk: the real one
// (POSIX) in production, an in-memory one for fuzzing and fast tests, and a
// fault-injecting wrapper that fails a chosen call, so every failure path can
// be tested without a broken disk. Each call returns 0 or an errno value.
#ifndef DORVANE_PLATFORM_DISK_H_
#define DORVANE_PLATFORM_DISK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dorvane {

enum class FileKind { kRegular, kDirectory, kSymlink, kOther };

struct FileStatus {
  FileKind kind = FileKind::kOther;
  int64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t mtime_ns = 0;
  uint32_t mode = 0;  // permission bits (mode & 07777)
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// For SetOwner: leave the owner (or the group) as it is.
inline constexpr uint32_t kKeepId = 0xffffffff;

enum class OpenMode {
  kRead,       // existing regular file, read only (else EISDIR or EINVAL)
  kReadWrite,  // existing file, read and write
  kCreateNew,  // create a file that must not exist yet (O_EXCL), write only
};

class Disk {
 public:
  virtual ~Disk() = default;

  // Status of path without following a final symbolic link (lstat).
  virtual int Stat(const std::string& path, FileStatus* status) = 0;
  // Status of path, following symbolic links (stat).
  virtual int StatFollow(const std::string& path, FileStatus* status) = 0;
  // The entry names of a directory in the order the host returns them,
  // without "." and "..".
  virtual int ListDir(const std::string& path,
                      std::vector<std::string>* names) = 0;

  // create_mode is used by kCreateNew only.
  virtual int Open(const std::string& path, OpenMode mode,
                   uint32_t create_mode, int* handle) = 0;
  virtual int StatOpen(int handle, FileStatus* status) = 0;
  // Reads up to size bytes at the current position; *got == 0 at the end.
  virtual int Read(int handle, void* data, size_t size, size_t* got) = 0;
  // Writes up to size bytes; *written may be less than size (a short write).
  virtual int Write(int handle, const void* data, size_t size,
                    size_t* written) = 0;
  virtual int Sync(int handle) = 0;
  virtual int SetMode(int handle, uint32_t mode) = 0;
  // uid or gid kKeepId leaves that one as it is (fchown's -1).
  virtual int SetOwner(int handle, uint32_t uid, uint32_t gid) = 0;
  virtual int Close(int handle) = 0;

  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& path) = 0;
  virtual int SyncDir(const std::string& path) = 0;

  virtual int CurrentDir(std::string* path) = 0;
  virtual int RealPath(const std::string& path, std::string* resolved) = 0;

  virtual int ProcessId() = 0;
  virtual bool ProcessAlive(int pid) = 0;
  virtual bool RunningAsRoot() = 0;
};

// The disk the gateway uses now; the real disk unless a test set another.
Disk& CurrentDisk();
// Makes disk the current one (nullptr restores the real disk). The caller
// keeps ownership.
void SetCurrentDisk(Disk* disk);
// The POSIX implementation.
Disk& RealDisk();

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_DISK_H_
