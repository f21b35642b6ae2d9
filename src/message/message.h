// The message in hand: a stored message loaded whole into one buffer, read
// line by line from MsgPos, with what its kludge lines yield and the new
// contents a writer builds for it.
#ifndef DORVANE_MESSAGE_MESSAGE_H_
#define DORVANE_MESSAGE_MESSAGE_H_

#include <cstdint>
#include <string>

#include "commit/held_file.h"
#include "message/message_state.h"
#include "platform/message_search.h"

namespace dorvane {

// The walk owns one Message and loads every message of the directory into
// it in turn. The buffer is never cleared between messages: bytes past the
// current message's end may still hold an older, longer one, which is why
// the line reader stops at the NUL the load stores after the loaded bytes,
// and at the file's last byte. The kludge record carries over the same way
// (HaveIntl and FromPoint start afresh with every message; the rest is
// written before it is read).
struct Message {
  Message() = default;
  ~Message() { ReleaseHeldFile(&MsgHeld); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Returns the next line of the text from MsgPos, without its line break,
  // and leaves MsgPos on the byte that ended it. Runs of line breaks (LF,
  // CR, 141) are passed over first; the empty text means the end of the
  // text (a NUL, or the file's last byte, which is never part of a line). A
  // line of 255 or more characters comes back as its last (length mod 255)
  // characters. LineStart gets the index of the line's first character.
  std::string ReadNextLine();

  uint8_t MsgBuf[kMsgBufSize] = {};
  uint16_t MsgLen = 0;
  uint16_t MsgPos = 0;
  // Where the last ReadNextLine found the first character of its line
  // (after the line breaks it passed over); the writers copy old text from
  // here.
  uint16_t LineStart = 0;
  std::string Name;     // the file's name as the directory listed it
  std::string MsgFile;  // its host path
  HeldFile MsgHeld;     // the file as loaded (or as last rewritten), held open
  KludgeRecord Kludge;
  // The new contents a writer builds before the safe rewrite (kept across
  // messages so its storage is reused).
  std::string Output;
};

enum class LoadResult {
  kLoaded,
  // Passed over, not loaded (PassOverReason says the same):
  kTooLarge,      // listed larger than 16384 bytes
  kTooShort,      // listed shorter than a header
  kGone,          // gone or no longer a regular file since the directory was
                  // read, or no longer of a size that is loaded
  kBeingWritten,  // open for writing in another process: left for the
                  // next run
  kChangedMeanwhile,  // being committed by another run: left alone
};

// Loads the file of entry from the host directory host_dir into
// message->MsgBuf, sets MsgLen, puts a NUL at MsgBuf[MsgLen] and MsgPos at
// 190. Anything but kLoaded changes nothing that a later step reads: more
// than 16384 or fewer than 190 bytes, gone or no longer a regular file since
// the directory was read, open for writing in another process, or being
// committed by another run. A file that cannot be read, or that this user
// may not write, ends the run through Abort(kExitMessageNotWritable). The
// loaded file stays held in MsgHeld, as hold says (the run's committer's
// Committer::ForLoad), until the caller releases it.
LoadResult LoadMessage(const Platform& platform, const LoadHold& hold,
                       const std::string& host_dir, const DirEntry& entry,
                       Message* message);
// The exit code of a message that cannot be opened for reading and writing.
inline constexpr uint8_t kExitMessageNotWritable = 255;

}  // namespace dorvane

#endif  // DORVANE_MESSAGE_MESSAGE_H_
