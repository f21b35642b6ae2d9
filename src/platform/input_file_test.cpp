// Sequential input, on the memory disk and on the real one.
#include "platform/input_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/platform_test_util.h"
#include "platform/run_error.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"

namespace dorvane {
namespace {

using testing::RunEndCode;
using testing::TempDir;
using testing::WriteFile;

// Checks the bytes InputFile hands out in order, the size it reports and the exit code of each
// kind of failure. The error cases build the reader inside RunEndCode, because a failed open or
// read leaves by a thrown RunEnd; FaultyDisk stands before the memory disk to make a chosen call
// fail.
TEST(InputFileTest, ReadsInBlocks) {
  MemoryDisk disk;
  disk.AddFile("/nl/QNL_IDX.BBS", "abcdefghijklmn");  // two 7-byte records
  InputFile in(disk, "/nl/QNL_IDX.BBS", "OpenIndex");
  EXPECT_EQ(in.Size(), 14);
  char record[7];
  EXPECT_EQ(in.Read(record, 7), 7u);
  EXPECT_EQ(std::string(record, 7), "abcdefg");
  EXPECT_EQ(in.Read(record, 7), 7u);
  EXPECT_EQ(std::string(record, 7), "hijklmn");
  EXPECT_EQ(in.Read(record, 7), 0u);
}

TEST(InputFileTest, FailuresEndTheRun) {
  MemoryDisk disk;
  disk.AddFile("/nl/QNL_IDX.BBS", "abcdefg");
  FaultyDisk faulty(&disk);
  std::string message;
  EXPECT_EQ(
      RunEndCode([&] { InputFile in(faulty, "/nl/NONE.BBS", "OpenIndex"); },
                 &message),
      2);
  EXPECT_EQ(message, "Runtime error 2 at OpenIndex.");
  EXPECT_EQ(
      RunEndCode([&] { InputFile in(faulty, "/no/QNL_IDX.BBS", "OpenIndex"); }),
      2);
  // A regular file stands where a directory is needed, which is ENOTDIR and so 3; the missing
  // directory /no above is ENOENT and so 2, like a missing file.
  EXPECT_EQ(RunEndCode([&] {
              InputFile in(faulty, "/nl/QNL_IDX.BBS/x", "OpenIndex");
            }),
            3);
  EXPECT_EQ(RunEndCode([&] { InputFile in(faulty, "/nl", "OpenIndex"); }), 5);
  faulty.FailNth(DiskCall::kRead, 1, EIO);
  EXPECT_EQ(RunEndCode(
                [&] {
                  // The open succeeds here, so 100 comes from Read, which reports the place given
                  // to the constructor.
                  InputFile in(faulty, "/nl/QNL_IDX.BBS", "ReadIndex");
                  char record[7];
                  in.Read(record, 7);
                },
                &message),
            100);
  EXPECT_EQ(message, "Runtime error 100 at ReadIndex.");
}

TEST(InputFileTest, RealDiskReadOnlyFileIsReadable) {
  TempDir tmp;
  // With no write bits set, an open that also asked for write access would fail with EACCES,
  // except for root.
  WriteFile(tmp.Path("QNL_IDX.BBS"), std::string(70, 'r'), 0444);
  InputFile in(RealDisk(), tmp.Path("QNL_IDX.BBS"), "OpenIndex");
  EXPECT_EQ(in.Size(), 70);
  char block[100];
  EXPECT_EQ(in.Read(block, sizeof block), 70u);
  EXPECT_EQ(in.Read(block, sizeof block), 0u);
}

}  // namespace
}  // namespace dorvane
