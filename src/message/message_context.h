// What every step of handling the message in hand reads and moves: the
// platform the run works on, the run's configuration, the cursors the
// lookups leave on their entries, the message itself and the host paths of
// the nodelist indexes resolved so far, and the run's committer.
// The walk owns the values and hands them down; a context only refers to
// them.
#ifndef DORVANE_MESSAGE_MESSAGE_CONTEXT_H_
#define DORVANE_MESSAGE_MESSAGE_CONTEXT_H_

#include "commit/committer.h"
#include "config/tables.h"
#include "message/message.h"
#include "platform/platform.h"

namespace dorvane {

struct MessageContext {
  const ::dorvane::Platform& Platform;
  const ::dorvane::Config& Config;
  // Nothing resets them between messages: a message may begin on the
  // entries the one before it left.
  ::dorvane::Cursors& Cursors;
  Message& Msg;
  IndexCache& Indexes;
  // How the message's rewrites are committed: the one committer the run
  // chose.
  Committer& Commits;
};

}  // namespace dorvane

#endif  // DORVANE_MESSAGE_MESSAGE_CONTEXT_H_
