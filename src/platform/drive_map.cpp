/*
 * Turns a drive letter of either case into a slot from 0 to 25, which holds the drive's host
 * directory and whether it was given. An empty directory means unmapped. The constructor puts C on
 * "/" without marking it as given, so Given can tell that default from a set "/". FromEnvironment
 * starts from these defaults and passes through Set.
 */
#include "platform/drive_map.h"

#include <cstdlib>

namespace dorvane {
namespace {

// The index of a drive letter, or -1.
int SlotOf(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

}  // namespace

DriveMap::DriveMap() {
  // Not = "/": g++ 12 sees an overlapping copy in the inlined assignment
  // from a literal (-Werror=restrict).
  roots_['C' - 'A'].assign(1, '/');
}

DriveMap DriveMap::FromEnvironment() {
  DriveMap drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* value = std::getenv(Variable(letter).c_str());
    // An unset variable keeps the default, while an empty one reaches Set and unmaps the drive.
    if (value != nullptr) drives.Set(letter, value);
  }
  return drives;
}

std::string DriveMap::Variable(char letter) {
  const int slot = SlotOf(letter);
  return std::string("DORVANE_DRIVE_") +
         (slot < 0 ? letter : static_cast<char>('A' + slot));
}

void DriveMap::Set(char letter, const std::string& host_dir) {
  const int slot = SlotOf(letter);
  if (slot < 0) return;
  std::string dir = host_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  roots_[slot] = dir;
  given_[slot] = true;
}

bool DriveMap::Root(char letter, std::string* host_dir) const {
  const int slot = SlotOf(letter);
  if (slot < 0 || roots_[slot].empty()) return false;
  *host_dir = roots_[slot];
  return true;
}

bool DriveMap::Given(char letter) const {
  const int slot = SlotOf(letter);
  return slot >= 0 && given_[slot];
}

}  // namespace dorvane
