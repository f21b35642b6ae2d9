// How the programs meet signals. A run is never cut short in the middle of
// a step: SIGXFSZ is ignored, so that a write beyond the file size limit
// fails like any write (EFBIG) and takes the usual failure path; SIGTERM,
// SIGINT and SIGHUP only record a request to stop, which the program reads
// between steps (the gateway before each message) and then ends as it
// would at the end of its work, with the exit code 128 + the signal number.
//
// A terminal stop (SIGTSTP, Ctrl-Z; SIGTTIN, SIGTTOU) first gives up every
// lease the process holds, then stops it as the default action would; on
// SIGCONT the run goes on. A stopped process that kept its leases would make
// every program that opens a held message for writing wait the kernel's
// lease-break time (/proc/sys/fs/lease-break-time) before the kernel takes
// the lease itself. When the run goes on, a lease given up so counts as
// unbroken where the file's change time shows that nothing changed it since
// the stop and nobody has it open for writing (it is then taken again,
// LeaseGivenUpByStop); otherwise as broken, as by any writer. SIGSTOP, a
// frozen cgroup or a debugger stop the process without this handler: the
// leases stay, and each writer waits the lease-break time, once for each
// message held (at most one a commit in flight, and the message in hand). A
// terminal stop that was ignored when the program started stays ignored.
#ifndef DORVANE_PLATFORM_STOP_SIGNAL_H_
#define DORVANE_PLATFORM_STOP_SIGNAL_H_

#include <cstdint>

namespace dorvane {

// Installs the dispositions above. The stop handlers are installed with
// SA_RESTART, so that no call in progress fails because of them (the disk
// layer retries an interrupted read or write besides).
void InstallStopSignals();

// The number of the first stop signal received, or 0 while none was.
int StopRequested();

// Forgets a stop request (for tests that make one in process).
void ClearStopRequest();

// Brackets a request for a lease on descriptor fd (from any thread): the
// terminal-stop handler looks at every descriptor up to the highest one it
// was told of, and waits for the requests of other threads in progress, so
// that none is granted between its look and the stop. A request begun while
// a stop is handled waits until the process goes on.
void BeginLeaseRequest(int fd);
void EndLeaseRequest();

// True when a terminal stop gave up the lease of descriptor fd since it was
// last noted, with *stopped_at_ns the coarse real-time clock at that stop:
// a file changed after it has a change time at or past that. (Only the
// first few thousand descriptors are followed; false for the others.)
bool LeaseGivenUpByStop(int fd, int64_t* stopped_at_ns);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_STOP_SIGNAL_H_
