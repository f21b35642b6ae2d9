#include "message/message.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "message/message_context.h"
#include "message/message_test_fixture.h"
#include "message/outcome.h"
#include "platform/disk.h"
#include "platform/run_error.h"
#include "testing/faulty_disk.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using namespace std::string_literals;

using LoadMessageTest = MessageFileTest;

// Makes a text of exactly length bytes whose last byte is the NUL. Zero needs the guard because
// back() on an empty string is undefined; a length of 1 gives the NUL alone.
std::string TextOfLength(size_t length) {
  std::string text(length, 'x');
  if (length > 0) text.back() = '\0';
  return text;
}

TEST_F(LoadMessageTest, LoadsWholeFileWithNulAfterItAndScanAtText) {
  const std::string bytes = MessageBytes(Header{}, "Hello\r\0"s);
  // Filling the buffer with a non-zero byte first proves that the NUL found after the message was
  // stored by the load.
  std::memset(msg_->MsgBuf, 'z', sizeof msg_->MsgBuf);
  ASSERT_TRUE(PutAndLoad(bytes));
  EXPECT_EQ(bytes.size(), msg_->MsgLen);
  EXPECT_EQ(190, msg_->MsgPos);
  EXPECT_EQ(0, std::memcmp(msg_->MsgBuf, bytes.data(), bytes.size()));
  EXPECT_EQ(0, msg_->MsgBuf[bytes.size()]);
  EXPECT_EQ(MessagePath(), msg_->MsgFile);
  EXPECT_EQ("", console_);
}

// The snapshot's size decides before anything is opened: a file over 16384
// bytes or under 190 is passed over even when it no longer exists.
TEST_F(LoadMessageTest, SnapshotSizeDecidesBeforeOpening) {
  struct Case {
    int64_t size;
    LoadResult result;
  } cases[] = {{16385, LoadResult::kTooLarge},
               {20000, LoadResult::kTooLarge},
               {189, LoadResult::kTooShort},
               {0, LoadResult::kTooShort}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    msg_->MsgLen = 1234;
    msg_->MsgPos = 567;
    msg_->MsgBuf[0] = 'q';
    entry_ = {"GONE.MSG", c.size};
    EXPECT_FALSE(LoadEntry());
    EXPECT_EQ(c.result, loaded_);
    EXPECT_EQ(1234, msg_->MsgLen);
    EXPECT_EQ(567, msg_->MsgPos);
    EXPECT_EQ('q', msg_->MsgBuf[0]);
  }
  EXPECT_EQ("", console_);
}

TEST_F(LoadMessageTest, LoadsFilesAtBothSizeLimits) {
  // 190 is a header with no text, and 191 adds a lone NUL. At 16384 the NUL after the message
  // lands at index 16384, the one byte that kMsgBufSize has beyond kMsgMax.
  for (size_t size : {size_t{190}, size_t{191}, size_t{16384}}) {
    SCOPED_TRACE(size);
    const std::string bytes = MessageBytes(Header{}, TextOfLength(size - 190));
    ASSERT_TRUE(PutAndLoad(bytes));
    EXPECT_EQ(size, msg_->MsgLen);
    EXPECT_EQ(0, msg_->MsgBuf[size]);
    EXPECT_EQ(190, msg_->MsgPos);
  }
}

// After the open, the size of the open file counts: the file may have
// grown or shrunk since the directory was read.
TEST_F(LoadMessageTest, OpenFileSizeCountsAfterTheOpen) {
  const std::string bytes = MessageBytes(Header{}, "Short\0"s);
  WriteFile(MessagePath(), bytes);
  entry_ = {"1.MSG", 5000};
  ASSERT_TRUE(LoadEntry());
  EXPECT_EQ(bytes.size(), msg_->MsgLen);
  EXPECT_EQ(0, msg_->MsgBuf[bytes.size()]);

  msg_->MsgLen = 77;
  WriteFile(MessagePath(), MessageBytes(Header{}, TextOfLength(16195)));
  entry_ = {"1.MSG", 300};
  EXPECT_FALSE(LoadEntry()) << "grew past 16384 bytes";
  EXPECT_EQ(LoadResult::kGone, loaded_);
  EXPECT_EQ(77, msg_->MsgLen);

  WriteFile(MessagePath(), std::string(100, 'h'));
  entry_ = {"1.MSG", 300};
  EXPECT_FALSE(LoadEntry()) << "shrank below a whole header";
  EXPECT_EQ(LoadResult::kGone, loaded_);
  EXPECT_EQ(77, msg_->MsgLen);
  EXPECT_EQ("", console_);
}

