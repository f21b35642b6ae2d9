// A DOS path is taken apart into a starting host directory (a drive root, or
// "/" for a host path) and a list of components, with "." and ".." applied
// lexically the way DOS applies them (".." at the root stays at the root).
// The components are then looked up one by one: the name as given costs one
// stat; only when it does not exist is the directory listed and the first
// name equal to it ignoring ASCII case (in byte order) taken. So a path whose
// case matches the host costs no listing at all.
#include "platform/dos_path.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/drive_map.h"
#include "platform/run_error.h"

namespace dorvane {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsLetter(char c) { return Upper(c) >= 'A' && Upper(c) <= 'Z'; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Adds the components of text to *parts, applying "." and ".." and skipping
// empty components.
void ApplyComponents(std::string_view text, std::vector<std::string>* parts) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (!parts->empty()) parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->emplace_back(part);
    }
    start = end + 1;
  }
}

// The drive and the components below its root of the host path, an
// absolute canonical path: under the mapped drive whose real root is its
// longest prefix, a tie going to the earlier letter. False when no mapped
// drive holds it.
bool HostLocation(const Platform& platform, const std::string& path,
                  char* drive, std::vector<std::string>* parts) {
  Disk& disk = platform.Files;
  int best_length = -1;
  std::string best_root;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root;
    std::string real;
    if (!platform.Drives.Root(letter, &root) ||
        disk.RealPath(root, &real) != 0) {
      continue;
    }
    int length;
    if (real == "/") {
      length = 0;
    } else if (path == real || (path.size() > real.size() &&
                                path.compare(0, real.size(), real) == 0 &&
                                path[real.size()] == '/')) {
      length = static_cast<int>(real.size());
    } else {
      continue;
    }
    if (length > best_length) {  // a tie keeps the earlier letter
      best_length = length;
      best_root = real;
      *drive = letter;
    }
  }
  if (best_length < 0) return false;
  parts->clear();
  ApplyComponents(std::string_view(path).substr(best_root.size()), parts);
  return true;
}

// The current drive and the components of the current directory below that
// drive's root; false when no mapped drive holds the working directory.
bool CurrentLocation(const Platform& platform, char* drive,
                     std::vector<std::string>* parts) {
  std::string cwd;
  if (platform.Files.CurrentDir(&cwd) != 0) return false;
  return HostLocation(platform, cwd, drive, parts);
}

// D:\A\B for a drive and its components (D:\ for none).
std::string DosForm(char drive, const std::vector<std::string>& parts) {
  std::string out(1, drive);
  out += ":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

// Keeps in *error the first failure of a host call that is not a missing
// name: such a path may well exist, but cannot be looked at.
void NoteHostError(int err, int* error) {
  if (*error == 0 && err != 0 && err != ENOENT && err != ENOTDIR) *error = err;
}

// Looks up name inside the host directory dir: the exact name, else the
// first case-insensitive match in byte order. Returns true with the host
// path and its status (followed; kind kOther when that fails). Failures
// other than a missing name go to *error (NoteHostError).
bool LookUp(Disk& disk, const std::string& dir, const std::string& name,
            std::string* found, FileStatus* status, int* error) {
  std::string exact = Join(dir, name);
  int err = disk.StatFollow(exact, status);
  if (err == 0) {
    *found = exact;
    return true;
  }
  NoteHostError(err, error);
  std::vector<std::string> names;
  err = disk.ListDir(dir, &names);
  if (err != 0) {
    NoteHostError(err, error);
    return false;
  }
  const std::string* best = nullptr;
  for (const std::string& candidate : names) {
    if (EqualIgnoringCase(candidate, name) &&
        (best == nullptr || candidate < *best)) {
      best = &candidate;
    }
  }
  if (best == nullptr) return false;
  *found = Join(dir, *best);
  err = disk.StatFollow(*found, status);
  if (err != 0) {
    NoteHostError(err, error);
    *status = FileStatus{};
  }
  return true;
}

}  // namespace

