// The handler does the one thing a signal handler may safely do: it stores
// the signal's number. Everything else (finishing the message in hand, the
// totals, the flush) happens in the program's own flow when it next looks.
#include "platform/stop_signal.h"

#include <signal.h>

namespace dorvane {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The program's one piece of namespace-scope mutable state: a signal handler
// can reach nothing that is handed down. 0 until a stop signal arrives, then
// the number of the first one.
volatile sig_atomic_t stop_signal = 0;

void RecordStop(int signal_number) {
  // The stop signals are blocked while this runs, so no other can slip in
  // between the test and the store.
  if (stop_signal == 0) stop_signal = signal_number;
}

}  // namespace

void InstallStopSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction stop {};
  stop.sa_handler = RecordStop;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  for (int signal_number : kStopSignals) {
    sigaddset(&stop.sa_mask, signal_number);
  }
  for (int signal_number : kStopSignals) {
    sigaction(signal_number, &stop, nullptr);
  }
}

int StopRequested() { return stop_signal; }

void ClearStopRequest() { stop_signal = 0; }

}  // namespace dorvane
