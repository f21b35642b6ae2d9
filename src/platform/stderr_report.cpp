// The line and its line end go to the kernel in one call (writev), so that
// nothing is allocated on the way and a log shared with other processes
// gets the line whole; only a write cut short (a full pipe) takes more.
#include "platform/stderr_report.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace dorvane
