// What the four message writers share: the new contents are built in the
// message's Output from the header in MsgBuf, added lines and old text
// copied by position, then committed through the safe rewrite.
#ifndef DORVANE_MESSAGE_MESSAGE_WRITER_H_
#define DORVANE_MESSAGE_MESSAGE_WRITER_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "address/netaddress.h"
#include "commit/committer.h"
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

// Which of the old kludge lines a writer replaces and so does not keep:
// besides DOMAIN, INTL, FMPT, TOPT and the marker lines, which every writer
// writes anew or leaves out, the line that holds MarkedAt (the DOMAIN line
// the gated writer marked; 0 for none) and, for a return, MSGID.
struct KludgesReplaced {
  uint16_t MarkedAt = 0;
  bool Msgid = false;
};

// With KEEPKLUDGES in config, appends, in their order, the kludge lines of
// the old text that stand before text_start (the index where the writer's
// copy of the old text begins) and that replaced does not name: each line
// by position, from its first byte (blanks before the ^A included) to its
// line break, however long, then CR LF. A line is a kludge line when its
// first word begins with ^A; its keyword is that word after the ^A,
// upper-cased, without a trailing colon. Without KEEPKLUDGES, nothing.
void AppendKeptKludges(const Config& config, Message* message,
                       uint16_t text_start, KludgesReplaced replaced);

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

// Replaces the message file by Output through the run's committer. Returns
// done when it was committed, and kChangedMeanwhile when the file changed
// since it was loaded (it is then left alone). A commit in flight returns
// done at once and Output's storage may go with it; what it came to reaches
// the walk in commit order (commit/committer.h).
Outcome CommitOutput(Committer& commits, Message* message, Outcome done);

}  // namespace dorvane

#endif  // DORVANE_MESSAGE_MESSAGE_WRITER_H_
