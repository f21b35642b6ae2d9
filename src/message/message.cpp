// The whole message lives in one fixed buffer that is never cleared: bytes
// past the current message's end may still hold an older, longer message,
// which is why the line reader stops at the NUL the load stores after the
// loaded bytes, and at the file's last byte.
#include "message/message.h"

#include "driver/run_state.h"
#include "platform/run_error.h"
#include "platform/safe_rewrite.h"

namespace dorvane {

bool LoadMessage() {
  const int64_t size = Run.CurrentEntry.Size;
  if (size > static_cast<int64_t>(kMsgMax) || size < kHeaderSize) {
    return false;
  }
  const std::string path = Run.NetmailHostDir + "/" + Run.CurrentEntry.Name;
  size_t length = 0;
  switch (LoadWholeFile(path, Run.MsgBuf, kMsgMax, &length, &Run.MsgHeld)) {
    case LoadOutcome::kLoaded:
      break;
    case LoadOutcome::kOpenFailed:
      Abort(kExitMessageNotWritable);
    case LoadOutcome::kBeingWritten:
      NoteEvent(MessageEvent::kBeingWritten);
      return false;
    case LoadOutcome::kHeldElsewhere:
      NoteEvent(MessageEvent::kChangedMeanwhile);
      return false;
    case LoadOutcome::kVanished:
    case LoadOutcome::kTooLarge:
      return false;
  }
  if (length < kHeaderSize) {
    ReleaseHeldFile(&Run.MsgHeld);
    return false;
  }
  Run.MsgFile = path;
  Run.MsgLen = static_cast<uint16_t>(length);
  Run.MsgBuf[length] = 0;
  Run.MsgPos = kHeaderSize;
  return true;
}

std::string ReadNextLine() {
  const uint8_t* buf = Run.MsgBuf;
  const uint16_t last = static_cast<uint16_t>(Run.MsgLen - 1);
  uint16_t pos = Run.MsgPos;
  std::string line;
  if (IsLineBreak(buf[pos])) {
    do {
      ++pos;
    } while (IsLineBreak(buf[pos]) && pos != last);
  }
  Run.LineStart = pos;
  if (pos == last || buf[pos] == 0) {
    Run.MsgPos = pos;
    return line;
  }
  do {
    line += static_cast<char>(buf[pos]);
    if (line.size() == 255) line.clear();
    ++pos;
  } while (buf[pos] != 0 && !IsLineBreak(buf[pos]) && pos != last);
  Run.MsgPos = pos;
  return line;
}

}  // namespace dorvane
