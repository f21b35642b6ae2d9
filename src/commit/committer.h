// The one seam through which a run commits its messages. The program's entry
// (RunGateway) and the checker's dry run each choose one committer, once,
// and hand it down in the message context: the writers, the loader and the
// walk use it without asking which one it is.
//  - DirectCommitter (direct_committer.h): each commit is made as the
//    message is decided (SafeRewrite);
//  - CommitPipeline (commit_pipeline.h): the commits overlap on sync
//    workers and finish in commit order, so that what the run does is what
//    one commit at a time does;
//  - DryRunCommitter (dry_run_committer.h): nothing is held, committed or
//    cleaned up, and every rewrite counts as committed.
// A committer that commits keeps what its commits count over the run (the
// temporaries' sequence, the directories to sync) in a RewriteLedger of its
// own (safe_rewrite.h).
#ifndef DORVANE_COMMIT_COMMITTER_H_
#define DORVANE_COMMIT_COMMITTER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "commit/held_file.h"
#include "commit/safe_rewrite.h"

namespace dorvane {

// Where something a committer holds stands in the walk: the message it came
// from (the walk numbers them) and how many outcomes that message had then.
struct WalkPlace {
  uint64_t Message = 0;
  size_t Outcomes = 0;
};

class Committer {
 public:
  // Where the walk stands now.
  using PlaceNow = std::function<WalkPlace()>;
  // What a commit that was in flight came to, told in commit order: at is
  // where it was made, as PlaceNow gave it (its outcome is the message's
  // outcome number at.Outcomes; the message is finished only after this),
  // changed that another program changed the file meanwhile, which was left
  // alone.
  using CommitDone = std::function<void(const WalkPlace& at, bool changed)>;

  virtual ~Committer() = default;

  // How a message is held from its load on (LoadWholeFile).
  virtual LoadHold ForLoad() = 0;
  // Before the walk lists the directory: the stale temporaries there go
  // (RemoveStaleTemporaries).
  virtual void ClearStaleTemporaries(const std::string& host_dir) = 0;
  // The walk begins over the messages it has listed: place and done follow
  // the commits in flight.
  virtual void BeginWalk(size_t messages, PlaceNow place, CommitDone done) = 0;
  // SafeRewrite of the message at path, which *held holds, by *contents
  // (which may be swapped for spare storage). True: the commit is in
  // flight, and its outcome comes through CommitDone. False: it was
  // decided at once, with *outcome; *held holds the file. A failure ends
  // the run as SafeRewrite's does, after every commit before it is done.
  virtual bool Rewrite(const std::string& path, std::string* contents,
                       HeldFile* held, RewriteOutcome* outcome) = 0;
  // The message in hand is decided: finished runs once its commits (and
  // every one before them) are done, in order; at once when none is held.
  virtual void EndMessage(std::function<void()> finished) = 0;
  // Completes everything held, in order. A failure comes through as the
  // RunEnd of the commit or the line that failed, and Failed() tells where.
  virtual void Drain() = 0;
  // True once something it held has ended the run; FailedAt() is where that
  // was made.
  virtual bool Failed() const = 0;
  virtual WalkPlace FailedAt() const = 0;
  // After a failure: gives up everything after it.
  virtual void Abandon() = 0;
  // The walk is over, on every way out: nothing is held any more.
  virtual void EndWalk() = 0;
  // Syncs every directory a rewrite renamed into since the last call
  // (SyncRewrittenDirectories). Called on every way out of the run.
  virtual void SyncRewrittenDirectories() = 0;
};

// The walk's side of a committer that decides each commit as it is asked
// for: nothing is ever in flight, so a message is finished at once.
class ImmediateCommitter : public Committer {
 public:
  void BeginWalk(size_t, PlaceNow, CommitDone) override {}
  void EndMessage(std::function<void()> finished) override { finished(); }
  void Drain() override {}
  bool Failed() const override { return false; }
  WalkPlace FailedAt() const override { return WalkPlace{}; }
  void Abandon() override {}
  void EndWalk() override {}
};

}  // namespace dorvane

#endif  // DORVANE_COMMIT_COMMITTER_H_