TEST_F(LoadMessageTest, VanishedFileIsPassedOverSilently) {
  entry_ = {"GONE.MSG", 400};
  EXPECT_FALSE(LoadEntry());
  EXPECT_EQ(LoadResult::kGone, loaded_);
  EXPECT_EQ("", console_);
}

TEST_F(LoadMessageTest, ReadOnlyFileAbortsWith255) {
  WriteFile(MessagePath(), MessageBytes(Header{}, "Hi\0"s));
  ASSERT_EQ(0, chmod(MessagePath().c_str(), 0444));
  // Starts non-empty so that the comparison with "" shows that an empty message was really stored
  // here.
  std::string message = "unset";
  EXPECT_EQ(255, RunEndCode([this] { Load(); }, &message));
  EXPECT_EQ("", message) << "Abort prints nothing";
}

TEST_F(LoadMessageTest, ReadErrorEndsRunWith100) {
  WriteFile(MessagePath(), MessageBytes(Header{}, "Hi\0"s));
  FaultyDisk faulty(&RealDisk());
  platform_.SetDisk(&faulty);
  faulty.FailNth(DiskCall::kRead, 1, EIO);
  EXPECT_EQ(100, RunEndCode([this] { Load(); }));
}

// The buffer is never cleared: the NUL stored after a short message keeps
// the scan out of what a longer, earlier message left behind.
TEST_F(LoadMessageTest, NulAfterLoadedBytesHidesOlderLongerMessage) {
  ASSERT_TRUE(PutAndLoad(MessageBytes(Header{}, std::string(600, 'A'))));
  // "Hi" and its CR make MsgLen 193, so the NUL goes to index 193 and the A's of the first message
  // remain from 194 on. The second ReadNextLine passes the CR at 192 and must stop at 193.
  ASSERT_TRUE(PutAndLoad(MessageBytes(Header{}, "Hi\r"), "2.MSG"));
  EXPECT_EQ("Hi", msg_->ReadNextLine());
  EXPECT_EQ("", msg_->ReadNextLine());
  EXPECT_EQ(msg_->MsgLen, msg_->MsgPos);
  EXPECT_EQ('A', msg_->MsgBuf[msg_->MsgLen + 1]);
}

// One step of a scan: the line returned, and where MsgPos and LineStart
// stand afterwards, both counted from the start of the text (byte 190).
struct ScanStep {
  std::string line;
  int pos;
  int line_start;
};

struct ScanCase {
  const char* name;
  std::string text;
  std::vector<ScanStep> steps;
};

