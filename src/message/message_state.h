// The stored-message image: the FTS-0001 header layout, the one buffer that
// holds the current message, and the values its kludge lines yield.
#ifndef DORVANE_MESSAGE_MESSAGE_STATE_H_
#define DORVANE_MESSAGE_MESSAGE_STATE_H_

#include <cstddef>
#include <cstdint>

#include "address/netaddress.h"
#include "platform/little_endian.h"

namespace dorvane {

// The largest message file that is loaded; one more byte holds its NUL.
constexpr size_t kMsgMax = 16384;
constexpr size_t kMsgBufSize = kMsgMax + 1;
// The text begins after the 190-byte header.
constexpr uint16_t kHeaderSize = 190;

// Offsets of the 16-bit little-endian header words.
enum HeaderField : uint16_t {
  kTimesRead = 164,
  kDestNode = 166,
  kOrigNode = 168,
  kCost = 170,
  kOrigNet = 172,
  kDestNet = 174,
  kDestZone = 176,
  kOrigZone = 178,
  kDestPoint = 180,
  kOrigPoint = 182,
  kReplyTo = 184,
  kAttribute = 186,
  kNextReply = 188,
};

// FTS-0001 attribute bits.
constexpr uint16_t kAttrPrivate = 0x0001;
constexpr uint16_t kAttrSent = 0x0008;
constexpr uint16_t kAttrKillSent = 0x0080;
constexpr uint16_t kAttrLocal = 0x0100;

// Bytes that end a line: LF, CR and the soft carriage return.
inline bool IsLineBreak(uint8_t byte) {
  return byte == 10 || byte == 13 || byte == 141;
}

// The header's net/node words as they stood when the message was handed to
// a netmail writer: the route it is judged (and returned) by.
struct SavedHeaderWords {
  uint16_t DestNode = 0;
  uint16_t DestNet = 0;
  uint16_t OrigNode = 0;
  uint16_t OrigNet = 0;
};

// The net/node words of the 190-byte header at header.
inline SavedHeaderWords ReadSavedHeader(const uint8_t* header) {
  return SavedHeaderWords{
      DecodeWord(header, kDestNode), DecodeWord(header, kDestNet),
      DecodeWord(header, kOrigNode), DecodeWord(header, kOrigNet)};
}

// Where the zone of a gated message's destination came from. A DOMAIN line
// may give its destination without a zone; every tosser reads such an
// address as one in its own zone, so the gated message takes one.
enum class ZoneSource : uint8_t {
  kDomainLine,   // as the DOMAIN line gave it (also when none was found)
  kIndexRecord,  // the nodelist index record that listed the destination
  kOwnAddress,   // our own address in the destination domain
};

// What the kludge lines of the current message yield. HaveIntl and
// FromPoint start afresh with every message; the rest is written before it
// is read.
struct KludgeRecord {
  NetAddress DomainDest;
  NetAddress DomainOrig;
  ZoneSource DestZoneFrom = ZoneSource::kDomainLine;  // of DomainDest
  NetAddress IntlDest;
  NetAddress IntlOrig;
  bool HaveIntl = false;
  uint16_t FromPoint = 0;
  uint16_t DomainLineStart = 0;
  // Word 5 of the last DOMAIN line judged, parsed: the sender as that line
  // names it (all zero when the word is not an address).
  NetAddress DomainSender;
  // Read once, by the classification, as it hands the message to
  // GateNetmail or ReturnToSender.
  SavedHeaderWords SavedHeader;
};

}  // namespace dorvane

#endif  // DORVANE_MESSAGE_MESSAGE_STATE_H_
