/*
 * Checks the functions the message writers share by loading a message file, calling one or two of
 * them and comparing the bytes left in Output, MsgBuf or the mail directory. The text begins at
 * index 190, right behind the header, so expected indexes are 190 plus an offset in the text.
 * Output grows by appending, so the tests that compare several results empty it before each call.
 * The last two tests follow Output into the file itself, once committed and once refused.
 */
#include "message/message_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "message/message_context.h"
#include "message/message_test_fixture.h"
#include "message/outcome.h"
#include "platform/disk.h"
#include "testing/faulty_disk.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using namespace std::string_literals;

using MessageWriterTest = MessageFileTest;

TEST_F(MessageWriterTest, OutputIsHeaderThenLinesWithCrLfThenOldText) {
  Header h;
  h.dest_net = 100;
  ASSERT_TRUE(PutAndLoad(MessageBytes(h, "Old\rText\0"s)));
  // The net is changed in MsgBuf after the load: the file still holds 100, so the expected 4321
  // shows that BeginOutput copies the header in memory.
  EncodeWord(msg_->MsgBuf, kDestNet, 4321);
  h.dest_net = 4321;
  BeginOutput(msg_.get());
  AppendLine(msg_.get(), "");
  AppendLine(msg_.get(), std::string(300, 'L'));
  // O stands at 190, the CR at 193 and T at 194; the copy runs on through the closing NUL.
  AppendOldText(msg_.get(), 194);
  EXPECT_EQ("", DescribeDifference(HeaderBytes(h) + "\r\n" +
                                       std::string(300, 'L') + "\r\nText\0"s,
                                   msg_->Output));
}

TEST_F(MessageWriterTest, OldTextRunsThroughLastLoadedByte) {
  ASSERT_TRUE(PutAndLoad(MessageBytes(Header{}, "abcde")));  // MsgLen 195
  struct Case {
    uint16_t start;
    std::string copied;
  } cases[] = {{190, "abcde"}, {194, "e"}, {195, ""}, {300, ""}};
  // A start equal to MsgLen does occur: SkipLeadingKludges returns it when a kludge's line break
  // is the last byte. It must copy nothing, and so must 300, where an unsigned MsgLen - start
  // would wrap.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    msg_->Output.clear();
    AppendOldText(msg_.get(), c.start);
    EXPECT_EQ(c.copied, msg_->Output);
  }
}