// The returned string starts over after each 255 characters while the positions go on: a line of
// 300 comes back as its last 45 characters with pos 300. The last byte of the file ends the text
// even when it is a letter, so "Alpha", CR, "Beta" yields "Bet" with pos 9. An empty result can
// come before MsgLen is reached: "Text" with three CRs gives one at 6 and another at 7.
std::vector<ScanCase> ScanCases() {
  const std::string l255(255, 'a');
  const std::string l300 = std::string(255, 'a') + std::string(45, 'b');
  return {
      {"kludge, blank lines, text, NUL",
       "\001INTL 1:2/3 1:4/5\r\n\r\nHello\r\n\0"s,
       {{"\001INTL 1:2/3 1:4/5", 17, 0},
        {"Hello", 26, 21},
        {"", 28, 28},
        {"", 28, 28}}},
      {"soft carriage return separates lines",
       "One\215Two\215\215Three\0"s,
       {{"One", 3, 0}, {"Two", 7, 4}, {"Three", 14, 9}, {"", 14, 14}}},
      {"LF alone and mixed runs",
       "A\nB\n\r\215\nC\0"s,
       {{"A", 1, 0}, {"B", 3, 2}, {"C", 8, 7}, {"", 8, 8}}},
      {"line breaks before the first line",
       "\r\n\rText\0"s,
       {{"Text", 7, 3}, {"", 7, 7}}},
      {"last byte is a letter, not NUL",
       "Alpha\rBeta",
       {{"Alpha", 5, 0}, {"Bet", 9, 6}, {"", 9, 9}, {"", 9, 9}}},
      {"last byte is CR", "Alpha\r", {{"Alpha", 5, 0}, {"", 6, 6}, {"", 6, 6}}},
      {"run of line breaks up to the last byte",
       "Text\r\r\r",
       {{"Text", 4, 0}, {"", 6, 6}, {"", 7, 7}, {"", 7, 7}}},
      {"NUL inside the text ends it",
       "Before\0After\r\0"s,
       {{"Before", 6, 0}, {"", 6, 6}, {"", 6, 6}}},
      {"empty text", "\0"s, {{"", 0, 0}, {"", 0, 0}}},
      {"no text at all", "", {{"", 0, 0}, {"", 0, 0}}},
      {"line of 300 characters comes back as its tail",
       l300 + "\rNext\r\0"s,
       {{std::string(45, 'b'), 300, 0}, {"Next", 305, 301}, {"", 306, 306}}},
      {"line of exactly 255 characters comes back empty",
       l255 + "\rNext\r\0"s,
       {{"", 255, 0}, {"Next", 260, 256}, {"", 261, 261}}},
      {"line of 510 characters comes back empty",
       l255 + l255 + "\r\0"s,
       {{"", 510, 0}, {"", 511, 511}}},
      {"line of 254 characters comes back whole",
       std::string(254, 'c') + "\r\0"s,
       {{std::string(254, 'c'), 254, 0}, {"", 255, 255}}},
  };
}

class ReadNextLineTest : public MessageFileTest {};

TEST_F(ReadNextLineTest, SplitsTextIntoLinesUpToItsEnd) {
  for (const ScanCase& c : ScanCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PutAndLoad(MessageBytes(Header{}, c.text)));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("call " + std::to_string(i + 1));
      const ScanStep& step = c.steps[i];
      EXPECT_EQ(Printable(step.line), Printable(msg_->ReadNextLine()));
      EXPECT_EQ(190 + step.pos, msg_->MsgPos);
      EXPECT_EQ(190 + step.line_start, msg_->LineStart);
      EXPECT_LE(msg_->MsgPos, msg_->MsgLen);
    }
  }
}

// For a line shorter than 255 characters, MsgPos minus its length is where
// it began; the classification relies on that for the DOMAIN line.
TEST_F(ReadNextLineTest, PositionMinusLengthIsLineStart) {
  ASSERT_TRUE(PutAndLoad(MessageBytes(
      Header{}, "\001A\r\n\001DOMAIN X 1/2 Y 3/4\r\r  indented\rlast\r\0"s)));
  // No line here has a length that is a multiple of 255, so an empty result can only mean the end
  // of the text.
  for (std::string line = msg_->ReadNextLine(); !line.empty();
       line = msg_->ReadNextLine()) {
    SCOPED_TRACE(Printable(line));
    // For the first line, ^A and A, MsgPos stands at 192 and the size is 2, which gives back 190.
    EXPECT_EQ(msg_->LineStart, msg_->MsgPos - line.size());
    EXPECT_EQ(0, std::memcmp(msg_->MsgBuf + msg_->LineStart, line.data(),
                             line.size()));
  }
}

}  // namespace
}  // namespace dorvane::testing
