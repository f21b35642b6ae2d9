// Host paths put together and taken apart, the same way everywhere.
#ifndef DORVANE_PLATFORM_HOST_PATH_H_
#define DORVANE_PLATFORM_HOST_PATH_H_

#include <string>

namespace dorvane {

// dir + "/" + name, without doubling a final slash ("" dir: name alone).
std::string JoinPath(const std::string& dir, const std::string& name);
// The directory part of a host path: "." for a bare name, "/" for a name in
// the root.
std::string DirectoryOf(const std::string& path);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_HOST_PATH_H_
