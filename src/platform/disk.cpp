// The real disk: each call is one POSIX call (or a few), and its errno comes
// back unchanged so that one table (DosErrorFor) can turn it into a DOS
// error number. Two rules are added on top: DOS's read-only attribute (a
// file without any write bit cannot be opened for writing, not even by
// root), and a file opened read only must be a regular file.
//
// Read leases: before the first one, a handler for a real-time signal is
// installed, and every leased descriptor is set (F_SETSIG) to get that
// signal when a writer comes. The setting lasts while the lease is held (a
// lease asked again while held, RenewLease, needs none), not beyond: once a
// lease is given up, a new one on the same descriptor without it would
// bring SIGIO, and a writer would wait the kernel's lease-break time. The
// handler gives the lease up at once through si_fd, so the writer waits only
// microseconds, and shares no state with the rest of the program; the commit
// learns of the break from F_GETLEASE. SIGIO, which the kernel sends when the
// real-time signal cannot be queued, is ignored (its default would end the
// run); a writer then waits until the commit's next look at the lease. Every
// lease request is made known to the terminal-stop handler (stop_signal.h),
// which gives every lease up before the process stops.
#include "platform/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/stop_signal.h"

namespace dorvane {
namespace {

void FromStat(const struct stat& st, FileStatus* status) {
  if (S_ISREG(st.st_mode)) {
    status->Kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    status->Kind = FileKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    status->Kind = FileKind::kSymlink;
  } else {
    status->Kind = FileKind::kOther;
  }
  status->Size = static_cast<int64_t>(st.st_size);
  status->Device = static_cast<uint64_t>(st.st_dev);
  status->Inode = static_cast<uint64_t>(st.st_ino);
  status->MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                    static_cast<int64_t>(st.st_mtim.tv_nsec);
  status->CtimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                    static_cast<int64_t>(st.st_ctim.tv_nsec);
  status->Mode = static_cast<uint32_t>(st.st_mode & 07777);
  status->Uid = static_cast<uint32_t>(st.st_uid);
  status->Gid = static_cast<uint32_t>(st.st_gid);
}

void GiveUpLease(int, siginfo_t* info, void*) {
  const int saved = errno;
  fcntl(info->si_fd, F_SETLEASE, F_UNLCK);  // async-signal-safe
  errno = saved;
}

// The signal a lease break arrives by; the handler is installed on the
// first call (thread-safe static initialisation) and stays for the run.
int LeaseSignal() {
  static const int signal_number = [] {
    const int number = SIGRTMIN + 1;
    struct sigaction action = {};
    action.sa_sigaction = GiveUpLease;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    std::signal(SIGIO, SIG_IGN);
    return number;
  }();
  return signal_number;
}

// Keeps the open fd in *handle when it is a regular file; otherwise closes
// it and returns EISDIR for a directory, EINVAL for anything else (or the
// errno of the status call).
int KeepRegular(int fd, int* handle) {
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  }
  if (err != 0) {
    close(fd);
    return err;
  }
  *handle = fd;
  return 0;
}

// Files read only (dorvane.cfg, QNL_IDX.BBS) must be regular files. The open
// never blocks (a FIFO without a writer would block it for ever) and never
// makes a terminal ours; the type is checked on the descriptor itself, so a
// link to /dev/zero is refused like the device. A directory gives EISDIR
// as DOS would; a FIFO, device or socket EINVAL.
int OpenRegularForReading(const std::string& path, int* handle) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  return KeepRegular(fd, handle);
}

