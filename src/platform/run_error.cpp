// One table turns a failed file operation and its errno into the DOS error
// number that the sysop sees in "Runtime error N at LOC." and as the exit
// code: opens and creates are told apart by errno as DOS tells them apart,
// every read failure is "read past the end" (100) and every write-side
// failure is "write failure" (101). Out of descriptors is 4 for every step.
#include "platform/run_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace dorvane {

void Abort(uint8_t exit_code, std::string report) {
  throw RunEnd{exit_code, "", "", std::move(report)};
}

std::string ErrnoText(int err) { return std::strerror(err); }

int DosErrorFor(FileOp op, int err) {
  // Out of descriptors is "too many open files" whichever step meets it (a
  // commit opens its temporary again to hold it, and a kept copy is a new
  // file): the sysop's remedy is the limit, not the disk.
  if (err == EMFILE || err == ENFILE) return kTooManyOpenFiles;
  switch (op) {
    case FileOp::kOpen:
    case FileOp::kCreate:
      switch (err) {
        case ENOENT:
          return kFileNotFound;
        case ENOTDIR:
          return kPathNotFound;
        case EMFILE:
        case ENFILE:
          return kTooManyOpenFiles;
        case ENOSPC:
        case EDQUOT:
          return kWriteFailure;
        default:  // EACCES, EPERM, EROFS, EISDIR, the read-only rule, ...
          return kAccessDenied;
      }
    case FileOp::kRead:
      return kReadPastEnd;
    case FileOp::kWrite:
    case FileOp::kSync:
    case FileOp::kSetMode:
    case FileOp::kClose:
    case FileOp::kRename:
    case FileOp::kDirSync:
    case FileOp::kConsole:
      return kWriteFailure;
  }
  return kAccessDenied;
}

void RunTimeError(int code, const std::string& where, std::string report) {
  throw RunEnd{code,
               "Runtime error " + std::to_string(code) + " at " + where + ".",
               where, std::move(report)};
}

void FileOpFailed(FileOp op, int err, const std::string& where,
                  const std::string& what) {
  RunTimeError(
      DosErrorFor(op, err), where,
      what.empty() ? std::string() : "cannot " + what + ": " + ErrnoText(err));
}

}  // namespace dorvane
