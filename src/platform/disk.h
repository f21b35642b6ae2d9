// The host file system behind Dorvane's DOS file operations.
//
// Everything the gateway does to files goes through one Disk: the real one
// (POSIX) in production, an in-memory one for fuzzing and fast tests, and a
// fault-injecting wrapper that fails a chosen call, so every failure path can
// be tested without a broken disk. Each call returns 0 or an errno value.
//
// One Disk is called from several threads at once: the commit pipeline's
// sync workers write, sync and hold temporaries while the thread that
// decides reads, creates, exchanges and removes other files (a file's calls
// come from one thread at a time, the one its commit is with). An
// implementation shares nothing between calls that is not safe for that
// (the real one keeps no state; the test disks lock their own).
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
  FileKind Kind = FileKind::kOther;
  int64_t Size = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t MtimeNs = 0;
  int64_t CtimeNs = 0;  // status change: set by a write, chmod, rename
  uint32_t Mode = 0;    // permission bits (mode & 07777)
  uint32_t Uid = 0;
  uint32_t Gid = 0;
};

// For SetOwner: leave the owner (or the group) as it is.
inline constexpr uint32_t kKeepId = 0xffffffff;

enum class OpenMode {
  kRead,       // existing regular file, read only (else EISDIR or EINVAL)
  kReadWrite,  // existing file, read and write
  kCreateNew,  // create a file that must not exist yet (O_EXCL), write only
  // A file in a directory that other programs share: read only, never
  // following a final symbolic link (ELOOP), never waiting for a FIFO's
  // writer or for another process's write lease (EWOULDBLOCK).
  kReadShared,
  // A log: write only, every write at the end (O_APPEND), created with
  // create_mode when missing, never following a final symbolic link
  // (ELOOP), never waiting (a FIFO without a reader: ENXIO), and only a
  // regular file (else EINVAL).
  kAppend,
};

// An extended attribute of a file: its name ("user.origin",
// "system.posix_acl_access") and its value as the kernel stores it.
struct FileAttribute {
  std::string Name;
  std::string Value;
};

// The extended attribute that holds a file's access ACL.
inline constexpr char kAccessAclAttribute[] = "system.posix_acl_access";
// The extended attribute that holds a directory's default ACL, which a file
// created in the directory inherits as its access ACL.
inline constexpr char kDefaultAclAttribute[] = "system.posix_acl_default";

// What CheckAccess asks of a path.
enum class AccessWanted {
  kWrite,     // writing the file
  kCreateIn,  // creating a file in the directory: writing and searching it
};

// The lease an open file holds (fcntl F_GETLEASE): none, a read lease, or a
// write lease.
enum class Lease { kNone, kRead, kWrite };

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
  virtual int Open(const std::string& path, OpenMode mode, uint32_t create_mode,
                   int* handle) = 0;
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

  // Whether this process may write the open file by its permissions and its
  // mount, judged without opening it for writing (access W_OK as the
  // effective user): 0, EACCES (no permission), EROFS (a read-only mount).
  // DOS's read-only attribute (no write bit at all, which stops root too) is
  // the caller's to judge from the status it already has of the file.
  virtual int CheckWritable(int handle) = 0;
  // kRead asks for a read lease on a handle opened read only; kNone gives it
  // up. A read lease is refused with EAGAIN
  // while any process has the file open for writing, and is given up at once
  // (by a signal handler) when a process opens the file for writing or
  // truncates it. EACCES: not the file's owner; EINVAL or ENOLCK: the file
  // system has no leases.
  virtual int SetLease(int handle, Lease lease) = 0;
  // The lease the handle holds now; anything but kRead after a granted read
  // lease means a writer came.
  virtual int GetLease(int handle, Lease* lease) = 0;
  // Asks again for the read lease that handle holds now (GetLease said
  // kRead), as SetLease kRead does: EAGAIN while another process has the
  // file open for writing. What SetLease set up for the lease's break lasts
  // while it is held, so the real disk does not set it up again. A lease
  // that was given up (broken, kNone, a stop) is asked for with SetLease.
  virtual int RenewLease(int handle) { return SetLease(handle, Lease::kRead); }
  // An exclusive flock on the open file, without waiting: EWOULDBLOCK while
  // another open file holds it. It belongs to the file, not to its name.
  virtual int Lock(int handle) = 0;
  // The extended attributes of the open file that a copy of it keeps: its
  // access ACL and the user.* ones, which its owner may set (not the
  // security.* and trusted.* ones, which belong to the system). A file
  // system without extended attributes has none.
  virtual int GetAttributes(int handle, std::vector<FileAttribute>* attrs) = 0;
  // Sets one extended attribute on the open file (fsetxattr).
  virtual int SetAttribute(int handle, const FileAttribute& attr) = 0;
  // Removes the extended attribute name from the open file (fremovexattr):
  // 0, or ENODATA when the file has none of that name (or the errno).
  virtual int RemoveAttribute(int handle, const std::string& name) = 0;
  // Reads up to size bytes at offset without moving the position.
  virtual int ReadAt(int handle, int64_t offset, void* data, size_t size,
                     size_t* got) = 0;

  // The access ACL of path, following symbolic links, as the file system
  // stores it (the system.posix_acl_access attribute); empty when the file
  // has none beyond its permission bits or the file system has no ACLs.
  virtual int AccessAcl(const std::string& path, std::string* acl) = 0;
  // The default ACL of the directory path, following symbolic links (the
  // system.posix_acl_default attribute); empty when it has none or the file
  // system has no ACLs.
  virtual int DefaultAcl(const std::string& path, std::string* acl) = 0;
  // Whether this process may use path as wanted asks, judged as an open
  // would judge it, with the effective ids (the permission bits, the ACL, a
  // read-only mount), without opening anything (faccessat AT_EACCESS): 0,
  // or the errno (EACCES, EROFS, ENOENT, ...).
  virtual int CheckAccess(const std::string& path, AccessWanted wanted) = 0;

  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Renames from to a name that must not exist yet (EEXIST when it does):
  // renameat2 RENAME_NOREPLACE, or where the file system cannot, a link to
  // the new name and the removal of the old one.
  virtual int RenameNew(const std::string& from, const std::string& to) = 0;
  // Swaps two names atomically (renameat2 RENAME_EXCHANGE). EINVAL, ENOSYS
  // or EPERM where the file system cannot.
  virtual int Exchange(const std::string& a, const std::string& b) = 0;
  virtual int Remove(const std::string& path) = 0;
  virtual int SyncDir(const std::string& path) = 0;

  virtual int CurrentDir(std::string* path) = 0;
  virtual int RealPath(const std::string& path, std::string* resolved) = 0;

  virtual int ProcessId() = 0;
  virtual bool RunningAsRoot() = 0;
  // The wall clock that file change times are given in, in nanoseconds.
  virtual int64_t NowNs() = 0;
  // A clock for how long something takes: nanoseconds from an arbitrary
  // start, never set back.
  virtual int64_t SteadyNs() = 0;
  // Waits about ms milliseconds.
  virtual void Pause(int ms) = 0;
};

// What the process that runs a run is: its id (which names its temporaries)
// and whether it runs as root (which decides what owner a rewrite gives
// back). Read once as the run begins (Platform::Process), not at every
// rewrite.
struct RunProcess {
  int Id = 0;
  bool Root = false;
};

inline RunProcess ProcessOf(Disk& disk) {
  return RunProcess{disk.ProcessId(), disk.RunningAsRoot()};
}

// The POSIX implementation.
Disk& RealDisk();

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_DISK_H_
