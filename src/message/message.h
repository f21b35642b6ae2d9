// Loading a stored message whole into MsgBuf, and reading its text line by
// line from MsgPos.
#ifndef DORVANE_MESSAGE_MESSAGE_H_
#define DORVANE_MESSAGE_MESSAGE_H_

#include <cstdint>
#include <string>

namespace dorvane {

// Loads the file of Run.CurrentEntry from the netmail directory into MsgBuf,
// sets MsgLen, puts a NUL at MsgBuf[MsgLen] and MsgPos at 190. Returns false
// (changing nothing that a later step reads) when the message is passed
// over: more than 16384 or fewer than 190 bytes, gone or no longer a regular
// file since the directory was read, open for writing in another process
// (left for the next run), or being committed by another run. A file that
// cannot be read, or that this user may not write, ends the run through
// Abort(255). The loaded file stays held in Run.MsgHeld until the caller
// releases it.
bool LoadMessage();
// The exit code of a message that cannot be opened for reading and writing.
inline constexpr uint8_t kExitMessageNotWritable = 255;

// Returns the next line of the text from MsgPos, without its line break, and
// leaves MsgPos on the byte that ended it. Runs of line breaks (LF, CR, 141)
// are passed over first; the empty text means the end of the text (a NUL, or
// the file's last byte, which is never part of a line). A line of 255 or
// more characters comes back as its last (length mod 255) characters.
// Run.LineStart gets the index of the line's first character.
std::string ReadNextLine();

}  // namespace dorvane

#endif  // DORVANE_MESSAGE_MESSAGE_H_
