// The run-wide state: one record that every subsystem reads and writes
// through the global Run. A test or fuzzer starts a fresh run with
// StartFreshRun().
#ifndef DORVANE_DRIVER_RUN_STATE_H_
#define DORVANE_DRIVER_RUN_STATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/tables.h"
#include "message/message_state.h"
#include "platform/message_search.h"
#include "platform/safe_rewrite.h"
#include "platform/version.h"

namespace dorvane {

// What the gateway did with the current message, for the checker's dry run.
enum class MessageEvent {
  kPassedOver,        // too large, too small, or gone: not loaded
  kMarked,            // carries a marker line: left alone
  kGated,             // address: the destination, domain: its domain
  kForwarded,         // address: the gateway, domain: the destination domain
  kReturned,          // address: the sender; reason: why
  kNotAddressedToUs,  // would be gated or returned, but is not for us
  kEchomailGated,     // address: the origin address found
  kEchomailOwnZone,   // echomail from our own zone: left alone
  kEchomailNoOrigin,  // no acceptable origin line: left alone
  kEchomailZoneNotServed,  // origin in a zone not served here
  kAlreadySent,            // forwarded and sent already: left alone
  kChangedMeanwhile,       // the file changed since it was loaded, or another
                           // run is committing it: left alone
  kBeingWritten,           // open for writing elsewhere: left for the next run
};

struct EventRecord {
  MessageEvent event;
  NetAddress address;
  std::string domain;
  uint16_t reason = 0;
  // kGated: where the destination's zone came from.
  ZoneSource zone_from = ZoneSource::kDomainLine;
};

struct RunState {
  // Counters printed in the totals: 32 bits, so that no run of any size
  // wraps them.
  uint32_t ForwardedCount = 0;
  uint32_t NetmailGatedCount = 0;
  uint32_t EchomailGatedCount = 0;
  // Settings from dorvane.cfg and the command line.
  ::dorvane::Config Config;
  ::dorvane::Cursors Cursors;

  // The netmail directory on the host, resolved once per run ("" when it
  // does not resolve).
  std::string NetmailHostDir;
  // The current match of the directory search.
  DirEntry CurrentEntry;

  // The current message.
  uint8_t MsgBuf[kMsgBufSize] = {};
  uint16_t MsgLen = 0;
  uint16_t MsgPos = 0;
  // Where the last ReadNextLine found the first character of its line (after
  // the line breaks it passed over); the writers copy old text from here.
  uint16_t LineStart = 0;
  std::string MsgFile;  // host path of the current message
  HeldFile MsgHeld;     // the file as loaded (or as last rewritten), held open
  std::string Line;     // writers' scratch line
  std::string FirstWord;  // writers' scratch word
  KludgeRecord Kludge;
  // The new contents a writer builds before the safe rewrite (kept across
  // messages so its storage is reused).
  std::string Output;
  // What happened to the current message, in order (cleared per message).
  std::vector<EventRecord> Events;
};

extern RunState Run;

// Records what happened to the current message.
void NoteEvent(MessageEvent event, const NetAddress& address = {},
               const std::string& domain = {}, uint16_t reason = 0,
               ZoneSource zone_from = ZoneSource::kDomainLine);

// Empties the whole run state (tables, counters, message image).
void StartFreshRun();

}  // namespace dorvane

#endif  // DORVANE_DRIVER_RUN_STATE_H_
