// One pass: banner, configuration, switches, the walk over a
// snapshot of the netmail directory, totals. Abort and run-time errors
// arrive here as RunEnd; whatever way the run ends, standard output is
// flushed and the directories that received rewrites are synced. A stop
// signal ends the walk between two messages and the run as a normal end
// does, but with the exit code 128 + the signal number.
#include "driver/driver.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "commit/commit_pipeline.h"
#include "commit/direct_committer.h"
#include "config/config.h"
#include "driver/classify.h"
#include "driver/outcome_text.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/dos_path.h"
#include "platform/drive_map.h"
#include "platform/message_search.h"
#include "platform/run_error.h"
#include "platform/run_log.h"
#include "platform/stderr_report.h"
#include "platform/stop_signal.h"
#include "platform/version.h"

namespace dorvane {

void ShowBanner(Console& console) {
  console.Clear();
  console.Line(kProductLine);
  console.Line("Gateway between FidoNet-technology domains");
  console.Line("for FTS-0001 netmail directories, with FSC-0038 DOMAIN lines");
  console.Line("");
}

void ReadSwitches(const std::vector<std::string>& args, Config* config) {
  for (const std::string& arg : args) {
    if (arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') &&
        (arg[1] == 'A' || arg[1] == 'a')) {
      config->SkipNodelistCheck = true;
    }
  }
}

void PrintTotals(Console& console, const Totals& totals) {
  console.Line("");
  console.Line("");
  console.Line(std::string(" -- ") + kProductLine);
  console.Line("             Echomail Messages Actually Gated: " +
               std::to_string(totals.EchomailGatedCount));
  console.Line("              Netmail Messages Actually Gated: " +
               std::to_string(totals.NetmailGatedCount));
  console.Line("                    Domain Forwarded Messages: " +
               std::to_string(totals.ForwardedCount));
  console.Line("");
}

namespace {

// Syncs the directories that received rewrites and flushes standard
// output: a flush that fails makes a clean run's code 101, and is told
// unless told is what the sysop was told already (a console that failed
// before fails again here).
int FinishRun(const Platform& platform, Committer& commits, int exit_code,
              const std::string& told = {}) {
  commits.SyncRewrittenDirectories();
  if (int err = 0; !platform.Console.Flush(&err)) {
    const std::string report =
        "cannot write standard output" +
        (err != 0 ? ": " + ErrnoText(err) : std::string());
    if (report != told) ReportToSysop(platform, kLogFailure, report);
    if (exit_code == 0) exit_code = kWriteFailure;
  }
  return exit_code;
}

// A log in the netmail directory is refused: the walk would take it for a
// message or a stale temporary. True (and reported) when host, the log's
// host path, lies there.
bool RefuseLogInNetmailDirectory(const Platform& platform, const Config& config,
                                 const std::string& host) {
  std::string netmail_dir;
  ResolveNetmailDirectory(platform, config, &netmail_dir);
  if (!LogInNetmailDirectory(platform.Files, host, netmail_dir)) return false;
  ReportToStderr("dorvane: cannot open the log " + host +
                 ": it is in the netmail directory " + netmail_dir +
                 ", where the walk would take it for a message or a stale "
                 "temporary");
  return true;
}

// Opens the log LOGFILE names (a DOS path or a host path), when it names
// one. A log that cannot be opened, or is refused, is reported and the run
// goes on without.
void OpenLog(const Platform& platform, const Config& config, RunLog* log) {
  if (config.LogFile.empty()) return;
  std::string host;
  int host_error = 0;
  const int rc = ResolveDosPath(platform, config.LogFile, &host, &host_error);
  if (rc != 0 && rc != kFileNotFound) {
    std::string why = "it is on a drive that is not mapped";
    if (!host.empty() && host[0] == '/') {
      const size_t slash = host.rfind('/');
      why = "its directory " + host.substr(0, slash == 0 ? 1 : slash) +
            (host_error != 0 ? " cannot be reached: " + ErrnoText(host_error)
                             : std::string(" is missing or not a directory"));
    }
    ReportToStderr("dorvane: cannot open the log " + config.LogFile + ": " +
                   why);
    return;
  }
  if (RefuseLogInNetmailDirectory(platform, config, host)) return;
  std::string refusal;
  if (const int err = log->Open(platform.Files, host, &refusal); err != 0) {
    // The disk refuses anything but a regular file with EINVAL (ENXIO for
    // a FIFO without a reader, or a socket), a symbolic link with ELOOP.
    std::string why = !refusal.empty() ? refusal + " (" + kRootLogRule + ")"
                      : err == EINVAL || err == ENXIO ? "not a regular file"
                      : err == ELOOP
                          ? "a symbolic link, which is never followed"
                          : ErrnoText(err);
    ReportToStderr("dorvane: cannot open the log " + host + ": " + why);
  }
}

// True when the walk found nothing new in the message: it carries an
// earlier run's marker line, or it was forwarded and has been sent since.
// Such messages stay in the directory until the tosser or the sysop removes
// them, so a line for each would make every run's log as long as the
// directory, not as what the run did.
bool NothingNewIn(const FinishedMessage& message) {
  const std::vector<Outcome>& outcomes = message.Outcomes;
  return outcomes.size() == 1 &&
         (outcomes[0].Event == MessageEvent::kMarked ||
          outcomes[0].Event == MessageEvent::kAlreadySent);
}

// The log line of a message the walk met: "+" when it was rewritten, "?"
// when it was being written or changed meanwhile, "-" otherwise; none when
// there was nothing new in it.
void LogMessage(const Platform& platform, const FinishedMessage& message) {
  if (NothingNewIn(message)) return;
  char status = kLogLeft;
  for (const Outcome& outcome : message.Outcomes) {
    if (Rewrote(outcome.Event)) {
      status = kLogDone;
      break;
    }
    if (outcome.Event == MessageEvent::kBeingWritten ||
        outcome.Event == MessageEvent::kChangedMeanwhile) {
      status = kLogNote;
    }
  }
  LogToSysop(platform, status,
             message.Entry.Name + ": " + MessageOutcome(message.Outcomes));
}

std::string SignalName(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

}  // namespace

int RunGateway(const std::vector<std::string>& args) {
  Console console;
  const DriveMap drives = DriveMap::FromEnvironment();
  return RunGateway(Platform{RealDisk(), console, drives}, args,
                    SyncWorkersFromEnvironment(),
                    FewestPipelinedMessagesFromEnvironment());
}

int RunGateway(const Platform& given, const std::vector<std::string>& args,
               int sync_workers, size_t fewest_pipelined) {
  // The run's platform: the one given, with the run's own log.
  RunLog log;
  const Platform platform(given.Files, given.Console, given.Drives, &log);
  Console& console = platform.Console;
  // The run's committer, chosen once: the commit pipeline when more than one
  // commit may be in flight, else each commit as its message is decided.
  std::optional<CommitPipeline> pipeline;
  std::optional<DirectCommitter> direct;
  if (sync_workers > 1) {
    pipeline.emplace(platform, sync_workers, fewest_pipelined);
  } else {
    direct.emplace(platform);
  }
  Committer& commits = pipeline ? static_cast<Committer&>(*pipeline) : *direct;
  std::unique_ptr<Walk> walk;
  try {
    try {
      ShowBanner(console);
      Config config;
      // The walk holds the 16 KiB message buffer: on the heap.
      walk = std::make_unique<Walk>();
      LoadConfig(platform, &config, &walk->Cursors);
      ReadSwitches(args, &config);
      FinishNetmailDir(&config);
      OpenLog(platform, config, &log);
      LogToSysop(platform, kLogDone,
                 std::string("start: ") + kProductLine +
                     ", netmail directory " + config.NetmailDir);
      WalkNetmailDirectory(
          platform, commits, config, walk.get(),
          [&](const FinishedMessage& done) { LogMessage(platform, done); });
      PrintTotals(console, walk->Totals);
      const int stop = StopRequested();
      if (stop != 0) {
        ReportToSysop(platform, kLogNote,
                      "stopped by " + SignalName(stop) +
                          ": the message in hand was finished and no further "
                          "one started");
      }
      LogToSysop(platform, kLogDone, "end: " + TotalsSummary(walk->Totals));
      return FinishRun(platform, commits, stop != 0 ? 128 + stop : 0);
    } catch (const std::bad_alloc&) {
      RunTimeError(kOutOfMemory, "RunGateway", "out of memory");
    }
  } catch (const RunEnd& end) {
    try {
      // What the message in hand had come to before the end, and what
      // ended the run: told before the console line, which may fail too.
      if (walk != nullptr && !walk->InHandObserved &&
          !walk->InHand.Entry.Name.empty() && !walk->InHand.Outcomes.empty()) {
        LogMessage(platform, walk->InHand);
      }
      if (!end.Report.empty()) {
        ReportToSysop(platform, kLogFailure, end.Report);
      } else if (!end.Message.empty()) {
        LogToSysop(platform, kLogFailure, end.Message);
      }
      if (!end.Message.empty()) console.Line(end.Message);
      return FinishRun(platform, commits, end.ExitCode, end.Report);
    } catch (const RunEnd& late) {
      // The directory sync or the console failed on the way out.
      if (!late.Report.empty() && late.Report != end.Report) {
        ReportToSysop(platform, kLogFailure, late.Report);
      }
      console.Flush();
      return late.ExitCode;
    }
  }
}

}  // namespace dorvane
