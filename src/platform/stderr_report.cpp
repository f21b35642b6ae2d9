// The line and its line end go to the kernel in one call (writev), so that
// nothing is allocated on the way and a log shared with other processes
// gets the line whole; only a write cut short (a full pipe) takes more.
// Group names come from the group database (getgrgid_r), the number where
// the group has no name.
#include "platform/stderr_report.h"

#include <grp.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/run_error.h"

namespace dorvane {

void ReportToStderr(std::string_view line) {
  static const char kLineEnd = '\n';
  iovec parts[2];
  parts[0].iov_base = const_cast<char*>(line.data());
  parts[0].iov_len = line.size();
  parts[1].iov_base = const_cast<char*>(&kLineEnd);
  parts[1].iov_len = 1;
  int first = 0;
  while (first < 2) {
    ssize_t n = writev(STDERR_FILENO, parts + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    size_t done = static_cast<size_t>(n);
    while (first < 2 && done >= parts[first].iov_len) {
      done -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
}

std::string GroupClearedText(std::string_view host_path, uint32_t gid) {
  std::string group = std::to_string(gid);
  std::vector<char> buf(4096);
  struct group entry;
  struct group* found = nullptr;
  while (getgrgid_r(static_cast<gid_t>(gid), &entry, buf.data(), buf.size(),
                    &found) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (found != nullptr) group = found->gr_name;
  return "cannot give " + std::string(host_path) + " its group " + group +
         " back: group permission bits cleared";
}

std::vector<std::string> AccessLossTexts(std::string_view host_path,
                                         uint32_t gid, const AccessLoss& loss) {
  std::vector<std::string> lines;
  const std::string path(host_path);
  if (loss.GroupCleared) lines.push_back(GroupClearedText(host_path, gid));
  if (loss.AclError != 0) {
    const std::string reason = loss.AclError == kAclWithoutItsGroup
                                   ? "its group could not be given back"
                                   : ErrnoText(loss.AclError);
    lines.push_back("cannot give " + path + " its access ACL back (" + reason +
                    "): group permission bits cleared");
  }
  for (const auto& [name, err] : loss.Attributes) {
    lines.push_back("cannot give " + path + " its extended attribute " + name +
                    " back: " + ErrnoText(err));
  }
  return lines;
}

std::string GroupClearedLine(std::string_view program,
                             std::string_view host_path, uint32_t gid) {
  return std::string(program) + ": " + GroupClearedText(host_path, gid);
}

}  // namespace dorvane