// The value of the attribute name of the open file into *value, or with
// name nullptr the list of its attributes' names (each ending in a NUL).
// The size is asked first; an attribute that grows meanwhile is asked again.
int ReadAttribute(int fd, const char* name, std::string* value) {
  for (;;) {
    ssize_t size = name == nullptr ? flistxattr(fd, nullptr, 0)
                                   : fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return errno;
    value->resize(static_cast<size_t>(size));
    if (size == 0) return 0;
    size = name == nullptr ? flistxattr(fd, value->data(), value->size())
                           : fgetxattr(fd, name, value->data(), value->size());
    if (size >= 0) {
      value->resize(static_cast<size_t>(size));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// The ACL attribute name of path, following symbolic links, into *acl:
// empty when there is none or the file system has no ACLs.
int ReadAclOfPath(const std::string& path, const char* name, std::string* acl) {
  acl->clear();
  for (;;) {
    const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) {
      // No ACL, or none on this file system: the permission bits alone.
      if (errno == ENODATA || errno == ENOTSUP) return 0;
      return errno;
    }
    acl->resize(static_cast<size_t>(size));
    const ssize_t got = getxattr(path.c_str(), name, acl->data(), acl->size());
    if (got >= 0) {
      acl->resize(static_cast<size_t>(got));
      return 0;
    }
    // ERANGE: it grew since its size was asked; ask again.
    if (errno != ERANGE) {
      const int err = errno;
      acl->clear();
      return err == ENODATA || err == ENOTSUP ? 0 : err;
    }
  }
}

int64_t ClockNs(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class PosixDisk : public Disk {
 public:
  int Stat(const std::string& path, FileStatus* status) override {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno;
    FromStat(st, status);
    return 0;
  }

  int StatFollow(const std::string& path, FileStatus* status) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    FromStat(st, status);
    return 0;
  }

  int ListDir(const std::string& path,
              std::vector<std::string>* names) override {
    names->clear();
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return errno;
    int err = 0;
    for (;;) {
      errno = 0;
      struct dirent* entry = readdir(dir);
      if (entry == nullptr) {
        err = errno;
        break;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        continue;
      }
      names->emplace_back(name);
    }
    closedir(dir);
    return err;
  }

  int Open(const std::string& path, OpenMode mode, uint32_t create_mode,
           int* handle) override {
    int fd = -1;
    switch (mode) {
      case OpenMode::kRead:
        return OpenRegularForReading(path, handle);
      case OpenMode::kReadWrite:
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        break;
      case OpenMode::kCreateNew:
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(create_mode));
        break;
      case OpenMode::kReadShared:
        // Whatever the file is, the caller checks its type on the handle.
        fd = open(path.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return errno;
        *handle = fd;
        return 0;
      case OpenMode::kAppend: {
        fd = open(path.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK |
                      O_NOCTTY | O_CLOEXEC,
                  static_cast<mode_t>(create_mode));
        if (fd < 0) return errno;
        return KeepRegular(fd, handle);
      }
    }
    if (fd < 0) return errno;
    if (mode != OpenMode::kCreateNew) {
      struct stat st;
      int err = 0;
      if (fstat(fd, &st) != 0) {
        err = errno;
      } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;  // DOS cannot open a directory as a file
      } else if (mode == OpenMode::kReadWrite && (st.st_mode & 0222) == 0) {
        err = EACCES;  // the read-only attribute, also for root
      }
      if (err != 0) {
        close(fd);
        return err;
      }
    }
    *handle = fd;
    return 0;
  }

  int StatOpen(int handle, FileStatus* status) override {
    struct stat st;
    if (fstat(handle, &st) != 0) return errno;
    FromStat(st, status);
    return 0;
  }

  int Read(int handle, void* data, size_t size, size_t* got) override {
    ssize_t n;
    do {
      n = read(handle, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      *got = 0;
      return errno;
    }
    *got = static_cast<size_t>(n);
    return 0;
  }

  int Write(int handle, const void* data, size_t size,
            size_t* written) override {
    ssize_t n;
    do {
      n = write(handle, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      *written = 0;
      return errno;
    }
    *written = static_cast<size_t>(n);
    return 0;
  }

  int Sync(int handle) override { return fsync(handle) == 0 ? 0 : errno; }

  int SetMode(int handle, uint32_t mode) override {
    return fchmod(handle, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
  }

  int SetOwner(int handle, uint32_t uid, uint32_t gid) override {
    return fchown(handle, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0
               ? 0
               : errno;
  }

  int CheckWritable(int handle) override {
    // W_OK also answers EROFS for a read-only mount, for root too.
    if (faccessat(handle, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A kernel without faccessat2: the same question through /proc.
    char proc_path[64];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", handle);
    return faccessat(AT_FDCWD, proc_path, W_OK, AT_EACCESS) == 0 ? 0 : errno;
  }

  int SetLease(int handle, Lease lease) override {
    if (lease == Lease::kNone) {
      return fcntl(handle, F_SETLEASE, F_UNLCK) == 0 ? 0 : errno;
    }
    if (fcntl(handle, F_SETSIG, LeaseSignal()) != 0) return errno;
    const int type = lease == Lease::kRead ? F_RDLCK : F_WRLCK;
    BeginLeaseRequest(handle);  // a terminal stop gives it up
    const int err = fcntl(handle, F_SETLEASE, type) == 0 ? 0 : errno;
    EndLeaseRequest();
    return err;
  }

  int RenewLease(int handle) override {
    BeginLeaseRequest(handle);  // a terminal stop gives it up
    const int err = fcntl(handle, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
    EndLeaseRequest();
    return err;
  }

  int GetLease(int handle, Lease* lease) override {
    const int type = fcntl(handle, F_GETLEASE);
    if (type < 0) return errno;
    *lease = type == F_RDLCK   ? Lease::kRead
             : type == F_WRLCK ? Lease::kWrite
                               : Lease::kNone;
    return 0;
  }

  int Lock(int handle) override {
    int rc;
    do {
      rc = flock(handle, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
  }

  int GetAttributes(int handle, std::vector<FileAttribute>* attrs) override {
    attrs->clear();
    std::string names;
    int err = ReadAttribute(handle, nullptr, &names);
    if (err == ENOTSUP) return 0;  // no extended attributes here
    if (err != 0) return err;
    for (size_t at = 0; at < names.size();) {
      const char* name = names.c_str() + at;
      at += std::strlen(name) + 1;
      if (std::strcmp(name, kAccessAclAttribute) != 0 &&
          std::strncmp(name, "user.", 5) != 0) {
        continue;
      }
      FileAttribute attr;
      attr.Name = name;
      err = ReadAttribute(handle, name, &attr.Value);
      if (err == ENODATA) continue;  // removed meanwhile
      if (err != 0) return err;
      attrs->push_back(std::move(attr));
    }
    return 0;
  }

  int SetAttribute(int handle, const FileAttribute& attr) override {
    return fsetxattr(handle, attr.Name.c_str(), attr.Value.data(),
                     attr.Value.size(), 0) == 0
               ? 0
               : errno;
  }

  int RemoveAttribute(int handle, const std::string& name) override {
    return fremovexattr(handle, name.c_str()) == 0 ? 0 : errno;
  }

  int ReadAt(int handle, int64_t offset, void* data, size_t size,
             size_t* got) override {
    ssize_t n;
    do {
      n = pread(handle, data, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      *got = 0;
      return errno;
    }
    *got = static_cast<size_t>(n);
    return 0;
  }

  // Not retried on EINTR: on Linux the descriptor is gone either way.
  int Close(int handle) override { return close(handle) == 0 ? 0 : errno; }

  int CheckAccess(const std::string& path, AccessWanted wanted) override {
    const int mode = wanted == AccessWanted::kWrite ? W_OK : W_OK | X_OK;
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
  }

  int AccessAcl(const std::string& path, std::string* acl) override {
    return ReadAclOfPath(path, kAccessAclAttribute, acl);
  }

  int DefaultAcl(const std::string& path, std::string* acl) override {
    return ReadAclOfPath(path, kDefaultAclAttribute, acl);
  }

  int Rename(const std::string& from, const std::string& to) override {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int RenameNew(const std::string& from, const std::string& to) override {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // No RENAME_NOREPLACE here: link() refuses an existing name too.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    return unlink(from.c_str()) == 0 ? 0 : errno;
  }

  int Exchange(const std::string& a, const std::string& b) override {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                     RENAME_EXCHANGE) == 0
               ? 0
               : errno;
  }

  int Remove(const std::string& path) override {
    return unlink(path.c_str()) == 0 ? 0 : errno;
  }

  int SyncDir(const std::string& path) override {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    // EINVAL: the file system cannot sync a directory; nothing to do then.
    if (fsync(fd) != 0 && errno != EINVAL) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    return err;
  }

  int CurrentDir(std::string* path) override {
    std::string buf(256, '\0');
    for (;;) {
      if (getcwd(buf.data(), buf.size()) != nullptr) {
        buf.resize(std::strlen(buf.c_str()));
        *path = buf;
        return 0;
      }
      if (errno != ERANGE) return errno;
      buf.resize(buf.size() * 2);
    }
  }

  int RealPath(const std::string& path, std::string* resolved) override {
    char* result = realpath(path.c_str(), nullptr);
    if (result == nullptr) return errno;
    *resolved = result;
    std::free(result);
    return 0;
  }

  int ProcessId() override { return static_cast<int>(getpid()); }

  bool RunningAsRoot() override { return geteuid() == 0; }

  int64_t NowNs() override { return ClockNs(CLOCK_REALTIME); }
  int64_t SteadyNs() override { return ClockNs(CLOCK_MONOTONIC); }

  void Pause(int ms) override {
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Disk& RealDisk() {
  static PosixDisk disk;
  return disk;
}

}  // namespace dorvane
