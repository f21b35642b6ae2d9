// The commit pipeline: group commit for the walk over a netmail directory.
//
// Messages are still decided one after another, in listing order; only
// their commits overlap. A commit is checked and its temporary named in the
// thread that decides, then handed at once to a small pool of sync workers
// as a job of its own (its contents and its staged replacement, which the
// worker owns until it hands the job back), which create the temporary,
// write it, sync it, give it its owner and mode and hold it. The
// rest of the commit (the checks, the exchange, the removal, the last look,
// an undo) is done strictly in commit order, each commit only once its own
// temporary is durable and everything held before it has been written, by
// the deciding thread when it must (the most commits are in flight, a later
// commit starts from it, a drain). Nobody spins: the deciding thread sleeps
// only when the job it needs is not back yet, and is woken once, by the
// worker that hands that job back; while the syncs are quick, a worker is
// woken for a few jobs at a time. So a run is as fast as the disk syncs
// several files at once, and what it
// does is what one commit at a time does:
//  - every line for the console, standard error or the log that comes after
//    a commit still in flight is held, and written in order once every
//    commit before it is done; the walk's own work for a message (its
//    totals, its log line) is deferred the same way (Defer);
//  - a commit that fails ends the run as it would have there: nothing after
//    it is committed, their temporaries are removed and their lines dropped
//    (Abandon); a failure while a message is decided first completes every
//    commit before it (Drain);
//  - a create or write that fails while other commits are in flight (a full
//    disk, a quota, the descriptor limit: what is in flight matters) is not
//    final: the commits before it are completed, those after it give up
//    their temporaries to begin again at their turn, and it is tried once
//    more with nothing in flight; only that failure counts;
//  - a commit that starts from an earlier one of the same message (a
//    forward, then a gate or a return) waits for it;
//  - at most as many commits are in flight as there are workers, each
//    message keeping its lease and lock until its own commit;
//  - a message whose file the pipeline still holds under another of its
//    names (a hard link: a commit in flight, or the old file of a finished
//    one waiting to be closed) is loaded once that hold is gone, so that it
//    meets the file as one commit at a time leaves it, not a hold it would
//    take for another run's (ReleaseOwnHold, when the load's flock is
//    refused).
// Once a run has timed enough syncs to know that they cost next to nothing
// (a file system in memory), there is nothing to overlap: the pipeline
// completes what it holds, stops its workers and makes every later commit
// at once, as one commit at a time does (StepAside).
// The workers block every signal: lease breaks and the stop signals reach
// the deciding thread, which alone writes the console and the log, and ends
// the run. (A lease break is signalled to the process
// while the thread that took the lease lives: the threads last as long as
// the pipeline, which closes every file it holds before it ends.)
#ifndef DORVANE_COMMIT_COMMIT_PIPELINE_H_
#define DORVANE_COMMIT_COMMIT_PIPELINE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commit/committer.h"
#include "commit/held_file.h"
#include "commit/safe_rewrite.h"
#include "commit/staged_replacement.h"
#include "platform/mutex.h"
#include "platform/output_hold.h"
#include "platform/platform.h"

