// What a run works on: the disk every file operation goes through, the
// console its lines go to, the drive mapping read once at its start, and its
// log. Whoever runs the gateway (the program's entry, the checker, a test, a
// fuzzer) owns these values and hands a Platform that refers to them down to
// every step. What the commit protocol counts over a run is its committer's
// (commit/committer.h), not the platform's.
#ifndef DORVANE_PLATFORM_PLATFORM_H_
#define DORVANE_PLATFORM_PLATFORM_H_

#include "platform/console.h"
#include "platform/disk.h"
#include "platform/drive_map.h"

namespace dorvane {

class RunLog;

// Refers to the values; passing it as const still lets the steps write
// through the disk and the console.
struct Platform {
  Platform(Disk& files, ::dorvane::Console& console, const DriveMap& drives,
           RunLog* log = nullptr)
      : Files(files),
        Console(console),
        Drives(drives),
        Log(log),
        Process(ProcessOf(files)) {}

  Disk& Files;
  ::dorvane::Console& Console;
  const DriveMap& Drives;
  // The run's log (LOGFILE), or nullptr: every line for the sysop goes
  // there too (run_log.h).
  RunLog* Log;
  // The process, asked of Files once as the platform is made.
  const RunProcess Process;
};

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_PLATFORM_H_
