// Lists are found with std::filesystem and read a block at a time. The
// index is replaced by the one protocol that keeps a concurrent reader safe:
// a temporary in the same directory, written completely and synced, then
// renamed over the index, then the directory synced so the rename itself
// survives a crash. That protocol needs POSIX calls, and only this file
// makes them.
#include "nodelist/nodelist_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "nodelist/nodelist_compiler.h"
#include "platform/stderr_report.h"

namespace dorvane {

namespace fs = std::filesystem;

namespace {

bool Failed(std::string* error, const std::string& what, int err) {
  *error = what + ": " + std::strerror(err);
  return false;
}

// Writes all of contents to fd, through short writes and interruptions.
bool WriteAll(int fd, std::string_view contents) {
  const char* data = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Gives the new index in fd the old one's owner and group, then its
// permission bits, by the rule the gateway's rewrite follows: as root the
// old owner and group; otherwise the old group where this user may set it,
// else no permission bits for the group (and *group_cleared is set when
// that took bits away). False with errno when a call fails.
bool CopyIndexOwnership(int fd, const struct stat& old, bool* group_cleared) {
  constexpr mode_t kGroupBits = 02070;
  mode_t mode = old.st_mode & 07777;
  if (geteuid() == 0) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) return false;
  } else if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    if (errno != EPERM && errno != EINVAL) return false;
    *group_cleared = (mode & kGroupBits) != 0;
    mode &= ~kGroupBits;
  }
  return fchmod(fd, mode) == 0;
}

// Writes, syncs and closes the new index in fd, keeping the old index's
// owner, group and permission bits as far as this user may. Closes fd
// whatever happens. Allocates nothing, so that no exception leaves the
// temporary behind.
bool FillTemporary(int fd, std::string_view contents, const struct stat* old,
                   bool* group_cleared, const char** what) {
  bool ok = true;
  if (!WriteAll(fd, contents)) {
    *what = "writing";
    ok = false;
  } else if (old != nullptr && !CopyIndexOwnership(fd, *old, group_cleared)) {
    *what = "setting the owner and permissions of";
    ok = false;
  } else if (fsync(fd) != 0) {
    *what = "syncing";
    ok = false;
  }
  const int err = errno;
  if (close(fd) != 0 && ok) {
    *what = "closing";
    return false;
  }
  errno = err;
  return ok;
}

bool SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

}  // namespace

bool FindList(const std::string& argument, std::string* path,
              std::string* error) {
  std::error_code ec;
  const fs::path given(argument);
  const fs::file_status status = fs::status(given, ec);
  if (fs::is_regular_file(status)) {
    *path = argument;
    return true;
  }
  if (fs::exists(status)) {
    *error = argument + " is not a file";
    return false;
  }
  const std::string base = given.filename().string();
  const fs::path dir = given.has_parent_path() ? given.parent_path() : ".";
  if (base.empty()) {
    *error = argument + " names no list";
    return false;
  }
  std::vector<std::string> names;
  fs::directory_iterator entries(dir, ec);
  if (ec)
    return Failed(error, "cannot read the directory " + dir.string(),
                  ec.value());
  for (const fs::directory_entry& entry : entries) {
    std::error_code entry_ec;
    if (entry.is_regular_file(entry_ec)) {
      names.push_back(entry.path().filename().string());
    }
  }
  const std::optional<std::string> newest = PickNewestList(names, base);
  if (!newest) {
    *error = "no file " + argument + ", and no list " + base + ".nnn in " +
             dir.string();
    return false;
  }
  *path = given.has_parent_path() ? (dir / *newest).string() : *newest;
  return true;
}

ListFile::~ListFile() {
  if (fd_ >= 0) close(fd_);
}

bool ListFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return Failed(error, "cannot open " + path, errno);
  struct stat st;
  if (fstat(fd_, &st) != 0) return Failed(error, "cannot read " + path, errno);
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a file";
    return false;
  }
  return true;
}

bool ListFile::Read(std::string* block, std::string* error) {
  block->resize(kListBlock);
  size_t got = 0;
  while (got < block->size()) {
    const ssize_t n = read(fd_, block->data() + got, block->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(error, "cannot read " + path_, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  block->resize(got);
  return true;
}

std::string IndexPath(const std::string& dir) {
  return (fs::path(dir) / kIndexFileName).string();
}

bool WriteIndexFile(const std::string& dir, std::string_view contents,
                    std::string* error) {
  const std::string target = IndexPath(dir);
  const std::string temp = (fs::path(dir) / (".dorvane-nodelist-" +
                                             std::to_string(getpid()) + ".tmp"))
                               .string();
  struct stat dir_status;
  if (stat(dir.c_str(), &dir_status) != 0) {
    return Failed(error, "cannot use the directory " + dir, errno);
  }
  if (!S_ISDIR(dir_status.st_mode)) {
    *error = dir + " is not a directory";
    return false;
  }
  struct stat old_status;
  const bool have_old = stat(target.c_str(), &old_status) == 0;
  // Made before the temporary, so that nothing is allocated while it exists.
  const std::string group_line =
      have_old ? GroupClearedLine("dorvane-nodelist", target, old_status.st_gid)
               : std::string();

  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = open(temp.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier run that had this process id.
    unlink(temp.c_str());
    fd = open(temp.c_str(), flags, 0666);
  }
  if (fd < 0) return Failed(error, "cannot create " + temp, errno);
  const char* what = "";
  bool group_cleared = false;
  if (!FillTemporary(fd, contents, have_old ? &old_status : nullptr,
                     &group_cleared, &what)) {
    const int err = errno;
    unlink(temp.c_str());
    return Failed(error, std::string("failed ") + what + " " + temp, err);
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return Failed(error, "cannot rename " + temp + " to " + target, err);
  }
  if (group_cleared) ReportToStderr(group_line);
  if (!SyncDirectory(dir)) {
    return Failed(
        error, target + " was replaced, but syncing " + dir + " failed", errno);
  }
  return true;
}

}  // namespace dorvane
