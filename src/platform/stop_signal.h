// How the programs meet signals. A run is never cut short in the middle of
// a step: SIGXFSZ is ignored, so that a write beyond the file size limit
// fails like any write (EFBIG) and takes the usual failure path; SIGTERM,
// SIGINT and SIGHUP only record a request to stop, which the program reads
// between steps (the gateway before each message) and then ends as it
// would at the end of its work, with the exit code 128 + the signal number.
#ifndef DORVANE_PLATFORM_STOP_SIGNAL_H_
#define DORVANE_PLATFORM_STOP_SIGNAL_H_

namespace dorvane {

// Installs the dispositions above. The stop handlers are installed with
// SA_RESTART, so that no call in progress fails because of them (the disk
// layer retries an interrupted read or write besides).
void InstallStopSignals();

// The number of the first stop signal received, or 0 while none was.
int StopRequested();

// Forgets a stop request (for tests that make one in process).
void ClearStopRequest();

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_STOP_SIGNAL_H_
