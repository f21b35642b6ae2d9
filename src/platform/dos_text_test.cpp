// The DOS text reader, on the memory disk and on the real one.
#include "platform/dos_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform_test_util.h"
#include "platform/run_error.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"

namespace dorvane {
namespace {

using testing::RunEndCode;
using testing::TempDir;
using testing::WriteFile;

// One file as raw bytes and the exact lines it must give. An empty list and a list holding one
// empty string differ: no bytes give no line, while a lone line end gives one empty line.
struct TextCase {
  std::string File;
  std::vector<std::string> Lines;
};

TEST(ReadDosTextFileTest, LineEnds) {
  // Longer than the 255 characters kept: the 45 beyond them must vanish, not turn into a line of
  // their own.
  const std::string long_line(300, 'L');
  const TextCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\x1a"
       "b\r\n",
       {"a"}},
      {"a\r\n\x1a"
       "b\r\n",
       {"a"}},
      {"\x1a", {}},
      {"a\r\x1a\n", {"a"}},
      {"  ADDRESS 1:2/3 \r\n", {"  ADDRESS 1:2/3 "}},
      {std::string("x\0y\r\n", 5), {std::string("x\0y", 3)}},
      {"\tTAB\t\r\n", {"\tTAB\t"}},
      {long_line + "\r\nnext", {long_line.substr(0, 255), "next"}},
      {long_line, {long_line.substr(0, 255)}},
      {std::string(255, 'e') + "\n", {std::string(255, 'e')}},
  };
  MemoryDisk disk;
  for (const TextCase& c : cases) {
    disk.AddFile("/dorvane.cfg", c.File);
    // The old entry must be gone afterwards, which shows that the reader clears its output first,
    // even for an empty file.
    std::vector<std::string> lines = {"stale"};
    ASSERT_TRUE(ReadDosTextFile(disk, "/dorvane.cfg", &lines));
    EXPECT_EQ(lines, c.Lines) << "file: \"" << c.File << "\"";
  }
}

TEST(ReadDosTextFileTest, LongFileAcrossBlocks) {
  TempDir tmp;
  std::string file;
  std::vector<std::string> expected;
  // About 300 KB, some 75 blocks of 4096, so the reader has to carry a line from one block to the
  // next. The padding grows with i: at 248 a line is exactly 255 characters, at 249 it is the
  // first to be cut.
  for (int i = 0; i < 2000; ++i) {
    std::string line = "AKA " + std::to_string(i) + std::string(i % 300, 'z');
    // The three line ends take turns. Every line starts with 'A', so a lone CR is never followed
    // by an LF that would join it.
    file += line + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    expected.push_back(line.substr(0, 255));
  }
  WriteFile(tmp.Path("dorvane.cfg"), file);
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadDosTextFile(RealDisk(), tmp.Path("dorvane.cfg"), &lines));
  EXPECT_EQ(lines, expected);
}

TEST(ReadDosTextFileTest, OpenAndReadFailures) {
  MemoryDisk disk;
  disk.AddFile("/dorvane.cfg", "ADDRESS 1:2/3\r\n");
  FaultyDisk faulty(&disk);
  std::vector<std::string> lines;
  EXPECT_FALSE(ReadDosTextFile(faulty, "/none.cfg", &lines));
  EXPECT_FALSE(ReadDosTextFile(faulty, "/", &lines));
  // Counted from here, so the two failed opens above do not matter.
  faulty.FailNth(DiskCall::kRead, 1, EIO);
  std::string message;
  EXPECT_EQ(RunEndCode([&] { ReadDosTextFile(faulty, "/dorvane.cfg", &lines); },
                       &message),
            100);
  EXPECT_EQ(message, "Runtime error 100 at ReadDosTextFile.");
  faulty.FailNth(DiskCall::kRead, 2, EIO);  // after the data, at the end
  EXPECT_EQ(
      RunEndCode([&] { ReadDosTextFile(faulty, "/dorvane.cfg", &lines); }),
      100);
  // A failure fires once, so the same disk now reads to the end.
  EXPECT_TRUE(ReadDosTextFile(faulty, "/dorvane.cfg", &lines));
  EXPECT_EQ(lines, std::vector<std::string>{"ADDRESS 1:2/3"});
}

}  // namespace
}  // namespace dorvane
