/*
 * Commits new message contents by replacement and turns the resulting status into reports, an
 * outcome or the end of the run. SafeRewrite passes the ledger's state to CommitReplacement by
 * pointer, so it carries over from one rewrite to the next, and hands the status to EndRewrite.
 * SyncRewrittenDirectories later drains the directories gathered there.
 */
#include "commit/safe_rewrite.h"

#include <vector>

#include "commit/staged_replacement.h"
#include "platform/file_owner.h"
#include "platform/host_path.h"
#include "platform/run_error.h"
#include "platform/run_log.h"
#include "platform/stderr_report.h"

namespace dorvane {
namespace {

constexpr const char* kWhere = kSafeRewriteWhere;

}  // namespace

RewriteOutcome SafeRewrite(const Platform& platform, RewriteLedger* ledger,
                           const std::string& path, const std::string& contents,
                           HeldFile* held) {
  ReplaceOptions options;
  options.TempPath = nullptr;
  options.Held = held;
  // Two rewrites in /net and one in /echo thus cost two directory syncs, not three.
  options.Sync = DirSync::kAtRunEnd;
  options.Sequence = &ledger->NextSequence;
  options.RewrittenDirs = &ledger->RewrittenDirs;
  options.DirAcls = &ledger->DirAcls;
  options.Process = &platform.Process;
  return EndRewrite(platform, path,
                    CommitReplacement(platform.Files, DirectoryOf(path), path,
                                      contents, options));
}

RewriteOutcome EndRewrite(const Platform& platform, const std::string& path,
                          const ReplaceStatus& status) {
  // Reports go out first, because FileOpFailed below ends the run and they would be lost.
  for (const std::string& line : status.Reports) {
    ReportToSysop(platform, kLogNote, line);
  }
  if (status.Err != 0) {
    FileOpFailed(status.Failed, status.Err, kWhere,
                 StepText(status.Failed, path));
  }
  // Returns before the access-loss reports: the old file was not replaced, so it lost no access.
  if (status.Changed) return RewriteOutcome::kChanged;
  for (const std::string& line :
       AccessLossTexts(path, status.Original.Gid, status.Access)) {
    ReportToSysop(platform, kLogNote, line);
  }
  return RewriteOutcome::kCommitted;
}

void SyncRewrittenDirectories(const Platform& platform, RewriteLedger* ledger) {
  std::vector<std::string> dirs;
  // Emptying the ledger before the first sync means a call made after a failure finds nothing to
  // sync again.
  dirs.swap(ledger->RewrittenDirs);
  Disk& disk = platform.Files;
  int first_error = 0;
  std::string first_failed;
  for (const std::string& dir : dirs) {
    int err = disk.SyncDir(dir);
    // Only the first failure is kept; if /net fails and /echo succeeds, both are tried and the
    // error names /net.
    if (err != 0 && first_error == 0) {
      first_error = err;
      first_failed = dir;
    }
  }
  if (first_error != 0) {
    FileOpFailed(FileOp::kDirSync, first_error, "SyncRewrittenDirectories",
                 "sync the directory " + first_failed);
  }
}

}  // namespace dorvane
