// An in-memory Disk: a tree of directories and files held in maps, for the
// fuzzers and for tests that must not touch the real disk. Directory order is
// the order of creation; a rename over an existing name keeps that name's
// place, a rename to a new name appends it. Paths are host paths ("/a/b";
// relative ones are taken from the cwd), "." and ".." applied lexically; there
// are no symbolic links, but a file may have several names (AddHardLink),
// which share its inode, its contents and its flock. Every node has an inode
// number and a modification time from an increasing clock (creation, each
// write, AddFile over an existing file).
// The errno values are the real disk's: ENOENT, ENOTDIR, EEXIST, EISDIR,
// EACCES (a file without write bits opened for writing: the read-only rule),
// EBADF. Handles keep their file when its name is removed or replaced.
//
// ACLs as the kernel keeps them, in the attributes that hold them: a file
// created in a directory with a default ACL inherits it as its access ACL,
// limited by the mode it is created with; a mode set on a file with an
// access ACL sets its owner, mask (or group, without a mask) and other
// entries; an access ACL set on a file sets its permission bits.
//
// Other programs sharing a directory are played by the test: a writer that
// opens a file elsewhere (breaking read leases and refusing new ones while
// it holds the file open), a flock held elsewhere, a file system without
// leases or without the atomic exchange, and a clock the test advances.
#ifndef DORVANE_TESTING_MEMORY_DISK_H_
#define DORVANE_TESTING_MEMORY_DISK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
  // Gives the file at existing a second name, link (as ln does): EEXIST when
  // link exists, ENOENT when existing does not, EPERM for a directory.
  int AddHardLink(const std::string& existing, const std::string& link);
  // Gives the directory at path the default ACL acl (the attribute's bytes,
  // access_acl.h's EncodeAcl), as setfacl -d does.
  void SetDefaultAcl(const std::string& path, const std::string& acl);
  // Contents of a file, or false when there is none.
  bool FileContents(const std::string& path, std::string* contents) const;
  void SetCwd(const std::string& path);
  // Every file path with its contents, for before/after comparisons.
  std::map<std::string, std::string> Snapshot() const;
  // How many handles are open now, for leak checks.
  int OpenHandles() const {
    const Guard guard(mutex_);
    return static_cast<int>(open_.size());
  }

  // Another process opens path for writing: every read lease on the file is
  // broken, and none is granted until it closes. Returns its token, or -1
  // when there is no such file.
  int OpenElsewhere(const std::string& path);
  // That process appends bytes to the file it opened.
  void WriteElsewhere(int token, const std::string& bytes);
  void CloseElsewhere(int token);
  // Another process holds the flock of the file now at path.
  void LockElsewhere(const std::string& path);
  // A file system without leases (EINVAL) or without the exchange (EINVAL).
  void SetLeaseSupport(bool supported) {
    const Guard guard(mutex_);
    leases_ = supported;
  }
  void SetExchangeSupport(bool supported) {
    const Guard guard(mutex_);
    exchange_ = supported;
  }
  // Moves the wall clock on (file times follow it).
  void AdvanceClock(int64_t ns) {
    const Guard guard(mutex_);
    clock_ += ns;
  }
  // The read-only mount: every writability check answers EROFS.
  void SetReadOnlyMount(bool read_only) {
    const Guard guard(mutex_);
    read_only_mount_ = read_only;
  }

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
  int CheckWritable(int handle) override;
  int SetLease(int handle, Lease lease) override;
  int GetLease(int handle, Lease* lease) override;
  int Lock(int handle) override;
  int ReadAt(int handle, int64_t offset, void* data, size_t size,
             size_t* got) override;
  int AccessAcl(const std::string& path, std::string* acl) override;
  int DefaultAcl(const std::string& path, std::string* acl) override;
  // By the permission bits alone, as if every bit were this process's: a
  // read-only mount answers EROFS, a file without a write bit (a directory
  // also without a search bit) EACCES.
  int CheckAccess(const std::string& path, AccessWanted wanted) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameNew(const std::string& from, const std::string& to) override;
  int GetAttributes(int handle, std::vector<FileAttribute>* attrs) override;
  int SetAttribute(int handle, const FileAttribute& attr) override;
  int RemoveAttribute(int handle, const std::string& name) override;
  int Exchange(const std::string& a, const std::string& b) override;
  int Remove(const std::string& path) override;
  int SyncDir(const std::string& path) override;
  int CurrentDir(std::string* path) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int ProcessId() override { return 4242; }
  bool RunningAsRoot() override { return false; }
  int64_t NowNs() override {
    const Guard guard(mutex_);
    return clock_;
  }
  // The same clock: a call takes no time unless a test says so.
  int64_t SteadyNs() override { return NowNs(); }
  void Pause(int) override {
    const Guard guard(mutex_);
    ++clock_;
  }

 private:
  struct Node {
    bool IsDir = false;
    std::string Data;
    uint32_t Mode = 0644;
    uint32_t Uid = 0;
    uint32_t Gid = 0;
    uint64_t Inode = 0;
    int64_t MtimeNs = 0;
    int64_t CtimeNs = 0;
    std::map<std::string, std::string> Attributes;  // extended attributes
    std::vector<std::string> Order;  // directory: child names in order
    int WritersElsewhere = 0;
    // The flock, which belongs to an open file of the node (whichever name
    // it was opened by), as the kernel's does: 0: none; a handle of ours;
    // -1: elsewhere.
    int LockHolder = 0;
  };
  struct OpenFile {
    std::shared_ptr<Node> Target;  // stays valid when the path is removed
    size_t Pos = 0;
    bool Readable = false;
    bool Writable = false;
    bool Append = false;           // every write at the end (OpenMode::kAppend)
    Lease Granted = Lease::kNone;  // the lease this handle holds
  };
  // A writer opens node: every lease on it is broken.
  void BreakLeases(const Node* node);
  // The next tick of the clock, for a change to node.
  void Touch(Node* node, bool content);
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
  // The ACL attribute name of path into *acl ("" without one).
  int AclOf(const std::string& path, const char* name, std::string* acl) const;

  // Every call holds it, so that the commit pipeline's sync workers can
  // share the disk (recursive: a call may make another).
  using Guard = std::lock_guard<std::recursive_mutex>;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<int, OpenFile> open_;
  std::map<int, std::shared_ptr<Node>> elsewhere_;  // tokens of other writers
  bool leases_ = true;
  bool exchange_ = true;
  bool read_only_mount_ = false;
  std::string cwd_ = "/";
  uint64_t next_inode_ = 1;
  int64_t clock_ = 1;
  int next_handle_ = 3;
};

}  // namespace dorvane

#endif  // DORVANE_TESTING_MEMORY_DISK_H_
