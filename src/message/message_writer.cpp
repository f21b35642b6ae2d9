// Every writer rewrites a message as header, new lines, then old text copied
// by position; copying by position (not by the 255-character line) keeps a
// long first text line whole.
#include "message/message_writer.h"

#include <algorithm>
#include <string>

#include "address/words.h"
#include "commit/committer.h"
#include "commit/safe_rewrite.h"

namespace dorvane {

void BeginOutput(Message* message) {
  // assign drops whatever an earlier writer of the same message left in Output.
  message->Output.assign(reinterpret_cast<const char*>(message->MsgBuf),
                         kHeaderSize);
}

void AppendLine(Message* message, std::string_view text) {
  message->Output.append(text);
  message->Output.append("\r\n");
}

void AppendOldText(Message* message, uint16_t start) {
  // Without this check a start beyond MsgLen would turn the subtraction into a huge length.
  if (start >= message->MsgLen) return;
  message->Output.append(reinterpret_cast<const char*>(message->MsgBuf) + start,
                         message->MsgLen - start);
}

uint16_t SkipLeadingKludges(Message* message) {
  std::string first_word;
  // The first word is tested, not the first byte, so an indented kludge is passed over too. A line
  // of blanks and the end of the text both give an empty word and stop the loop.
  do {
    first_word = ExtractWord(message->ReadNextLine(), 1);
  } while (!first_word.empty() && first_word[0] == '\x01');
  // LineStart belongs to the line that stopped the loop, so that line is kept whole even when
  // ReadNextLine returned just its tail.
  return message->LineStart;
}

namespace {

// A kludge line's keyword: its first word after the ^A, upper-cased,
// without a trailing colon ("\001MSGID:" is MSGID).
std::string KludgeKeyword(std::string_view first_word) {
  std::string keyword(first_word.substr(1));
  if (!keyword.empty() && keyword.back() == ':') keyword.pop_back();
  UpcaseText(&keyword);
  return keyword;
}

bool IsReplaced(const std::string& keyword, const KludgesReplaced& replaced) {
  return keyword == "DOMAIN" || keyword == "INTL" || keyword == "FMPT" ||
         keyword == "TOPT" || keyword == "DORVANE" || keyword == "UFGATE" ||
         (replaced.Msgid && keyword == "MSGID");
}

}  // namespace

void AppendKeptKludges(const Config& config, Message* message,
                       uint16_t text_start, KludgesReplaced replaced) {
  if (!config.KeepKludges) return;
  const char* buf = reinterpret_cast<const char*>(message->MsgBuf);
  const size_t end = std::min<size_t>(text_start, message->MsgLen);
  size_t pos = kHeaderSize;
  while (pos < end) {
    // The line reader stops at a NUL, so none stands before text_start;
    // one would end the line all the same.
    if (IsLineBreak(static_cast<uint8_t>(buf[pos]))) {
      ++pos;
      continue;
    }
    const size_t start = pos;
    while (pos < end && buf[pos] != 0 &&
           !IsLineBreak(static_cast<uint8_t>(buf[pos]))) {
      ++pos;
    }
    const std::string_view line(buf + start, pos - start);
    if (pos < end && buf[pos] == 0) pos = end;
    const std::string first_word = ExtractWord(line, 1);
    if (first_word.empty() || first_word[0] != '\x01') continue;
    if (replaced.MarkedAt >= start && replaced.MarkedAt < start + line.size()) {
      continue;
    }
    if (IsReplaced(KludgeKeyword(first_word), replaced)) continue;
    AppendLine(message, line);
  }
}

void AppendIntlLine(Message* message, const NetAddress& dest,
                    const NetAddress& orig) {
  AppendLine(message, "\001INTL " +
                          FormatAddress(dest, AddressStyle::kNetNode) + " " +
                          FormatAddress(orig, AddressStyle::kNetNode));
}

void AppendFmptLine(Message* message, uint16_t point) {
  AppendLine(message, "\001FMPT " + NumberText(point));
}

void AppendToptLine(Message* message, uint16_t point) {
  AppendLine(message, "\001TOPT " + NumberText(point));
}

void SetWrittenAttribute(const Config& config, Message* message,
                         uint16_t word) {
  // With SETLOCAL 0x0081 becomes 0x0181; a word that already has the bit stays the same.
  EncodeWord(message->MsgBuf, kAttribute,
             config.SetLocal ? static_cast<uint16_t>(word | kAttrLocal) : word);
}

Outcome CommitOutput(Committer& commits, Message* message, Outcome done) {
  RewriteOutcome outcome = RewriteOutcome::kCommitted;
  if (commits.Rewrite(message->MsgFile, &message->Output, &message->MsgHeld,
                      &outcome)) {
    return done;  // in flight: the walk learns in commit order if it changed
  }
  if (outcome == RewriteOutcome::kCommitted) return done;
  return Outcome{MessageEvent::kChangedMeanwhile};
}

}  // namespace dorvane
