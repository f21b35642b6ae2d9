// The DOS drive letters and the host directories behind them.
#ifndef DORVANE_PLATFORM_DRIVE_MAP_H_
#define DORVANE_PLATFORM_DRIVE_MAP_H_

#include <string>

namespace dorvane {

// Read once at the start of a run (FromEnvironment) and handed down; a test
// sets its drives with Set.
class DriveMap {
 public:
  // As an empty environment gives it: drive C is "/", every other drive is
  // unmapped.
  DriveMap();
  // DORVANE_DRIVE_<L> names the host directory behind drive L; C defaults
  // to "/" when its variable is not set. A variable set to the empty string
  // leaves its drive unmapped, C included.
  static DriveMap FromEnvironment();

  // The variable that names the host directory behind a drive letter
  // (either case): "DORVANE_DRIVE_C".
  static std::string Variable(char letter);

  // Maps drive letter (either case) to host_dir, trailing slashes dropped
  // (a root "/" stays); "" unmaps it. Anything but a letter is ignored. It
  // stands for the drive's variable, set to host_dir.
  void Set(char letter, const std::string& host_dir);
  // The host directory behind a drive letter (either case), or false when
  // it is unmapped or not a letter.
  bool Root(char letter, std::string* host_dir) const;
  // Whether the drive's variable was set (or Set was called for it), even
  // to the empty string: false for a drive as an empty environment leaves
  // it, C on "/" among them.
  bool Given(char letter) const;

 private:
  std::string roots_[26];  // "" for an unmapped drive
  bool given_[26] = {};
};

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_DRIVE_MAP_H_
