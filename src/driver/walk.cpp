// The walk hands every message the same values, so what one message leaves
// in the buffer and the cursors is what the next one starts from.
#include "driver/walk.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <exception>
#include <string>
#include <utility>

#include "commit/committer.h"
#include "driver/classify.h"
#include "message/message_context.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/run_error.h"
#include "platform/stop_signal.h"

namespace dorvane {

void Totals::Add(const std::vector<Outcome>& outcomes) {
  ++MessageCount;
  bool rewritten = false;
  for (const Outcome& outcome : outcomes) {
    switch (outcome.Event) {
      case MessageEvent::kGated:
        ++NetmailGatedCount;
        break;
      case MessageEvent::kForwarded:
        ++ForwardedCount;
        break;
      case MessageEvent::kReturned:
        ++ReturnedCount;
        break;
      case MessageEvent::kEchomailGated:
        ++EchomailGatedCount;
        break;
      default:
        continue;
    }
    rewritten = true;
  }
  if (!rewritten) ++LeftAloneCount;
}

void FinishNetmailDir(Config* config) {
  FinishDirectory(&config->NetmailDir);
  if (config->NetmailDir.size() > 255) config->NetmailDir.resize(255);
}

int ResolveNetmailDirectory(const Platform& platform, const Config& config,
                            std::string* host_dir) {
  std::string host;
  int host_error = 0;
  *host_dir =
      ResolveDosPath(platform, config.NetmailDir, &host, &host_error) == 0
          ? host
          : std::string();
  return host_error;
}

namespace {

constexpr char kWalkWhere[] = "WalkMessages";

// A message the walk has decided, while commits of it may be in flight.
struct DecidedMessage {
  uint64_t Number = 0;
  FinishedMessage Message;
};

// The message that a place the committer names belongs to, among those
// decided and not yet finished (from the oldest): with made, a commit's
// place, whose outcome the message has; else where a failure was made, how
// many outcomes it had then. A message is finished only once its commits are
// done, so such a place is always there: one that is not is the committer's
// fault, which ends the run (a range check) rather than touching another
// message.
DecidedMessage& MessageAt(std::deque<DecidedMessage>& decided,
                          const WalkPlace& at, bool made) {
  const uint64_t first = decided.empty() ? 0 : decided.front().Number;
  const bool held = !decided.empty() && at.Message >= first &&
                    at.Message - first < decided.size();
  if (!held || at.Outcomes + (made ? 1 : 0) >
                   decided[at.Message - first].Message.Outcomes.size()) {
    RunTimeError(kRangeCheck, kWalkWhere,
                 "the committer named outcome " + std::to_string(at.Outcomes) +
                     " of message " + std::to_string(at.Message) +
                     ", which the walk does not hold");
  }
  return decided[at.Message - first];
}

// Shows message as the message in hand, with its first `outcomes` outcomes:
// at the run's end.
void ShowInHand(const FinishedMessage& message, size_t outcomes, Walk* walk) {
  walk->InHandObserved = false;
  walk->InHand.Entry = message.Entry;
  walk->InHand.Outcomes.assign(
      message.Outcomes.begin(),
      message.Outcomes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                     outcomes, message.Outcomes.size())));
}

// The walk through the run's committer: each message is decided in listing
// order, and finished (added to the totals, shown to the observer) once its
// commits are done, in order: at once when the committer makes each commit
// as it is decided. A commit in flight that finds the file changed meanwhile
// turns its outcome into kChangedMeanwhile before the message is finished. A
// run-ending failure leaves the walk showing the message in hand, and its
// outcomes, as one commit at a time would have at the same failure.
void WalkMessages(Committer& commits, MessageContext& ctx,
                  const std::vector<DirEntry>& entries, Walk* walk,
                  const MessageObserver& after_each) {
  std::deque<DecidedMessage> decided;  // from the oldest not finished
  commits.BeginWalk(
      entries.size(),
      [&] {
        return decided.empty()
                   ? WalkPlace{}
                   : WalkPlace{decided.back().Number,
                               decided.back().Message.Outcomes.size()};
      },
      [&](const WalkPlace& at, bool changed) {
        if (!changed) return;
        MessageAt(decided, at, true).Message.Outcomes[at.Outcomes] =
            Outcome{MessageEvent::kChangedMeanwhile};
      });
  // On every way out nothing stays held.
  struct EndWalk {
    Committer& commits;
    ~EndWalk() { commits.EndWalk(); }
  } end_walk{commits};
  // The message done first is finished first; it stays among the decided
  // ones until the observer has seen it, so that a failure there still
  // finds it.
  auto finish = [&] {
    walk->InHand = decided.front().Message;
    walk->InHandObserved = false;
    walk->Totals.Add(walk->InHand.Outcomes);
    if (after_each) after_each(walk->InHand);
    walk->InHandObserved = true;
    decided.pop_front();
  };
  uint64_t next_number = 1;
  try {
    for (const DirEntry& entry : entries) {
      // A stop request starts no further message; the one in hand is done.
      if (StopRequested() != 0) break;
      decided.push_back(DecidedMessage{next_number++, {entry, {}}});
      DecidedMessage& message = decided.back();
      ProcessMessage(ctx, walk->NetmailHostDir, entry,
                     &message.Message.Outcomes);
      commits.EndMessage(finish);
    }
    // A stop request, too, lets every commit already made complete.
    commits.Drain();
  } catch (...) {
    std::exception_ptr end = std::current_exception();
    if (!commits.Failed()) {
      // The message in hand failed as it was decided: the commits before
      // it are completed first, and one of them may fail before it.
      try {
        commits.Drain();
      } catch (...) {
        end = std::current_exception();
      }
    }
    if (commits.Failed()) {
      const WalkPlace at = commits.FailedAt();
      commits.Abandon();
      if (!decided.empty()) {
        ShowInHand(MessageAt(decided, at, false).Message, at.Outcomes, walk);
      }
    } else if (!decided.empty()) {
      const FinishedMessage& last = decided.back().Message;
      ShowInHand(last, last.Outcomes.size(), walk);
    }
    std::rethrow_exception(end);
  }
}

}  // namespace

void WalkNetmailDirectory(const Platform& platform, Committer& commits,
                          const Config& config, Walk* walk,
                          const MessageObserver& after_each) {
  walk->InHand = FinishedMessage{};
  walk->InHandObserved = false;
  // A directory that does not exist holds no messages; one that cannot be
  // looked at may hold any number of them.
  if (int err =
          ResolveNetmailDirectory(platform, config, &walk->NetmailHostDir);
      err != 0) {
    SearchFailed(err, "reach the netmail directory " + config.NetmailDir);
  }
  std::vector<DirEntry> entries;
  if (!walk->NetmailHostDir.empty()) {
    commits.ClearStaleTemporaries(walk->NetmailHostDir);
    entries = SearchMessages(platform.Files, walk->NetmailHostDir);
  }
  if (entries.empty()) {
    platform.Console.Line("No messages in Netmail Directory.");
  }
  MessageContext ctx{platform,  config,        walk->Cursors,
                     walk->Msg, walk->Indexes, commits};
  WalkMessages(commits, ctx, entries, walk, after_each);
}

}  // namespace dorvane
