// Loading a stored message whole into the one buffer, and the line reader
// that works on it.
#include "message/message.h"

#include "platform/run_error.h"

namespace dorvane {

LoadResult LoadMessage(const Platform& platform, const LoadHold& hold,
                       const std::string& host_dir, const DirEntry& entry,
                       Message* message) {
  const int64_t size = entry.Size;
  if (size > static_cast<int64_t>(kMsgMax)) return LoadResult::kTooLarge;
  if (size < kHeaderSize) return LoadResult::kTooShort;
  const std::string path = host_dir + "/" + entry.Name;
  size_t length = 0;
  int open_error = 0;
  switch (LoadWholeFile(platform, path, message->MsgBuf, kMsgMax, &length,
                        &message->MsgHeld, &open_error, hold)) {
    case LoadOutcome::kLoaded:
      break;
    case LoadOutcome::kOpenFailed:
      Abort(kExitMessageNotWritable,
            "cannot open " + path +
                " for reading and writing: " + ErrnoText(open_error));
    case LoadOutcome::kBeingWritten:
      return LoadResult::kBeingWritten;
    case LoadOutcome::kHeldElsewhere:
      return LoadResult::kChangedMeanwhile;
    case LoadOutcome::kVanished:
    case LoadOutcome::kTooLarge:  // grown past the buffer since the listing
      return LoadResult::kGone;
  }
  if (length < kHeaderSize) {  // shrunk since the listing
    ReleaseHeldFile(&message->MsgHeld);
    return LoadResult::kGone;
  }
  message->Name = entry.Name;
  message->MsgFile = path;
  message->MsgLen = static_cast<uint16_t>(length);
  message->MsgBuf[length] = 0;
  message->MsgPos = kHeaderSize;
  return LoadResult::kLoaded;
}

std::string Message::ReadNextLine() {
  const uint8_t* buf = MsgBuf;
  const uint16_t last = static_cast<uint16_t>(MsgLen - 1);
  uint16_t pos = MsgPos;
  std::string line;
  // A break on the last byte itself steps pos to MsgLen, past the test against last; the NUL
  // stored there then ends the text.
  if (IsLineBreak(buf[pos])) {
    do {
      ++pos;
    } while (IsLineBreak(buf[pos]) && pos != last);
  }
  LineStart = pos;
  if (pos == last || buf[pos] == 0) {
    MsgPos = pos;
    return line;
  }
  // The first character is already known to be neither a break, a NUL nor the last byte, so it is
  // taken untested.
  do {
    line += static_cast<char>(buf[pos]);
    // With 300 characters the text empties at the 255th and 45 come back, while LineStart still
    // marks the first, so writers can copy the line whole.
    if (line.size() == 255) line.clear();
    ++pos;
  } while (buf[pos] != 0 && !IsLineBreak(buf[pos]) && pos != last);
  MsgPos = pos;
  return line;
}

}  // namespace dorvane
