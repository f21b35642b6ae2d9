// What a run works on: the disk every file operation goes through, the
// console its lines go to, the drive mapping read once at its start, and
// what the commit protocol records over the run. Whoever runs the gateway
// (the program's entry, the checker, a test, a fuzzer) owns these values
// and hands a Platform that refers to them down to every step.
#ifndef DORVANE_PLATFORM_PLATFORM_H_
#define DORVANE_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/disk.h"
#include "platform/drive_map.h"

namespace dorvane {

// The commit protocol's record of one run.
struct CommitSession {
  // The directories a rewrite has renamed into since they were last synced.
  std::vector<std::string> RewrittenDirs;
  // The sequence number of the next temporary's name.
  uint64_t NextSequence = 1;
  // How many commits the gateway's run may have in flight at once, which
  // RunGateway reads once to choose its committer (commit/committer.h): 1
  // (the default here, for the steps' tests) commits each message before
  // the next is begun; the gateway's program takes DORVANE_SYNC_WORKERS or
  // its default (SyncWorkersFromEnvironment, commit/commit_pipeline.h).
  int SyncWorkers = 1;
};

class RunLog;

// Refers to the values; passing it as const still lets the steps write
// through the disk and the console and record into the session.
struct Platform {
  Platform(Disk& files, ::dorvane::Console& console, const DriveMap& drives,
           CommitSession& commits, RunLog* log = nullptr)
      : Files(files),
        Console(console),
        Drives(drives),
        Commits(commits),
        Log(log),
        Process(ProcessOf(files)) {}

  Disk& Files;
  ::dorvane::Console& Console;
  const DriveMap& Drives;
  CommitSession& Commits;
  // The run's log (LOGFILE), or nullptr: every line for the sysop goes
  // there too (run_log.h).
  RunLog* Log;
  // The process, asked of Files once as the platform is made.
  const RunProcess Process;
};

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_PLATFORM_H_
