// What the gateway did with a message: each writer and each step that
// leaves a message alone says so in an Outcome. A message yields the list
// of its outcomes in order (a forward during the kludge scan may be followed
// by a gate or a return: two commits); the walk adds them to the totals and
// hands them to whoever observes the run.
#ifndef DORVANE_MESSAGE_OUTCOME_H_
#define DORVANE_MESSAGE_OUTCOME_H_

#include <cstdint>
#include <string>
#include <utility>

#include "address/netaddress.h"
#include "message/message_state.h"

namespace dorvane {

enum class MessageEvent {
  kPassedOver,        // too large, too small, or gone: not loaded; pass_over:
                      // which
  kMarked,            // carries a marker line: left alone
  kGated,             // address: the destination, domain: its domain
  kForwarded,         // address: the gateway, domain: the destination domain
  kReturned,          // address: the sender; reason: why
  kNotAddressedToUs,  // would be gated or returned, but is not for us;
                      // address: the header's destination net/node it was
                      // judged by
  kEchomailGated,     // address: the origin address found
  kEchomailOwnZone,   // echomail from our own zone: left alone
  kEchomailNoOrigin,  // no acceptable origin line: left alone
  kEchomailZoneNotServed,  // origin in a zone not served here
  kAlreadySent,            // forwarded and sent already: left alone
  kChangedMeanwhile,       // the file changed since it was loaded, or another
                           // run is committing it: left alone
  kBeingWritten,           // open for writing elsewhere: left for the next run
};

// Why a message was passed over: decided by the load (LoadMessage), by the
// size the directory listed or by what the file was when it was read.
enum class PassOverReason : uint8_t {
  kTooLarge,  // listed larger than the largest message that is loaded
  kTooShort,  // listed shorter than a message header
  kGone,      // gone, no longer a regular file, or no longer of a size that
              // is loaded, when it was read
};

struct Outcome {
  Outcome() = default;
  explicit Outcome(MessageEvent event, const NetAddress& address = {},
                   std::string domain = {}, uint16_t reason = 0,
                   ZoneSource zone_from = ZoneSource::kDomainLine)
      : Event(event),
        Address(address),
        Domain(std::move(domain)),
        Reason(reason),
        ZoneFrom(zone_from) {}

  MessageEvent Event = MessageEvent::kPassedOver;
  NetAddress Address;
  std::string Domain;
  uint16_t Reason = 0;
  // kGated: where the destination's zone came from.
  ZoneSource ZoneFrom = ZoneSource::kDomainLine;
  // kPassedOver: why.
  PassOverReason PassOver = PassOverReason::kGone;
};

// kPassedOver, for why.
inline Outcome PassedOver(PassOverReason why) {
  Outcome outcome{MessageEvent::kPassedOver};
  outcome.PassOver = why;
  return outcome;
}

// kNotAddressedToUs, naming the destination net/node of header, the words
// the message was judged by.
inline Outcome NotAddressedToUs(const SavedHeaderWords& header) {
  NetAddress dest;
  dest.Net = header.DestNet;
  dest.Node = header.DestNode;
  return Outcome{MessageEvent::kNotAddressedToUs, dest};
}

// True for the outcomes that rewrote the message.
inline bool Rewrote(MessageEvent event) {
  return event == MessageEvent::kGated || event == MessageEvent::kForwarded ||
         event == MessageEvent::kReturned ||
         event == MessageEvent::kEchomailGated;
}

}  // namespace dorvane

#endif  // DORVANE_MESSAGE_OUTCOME_H_
