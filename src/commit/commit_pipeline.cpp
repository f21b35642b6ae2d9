// The pipeline's threads hand each other only jobs, by ownership: a sync
// job goes from its slot to the job queue, to a worker, to the returned jobs
// and back into its slot; an old file to close goes to a worker (and is
// listed while it is closed). The queues, and the slot the deciding thread
// sleeps for, are under one mutex; nothing of a job is shared while another
// thread has it. Everything else (the slots, the held items, the console,
// the log, the ledger, the kept copies' count) is the deciding thread's
// alone. Nobody spins: a thread that must wait sleeps at once, and is woken
// only by the hand-off it waits for.
#include "commit/commit_pipeline.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "commit/stale_temporaries.h"
#include "platform/host_path.h"
#include "platform/run_error.h"
#include "platform/run_log.h"

namespace dorvane {
namespace {

// The descriptors a commit in flight may hold at once: the message, its
// temporary as written and its temporary held; and, once it is done, the
// old file until a worker closes it (at most one such for each worker).
constexpr uint64_t kHandlesPerCommit = 4;
// The descriptors left to the rest of the run, with room to spare: the
// standard streams, the message being loaded, a nodelist index, the log, a
// directory listing, a kept copy.
constexpr uint64_t kHandlesOfTheRun = 32;
// Beyond this many held items the walk completes a commit before it goes
// on, so that the lines and the messages waiting for one commit's sync take
// little memory whatever the mix of the directory.
constexpr size_t kMostHeldItems = 4096;
// A sync job that takes longer than this (a disk's) is worth a worker's
// wake-up for each job, at once; while most are quicker (a file system in
// memory), a job costs less than the wake-up, so that jobs and old files are
// let wait until there are a few for the worker to take in a row, and after
// a few dozen commits the pipeline steps aside.
constexpr int64_t kSlowSyncNs = 50'000;
// Jobs and old files a wake-up is for when the syncs are quick, at most
// (and at most half the workers, so that a few commits in flight still
// overlap).
constexpr size_t kQuickSyncBatch = 8;
// The workers a run starts with at most, and the commits it finishes for
// each one more it may start: a run of a few dozen messages (the usual one,
// after each toss) overlaps its syncs with few threads, whose syncs in one
// directory contend the less; a long run has all its workers after a few
// hundred commits.
constexpr size_t kFirstWorkers = 2;
constexpr size_t kCommitsPerWorker = 8;
// The commits a run times before it judges whether its syncs are quick.
constexpr size_t kCommitsToJudge = 64;

// True when value (DORVANE_SYNC_WORKERS's text, nullptr when unset) is a
// number, which *asked gets.
bool AsksForWorkers(const char* value, long* asked) {
  if (value == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  *asked = std::strtol(value, &end, 10);
  return end != value && *end == '\0' && errno == 0;
}

}  // namespace

int SyncWorkersFor(const char* value, uint64_t open_files) {
  int workers = kDefaultSyncWorkers;
  if (long asked = 0; AsksForWorkers(value, &asked)) {
    workers = static_cast<int>(std::clamp<long>(asked, 1, kMaxSyncWorkers));
  }
  const uint64_t fit = open_files > kHandlesOfTheRun + kHandlesPerCommit
                           ? (open_files - kHandlesOfTheRun) / kHandlesPerCommit
                           : 1;
  return static_cast<int>(std::min<uint64_t>(workers, fit));
}

int SyncWorkersFromEnvironment() {
  struct rlimit limit {};
  uint64_t open_files = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    open_files = limit.rlim_cur == RLIM_INFINITY
                     ? UINT64_MAX
                     : static_cast<uint64_t>(limit.rlim_cur);
  }
  return SyncWorkersFor(std::getenv("DORVANE_SYNC_WORKERS"), open_files);
}

size_t FewestPipelinedMessagesFor(const char* value) {
  long asked = 0;
  return AsksForWorkers(value, &asked) ? 0 : kFewestPipelinedMessages;
}

size_t FewestPipelinedMessagesFromEnvironment() {
  return FewestPipelinedMessagesFor(std::getenv("DORVANE_SYNC_WORKERS"));
}

CommitPipeline::CommitPipeline(const Platform& platform, int workers,
                               size_t fewest_messages)
    : platform_(platform),
      workers_(workers),
      fewest_messages_(fewest_messages),
      place_([] { return WalkPlace{}; }),
      done_([](const WalkPlace&, bool) {}),
      kept_sequence_(ledger_.NextSequence) {
  platform_.Console.SetHold(this);
}

CommitPipeline::CommitPipeline(const Platform& platform, int workers,
                               PlaceNow place, CommitDone done)
    : CommitPipeline(platform, workers) {
  BeginWalk(SIZE_MAX, std::move(place), std::move(done));
}

CommitPipeline::~CommitPipeline() {
  Stop();
  platform_.Console.SetHold(nullptr);
}

void CommitPipeline::Stop() {
  Abandon();
  {
    const MutexLock guard(&mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void CommitPipeline::BeginWalk(size_t messages, PlaceNow place,
                               CommitDone done) {
  place_ = std::move(place);
  done_ = std::move(done);
  kept_sequence_ = ledger_.NextSequence;
  if (messages < fewest_messages_) direct_ = true;
}

void CommitPipeline::EndWalk() {
  Stop();
  place_ = [] { return WalkPlace{}; };
  done_ = [](const WalkPlace&, bool) {};
}

void CommitPipeline::ClearStaleTemporaries(const std::string& host_dir) {
  RemoveStaleTemporaries(platform_, &ledger_.NextSequence, host_dir);
}

void CommitPipeline::SyncRewrittenDirectories() {
  ::dorvane::SyncRewrittenDirectories(platform_, &ledger_);
}

void CommitPipeline::EndMessage(std::function<void()> finished) {
  EndMessage();
  Defer(std::move(finished));
}

void CommitPipeline::StartWorker() {
  // Started with every signal blocked, which they keep: lease breaks and the
  // stop signals are this thread's to take.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    threads_.emplace_back([this] { WorkerLoop(); });
    const MutexLock guard(&mutex_);
    ++started_;
  } catch (const std::system_error&) {
    // No more threads: the ones there are do the work; with no worker, this
    // thread does it all.
    cannot_start_ = true;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

size_t CommitPipeline::WakeBatch() const {
  if (!SyncsCostNothing()) return 1;
  return std::clamp<size_t>(static_cast<size_t>(workers_) / 2, 1,
                            kQuickSyncBatch);
}

void CommitPipeline::Collect() {
  for (std::unique_ptr<SyncJob>& job : returned_) {
    Slot* slot = job->Owner;
    slot->Job = std::move(job);
  }
  returned_.clear();
}

void CommitPipeline::WorkerLoop() {
  for (;;) {
    std::vector<std::unique_ptr<SyncJob>> jobs;
    RetiredFile retired;
    {
      MutexLock lock(&mutex_);
      ++waiting_;
      while (!stop_ && jobs_.empty() && retired_.empty()) lock.Wait(work_);
      --waiting_;
      if (!jobs_.empty()) {
        // A sync first: a commit may be waiting for it. While the syncs are
        // quick, a few in a row, handed back together.
        const size_t take = std::min(jobs_.size(), WakeBatch());
        for (size_t i = 0; i < take; ++i) {
          jobs.push_back(std::move(jobs_.front()));
          jobs_.pop_front();
        }
      } else if (!retired_.empty()) {
        retired = retired_.front();
        retired_.pop_front();
        closing_.push_back(retired);
      } else {
        return;  // stopped, and nothing is left
      }
    }
    bool wake = false;  // the deciding thread waits for this
    if (jobs.empty()) {
      platform_.Files.Close(retired.Handle);
      const MutexLock guard(&mutex_);
      // (Its number may be another file's by now, never with this file.)
      const auto closed = [&](const RetiredFile& file) {
        return file.Handle == retired.Handle && file.Device == retired.Device &&
               file.Inode == retired.Inode;
      };
      closing_.erase(std::find_if(closing_.begin(), closing_.end(), closed));
      wake = awaiting_close_;
    } else {
      for (std::unique_ptr<SyncJob>& job : jobs) SyncTimed(job.get());
      const MutexLock guard(&mutex_);
      for (std::unique_ptr<SyncJob>& job : jobs) {
        wake = wake || awaited_ == job->Owner;
        returned_.push_back(std::move(job));
      }
    }
    if (wake) idle_.notify_one();
  }
}

void CommitPipeline::SyncTimed(SyncJob* job) {
  Disk& disk = platform_.Files;
  const int64_t began = disk.SteadyNs();
  MakeDurable(disk, job->Contents, &*job->Staged);
  const int64_t took = disk.SteadyNs() - began;
  syncs_timed_.fetch_add(1, std::memory_order_relaxed);
  if (took < kSlowSyncNs) syncs_quick_.fetch_add(1, std::memory_order_relaxed);
}

void CommitPipeline::Dispatch(Slot* slot) {
  SyncJob& job = *slot->Job;
  if (threads_.empty() && !cannot_start_) StartWorker();
  if (threads_.empty()) {
    SyncTimed(&job);
    return;
  }
  slot->Job->Owner = slot;
  pending_.push_back(std::move(slot->Job));
  const size_t batch = WakeBatch();
  if (pending_.size() < batch) return;
  bool another = false;
  {
    const MutexLock guard(&mutex_);
    for (std::unique_ptr<SyncJob>& pending : pending_) {
      jobs_.push_back(std::move(pending));
    }
    pending_.clear();
    // A worker more, up to the count asked for, only when every worker
    // there is has its jobs, and only as fast as the run goes on: a run
    // whose syncs are quick (a file system in memory) or that is short (a
    // few messages) does not pay for threads it has no use for, nor for
    // many syncs in one directory at once, which contend in the kernel.
    const size_t allowed = std::min<size_t>(
        workers_, kFirstWorkers + finished_ / kCommitsPerWorker);
    another = jobs_.size() > waiting_ * batch && threads_.size() < allowed &&
              !cannot_start_;
  }
  work_.notify_one();
  if (another) StartWorker();
}

void CommitPipeline::Retire(int handle, const FileIdentity& file) {
  // Workers take syncs first: when they have let as many old files wait as
  // there may be commits in flight, the caller closes this one, so that the
  // descriptors stay within what SyncWorkersFor counted.
  // While the syncs are quick, so is a close: this thread closes it.
  bool queued = false;
  if (WakeBatch() == 1) {
    const MutexLock guard(&mutex_);
    queued = started_ > 0 && retired_.size() < static_cast<size_t>(workers_);
    if (queued)
      retired_.push_back(RetiredFile{handle, file.Device, file.Inode});
  }
  if (!queued) {
    platform_.Files.Close(handle);
    return;
  }
  work_.notify_one();
}

void CommitPipeline::ReleaseOwnHold(uint64_t device, uint64_t inode) {
  auto holder = [&]() -> const Slot* {
    for (const std::unique_ptr<Slot>& slot : slots_) {
      if (slot->Queued && slot->Device == device && slot->Inode == inode) {
        return slot.get();
      }
    }
    return nullptr;
  };
  // Its commit comes in order, with everything held before it.
  for (const Slot* slot = holder(); slot != nullptr; slot = holder()) {
    CompleteThrough(slot);
  }
  // The old file it left (or an earlier commit of the file left) may still
  // wait to be closed: this thread closes it, or waits for the worker that
  // is closing it.
  const auto same = [&](const RetiredFile& file) {
    return file.Device == device && file.Inode == inode;
  };
  MutexLock lock(&mutex_);
  for (;;) {
    const auto queued = std::find_if(retired_.begin(), retired_.end(), same);
    if (queued != retired_.end()) {
      const int handle = queued->Handle;
      retired_.erase(queued);
      lock.Unlock();
      platform_.Files.Close(handle);
      lock.Lock();
    } else if (std::any_of(closing_.begin(), closing_.end(), same)) {
      awaiting_close_ = true;
      lock.Wait(idle_);
      awaiting_close_ = false;
    } else {
      return;
    }
  }
}

void CommitPipeline::Recall(Slot* slot) {
  if (slot->Job != nullptr) return;
  const auto owned_by = [slot](const std::unique_ptr<SyncJob>& job) {
    return job->Owner == slot;
  };
  if (const auto unsent =
          std::find_if(pending_.begin(), pending_.end(), owned_by);
      unsent != pending_.end()) {
    slot->Job = std::move(*unsent);
    pending_.erase(unsent);
    return;
  }
  MutexLock lock(&mutex_);
  const auto queued = std::find_if(jobs_.begin(), jobs_.end(), owned_by);
  if (queued != jobs_.end()) {
    slot->Job = std::move(*queued);
    jobs_.erase(queued);
    return;
  }
  Collect();
  while (slot->Job == nullptr) {
    if (!jobs_.empty() && WakeBatch() > 1) {
      // While the syncs are quick, a job that no worker has begun yet is
      // done here meanwhile, rather than wait for a worker that a loaded
      // machine has not given a processor to.
      std::unique_ptr<SyncJob> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.Unlock();
      SyncTimed(job.get());
      Slot* owner = job->Owner;
      owner->Job = std::move(job);
      lock.Lock();
      Collect();
      continue;
    }
    awaited_ = slot;
    lock.Wait(idle_);
    awaited_ = nullptr;
    Collect();
  }
}

CommitPipeline::Slot* CommitPipeline::NewSlot() {
  if (free_.empty()) {
    slots_.push_back(std::make_unique<Slot>());
    return slots_.back().get();
  }
  Slot* slot = free_.back();
  free_.pop_back();
  return slot;
}

void CommitPipeline::Retire(Slot* slot) {
  if (slot->ReturnTo != nullptr) {
    ReleaseHeldFile(slot->ReturnTo);
    *slot->ReturnTo = slot->Held;
  } else {
    ReleaseHeldFile(&slot->Held);
  }
  slot->Held = HeldFile{};
  slot->ReturnTo = nullptr;
  slot->Queued = false;
  slot->Job->Staged.reset();
  slot->Holding = false;
  slot->Again = false;
  free_.push_back(slot);
}

void CommitPipeline::Begin(Slot* slot) {
  slot->Crowded = InFlight(slot) > 0;
  slot->Again = false;
  SyncJob& job = *slot->Job;
  job.Staged.emplace();
  const uint64_t before = ledger_.NextSequence;
  BeginReplacement(platform_.Files, slot->Dir, slot->Path, job.Contents,
                   slot->Options, &*job.Staged);
  slot->Draws = ledger_.NextSequence - before;
}

int CommitPipeline::InFlight(const Slot* except) {
  int count = 0;
  for (const Item& item : items_) {
    count +=
        item.Commit != nullptr && item.Commit != except && item.Commit->Holding;
  }
  return count;
}

bool CommitPipeline::Retryable(const Slot& slot) const {
  const ReplaceStatus& status = slot.Job->Staged->Status;
  if (status.Failed != FileOp::kCreate && status.Failed != FileOp::kWrite) {
    return false;
  }
  // What the commits in flight take counts toward these: space, quota,
  // descriptors, locks.
  switch (status.Err) {
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
    case ENOLCK:
      return true;
    default:
      return false;
  }
}

void CommitPipeline::PutBackLater(const Slot* slot) {
  for (Item& item : items_) {
    Slot* later = item.Commit;
    if (later == nullptr || later == slot || !later->Holding) continue;
    Recall(later);
    AbandonReplacement(platform_.Files, &*later->Job->Staged);
    later->Holding = false;
    later->Again = true;
  }
}

bool CommitPipeline::SyncsCostNothing() const {
  // Most of them, not their average: on a busy machine a worker that loses
  // its processor in the middle of a job makes that one seem as slow as a
  // disk's, and the average with it.
  const uint64_t timed = syncs_timed_.load(std::memory_order_relaxed);
  const uint64_t quick = syncs_quick_.load(std::memory_order_relaxed);
  return timed > 0 && quick * 4 >= timed * 3;
}

void CommitPipeline::StepAside() {
  Drain();
  Stop();
  // From here the ledger counts as one commit at a time does.
  ledger_.NextSequence = kept_sequence_;
  direct_ = true;
}

bool CommitPipeline::Rewrite(const std::string& path, std::string* contents,
                             HeldFile* held, RewriteOutcome* outcome) {
  // Syncs that cost next to nothing (a file system in memory) leave nothing
  // to overlap: handing each commit's work to another thread and back then
  // costs more than it saves, and much more when the processors are busy.
  if (!direct_ && finished_ >= kCommitsToJudge && SyncsCostNothing()) {
    StepAside();
  }
  if (direct_) {
    *outcome = SafeRewrite(platform_, &ledger_, path, *contents, held);
    return false;
  }
  // A commit that starts from an earlier one of the same message waits for
  // it: the held file is the one that commit leaves.
  const Slot* earlier = nullptr;
  for (const Item& item : items_) {
    if (item.Commit != nullptr && item.Commit->ReturnTo == held) {
      earlier = item.Commit;
    }
  }
  if (earlier != nullptr) CompleteThrough(earlier);
  int commits = 0;
  for (const Item& item : items_) commits += item.Commit != nullptr;
  for (; commits >= workers_; --commits) CompleteOne();

  Slot* slot = NewSlot();
  slot->Path = path;
  slot->Dir = DirectoryOf(path);
  slot->Job->Contents.swap(*contents);
  slot->Held = *held;
  slot->Device = held->Identity.Device;
  slot->Inode = held->Identity.Inode;
  held->Handle = -1;
  held->Leased = false;
  slot->ReturnTo = held;
  slot->Options = ReplaceOptions{};
  slot->Options.Held = &slot->Held;
  slot->Options.Sync = DirSync::kAtRunEnd;
  slot->Options.Sequence = &ledger_.NextSequence;
  slot->Options.KeptSequence = &kept_sequence_;
  slot->Options.RewrittenDirs = &ledger_.RewrittenDirs;
  slot->Options.DirAcls = &ledger_.DirAcls;
  slot->Options.Retirer = this;
  slot->Options.Process = &platform_.Process;
  // Until it is held, the slot is this call's: on every way out but the
  // one into the pipeline, the message gets its file and its buffer back.
  struct GiveBack {
    CommitPipeline* pipeline;
    Slot* slot;
    std::string* contents;
    ~GiveBack() {
      if (slot == nullptr) return;
      slot->Job->Contents.swap(*contents);
      pipeline->Retire(slot);
    }
  } give_back{this, slot, contents};

  Begin(slot);
  const ReplaceStatus& begun = slot->Job->Staged->Status;
  if (slot->Job->Staged->Stage == ReplaceStage::kFinished) {
    // Decided at once: changed already, or a failure, which comes as it
    // would one commit at a time, after every commit before it.
    if (begun.Err != 0) Drain();
    *outcome = EndRewrite(platform_, path, begun);
    return false;
  }
  give_back.slot = nullptr;
  slot->Place = place_();
  slot->Holding = true;
  slot->Queued = true;
  Item item;
  item.Kind = ItemKind::kCommit;
  item.Place = slot->Place;
  item.Commit = slot;
  items_.push_back(std::move(item));
  Dispatch(slot);
  return true;
}

bool CommitPipeline::MakeRoom(int err) {
  if ((err != ENOSPC && err != EDQUOT) || InFlight() == 0) return false;
  PutBackLater(nullptr);
  return true;
}

void CommitPipeline::EndMessage() {
  for (Item& item : items_) {
    if (item.Commit != nullptr) item.Commit->ReturnTo = nullptr;
  }
}

void CommitPipeline::Defer(std::function<void()> action) {
  Item item;
  item.Kind = ItemKind::kAction;
  item.Place = place_();
  item.Action = std::move(action);
  items_.push_back(std::move(item));
  ReleaseReady();
  if (items_.size() > kMostHeldItems) CompleteOne();
}

bool CommitPipeline::HoldConsoleLine(std::string_view text) {
  if (releasing_ || items_.empty()) return false;
  Item item;
  item.Kind = ItemKind::kConsole;
  item.Place = place_();
  item.Text = text;
  items_.push_back(std::move(item));
  return true;
}

bool CommitPipeline::HoldReport(char status, std::string_view text,
                                bool to_stderr) {
  if (releasing_ || items_.empty()) return false;
  Item item;
  item.Kind = ItemKind::kSysop;
  item.Place = place_();
  item.Text = text;
  item.Status = status;
  item.ToStderr = to_stderr;
  items_.push_back(std::move(item));
  return true;
}

bool CommitPipeline::ReleaseFirst() {
  Item item = std::move(items_.front());
  items_.pop_front();
  struct Releasing {
    bool* flag;
    bool before;
    ~Releasing() { *flag = before; }
  } releasing{&releasing_, releasing_};
  releasing_ = true;
  try {
    switch (item.Kind) {
      case ItemKind::kConsole:
        platform_.Console.Line(item.Text);
        break;
      case ItemKind::kSysop:
        if (item.ToStderr) {
          ReportToSysop(platform_, item.Status, item.Text);
        } else {
          LogToSysop(platform_, item.Status, item.Text);
        }
        break;
      case ItemKind::kAction:
        item.Action();
        break;
      case ItemKind::kCommit:
        Complete(item.Commit);
        break;
    }
  } catch (...) {
    failed_ = item.Place;
    throw;
  }
  return item.Kind == ItemKind::kCommit;
}

void CommitPipeline::ReleaseReady() {
  while (!items_.empty() && items_.front().Commit == nullptr) ReleaseFirst();
}

void CommitPipeline::Complete(Slot* slot) {
  // The slot has left the items; whatever happens, it is done with.
  struct RetireAtEnd {
    CommitPipeline* pipeline;
    Slot* slot;
    ~RetireAtEnd() {
      if (slot == nullptr) return;
      pipeline->Recall(slot);
      if (slot->Job->Staged)
        AbandonReplacement(pipeline->platform_.Files, &*slot->Job->Staged);
      pipeline->Retire(slot);
    }
  } retire{this, slot};
  Recall(slot);
  Disk& disk = platform_.Files;
  SyncJob& job = *slot->Job;
  if (slot->Again) Begin(slot);
  // Begun again, or not yet taken up by a worker: made durable here.
  if (job.Staged->Stage == ReplaceStage::kNamed) {
    MakeDurable(disk, job.Contents, &*job.Staged);
  }
  if (job.Staged->Stage == ReplaceStage::kFinished && Retryable(*slot) &&
      (slot->Crowded || InFlight() > 0)) {
    // Once more, with nothing in flight.
    PutBackLater(slot);
    Begin(slot);
    if (job.Staged->Stage == ReplaceStage::kNamed) {
      MakeDurable(disk, job.Contents, &*job.Staged);
    }
  }
  kept_sequence_ += slot->Draws;
  ++finished_;
  FinishReplacement(disk, slot->Dir, slot->Path, job.Contents, slot->Options,
                    &*job.Staged);
  const RewriteOutcome outcome =
      EndRewrite(platform_, slot->Path, job.Staged->Status);
  const WalkPlace place = slot->Place;
  retire.slot = nullptr;
  Retire(slot);
  done_(place, outcome == RewriteOutcome::kChanged);
}

void CommitPipeline::CompleteOne() {
  while (!items_.empty()) {
    if (ReleaseFirst()) break;
  }
  ReleaseReady();
}

void CommitPipeline::CompleteThrough(const Slot* slot) {
  while (!items_.empty()) {
    const bool last = items_.front().Commit == slot;
    ReleaseFirst();
    if (last) break;
  }
  ReleaseReady();
}

void CommitPipeline::Drain() {
  while (!items_.empty()) ReleaseFirst();
}

void CommitPipeline::Abandon() {
  for (Item& item : items_) {
    Slot* slot = item.Commit;
    if (slot == nullptr) continue;
    Recall(slot);
    if (slot->Job->Staged) {
      AbandonReplacement(platform_.Files, &*slot->Job->Staged);
    }
    slot->ReturnTo = nullptr;
    Retire(slot);
  }
  items_.clear();
}

}  // namespace dorvane
