// The nodelist compiler's host files: finding and reading the lists, and
// replacing the index so that a reader sees the old one or the new one,
// never part of one. Each failure comes back as a sentence for the sysop.
#ifndef DORVANE_TOOLS_NODELIST_NODELIST_FILES_H_
#define DORVANE_TOOLS_NODELIST_NODELIST_FILES_H_

#include <string>
#include <string_view>

namespace dorvane {

// The file a list argument names: the path itself when it is an existing
// file, else the newest BASE.nnn in its directory (PickNewestList) with
// BASE its last component. False with *error when neither is found.
bool FindList(const std::string& argument, std::string* path,
              std::string* error);

// Reads the whole file at path into *bytes.
bool ReadListFile(const std::string& path, std::string* bytes,
                  std::string* error);

// The index path in the host directory dir.
std::string IndexPath(const std::string& dir);

// Replaces dir's index by contents: writes .dorvane-nodelist-<pid>.tmp in
// dir, syncs it, gives it the permission bits (and, for root, the owner) of
// the index it replaces, renames it over the index and syncs dir. On a
// failure before the rename the temporary is removed and the old index
// stays as it was.
bool WriteIndexFile(const std::string& dir, std::string_view contents,
                    std::string* error);

}  // namespace dorvane

#endif  // DORVANE_TOOLS_NODELIST_NODELIST_FILES_H_