int ResolveDosPath(const Platform& platform, const std::string& dos_path,
                   std::string* host, int* host_error) {
  int ignored = 0;
  int* error = host_error != nullptr ? host_error : &ignored;
  *error = 0;
  std::string root;
  std::vector<std::string> parts;
  char current = 0;
  if (!dos_path.empty() && dos_path[0] == '/') {
    // Not root = "/": g++ 12 with the sanitizers sees an overlapping copy
    // in the inlined assignment from a literal (-Werror=restrict).
    root.assign(1, '/');
    ApplyComponents(dos_path, &parts);
  } else if (dos_path.size() >= 2 && dos_path[1] == ':' &&
             IsLetter(dos_path[0])) {
    char drive = Upper(dos_path[0]);
    if (!platform.Drives.Root(drive, &root)) {
      *host = dos_path;
      return kPathNotFound;
    }
    std::string_view rest = std::string_view(dos_path).substr(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // D:X is relative to D's current directory: the current directory
      // when D is the current drive, else D's root.
      std::vector<std::string> current_parts;
      if (CurrentLocation(platform, &current, &current_parts) &&
          current == drive) {
        parts = std::move(current_parts);
      }
    }
    ApplyComponents(rest, &parts);
  } else {
    if (!CurrentLocation(platform, &current, &parts) ||
        !platform.Drives.Root(current, &root)) {
      *host = dos_path;
      return kPathNotFound;
    }
    if (!dos_path.empty() && dos_path[0] == '\\') parts.clear();
    ApplyComponents(dos_path, &parts);
  }

  Disk& disk = platform.Files;
  FileStatus status;
  int err = disk.StatFollow(root, &status);
  NoteHostError(err, error);
  if (err != 0 || status.Kind != FileKind::kDirectory) {
    *host = root;
    for (const std::string& part : parts) *host = Join(*host, part);
    return kPathNotFound;
  }
  std::string dir = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string found;
    if (!LookUp(disk, dir, parts[i], &found, &status, error) ||
        (!last && status.Kind != FileKind::kDirectory)) {
      *host = found.empty() ? Join(dir, parts[i]) : found;
      for (size_t j = i + 1; j < parts.size(); ++j) {
        *host = Join(*host, parts[j]);
      }
      return last ? kFileNotFound : kPathNotFound;
    }
    dir = std::move(found);
  }
  *host = dir;
  *error = 0;
  return 0;
}

int ResolveInHostDir(Disk& disk, const std::string& dir,
                     const std::string& name, std::string* host) {
  FileStatus status;
  int ignored = 0;
  if (LookUp(disk, dir, name, host, &status, &ignored)) return 0;
  *host = Join(dir, name);
  return kFileNotFound;
}

int CurrentDosDirectory(const Platform& platform, std::string* dos_dir) {
  char drive = 0;
  std::vector<std::string> parts;
  if (!CurrentLocation(platform, &drive, &parts)) return kPathNotFound;
  *dos_dir = DosForm(drive, parts);
  return 0;
}

void FinishDirectory(std::string* dir) {
  if (IsHostPath(*dir)) {
    if (!IsSeparator(dir->back())) *dir += '/';
  } else if (dir->empty() || dir->back() != '\\') {
    *dir += '\\';
  }
}

bool HostPathInDosForm(const Platform& platform, const std::string& host_path,
                       std::string* dos_path) {
  if (host_path.empty() || host_path[0] != '/') return false;
  std::vector<std::string> parts;
  ApplyComponents(host_path, &parts);
  std::string normal;
  for (const std::string& part : parts) {
    normal += '/';
    normal += part;
  }
  if (normal.empty()) normal.assign(1, '/');
  char drive = 0;
  if (!HostLocation(platform, normal, &drive, &parts)) return false;
  *dos_path = DosForm(drive, parts);
  return true;
}

}  // namespace dorvane
