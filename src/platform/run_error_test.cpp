/*
 * Holds the mapping from a file operation and its errno to a DOS number, and the RunEnd that each
 * run-ending function throws, to fixed expectations. The mapping is compared row by row with a
 * table, so a changed rule in DosErrorFor needs its rows changed with it. The throwing functions
 * are called in a try block and the caught RunEnd is read field by field. No file is opened: the
 * errno values are passed in as constants.
 */
#include "platform/run_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace dorvane {
namespace {

// The expected number is written out instead of naming a DosError, so renumbering an enumerator
// does not shift the expectation along with it.
struct ErrorRow {
  FileOp Op;
  int Err;
  int DosNumber;
};

// Every row of the table, one line each.
const ErrorRow kErrorTable[] = {
    // open an existing file, by errno
    {FileOp::kOpen, ENOENT, 2},
    {FileOp::kOpen, ENOTDIR, 3},
    {FileOp::kOpen, EMFILE, 4},
    {FileOp::kOpen, ENFILE, 4},
    {FileOp::kOpen, EACCES, 5},
    {FileOp::kOpen, EPERM, 5},
    {FileOp::kOpen, EROFS, 5},
    {FileOp::kOpen, EISDIR, 5},
    {FileOp::kOpen, ENOSPC, 101},
    {FileOp::kOpen, EDQUOT, 101},
    {FileOp::kOpen, EIO, 5},
    {FileOp::kOpen, ELOOP, 5},
    {FileOp::kOpen, EEXIST, 5},
    // create a temporary, by errno
    {FileOp::kCreate, ENOENT, 2},
    {FileOp::kCreate, ENOTDIR, 3},
    {FileOp::kCreate, EMFILE, 4},
    {FileOp::kCreate, ENFILE, 4},
    {FileOp::kCreate, EACCES, 5},
    {FileOp::kCreate, EPERM, 5},
    {FileOp::kCreate, EROFS, 5},
    {FileOp::kCreate, EISDIR, 5},
    {FileOp::kCreate, ENOSPC, 101},
    {FileOp::kCreate, EDQUOT, 101},
    {FileOp::kCreate, EEXIST, 5},
    // every read failure is "read past the end"
    {FileOp::kRead, EIO, 100},
    {FileOp::kRead, 0, 100},
    {FileOp::kRead, EISDIR, 100},
    // every write-side failure is "write failure"
    {FileOp::kWrite, ENOSPC, 101},
    {FileOp::kWrite, EIO, 101},
    {FileOp::kWrite, 0, 101},  // a short write
    {FileOp::kSync, EIO, 101},
    {FileOp::kSetMode, EPERM, 101},
    {FileOp::kClose, EIO, 101},
    {FileOp::kRename, EXDEV, 101},
    {FileOp::kRename, EACCES, 101},
    {FileOp::kDirSync, EIO, 101},
    {FileOp::kConsole, EPIPE, 101},
    {FileOp::kConsole, ENOSPC, 101},
    // out of descriptors, at whichever step of a commit
    {FileOp::kWrite, EMFILE, 4},
    {FileOp::kWrite, ENFILE, 4},
    {FileOp::kRead, EMFILE, 4},
    {FileOp::kSetMode, ENFILE, 4},
    {FileOp::kRename, EMFILE, 4},
};

// A wrong row does not stop the loop, so one run shows them all. The rows have no names, so a
// failure prints the operation as its position in FileOp, counted from 0 (kRead is 2).
TEST(DosErrorForTest, Table) {
  for (const ErrorRow& row : kErrorTable) {
    EXPECT_EQ(DosErrorFor(row.Op, row.Err), row.DosNumber)
        << "op " << static_cast<int>(row.Op) << " errno " << row.Err << " ("
        << std::strerror(row.Err) << ")";
  }
}

TEST(DosErrorForTest, NamedNumbers) {
  EXPECT_EQ(kFileNotFound, 2);
  EXPECT_EQ(kPathNotFound, 3);
  EXPECT_EQ(kTooManyOpenFiles, 4);
  EXPECT_EQ(kAccessDenied, 5);
  EXPECT_EQ(kReadPastEnd, 100);
  EXPECT_EQ(kWriteFailure, 101);
  EXPECT_EQ(kOutOfMemory, 203);
}

TEST(RunTimeErrorTest, ThrowsRunEndWithTheLine) {
  try {
    RunTimeError(203, "AddAddress");
    FAIL() << "no throw";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 203);
    EXPECT_EQ(end.Message, "Runtime error 203 at AddAddress.");
    EXPECT_EQ(end.Where, "AddAddress");
  }
}

TEST(AbortTest, ThrowsRunEndWithNoLine) {
  try {
    // 255 is the largest value a uint8_t holds and must arrive as 255 in the int ExitCode, not as
    // -1.
    Abort(255);
    FAIL() << "no throw";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 255);
    EXPECT_EQ(end.Message, "");
    EXPECT_EQ(end.Where, "");
  }
}

TEST(RunTimeErrorTest, FileOpFailedUsesTheTable) {
  try {
    // The errno decides here: a create that meets ENOSPC gives 101, while EACCES on the same
    // operation gives 5.
    FileOpFailed(FileOp::kCreate, ENOSPC, "SafeRewrite");
    FAIL() << "no throw";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 101);
    EXPECT_EQ(end.Message, "Runtime error 101 at SafeRewrite.");
  }
  try {
    FileOpFailed(FileOp::kOpen, ENOENT, "OpenIndex");
    FAIL() << "no throw";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 2);
    EXPECT_EQ(end.Message, "Runtime error 2 at OpenIndex.");
    EXPECT_EQ(end.Where, "OpenIndex");
  }
}

}  // namespace
}  // namespace dorvane
