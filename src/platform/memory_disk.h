// An in-memory Disk: a tree of directories and files held in maps, for the
// fuzzers and for tests that must not touch the real disk. Directory order is
// the order of creation; a rename over an existing name keeps that name's
// place, a rename to a new name appends it. Paths are host paths ("/a/b";
// relative ones are taken from the cwd), "." and ".." applied lexically; there
// are no links. Every node has an inode number and a modification time from
// an increasing clock (creation, each write, AddFile over an existing file).
// The errno values are the real disk's: ENOENT, ENOTDIR, EEXIST, EISDIR,
// EACCES (a file without write bits opened for writing: the read-only rule),
// EBADF. Handles keep their file when its name is removed or replaced.
#ifndef DORVANE_PLATFORM_MEMORY_DISK_H_
#define DORVANE_PLATFORM_MEMORY_DISK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace dorvane {

class MemoryDisk : public Disk {
 public:
  MemoryDisk();  // holds the root directory "/" and cwd "/"

  // Test setup: creates directories on the way as needed.
  void AddDir(const std::string& path);
  void AddFile(const std::string& path, const std::string& contents,
               uint32_t mode = 0644);
  // Contents of a file, or false when there is none.
  bool FileContents(const std::string& path, std::string* contents) const;
  void SetCwd(const std::string& path);
  // Every file path with its contents, for before/after comparisons.
  std::map<std::string, std::string> Snapshot() const;
  // How many handles are open now, for leak checks.
  int OpenHandles() const { return static_cast<int>(open_.size()); }

  int Stat(const std::string& path, FileStatus* status) override;
  int StatFollow(const std::string& path, FileStatus* status) override;
  int ListDir(const std::string& path,
              std::vector<std::string>* names) override;
  int Open(const std::string& path, OpenMode mode, uint32_t create_mode,
           int* handle) override;
  int StatOpen(int handle, FileStatus* status) override;
  int Read(int handle, void* data, size_t size, size_t* got) override;
  int Write(int handle, const void* data, size_t size,
            size_t* written) override;
  int Sync(int handle) override;
  int SetMode(int handle, uint32_t mode) override;
  int SetOwner(int handle, uint32_t uid, uint32_t gid) override;
  int Close(int handle) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int SyncDir(const std::string& path) override;
  int CurrentDir(std::string* path) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int ProcessId() override { return 4242; }
  bool ProcessAlive(int pid) override { return pid == 4242; }
  bool RunningAsRoot() override { return false; }

 private:
  struct Node {
    bool is_dir = false;
    std::string data;
    uint32_t mode = 0644;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t inode = 0;
    int64_t mtime_ns = 0;
    std::vector<std::string> order;  // directory: child names in order
  };
  struct OpenFile {
    std::shared_ptr<Node> node;  // stays valid when the path is removed
    size_t pos = 0;
    bool readable = false;
    bool writable = false;
  };
  // The absolute, normalised form of path (relative to cwd_).
  std::string Normalize(const std::string& path) const;
  // ENOENT or ENOTDIR for a normalised path that does not exist.
  int MissingError(const std::string& path) const;
  // The node of a normalised path, or nullptr.
  Node* Find(const std::string& path) const;
  // Adds a new node at a normalised path whose parent is a directory.
  void Link(const std::string& path, std::shared_ptr<Node> node);
  void Unlink(const std::string& path);
  void Fill(const Node& node, FileStatus* status) const;

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<int, OpenFile> open_;
  std::string cwd_ = "/";
  uint64_t next_inode_ = 1;
  int64_t clock_ = 1;
  int next_handle_ = 3;
};

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_MEMORY_DISK_H_
