// The stop handler does the one thing a signal handler may safely do: it
// stores the signal's number. Everything else (finishing the message in
// hand, the totals, the flush) happens in the program's own flow when it
// next looks.
//
// A terminal stop is handled where it arrives, in the signal handler: the
// process may be blocked anywhere (a console write to a full pipe, a sync),
// and it must not stop holding a lease. The handler asks every descriptor up
// to the highest that may hold one (F_GETLEASE, F_SETLEASE: both
// async-signal-safe), then raises the signal again with the default action,
// which stops the process, and puts itself back once the process goes on.
#include "platform/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace dorvane {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kTerminalStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The program's namespace-scope mutable state: a signal handler can reach
// nothing that is handed down. 0 until a stop signal arrives, then the
// number of the first one.
volatile sig_atomic_t stop_signal = 0;
// The highest descriptor that may hold a lease (-1: none yet), and for each
// of the first kFollowed descriptors the clock at the terminal stop that
// gave its lease up (0: none since it was noted); used in the handler, so
// lock-free.
constexpr int kFollowed = 4096;
std::atomic<int> highest_leased{-1};
// Lease requests in progress, and whether a terminal stop is being handled.
std::atomic<int> lease_requests{0};
std::atomic<bool> stopping{false};
// Whether this thread is in a lease request (for a stop that interrupts it).
thread_local bool in_lease_request = false;
std::atomic<int64_t> given_up_at[kFollowed];
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);

void RecordStop(int signal_number) {
  // The stop signals are blocked while this runs, so no other can slip in
  // between the test and the store.
  if (stop_signal == 0) stop_signal = signal_number;
}

void SleepAMillisecond() {
  struct timespec millisecond = {0, 1000000};
  nanosleep(&millisecond, nullptr);
}

int64_t CoarseNowNs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Gives up every lease, then stops as SIG_DFL would; returns once the
// process goes on (SIGCONT).
void GiveUpLeasesAndStop(int signal_number) {
  const int saved_errno = errno;
  // No request of another thread may be granted after the look below; this
  // thread's own, if the signal came in one, is not granted yet. A request
  // that does not end within a second (it never blocks) is not waited for.
  stopping.store(true);
  const int own = in_lease_request ? 1 : 0;
  for (int waited = 0; lease_requests.load() > own && waited < 1000; ++waited) {
    SleepAMillisecond();
  }
  // The leases are given up on a tick of the clock that file change times
  // are taken from after every change made before: a change time below
  // now_ns is from before the stop, one made after it is at or past it.
  const int64_t before_ns = CoarseNowNs();
  int64_t now_ns = before_ns;
  for (int waited = 0; now_ns == before_ns && waited < 1000; ++waited) {
    SleepAMillisecond();
    now_ns = CoarseNowNs();
  }
  const int highest = highest_leased.load();
  for (int fd = 0; fd <= highest; ++fd) {
    const int lease = fcntl(fd, F_GETLEASE);
    if (lease != F_RDLCK && lease != F_WRLCK) continue;
    if (fd < kFollowed) given_up_at[fd].store(now_ns);
    fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction mine;
  sigaction(signal_number, &stop, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  // Blocked while this handler runs: raised, it waits until unblocked, and
  // then stops the process. Blocked again before the handler is put back,
  // so that a second stop meanwhile waits for it.
  raise(signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
  sigaction(signal_number, &mine, nullptr);
  stopping.store(false);
  errno = saved_errno;
}

// An action that runs handler with SA_RESTART, the signals of its group
// blocked while it runs.
struct sigaction RestartingHandler(void (*handler)(int),
                                   const int (&group)[3]) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : group) sigaddset(&action.sa_mask, signal_number);
  return action;
}

}  // namespace

void InstallStopSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);

  const struct sigaction stop = RestartingHandler(RecordStop, kStopSignals);
  for (int signal_number : kStopSignals) {
    sigaction(signal_number, &stop, nullptr);
  }

  const struct sigaction terminal =
      RestartingHandler(GiveUpLeasesAndStop, kTerminalStops);
  for (int signal_number : kTerminalStops) {
    struct sigaction before;
    if (sigaction(signal_number, nullptr, &before) == 0 &&
        before.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &terminal, nullptr);
  }
}

void BeginLeaseRequest(int fd) {
  // Marked as this thread's before it is counted, so that a stop handled on
  // this thread meanwhile does not wait for it.
  for (;;) {
    in_lease_request = true;
    lease_requests.fetch_add(1);
    if (!stopping.load()) break;
    lease_requests.fetch_sub(1);
    in_lease_request = false;
    SleepAMillisecond();
  }
  if (fd >= 0 && fd < kFollowed) given_up_at[fd].store(0);
  int highest = highest_leased.load();
  while (fd > highest && !highest_leased.compare_exchange_weak(highest, fd)) {
  }
}

void EndLeaseRequest() {
  lease_requests.fetch_sub(1);
  in_lease_request = false;
}

bool LeaseGivenUpByStop(int fd, int64_t* stopped_at_ns) {
  if (fd < 0 || fd >= kFollowed) return false;
  *stopped_at_ns = given_up_at[fd].load();
  return *stopped_at_ns != 0;
}

int StopRequested() { return stop_signal; }

void ClearStopRequest() { stop_signal = 0; }

}  // namespace dorvane