// Where the kludge skip from the start of the text ends: the first line
// whose first word is empty or does not begin with ^A, or the end of the
// text (a NUL, the last byte, or MsgLen after a final line break).
TEST_F(MessageWriterTest, KludgeSkipEndsAtFirstOtherLine) {
  // The line reader gives back the last 45 of these 300 characters, a piece with no ^A in front,
  // so the skip takes the line for text. It must still return the index where the whole line
  // begins, offset 0, and not that of the piece.
  const std::string l300 = "\001" + std::string(299, 'k');
  // In the first row ^A, A, CR, LF, ^A, B, a blank, x and CR fill offsets 0 to 8, so Text starts
  // at 9. Where the last byte is a letter, the B at offset 4 ends the text as a NUL would, and the
  // skip stops on it.
  struct Case {
    const char* name;
    std::string text;
    int start;  // from the start of the text
    std::string line;
  } cases[] = {
      {"text line", "\001A\r\n\001B x\rText\r\0"s, 9, "Text"},
      {"indented kludge is a kludge", "  \001A\rText\0"s, 5, "Text"},
      {"line of blanks", "\001A\r   \rText\0"s, 3, "   "},
      {"only kludges, NUL", "\001A\r\001B\r\0"s, 6, ""},
      {"only kludges, last byte CR", "\001A\r\001B\r", 6, ""},
      {"only kludges, last byte a letter", "\001A\r\001B", 4, ""},
      {"no kludges", "Hello\0"s, 0, "Hello"},
      {"kludge of 300 characters", l300 + "\rText\0"s, 0, std::string(45, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PutAndLoad(MessageBytes(Header{}, c.text)));
    EXPECT_EQ(190 + c.start, SkipLeadingKludges(msg_.get()));
    // The line the skip stopped at is the last one read.
    const std::string last_read = LastLineRead();
    // Just the tail is compared, so LastLineRead may hold more ahead of the expected line. It must
    // not be shorter than that line, or substr would get a position past its end.
    EXPECT_EQ(Printable(c.line),
              Printable(last_read.substr(last_read.size() - c.line.size())));
  }
}

TEST_F(MessageWriterTest, TextAfterKludgesIsCopiedByPosition) {
  ASSERT_TRUE(
      PutAndLoad(MessageBytes(Header{}, "\001A\r\n" + std::string(300, 't') +
                                            "\r\001Via x\rEnd\r\0"s)));
  msg_->Output.clear();
  // The skip passes ^A, A, CR and LF and stops at 194. The 300 characters are more than the reader
  // gives back as one line, yet they come through whole because the copy goes by index.
  AppendOldText(msg_.get(), SkipLeadingKludges(msg_.get()));
  EXPECT_EQ("",
            DescribeDifference(std::string(300, 't') + "\r\001Via x\rEnd\r\0"s,
                               msg_->Output));
}

// With KEEPKLUDGES, the kludge lines before the copy start that the writer
// does not replace, each by position and ended with CR LF; without it,
// nothing.
TEST_F(MessageWriterTest, KeptKludgesAreTheOldOnesTheWriterDoesNotReplace) {
  // 262 characters: the line reader gives back its last 7, " \001tail", so
  // the skip passes over it as a kludge.
  const std::string long_kludge =
      "\001PATH: " + std::string(248, 'p') + " \001tail";
  // MarkedAt is an index in MsgBuf: "\001PID: a\r" fills 8 bytes from 190 on, so the marked line
  // begins at 198. No text index is as low as 0, which leaves 0 free to mean none.
  struct Case {
    const char* name;
    std::string text;
    KludgesReplaced replaced;
    std::string kept;
  } cases[] = {
      {"no kludges", "Hello\r\0"s, {}, ""},
      {"kept in order, with CR LF",
       "\001MSGID: 1:2/3 1\r\001REPLY: 1:4/5 2\r\001CHRS: CP866 2\r"
       "\001PID: Ed 1\r\001FLAGS DIR\r\001TZUTC: 0300\r\001X-NEW y\rHi\0"s,
       {},
       Lines({"\001MSGID: 1:2/3 1", "\001REPLY: 1:4/5 2", "\001CHRS: CP866 2",
              "\001PID: Ed 1", "\001FLAGS DIR", "\001TZUTC: 0300",
              "\001X-NEW y"})},
      {"the writers' own and the markers are not kept, in any case",
       "\001INTL 1:1/1 1:2/2\r\001fmpt 1\r\001TOPT 2\r\001Domain A 1:1/1 B "
       "1:2/2"
       "\r\001DORVANE x\r\001ufgate\r\001INTL: 1:1/1\r\001PID: a\rHi\0"s,
       {},
       Lines({"\001PID: a"})},
      {"a keyword that only begins like one is kept",
       "\001INTLX 1\r\001TOPTS\r\001MSGIDS: 1\rHi\0"s,
       {0, true},
       Lines({"\001INTLX 1", "\001TOPTS", "\001MSGIDS: 1"})},
      {"MSGID replaced for a return, REPLY kept",
       "\001MSGID: 1:2/3 1\r\001msgid 1\r\001REPLY: 1:4/5 2\rHi\0"s,
       {0, true},
       Lines({"\001REPLY: 1:4/5 2"})},
      {"blanks before the ^A kept, trailing blanks too",
       "  \001CHRS: IBMPC 2  \rHi\0"s,
       {},
       Lines({"  \001CHRS: IBMPC 2  "})},
      {"every kind of line end",
       "\001A\r\001B\n\001C\r\n\001D\n\r\001E\x8d\001F\r\r\r\001G\rHi\0"s,
       {},
       Lines({"\001A", "\001B", "\001C", "\001D", "\001E", "\001F", "\001G"})},
      {"longer than a line: kept whole",
       long_kludge + "\rHi\0"s,
       {},
       Lines({long_kludge})},
      {"the marked line",
       "\001PID: a\r\001@DOMAIN X 1:1/1 Y 2:2/2\r\001B\rHi\0"s,
       {198, false},
       Lines({"\001PID: a", "\001B"})},
      {"only kludges, NUL", "\001A\r\001B\0"s, {}, Lines({"\001A", "\001B"})},
      {"only kludges, last byte CR",
       "\001A\r\001B\r",
       {},
       Lines({"\001A", "\001B"})},
      {"only kludges, the last byte is no part of a line",
       "\001A\r\001BC",
       {},
       Lines({"\001A", "\001B"})},
      {"a line of blanks ends them",
       "\001A\r  \r\001B\rHi\0"s,
       {},
       Lines({"\001A"})},
      {"a kludge after the text is the text's",
       "\001A\rHi\r\001B\r\0"s,
       {},
       Lines({"\001A"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PutAndLoad(MessageBytes(Header{}, c.text)));
    // The bound for the kept kludges: a ^A line behind the first text line lies past it and goes
    // out with AppendOldText, so keeping it here too would write it twice.
    const uint16_t text_start = SkipLeadingKludges(msg_.get());
    for (bool keep : {false, true}) {
      config_.KeepKludges = keep;
      msg_->Output.clear();
      AppendKeptKludges(config_, msg_.get(), text_start, c.replaced);
      EXPECT_EQ(Printable(keep ? c.kept : ""), Printable(msg_->Output))
          << "KEEPKLUDGES " << keep;
    }
  }
}

TEST_F(MessageWriterTest, WrittenAttributeAddsLocalOnlyWithSetLocal) {
  // The lambda captures this and not a copy of config_, so the calls after Configure see SETLOCAL.
  auto written = [this](uint16_t word) {
    SetWrittenAttribute(config_, msg_.get(), word);
    return DecodeWord(msg_->MsgBuf, kAttribute);
  };
  EXPECT_EQ(0x0081, written(0x0081));
  EXPECT_EQ(0x0000, written(0x0000));
  Configure({"SETLOCAL"});
  // The Local bit is 0x0100, and 0x0081 | 0x0100 is 0x0181. In the next check the bit is already
  // there, so the word must stay 0x0101.
  EXPECT_EQ(0x0181, written(0x0081));
  EXPECT_EQ(0x0101, written(0x0101));
}

TEST_F(MessageWriterTest, CommitReplacesFileAndFollowsItsNewIdentity) {
  ASSERT_TRUE(PutAndLoad(MessageBytes(Header{}, "Old\0"s)));
  const Outcome done(MessageEvent::kGated);
  msg_->Output = "first";
  // The file is read straight after this call, so the test needs a committer that has finished by
  // the time CommitOutput returns.
  ASSERT_EQ(MessageEvent::kGated,
            CommitOutput(platform_.DirectCommits(), msg_.get(), done).Event);
  EXPECT_EQ("first", ReadFile(MessagePath()));
  // A second writer on the same message in the same run commits too.
  msg_->Output = "second";
  // Passes only if the first commit gave the message the identity of the new file; with the old
  // one this would end in kChangedMeanwhile.
  ASSERT_EQ(MessageEvent::kGated,
            CommitOutput(platform_.DirectCommits(), msg_.get(), done).Event);
  EXPECT_EQ("second", ReadFile(MessagePath()));
  // A temporary file left behind by either rewrite would show up in this list.
  EXPECT_EQ(std::vector<std::string>{"1.MSG"}, MailDirectoryNames());
}

TEST_F(MessageWriterTest, FileChangedSinceLoadIsLeftAlone) {
  ASSERT_TRUE(PutAndLoad(MessageBytes(Header{}, "Old\0"s)));
  const std::string theirs = MessageBytes(Header{}, "Edited by someone\0"s);
  // Written behind the loaded message's back: msg_ still has the identity of the file it was
  // loaded from.
  WriteFile(MessagePath(), theirs);
  msg_->Output = "mine";
  EXPECT_EQ(MessageEvent::kChangedMeanwhile,
            CommitOutput(platform_.DirectCommits(), msg_.get(),
                         Outcome(MessageEvent::kGated))
                .Event);
  EXPECT_EQ("", DescribeDifference(theirs, ReadFile(MessagePath())));
}

}  // namespace
}  // namespace dorvane::testing
