// Lists are found and read a block at a time through the Disk it is given
// (std::filesystem only puts the paths together and takes them apart). The
// index is replaced by the gateway's ReplaceFile (commit/staged_replacement.h)
// over the Disk it is given: a temporary in the same directory, written
// completely and synced, then renamed over the index, then the directory
// synced so the rename itself survives a crash.
#include "nodelist/nodelist_files.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include "commit/staged_replacement.h"
#include "nodelist/nodelist_compiler.h"
#include "platform/run_error.h"
#include "platform/stderr_report.h"

namespace dorvane {

namespace fs = std::filesystem;

namespace {

bool Failed(std::string* error, const std::string& what, int err) {
  *error = what + ": " + ErrnoText(err);
  return false;
}

// What the sysop reads for the step of the replacement that failed.
const char* StepText(FileOp step) {
  switch (step) {
    case FileOp::kSync:
      return "syncing";
    case FileOp::kSetMode:
      return "setting the owner and permissions of";
    case FileOp::kClose:
      return "closing";
    // WriteIndexFile handles creating, renaming and the directory sync itself, so those steps do
    // not get here.
    default:
      return "writing";
  }
}

}  // namespace

bool FindList(Disk& disk, const std::string& argument, std::string* path,
              std::string* error) {
  const fs::path given(argument);
  FileStatus status;
  if (disk.StatFollow(argument, &status) == 0) {
    if (status.Kind == FileKind::kRegular) {
      *path = argument;
      return true;
    }
    *error = argument + " is not a file";
    return false;
  }
  const std::string base = given.filename().string();
  const fs::path dir = given.has_parent_path() ? given.parent_path() : ".";
  if (base.empty()) {
    *error = argument + " names no list";
    return false;
  }
  std::vector<std::string> entries;
  if (const int err = disk.ListDir(dir.string(), &entries); err != 0) {
    return Failed(error, "cannot read the directory " + dir.string(), err);
  }
  std::vector<std::string> names;
  for (const std::string& name : entries) {
    FileStatus entry;
    if (disk.StatFollow((dir / name).string(), &entry) == 0 &&
        entry.Kind == FileKind::kRegular) {
      names.push_back(name);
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
  if (handle_ >= 0) disk_.Close(handle_);
}

bool ListFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  int handle = -1;
  const int err = disk_.Open(path, OpenMode::kRead, 0, &handle);
  if (err == 0) handle_ = handle;
  // Only a regular file is opened: EISDIR for a directory, EINVAL for a
  // FIFO, a device or a socket.
  if (err == EISDIR || err == EINVAL) {
    *error = path + " is not a file";
    return false;
  }
  if (err != 0) return Failed(error, "cannot open " + path, err);
  return true;
}

bool ListFile::Read(std::string* block, std::string* error) {
  block->resize(kListBlock);
  size_t got = 0;
  while (got < block->size()) {
    size_t n = 0;
    const int err =
        disk_.Read(handle_, block->data() + got, block->size() - got, &n);
    if (err != 0) return Failed(error, "cannot read " + path_, err);
    if (n == 0) break;
    got += n;
  }
  block->resize(got);
  return true;
}

std::string IndexPath(const std::string& dir) {
  return (fs::path(dir) / kIndexFileName).string();
}

bool WriteIndexFile(Disk& disk, const std::string& dir,
                    std::string_view contents, std::string* error) {
  const std::string target = IndexPath(dir);
  const std::string temp =
      (fs::path(dir) /
       (".dorvane-nodelist-" + std::to_string(disk.ProcessId()) + ".tmp"))
          .string();
  FileStatus dir_status;
  if (int err = disk.StatFollow(dir, &dir_status); err != 0) {
    return Failed(error, "cannot use the directory " + dir, err);
  }
  if (dir_status.Kind != FileKind::kDirectory) {
    *error = dir + " is not a directory";
    return false;
  }
  const ReplaceStatus status = ReplaceFile(disk, dir, target, temp, contents);
  switch (status.Err == 0 ? FileOp::kDirSync : status.Failed) {
    case FileOp::kCreate:
      return Failed(error, "cannot create " + temp, status.Err);
    case FileOp::kRename:
      return Failed(error, "cannot rename " + temp + " to " + target,
                    status.Err);
    case FileOp::kDirSync:
      break;
    case FileOp::kRead:
      return Failed(error, "cannot read the extended attributes of " + target,
                    status.Err);
    default:
      return Failed(
          error, std::string("failed ") + StepText(status.Failed) + " " + temp,
          status.Err);
  }
  for (const std::string& line :
       AccessLossTexts(target, status.Original.Gid, status.Access)) {
    ReportToStderr("dorvane-nodelist: " + line);
  }
  if (status.Err != 0) {
    return Failed(error,
                  target + " was replaced, but syncing " + dir + " failed",
                  status.Err);
  }
  return true;
}

}  // namespace dorvane
