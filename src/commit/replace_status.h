// How a replacement ended: what a commit gives back to its caller, with the
// lines it has for the sysop.
#ifndef DORVANE_COMMIT_REPLACE_STATUS_H_
#define DORVANE_COMMIT_REPLACE_STATUS_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "platform/file_owner.h"
#include "platform/run_error.h"

namespace dorvane {

// How a replacement ended.
struct ReplaceStatus {
  int Err = 0;                     // 0: replaced, or left alone (Changed)
  FileOp Failed = FileOp::kWrite;  // the step that failed, when Err != 0
  bool Changed = false;      // the held file changed since its load: left as
                             // another program made it, nothing replaced
  AccessLoss Access;         // what the new file was not given back
  bool HadOriginal = false;  // path existed, and Original is its status
  FileStatus Original;
  // Lines for the sysop (kept copies, a version that could not be kept),
  // without the program's name; only a held file's replacement has any.
  std::vector<std::string> Reports;
};

// Keeps a line for the sysop; the rewrite writes them once the replacement
// is over.
inline void AddReport(ReplaceStatus* status, std::string text) {
  status->Reports.push_back(std::move(text));
}

// Records the step that failed in *status; returns false, for the caller to
// pass on.
inline bool FailStep(ReplaceStatus* status, FileOp op, int err) {
  status->Err = err;
  status->Failed = op;
  return false;
}

}  // namespace dorvane

#endif  // DORVANE_COMMIT_REPLACE_STATUS_H_
