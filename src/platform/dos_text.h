// The DOS text reader, over the Disk it is given, for the configuration file.
#ifndef DORVANE_PLATFORM_DOS_TEXT_H_
#define DORVANE_PLATFORM_DOS_TEXT_H_

#include <string>
#include <vector>

#include "platform/disk.h"

namespace dorvane {

// Reads a DOS text file: a line ends at CR, CR LF or a lone LF; ^Z ends the
// file; only the first 255 characters of a line are kept. Returns false when
// the file cannot be opened (*open_error, when given, gets the errno); a read
// failure ends the run (100). A last line without a line end counts; an
// empty file gives no lines.
bool ReadDosTextFile(Disk& disk, const std::string& path,
                     std::vector<std::string>* lines,
                     int* open_error = nullptr);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_DOS_TEXT_H_
