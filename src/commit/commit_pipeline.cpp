// The pipeline's threads share only the job queue, the old files to close
// (and those being closed), the cleared slot and the Busy and Settled flags,
// under one mutex: a slot belongs to a worker from its dispatch until the
// worker clears Busy, to the committer from the time it is cleared until it
// is Settled (then, too, the count of kept copies and the ledger's list of
// rewritten directories are the committer's), and to the deciding thread
// the rest of the time (its Queued flag and file, always). Everything else
// (the held items, the console, the log, the sequence numbers) is the
// deciding thread's alone.
#include "commit/commit_pipeline.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
// How long a thread that waits for another's hand-off looks again before it
// sleeps: the hand-off is usually a moment away, and a sleep and a wake-up
// take longer.
constexpr auto kSpin = std::chrono::microseconds(50);

// True once ready() is, within kSpin.
template <typename Ready>
bool SpinUntil(const Ready& ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    if (ready()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return ready();
}

}  // namespace

int SyncWorkersFor(const char* value, uint64_t open_files) {
  int workers = kDefaultSyncWorkers;
  if (value != nullptr) {
    char* end = nullptr;
    errno = 0;
    const long asked = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && errno == 0) {
      workers = static_cast<int>(std::clamp<long>(asked, 1, kMaxSyncWorkers));
    }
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

CommitPipeline::CommitPipeline(const Platform& platform, int workers)
    : platform_(platform),
      workers_(workers),
      place_([] { return WalkPlace{}; }),
      done_([](const WalkPlace&, bool) {}),
      kept_sequence_(ledger_.NextSequence) {
  platform_.Console.SetHold(this);
}

CommitPipeline::CommitPipeline(const Platform& platform, int workers,
                               PlaceNow place, CommitDone done)
    : CommitPipeline(platform, workers) {
  BeginWalk(std::move(place), std::move(done));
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
  idle_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  if (committer_.joinable()) committer_.join();
}

void CommitPipeline::BeginWalk(PlaceNow place, CommitDone done) {
  place_ = std::move(place);
  done_ = std::move(done);
  kept_sequence_ = ledger_.NextSequence;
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
    if (!committer_.joinable()) {
      committer_ = std::thread([this] { CommitterLoop(); });
    }
    threads_.emplace_back([this] { WorkerLoop(); });
    const MutexLock guard(&mutex_);
    ++started_;
  } catch (const std::system_error&) {
    // No more threads: the ones there are do the work; with no worker (or
    // no committer), this thread does it all.
    cannot_start_ = true;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void CommitPipeline::CommitterLoop() {
  for (;;) {
    Slot* slot = nullptr;
    if (SpinUntil([this] {
          Slot* cleared = cleared_.load();
          return cleared != nullptr && !cleared->Busy.load();
        })) {
      slot = cleared_.load();
    } else {
      MutexLock lock(&mutex_);
      for (;;) {
        Slot* cleared = cleared_.load();
        if (cleared != nullptr ? !cleared->Busy.load() : stop_) break;
        lock.Wait(idle_);
      }
      if (cleared_.load() == nullptr) return;
      slot = cleared_.load();
    }
    // Only a durable temporary is finished here; anything else (a failure
    // to try again, a taken name, a commit to begin again) needs the
    // deciding thread.
    const bool durable = slot->Staged.has_value() &&
                         slot->Staged->Stage == ReplaceStage::kDurable;
    if (durable) {
      // Its temporary's number came before its kept copies' in that count.
      kept_sequence_ += slot->Draws;
      FinishReplacement(platform_.Files, slot->Dir, slot->Path, slot->Contents,
                        slot->Options, &*slot->Staged);
    }
    {
      const MutexLock guard(&mutex_);
      slot->Finished = durable;
      slot->Settled = true;
      cleared_ = nullptr;
    }
    idle_.notify_all();
  }
}

void CommitPipeline::Clear(Slot* slot) {
  if (slot->Cleared || !committer_.joinable()) return;
  slot->Cleared = true;
  {
    const MutexLock guard(&mutex_);
    slot->Settled = false;
    cleared_ = slot;
  }
  idle_.notify_all();
}

void CommitPipeline::WaitSettled(Slot* slot) {
  if (!slot->Cleared) return;
  if (SpinUntil([slot] { return slot->Settled.load(); })) return;
  MutexLock lock(&mutex_);
  while (!slot->Settled.load()) lock.Wait(idle_);
}

void CommitPipeline::WorkerLoop() {
  for (;;) {
    Slot* slot = nullptr;
    RetiredFile retired;
    bool wake = false;  // the deciding thread waits for an old file's close
    {
      MutexLock lock(&mutex_);
      ++waiting_;
      while (!stop_ && jobs_.empty() && retired_.empty()) lock.Wait(work_);
      --waiting_;
      if (!jobs_.empty()) {
        // A sync first: a commit may be waiting for it.
        slot = jobs_.front();
        jobs_.pop_front();
      } else if (!retired_.empty()) {
        retired = retired_.front();
        retired_.pop_front();
        closing_.push_back(retired);
      } else {
        return;  // stopped, and nothing is left
      }
    }
    if (slot == nullptr) {
      platform_.Files.Close(retired.Handle);
      {
        const MutexLock guard(&mutex_);
        // (Its number may be another file's by now, never with this file.)
        const auto closed = [&](const RetiredFile& file) {
          return file.Handle == retired.Handle &&
                 file.Device == retired.Device && file.Inode == retired.Inode;
        };
        closing_.erase(std::find_if(closing_.begin(), closing_.end(), closed));
        wake = awaiting_close_;
      }
      if (wake) idle_.notify_all();
      continue;
    }
    MakeDurable(platform_.Files, slot->Contents, &*slot->Staged);
    {
      const MutexLock guard(&mutex_);
      slot->Busy = false;
    }
    idle_.notify_all();
  }
}

void CommitPipeline::Dispatch(Slot* slot) {
  if (threads_.empty() && !cannot_start_) StartWorker();
  if (threads_.empty()) {
    MakeDurable(platform_.Files, slot->Contents, &*slot->Staged);
    return;
  }
  bool another = false;
  {
    const MutexLock guard(&mutex_);
    slot->Busy = true;
    jobs_.push_back(slot);
    // A worker more, up to the count asked for, only when every worker
    // there is has a job: a run whose syncs are quick (few messages, a file
    // system in memory) does not pay for threads it has no use for.
    another = jobs_.size() > waiting_ &&
              threads_.size() < static_cast<size_t>(workers_) && !cannot_start_;
  }
  work_.notify_one();
  if (another) StartWorker();
}

void CommitPipeline::Retire(int handle, const FileIdentity& file) {
  // Called by the committer too, while this thread may start a worker.
  // Workers take syncs first: when they have let as many old files wait as
  // there may be commits in flight, the caller closes this one, so that the
  // descriptors stay within what SyncWorkersFor counted.
  bool queued = false;
  {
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
  MutexLock lock(&mutex_);
  const auto queued = std::find(jobs_.begin(), jobs_.end(), slot);
  if (queued != jobs_.end()) {
    jobs_.erase(queued);
    slot->Busy = false;
  }
  while (slot->Busy) lock.Wait(idle_);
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
  slot->Staged.reset();
  slot->Holding = false;
  slot->Again = false;
  slot->Cleared = false;
  slot->Finished = false;
  free_.push_back(slot);
}

void CommitPipeline::Begin(Slot* slot) {
  slot->Crowded = InFlight(slot) > 0;
  slot->Again = false;
  slot->Staged.emplace();
  const uint64_t before = ledger_.NextSequence;
  BeginReplacement(platform_.Files, slot->Dir, slot->Path, slot->Contents,
                   slot->Options, &*slot->Staged);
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
  const ReplaceStatus& status = slot.Staged->Status;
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
    if (later == nullptr || later == slot || !later->Holding ||
        later->Cleared) {
      continue;
    }
    Recall(later);
    AbandonReplacement(platform_.Files, &*later->Staged);
    later->Holding = false;
    later->Again = true;
  }
}

bool CommitPipeline::Rewrite(const std::string& path, std::string* contents,
                             HeldFile* held, RewriteOutcome* outcome) {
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
  slot->Contents.swap(*contents);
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
      slot->Contents.swap(*contents);
      pipeline->Retire(slot);
    }
  } give_back{this, slot, contents};

  Begin(slot);
  if (slot->Staged->Stage == ReplaceStage::kFinished) {
    // Decided at once: changed already, or a failure, which comes as it
    // would one commit at a time, after every commit before it.
    if (slot->Staged->Status.Err != 0) Drain();
    *outcome = EndRewrite(platform_, path, slot->Staged->Status);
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
  if (items_.size() == 1) Clear(slot);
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
  if (!items_.empty()) Clear(items_.front().Commit);
}

void CommitPipeline::Complete(Slot* slot) {
  // The slot has left the items; whatever happens, it is done with.
  struct RetireAtEnd {
    CommitPipeline* pipeline;
    Slot* slot;
    ~RetireAtEnd() {
      if (slot == nullptr) return;
      pipeline->WaitSettled(slot);
      pipeline->Recall(slot);
      if (slot->Staged)
        AbandonReplacement(pipeline->platform_.Files, &*slot->Staged);
      pipeline->Retire(slot);
    }
  } retire{this, slot};
  Clear(slot);
  WaitSettled(slot);
  if (!slot->Finished) {
    // Not the committer's to finish: this thread does it, the committer
    // being idle (nothing after this slot is cleared).
    Disk& disk = platform_.Files;
    if (slot->Again) {
      Begin(slot);
    } else {
      Recall(slot);
    }
    // Begun again, or not yet taken up by a worker: made durable here.
    if (slot->Staged->Stage == ReplaceStage::kNamed) {
      MakeDurable(disk, slot->Contents, &*slot->Staged);
    }
    if (slot->Staged->Stage == ReplaceStage::kFinished && Retryable(*slot) &&
        (slot->Crowded || InFlight() > 0)) {
      // Once more, with nothing in flight.
      PutBackLater(slot);
      Begin(slot);
      if (slot->Staged->Stage == ReplaceStage::kNamed) {
        MakeDurable(disk, slot->Contents, &*slot->Staged);
      }
    }
    kept_sequence_ += slot->Draws;
    FinishReplacement(disk, slot->Dir, slot->Path, slot->Contents,
                      slot->Options, &*slot->Staged);
  }
  const RewriteOutcome outcome =
      EndRewrite(platform_, slot->Path, slot->Staged->Status);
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
    WaitSettled(slot);
    Recall(slot);
    if (slot->Staged) AbandonReplacement(platform_.Files, &*slot->Staged);
    slot->ReturnTo = nullptr;
    Retire(slot);
  }
  items_.clear();
}

}  // namespace dorvane