namespace dorvane {

// The most sync workers a run uses.
inline constexpr int kMaxSyncWorkers = 64;
// The default: syncs wait on the disk, not on a core, so the commits in
// flight are as many as the disk takes well, whatever the cores.
inline constexpr int kDefaultSyncWorkers = 32;

// The sync workers of a gateway run, from DORVANE_SYNC_WORKERS as it is set
// now: SyncWorkersFor(its value, the descriptor limit).
int SyncWorkersFromEnvironment();
// The sync workers for value (the variable's text, nullptr when unset): a
// number is held to 1..64, anything else gives the default of 32; and never
// more than the descriptor limit open_files leaves room for (each commit in
// flight holds up to four, and the run needs a few of its own). 1 is one
// commit at a time, with no pipeline.
int SyncWorkersFor(const char* value, uint64_t open_files);

// Below this many messages in its directory, a run whose workers are the
// gateway's own choice commits one at a time: the syncs it would overlap
// save a few milliseconds, and the threads cost more processor time than
// that (a run after a toss, of a few dozen messages, is the usual one).
inline constexpr size_t kFewestPipelinedMessages = 64;
// The fewest messages a run pipelines its commits for, from
// DORVANE_SYNC_WORKERS as it is set now: FewestPipelinedMessagesFor(its
// value).
size_t FewestPipelinedMessagesFromEnvironment();
// kFewestPipelinedMessages when value (the variable's text, nullptr when
// unset) leaves the workers to the gateway (unset, or not a number); 0 when
// it asks for a number of them, which are then used whatever the size.
size_t FewestPipelinedMessagesFor(const char* value);

class CommitPipeline final : public Committer,
                             public OutputHold,
                             public HandleRetirer,
                             public OwnHolds {
 public:
  // Attaches itself to the platform's console as its output's hold until it
  // is destroyed. The workers start with the first commit; a walk over
  // fewer than fewest_messages makes every commit at once.
  // REQUIRES: workers >= 2.
  CommitPipeline(const Platform& platform, int workers,
                 size_t fewest_messages = 0);
  // The same, with the walk begun (BeginWalk) over a number of messages not
  // known.
  CommitPipeline(const Platform& platform, int workers, PlaceNow place,
                 CommitDone done);
  // Abandons whatever is still held, stops the workers and detaches.
  ~CommitPipeline() override;
  CommitPipeline(const CommitPipeline&) = delete;
  CommitPipeline& operator=(const CommitPipeline&) = delete;

  // SafeRewrite of the message at path, which *held holds, by *contents
  // (whose storage the pipeline takes; *contents gets spare storage back).
  // True: the commit is in flight, the held file with it (handed back to
  // *held when it is done before EndMessage, else closed), and its outcome
  // comes through CommitDone. False: it was decided at once, as the
  // one-commit-at-a-time run decides it (changed before anything was
  // written), with *outcome; *held holds the file. A failure ends the run as
  // SafeRewrite's does, after every commit before it is done.
  bool Rewrite(const std::string& path, std::string* contents, HeldFile* held,
               RewriteOutcome* outcome) override;
  // The message in hand is decided: the held files of its commits in flight
  // are closed when they are done, not handed back.
  void EndMessage();
  // EndMessage, then Defer(finished).
  void EndMessage(std::function<void()> finished) override;

  // The rest of the Committer: the load waits for the pipeline's own holds
  // (ReleaseOwnHold); the walk's place and done are taken, and the kept
  // copies' count starts from the ledger's; the walk's end stops the
  // workers.
  LoadHold ForLoad() override { return LoadHold{true, this}; }
  void ClearStaleTemporaries(const std::string& host_dir) override;
  void BeginWalk(size_t messages, PlaceNow place, CommitDone done) override;
  void EndWalk() override;
  void SyncRewrittenDirectories() override;
  // Runs action in order: at once when nothing is held, else once every
  // commit before it is done.
  void Defer(std::function<void()> action);
  // Completes everything held, in order. A failure comes through as the
  // RunEnd of the commit or the line that failed, and Failed() tells where.
  void Drain() override;
  // After a failure: gives up everything after it (temporaries removed,
  // held files closed, lines and deferred actions dropped).
  void Abandon() override;
  // True once something it held has ended the run; FailedAt() is where that
  // was made.
  bool Failed() const override { return failed_.has_value(); }
  WalkPlace FailedAt() const override { return failed_.value_or(WalkPlace{}); }

  // A write that failed for want of space (err ENOSPC or EDQUOT) while
  // commits are in flight: every one gives its temporary back, to begin
  // again at its turn, and true tells the writer to try once more.
  bool MakeRoom(int err) override;

  // The old file of a finished commit, which has lost its name: a worker
  // closes it (and the file system frees it) when no sync is waiting.
  void Retire(int handle, const FileIdentity& file) override;

  // Called as a message is loaded whose flock is refused: while a commit
  // held here holds the file device:inode (loaded under another name of
  // it), every commit through that one is completed, in order; and the old
  // file of a finished commit that is that file is closed (here, or by the
  // worker that is closing it). Nothing of the pipeline holds the file
  // afterwards. A failure ends the run as Drain's does.
  void ReleaseOwnHold(uint64_t device, uint64_t inode) override;

  // A console line: held while anything is.
  bool HoldConsoleLine(std::string_view text) override;
  // A line for the sysop (ReportToSysop when to_stderr, else LogToSysop):
  // held while anything is.
  bool HoldReport(char status, std::string_view text, bool to_stderr) override;

 private:
  struct Slot;
  // What a sync worker is handed and hands back: a commit's contents and its
  // replacement in its phases. It belongs to whoever has the pointer (its
  // slot, the job queue, a worker, the returned jobs); a worker makes it
  // durable and touches nothing else.
  struct SyncJob {
    Slot* Owner = nullptr;  // a worker only compares it, to wake the waiter
    std::string Contents;
    std::optional<StagedReplacement> Staged;
  };
  // One commit while the pipeline holds it: the deciding thread's.
  struct Slot {
    std::string Path;
    std::string Dir;
    HeldFile Held;                 // the message's file, until its commit
    HeldFile* ReturnTo = nullptr;  // the message's, while it is in hand
    ReplaceOptions Options;        // SafeRewrite's, with Held
    // Its contents and replacement; nullptr while a worker has them.
    std::unique_ptr<SyncJob> Job = std::make_unique<SyncJob>();
    WalkPlace Place;
    uint64_t Draws = 0;    // the sequence numbers its last phase one took
    bool Crowded = false;  // other commits were in flight at its phase one
    bool Holding = false;  // has a temporary (or a worker has it)
    bool Again = false;    // gave up its temporary: begins again at its turn
    // The message's file as it was handed over, and whether the slot is among
    // the held items.
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool Queued = false;
  };
  // The old file of a finished commit, to be closed.
  struct RetiredFile {
    int Handle = -1;
    uint64_t Device = 0;
    uint64_t Inode = 0;
  };
  enum class ItemKind { kCommit, kConsole, kSysop, kAction };
  // Something held, in order.
  struct Item {
    ItemKind Kind = ItemKind::kAction;
    WalkPlace Place;
    Slot* Commit = nullptr;  // kCommit
    std::string Text;        // kConsole, kSysop
    char Status = 0;         // kSysop
    bool ToStderr = false;   // kSysop
    std::function<void()> Action;
  };

  // Stops the workers, once.
  void Stop();
  // True when three in four of the sync jobs timed so far took less than a
  // disk's sync.
  bool SyncsCostNothing() const;
  // Completes everything held and stops the workers: every commit after is
  // made at once, one at a time (SafeRewrite).
  void StepAside();
  // Starts a sync worker.
  void StartWorker();
  void WorkerLoop();
  // How many jobs and old files to close wait before a worker is woken for
  // them: one while the syncs are slow (or not yet timed), a few while they
  // cost nothing (SyncsCostNothing).
  size_t WakeBatch() const;
  // Makes job durable, timing it.
  void SyncTimed(SyncJob* job);
  // Puts every job a worker has handed back into its slot.
  void Collect() DORVANE_REQUIRES(mutex_);
  // Hands slot to the workers.
  void Dispatch(Slot* slot);
  // Waits until slot's job is back (taking it from the queue when no worker
  // has begun it).
  void Recall(Slot* slot);
  // Phase one for slot, from its held file; Crowded says whether other
  // commits were in flight.
  void Begin(Slot* slot);
  // How many held commits have a temporary (or a worker) now, leaving out
  // one.
  int InFlight(const Slot* except = nullptr);
  bool Retryable(const Slot& slot) const;
  // Every commit held after slot gives up its temporary, to begin again at
  // its turn (its held file stays with it).
  void PutBackLater(const Slot* slot);
  // Performs the first held item; true when it was a commit.
  bool ReleaseFirst();
  // Performs the held items before the first commit.
  void ReleaseReady();
  void Complete(Slot* slot);
  // Releases until one commit is done.
  void CompleteOne();
  // Releases until slot's commit is done.
  void CompleteThrough(const Slot* slot);
  // Hands the held file back, or closes it; frees the slot.
  void Retire(Slot* slot);
  Slot* NewSlot();

  const Platform& platform_;
  const int workers_;
  const size_t fewest_messages_;
  PlaceNow place_;
  CommitDone done_;

  std::deque<Item> items_;  // held, in order
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_;
  bool releasing_ = false;  // performing a held item: write lines at once
  // The temporaries' sequence numbers, drawn in commit order, and the
  // directories to sync, noted as each commit is finished.
  RewriteLedger ledger_;
  // The ledger's sequence number as one commit at a time would have it when
  // the commit being finished keeps a copy: the kept copies' names are then
  // that run's.
  uint64_t kept_sequence_ = 0;
  std::optional<WalkPlace> failed_;

  // Guards the fields below that say so: what the deciding thread and the
  // workers hand each other.
  Mutex mutex_;
  std::condition_variable work_;  // a job, an old file, or the stop
  // For the deciding thread: the job it waits for is back, or an old file
  // it waits for is closed.
  std::condition_variable idle_;
  std::deque<std::unique_ptr<SyncJob>> jobs_ DORVANE_GUARDED_BY(mutex_);
  // Made durable (or failed), for their slots.
  std::vector<std::unique_ptr<SyncJob>> returned_ DORVANE_GUARDED_BY(mutex_);
  // The slot whose job the deciding thread sleeps for: the worker that
  // hands it back wakes it, the others do not.
  const Slot* awaited_ DORVANE_GUARDED_BY(mutex_) = nullptr;
  // To close.
  std::deque<RetiredFile> retired_ DORVANE_GUARDED_BY(mutex_);
  // Being closed by a worker.
  std::vector<RetiredFile> closing_ DORVANE_GUARDED_BY(mutex_);
  // ReleaseOwnHold waits for one of them.
  bool awaiting_close_ DORVANE_GUARDED_BY(mutex_) = false;
  bool stop_ DORVANE_GUARDED_BY(mutex_) = false;
  size_t waiting_ DORVANE_GUARDED_BY(mutex_) = 0;  // workers waiting for a job
  size_t started_ DORVANE_GUARDED_BY(mutex_) = 0;  // workers started
  // Sync jobs timed, and those of them quicker than a disk's sync: a hint,
  // written by whoever makes a job durable, read by all.
  std::atomic<uint64_t> syncs_timed_{0};
  std::atomic<uint64_t> syncs_quick_{0};
  // The sync workers, started as they are needed (this thread's alone).
  std::vector<std::thread> threads_;
  bool cannot_start_ = false;  // a thread could not be started: no more
  // Jobs for the workers not yet handed over, while the syncs are quick
  // (this thread's alone).
  std::vector<std::unique_ptr<SyncJob>> pending_;
  size_t finished_ = 0;  // commits finished so far
  bool direct_ = false;  // stepped aside
};

}  // namespace dorvane

#endif  // DORVANE_COMMIT_COMMIT_PIPELINE_H_
