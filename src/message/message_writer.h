// What the four message writers share: the new contents are built in
// Run.Output from the header in MsgBuf, added lines and old text copied by
// position, then committed through the safe rewrite.
#ifndef DORVANE_MESSAGE_MESSAGE_WRITER_H_
#define DORVANE_MESSAGE_MESSAGE_WRITER_H_

#include <cstdint>
#include <string_view>

namespace dorvane {

// Starts the new contents with the 190 header bytes of MsgBuf.
void BeginOutput();
// Appends text followed by CR LF.
void AppendLine(std::string_view text);
// Appends MsgBuf[start .. MsgLen - 1] (nothing when start >= MsgLen).
void AppendOldText(uint16_t start);
// Reads lines from MsgPos on, passing over every line whose first word
// begins with ^A; returns the index where the first other line (or the end
// of the text) begins. Uses Run.Line and Run.FirstWord.
uint16_t SkipLeadingKludges();
// SkipLeadingKludges, then AppendOldText from where it stopped: the old text
// from its first non-kludge line through the last byte of the loaded file.
void AppendTextAfterKludges();
// The attribute word a netmail writer stores: word, plus the Local bit when
// SETLOCAL is configured.
uint16_t WrittenAttribute(uint16_t word);
// Replaces the message file by Run.Output. True when it was committed; false
// when the file changed since it was loaded (it is then left alone, and the
// event is noted).
bool CommitOutput();

}  // namespace dorvane

#endif  // DORVANE_MESSAGE_MESSAGE_WRITER_H_
