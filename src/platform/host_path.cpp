/*
 * Joins and splits paths purely as text, without asking the disk or tidying dots, doubled slashes
 * or a trailing slash.
 */
#include "platform/host_path.h"

namespace dorvane {

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace dorvane
