// Every writer rewrites a message as header, new lines, then old text copied
// by position; copying by position (not by the 255-character Line) keeps a
// long first text line whole.
#include "message/message_writer.h"

#include "address/words.h"
#include "driver/run_state.h"
#include "message/message.h"
#include "platform/safe_rewrite.h"

namespace dorvane {

void BeginOutput() {
  Run.Output.assign(reinterpret_cast<const char*>(Run.MsgBuf), kHeaderSize);
}

void AppendLine(std::string_view text) {
  Run.Output.append(text);
  Run.Output.append("\r\n");
}

void AppendOldText(uint16_t start) {
  if (start >= Run.MsgLen) return;
  Run.Output.append(reinterpret_cast<const char*>(Run.MsgBuf) + start,
                    Run.MsgLen - start);
}

uint16_t SkipLeadingKludges() {
  do {
    Run.Line = ReadNextLine();
    Run.FirstWord = ExtractWord(Run.Line, 1);
  } while (!Run.FirstWord.empty() && Run.FirstWord[0] == '\x01');
  return Run.LineStart;
}

void AppendTextAfterKludges() { AppendOldText(SkipLeadingKludges()); }

uint16_t WrittenAttribute(uint16_t word) {
  return Run.Config.SetLocal ? static_cast<uint16_t>(word | kAttrLocal) : word;
}

bool CommitOutput() {
  if (SafeRewrite(Run.MsgFile, Run.Output, &Run.MsgHeld) ==
      RewriteOutcome::kCommitted) {
    return true;
  }
  NoteEvent(MessageEvent::kChangedMeanwhile);
  return false;
}

}  // namespace dorvane
