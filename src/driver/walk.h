// The walk over the netmail directory: one pass over a snapshot of its
// "*.msg" files, each handed to ProcessMessage, and the totals of what the
// writers did.
#ifndef DORVANE_DRIVER_WALK_H_
#define DORVANE_DRIVER_WALK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commit/committer.h"
#include "config/tables.h"
#include "message/message.h"
#include "message/outcome.h"
#include "platform/message_search.h"
#include "platform/platform.h"

namespace dorvane {

// What the writers did over a walk: 32 bits, so that no run of any size
// wraps them. The gateway prints the first three; the checker's dry run
// and the log show them all.
struct Totals {
  uint32_t EchomailGatedCount = 0;
  uint32_t NetmailGatedCount = 0;
  uint32_t ForwardedCount = 0;
  uint32_t ReturnedCount = 0;
  uint32_t MessageCount = 0;    // every message the walk finished
  uint32_t LeftAloneCount = 0;  // of those, the ones nothing rewrote

  // Counts one finished message by its outcomes.
  void Add(const std::vector<Outcome>& outcomes);
};

// A message as the walk finished it: its directory entry and what became of
// it, in order. Each outcome carries the facts its text needs, so the value
// is all that the log line and the dry run's line say of the message.
struct FinishedMessage {
  DirEntry Entry;
  std::vector<Outcome> Outcomes;
};

// Everything a walk owns: the values every message is handled with, which
// carry over from one message to the next exactly as documented (the
// message buffer is never cleared; the cursors are never reset), and where
// it stands. After a run-ending error the walk still tells which message
// was in hand and what had become of it so far.
struct Walk {
  // The netmail directory on the host, resolved at the walk's start (""
  // when it does not resolve).
  std::string NetmailHostDir;
  // The message in hand: the last one finished (Entry.Name "" before the
  // first); after a run-ending error, the one the run ended at, with the
  // outcomes one commit at a time would have given it by then.
  FinishedMessage InHand;
  // True once the observer was given InHand: a run that ends after that
  // (at the final directory sync, say) has nothing more to tell of it.
  bool InHandObserved = false;
  // Set by the configuration reader on the first entries, then moved by
  // the lookups only.
  ::dorvane::Cursors Cursors;
  IndexCache Indexes;
  Message Msg;
  ::dorvane::Totals Totals;
};

// Gives NetmailDir its final separator (FinishDirectory: "/" for a host
// path, else a backslash), keeping its first 255 characters.
// Done once, before the walk.
void FinishNetmailDir(Config* config);
// Resolves config.NetmailDir into *host_dir ("" when it does not resolve).
// Returns 0, or for a directory that does not resolve although it may
// exist, the errno that stopped the resolution (ResolveDosPath).
int ResolveNetmailDirectory(const Platform& platform, const Config& config,
                            std::string* host_dir);

// Called after each message the walk finished, with that message's own
// value (the walk's InHand). A message is finished once its commits are
// done, in order: with the commit pipeline that may be after later messages
// were decided, so nothing of the walk's Msg is the observer's to read.
using MessageObserver = std::function<void(const FinishedMessage&)>;

// The walk, committing through commits: ResolveNetmailDirectory, the removal
// of stale temporaries (Committer::ClearStaleTemporaries), then
// ProcessMessage for each "*.msg" match of a snapshot of the directory, in
// host order, adding each message's outcomes to the totals, or "No
// messages in Netmail Directory." when there is none. A directory that
// exists but cannot be resolved or listed ends the run ("Runtime error N at
// SearchMessages."). After a stop request no further message is started.
// REQUIRES: FinishNetmailDir(config) was done; walk->Cursors as the
// configuration reader set them.
void WalkNetmailDirectory(const Platform& platform, Committer& commits,
                          const Config& config, Walk* walk,
                          const MessageObserver& after_each = nullptr);

}  // namespace dorvane

#endif  // DORVANE_DRIVER_WALK_H_
