// What the four message writers share: the new contents are built in the
// message's Output from the header in MsgBuf, added lines and old text
// copied by position, then committed through the safe rewrite.
#ifndef DORVANE_MESSAGE_MESSAGE_WRITER_H_
#define DORVANE_MESSAGE_MESSAGE_WRITER_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "address/netaddress.h"
#include "config/tables.h"
#include "message/message.h"
#include "message/outcome.h"
#include "platform/platform.h"

namespace dorvane {

// Starts the new contents with the 190 header bytes of MsgBuf.
void BeginOutput(Message* message);
// Appends text followed by CR LF.
void AppendLine(Message* message, std::string_view text);
// Appends MsgBuf[start .. MsgLen - 1] (nothing when start >= MsgLen).
void AppendOldText(Message* message, uint16_t start);
// Reads lines from MsgPos on, passing over every line whose first word
// begins with ^A; returns the index where the first other line (or the end
// of the text) begins.
uint16_t SkipLeadingKludges(Message* message);
// SkipLeadingKludges, then AppendOldText from where it stopped: the old text
// from its first non-kludge line through the last byte of the loaded file.
void AppendTextAfterKludges(Message* message);

// The zone-aware kludge lines a netmail writer adds: "\001INTL <dest>
// <orig>" (net/node form, both addresses with their zones), "\001FMPT n"
// and "\001TOPT n".
void AppendIntlLine(Message* message, const NetAddress& dest,
                    const NetAddress& orig);
void AppendFmptLine(Message* message, uint16_t point);
void AppendToptLine(Message* message, uint16_t point);

// Stores the attribute word of a rewritten netmail message in the header
// of MsgBuf: word, plus the Local bit when SETLOCAL is configured. (Before
// BeginOutput, which copies the header.)
void SetWrittenAttribute(const Config& config, Message* message, uint16_t word);

// Replaces the message file by Output. Returns done when it was committed,
// and kChangedMeanwhile when the file changed since it was loaded (it is
// then left alone). With the commit pipeline, a commit in flight returns
// done at once and Output's storage goes with it; what it came to reaches
// the walk in commit order (commit_pipeline.h).
Outcome CommitOutput(const Platform& platform, Message* message, Outcome done);

}  // namespace dorvane

#endif  // DORVANE_MESSAGE_MESSAGE_WRITER_H_
