// How a run ends early. Abort and every run-time error throw RunEnd; the
// program's entry (and any test or fuzzer) catches it, flushes standard
// output and exits with its code. One table maps a failed file operation and
// its errno to the DOS error number that becomes the exit code.
//
// The error convention of the whole gateway, in two kinds:
//  - "This can fail and the caller decides": the function returns what
//    happened and throws nothing for it: an errno value, 0 for success (the
//    Disk and the DOS path calls), or an outcome enum or status record where
//    there are several ways it can go (LoadOutcome, LoadResult,
//    RewriteOutcome, ReplaceStatus; CurrentDosDirectory returns 0 or a DOS
//    number). The caller maps an errno to a DOS number with DosErrorFor,
//    once. dorvane-nodelist, which ends no gateway run, states its failures
//    as a sentence for the sysop: false and *error.
//  - "This ends the run": the function calls Abort (an exit code and no
//    line) or RunTimeError / FileOpFailed (a "Runtime error N at LOC." line),
//    which throw RunEnd. Nothing but the program's entry, a test, a fuzzer
//    or the checker catches it.
// A function's contract comment says which of the two each failure takes.
#ifndef DORVANE_PLATFORM_RUN_ERROR_H_
#define DORVANE_PLATFORM_RUN_ERROR_H_

#include <cstdint>
#include <string>

namespace dorvane {

// DOS error numbers used as exit codes.
enum DosError : int {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kReadPastEnd = 100,
  kWriteFailure = 101,
  kRangeCheck = 201,  // an index out of its range: a fault of the program
  kOutOfMemory = 203,
};

// The file operations whose failure ends the run.
enum class FileOp {
  kOpen,    // open an existing file
  kCreate,  // create a new file (a temporary)
  kRead,
  kWrite,
  kSync,
  kSetMode,  // fchmod / fchown
  kClose,
  kRename,
  kDirSync,
  kConsole,  // a console write
};

// The DOS error number for op failing with err (an errno value). EMFILE
// and ENFILE are 4 whatever the step; otherwise open and create map errno
// as DOS does (2, 3, 5, 101 for a full disk); every read failure is 100;
// every write-side failure is 101.
int DosErrorFor(FileOp op, int err);

// Thrown to end the run: by Abort (Message and Where empty) and by
// RunTimeError (Message "Runtime error N at LOC.", Where LOC).
struct RunEnd {
  int ExitCode = 0;
  std::string Message;
  std::string Where;
  // What failed, for the sysop: the host path it concerns and, where a
  // system call failed, ": " and its reason. Written on standard error as
  // "dorvane: " + Report by whoever ends the run; "" when there is nothing
  // to say.
  std::string Report;
};

// Ends the run with exit_code, printing nothing on the console; report
// says on standard error what failed.
[[noreturn]] void Abort(uint8_t exit_code, std::string report = {});
// Ends the run with "Runtime error <code> at <where>." on the console.
[[noreturn]] void RunTimeError(int code, const std::string& where,
                               std::string report = {});
// Ends the run with the error number DosErrorFor(op, err). what, when
// given, is the step that failed with its path ("open /fido/nl/QNL_IDX.BBS"):
// the report is "cannot " + what + ": " + the reason for err.
[[noreturn]] void FileOpFailed(FileOp op, int err, const std::string& where,
                               const std::string& what = {});

// The reason for err in the C locale (strerror's text).
std::string ErrnoText(int err);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_RUN_ERROR_H_
