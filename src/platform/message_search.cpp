// The directory search over the disk it is given. Every failure that ends the
// run goes through FileOpFailed, so the exit code always comes from the one
// table in run_error.cpp.
#include "platform/message_search.h"

#include <cerrno>
#include <utility>

#include "platform/disk.h"
#include "platform/host_path.h"
#include "platform/run_error.h"

namespace dorvane {
namespace {

// The last dot must sit exactly four characters from the end: "a.b.msg" has it at 3 of 7 and
// passes, "b.msgx" leaves five and fails. That length check also keeps the three indexed reads
// below inside the string.
bool IsMessageName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) {
    return false;
  }
  // Folds ASCII letters only, so the match does not depend on the locale.
  auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return lower(name[dot + 1]) == 'm' && lower(name[dot + 2]) == 's' &&
         lower(name[dot + 3]) == 'g';
}

}  // namespace

std::vector<DirEntry> SearchMessages(Disk& disk, const std::string& host_dir) {
  std::vector<std::string> names;
  std::vector<DirEntry> entries;
  int err = disk.ListDir(host_dir, &names);
  if (err == ENOENT || err == ENOTDIR) return entries;
  if (err != 0) SearchFailed(err, "list the netmail directory " + host_dir);
  for (std::string& name : names) {
    if (!IsMessageName(name)) continue;
    FileStatus status;
    const std::string path = JoinPath(host_dir, name);
    err = disk.Stat(path, &status);
    if (err == ENOENT) continue;  // gone since the listing
    if (err != 0) SearchFailed(err, "look at " + path);
    // Reached only for names that matched, so a status failure on an unrelated file cannot end the
    // run.
    if (status.Kind != FileKind::kRegular) continue;
    // The name may be moved out here because path was already built from it.
    entries.push_back(DirEntry{std::move(name), status.Size});
  }
  return entries;
}

void SearchFailed(int err, const std::string& what) {
  // An open failing with EIO would fall to the table's default, 5; passing it as a read gives 100.
  // EACCES stays an open and gives 5.
  FileOpFailed(err == EIO ? FileOp::kRead : FileOp::kOpen, err,
               kSearchMessagesWhere, what);
}

}  // namespace dorvane
