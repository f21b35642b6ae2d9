// The commit pipeline against one commit at a time. Whatever fails, at
// whichever step of whichever commit, with two, four or eight commits in
// flight, a run with sync workers prints, reports, logs and leaves exactly
// what the run with one worker does: the same standard output, standard
// error, log, files (bytes, modes, owners) and exit code. A create or a
// write that fails for want of what the commits in flight hold (space, a
// quota, descriptors, locks) is tried again with nothing in flight; when it
// does not fail again, the run is the one-worker run without that fault.
//
// Each run is the gateway's own (RunGateway) over a memory disk holding the
// sample system with a log, through a FaultyDisk. The commits are numbered
// in listing order; commit J's temporary is the J-th of the run, and a fault
// picks out the calls on one file by its path (for a call on a handle, the
// path it was opened under), so that it strikes the same step of the same
// commit whatever thread makes the call and whenever.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commit/commit_pipeline.h"
#include "driver/driver.h"
#include "platform/platform_test_util.h"
#include "platform/stop_signal.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"
#include "testing/slow_sync_disk.h"
#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

using testing::DescribeDifference;

constexpr int kMessages = 30;  // every fifth is left alone: 24 commits
// A pipelined run: its workers, and whether its syncs take as long as a
// disk's (a worker then puts the commit whose turn has come in place) or
// nothing (the deciding thread does, and workers take a few jobs at a time).
struct Pipelined {
  int Workers;
  bool SlowSyncs;
};
constexpr Pipelined kPipelines[] = {{2, false}, {4, false}, {8, false},
                                    {2, true},  {4, true},  {8, true}};

std::string Describe(const Pipelined& pipelined) {
  return std::to_string(pipelined.Workers) + " workers" +
         (pipelined.SlowSyncs ? ", slow syncs" : "");
}

constexpr char kLog[] = "/DORVANE.LOG";

// Sample message m (1-based) is left alone when m % 5 == 0; commit j is
// made by the j-th of the others.
int MessageOfCommit(int commit) { return commit + (commit - 1) / 4; }

std::string MessagePath(int commit) {
  return "/netmail/" + std::to_string(MessageOfCommit(commit)) + ".msg";
}

// What the name of the run's commit-th temporary begins with (the memory
// disk's process id is 4242; the rest records the file it replaces).
std::string TemporaryName(int commit) {
  return ".dorvane-4242-" + std::to_string(commit) + "-";
}

// True for the temporary of commit `from` or any later one.
bool TemporaryFrom(const std::string& path, int from) {
  const std::string prefix = ".dorvane-4242-";
  const size_t at = path.rfind(prefix);
  if (at == std::string::npos || path.find(".tmp", at) == std::string::npos) {
    return false;
  }
  return std::stoi(path.substr(at + prefix.size())) >= from;
}

// Everything a run shows.
struct Outcome {
  int ExitCode = -1;
  std::string Console;
  std::string Errors;
  // Every file: "mode uid gid" on a line, then its bytes.
  std::map<std::string, std::string> Files;
  int Failures = 0;  // calls the armed faults failed
};

void ExpectSame(const Outcome& expected, const Outcome& actual) {
  EXPECT_EQ(expected.ExitCode, actual.ExitCode);
  EXPECT_EQ("", DescribeDifference(expected.Console, actual.Console))
      << "standard output";
  EXPECT_EQ("", DescribeDifference(expected.Errors, actual.Errors))
      << "standard error";
  for (const auto& [path, contents] : expected.Files) {
    const auto found = actual.Files.find(path);
    if (found == actual.Files.end()) {
      ADD_FAILURE() << path << " is missing";
    } else {
      EXPECT_EQ("", DescribeDifference(contents, found->second)) << path;
    }
  }
  for (const auto& [path, contents] : actual.Files) {
    EXPECT_EQ(1u, expected.Files.count(path)) << path << " is extra";
  }
}

bool Same(const Outcome& a, const Outcome& b) {
  return a.ExitCode == b.ExitCode && a.Console == b.Console &&
         a.Errors == b.Errors && a.Files == b.Files;
}

// Arms the faults of one case on a run's disk.
using Arm = std::function<void(FaultyDisk*)>;

// The names a sample message's file is listed under (hard links), in
// listing order, one right after another: Before, its own name, After.
struct FileNames {
  std::vector<std::string> Before;
  std::vector<std::string> After;
  std::string Contents;  // instead of the sample message, when not empty

  // Every name, in listing order.
  std::vector<std::string> Listed(int message) const {
    std::vector<std::string> names = Before;
    names.push_back(std::to_string(message) + ".msg");
    names.insert(names.end(), After.begin(), After.end());
    return names;
  }
};
// The sample messages that have more names than their own, by number.
using Layout = std::map<int, FileNames>;

// The gateway over a fresh sample system, laid out as layout says, with
// workers sync workers (their syncs slow when slow_syncs) and the faults arm
// sets up.
Outcome RunGatewayOn(int workers, bool slow_syncs, const Arm& arm, int messages,
                     const Layout& layout) {
  MemoryDisk memory;
  testing::Tree tree = testing::SampleSystem(messages);
  tree["dorvane.cfg"] += "LOGFILE C:\\DORVANE.LOG\r\n";
  for (const auto& [name, contents] : tree) {
    if (name.rfind("netmail/", 0) != 0) memory.AddFile("/" + name, contents);
  }
  for (int m = 1; m <= messages; ++m) {  // listed in this order
    const std::string name = "netmail/" + std::to_string(m) + ".msg";
    const uint32_t mode = m % 3 == 0 ? 0600 : 0644;
    // Most belong to another group than the one the temporaries are created
    // with, so that their rewrites give the group back.
    const uint32_t gid = m % 4 == 1 ? 0 : 100;
    const auto names = layout.find(m);
    if (names == layout.end()) {
      memory.AddFile("/" + name, tree.at(name), mode);
      EXPECT_TRUE(testing::GiveOwner(memory, "/" + name, kKeepId, gid));
      continue;
    }
    const std::vector<std::string> listed = names->second.Listed(m);
    const std::string first = "/netmail/" + listed.front();
    memory.AddFile(
        first,
        names->second.Contents.empty() ? tree.at(name) : names->second.Contents,
        mode);
    EXPECT_TRUE(testing::GiveOwner(memory, first, kKeepId, gid));
    for (size_t i = 1; i < listed.size(); ++i) {
      EXPECT_EQ(0, memory.AddHardLink(first, "/netmail/" + listed[i]));
    }
  }
  SlowSyncDisk slow(&memory);
  FaultyDisk disk(slow_syncs ? static_cast<Disk*>(&slow) : &memory);
  if (arm) arm(&disk);
  testing::TestPlatform platform;  // C: is "/"
  platform.SetDisk(&disk);
  Outcome outcome;
  {
    const testing::StderrCapture errors;
    outcome.ExitCode = RunGateway(platform.Get(), {}, workers);
    outcome.Errors = errors.Text();
  }
  outcome.Console = platform.Output();
  outcome.Failures = disk.Failures();
  for (const auto& [path, contents] : memory.Snapshot()) {
    FileStatus status;
    EXPECT_EQ(0, memory.Stat(path, &status)) << path;
    outcome.Files[path] = std::to_string(status.Mode) + " " +
                          std::to_string(status.Uid) + " " +
                          std::to_string(status.Gid) + "\n" + contents;
  }
  EXPECT_EQ(0, memory.OpenHandles()) << "left open";
  return outcome;
}

Outcome RunGatewayWith(int workers, const Arm& arm, int messages = kMessages,
                       const Layout& layout = {}) {
  return RunGatewayOn(workers, false, arm, messages, layout);
}

Outcome RunGatewayWith(const Pipelined& pipelined, const Arm& arm,
                       int messages = kMessages, const Layout& layout = {}) {
  return RunGatewayOn(pipelined.Workers, pipelined.SlowSyncs, arm, messages,
                      layout);
}

// Where a fault strikes.
enum class On {
  kMessage,    // the message of commit J: its path and its handles
  kTemporary,  // the temporary of commit J
  kIndex,      // the nodelist indexes
  kLog,        // the log
  kDirectory,  // the netmail directory (its sync at the end)
};

// What the run with workers equals.
enum class Like {
  kOneWorker,  // the one-worker run with the same fault
  kNoFault,    // the one-worker run without it: tried again with nothing in
               // flight, it did not recur
  kUnseen,     // the run without it: a fault that changes nothing shown
};

struct PipelineFault {
  const char* Step;
  DiskCall Call;
  On Target;
  int Commit;  // J
  int Nth;     // the nth call of Call on that file
  int Err;     // 0 for a write: a short one
  // It strikes the next try too (a disk that stays full): every temporary
  // from commit J's on, or the next call on the file.
  bool Again;
  Like Expect;
};

void PrintTo(const PipelineFault& fault, std::ostream* out) {
  *out << fault.Step;
}

std::string TargetPath(const PipelineFault& fault) {
  switch (fault.Target) {
    case On::kMessage:
      return MessagePath(fault.Commit);
    case On::kTemporary:
      return TemporaryName(fault.Commit);
    case On::kIndex:
      return "QNL_IDX.BBS";
    case On::kLog:
      return kLog;
    case On::kDirectory:
      return "/netmail";
  }
  return "";
}

Arm ArmFor(const PipelineFault& fault) {
  return [fault](FaultyDisk* disk) {
    if (fault.Again && fault.Target == On::kTemporary) {
      disk->FailEvery(fault.Call, fault.Err,
                      [from = fault.Commit](const std::string& path) {
                        return TemporaryFrom(path, from);
                      });
    } else {
      disk->FailNth(fault.Call, fault.Nth, fault.Err, TargetPath(fault),
                    fault.Again ? 2 : 1);
    }
  };
}

// Every step of a commit, in the phase that does it: in the deciding
// thread as the message is decided (the held file's status, the create,
// the writes), on a sync worker (the sync, the owner and mode, the hold, the
// close), in commit order (the lease, the checks, the exchange, the
// removal, the last look, an undo); the run's end; and a failure of the
// deciding itself while commits are in flight.
const PipelineFault kFaults[] = {
    // Decided: step 1 and the temporary written.
    {"StatusOfTheHeldMessage", DiskCall::kStatOpen, On::kMessage, 6, 2, EIO,
     false, Like::kOneWorker},
    {"CreateOnAFullDiskForTheFirst", DiskCall::kOpen, On::kTemporary, 1, 1,
     ENOSPC, false, Like::kNoFault},
    {"CreateOnAFullDisk", DiskCall::kOpen, On::kTemporary, 6, 1, ENOSPC, false,
     Like::kNoFault},
    {"CreateOnADiskThatStaysFull", DiskCall::kOpen, On::kTemporary, 6, 1,
     ENOSPC, true, Like::kOneWorker},
    {"CreateOverQuota", DiskCall::kOpen, On::kTemporary, 9, 1, EDQUOT, false,
     Like::kNoFault},
    {"CreateWithoutDescriptors", DiskCall::kOpen, On::kTemporary, 6, 1, EMFILE,
     false, Like::kNoFault},
    {"CreateWithoutDescriptorsAgain", DiskCall::kOpen, On::kTemporary, 6, 1,
     EMFILE, true, Like::kOneWorker},
    {"CreateWithoutDescriptorsSystemWide", DiskCall::kOpen, On::kTemporary, 24,
     1, ENFILE, false, Like::kNoFault},
    {"CreateDenied", DiskCall::kOpen, On::kTemporary, 6, 1, EACCES, false,
     Like::kOneWorker},
    {"StatusOfTheNewTemporary", DiskCall::kStatOpen, On::kTemporary, 6, 1, EIO,
     false, Like::kOneWorker},
    {"WriteOnAFullDisk", DiskCall::kWrite, On::kTemporary, 6, 1, ENOSPC, false,
     Like::kNoFault},
    {"WriteOnADiskThatStaysFull", DiskCall::kWrite, On::kTemporary, 6, 1,
     ENOSPC, true, Like::kOneWorker},
    {"WriteOverQuota", DiskCall::kWrite, On::kTemporary, 13, 1, EDQUOT, false,
     Like::kNoFault},
    {"ShortWriteOnAFullDisk", DiskCall::kWrite, On::kTemporary, 6, 1, 0, false,
     Like::kNoFault},
    {"WriteError", DiskCall::kWrite, On::kTemporary, 6, 1, EIO, false,
     Like::kOneWorker},
    {"WriteTooLarge", DiskCall::kWrite, On::kTemporary, 6, 1, EFBIG, false,
     Like::kOneWorker},
    // On a sync worker.
    {"Sync", DiskCall::kSync, On::kTemporary, 6, 1, EIO, false,
     Like::kOneWorker},
    {"SyncOfTheFirst", DiskCall::kSync, On::kTemporary, 1, 1, EIO, false,
     Like::kOneWorker},
    {"SyncOfTheLast", DiskCall::kSync, On::kTemporary, 24, 1, EIO, false,
     Like::kOneWorker},
    {"GroupOfTheTemporary", DiskCall::kSetOwner, On::kTemporary, 7, 1, EPERM,
     false, Like::kOneWorker},
    {"OwnerOfTheTemporary", DiskCall::kSetOwner, On::kTemporary, 6, 1, EIO,
     false, Like::kOneWorker},
    {"ModeOfTheTemporary", DiskCall::kSetMode, On::kTemporary, 6, 1, EPERM,
     false, Like::kOneWorker},
    {"ReopenWithoutDescriptors", DiskCall::kOpen, On::kTemporary, 6, 2, EMFILE,
     false, Like::kNoFault},
    {"ReopenWithoutDescriptorsOfTheFirst", DiskCall::kOpen, On::kTemporary, 1,
     2, EMFILE, false, Like::kNoFault},
    {"ReopenError", DiskCall::kOpen, On::kTemporary, 6, 2, EIO, false,
     Like::kOneWorker},
    {"StatusOfTheReopenedTemporary", DiskCall::kStatOpen, On::kTemporary, 6, 2,
     EIO, false, Like::kOneWorker},
    {"LockWithoutLocks", DiskCall::kLock, On::kTemporary, 6, 1, ENOLCK, false,
     Like::kNoFault},
    {"LockWithoutLocksAgain", DiskCall::kLock, On::kTemporary, 6, 1, ENOLCK,
     true, Like::kOneWorker},
    {"NameOfTheTemporaryAfterTheLock", DiskCall::kStat, On::kTemporary, 6, 1,
     ENOENT, false, Like::kOneWorker},
    {"CloseOfTheWrittenTemporary", DiskCall::kClose, On::kTemporary, 6, 1, EIO,
     false, Like::kOneWorker},
    // In commit order.
    {"LeaseOfTheTemporary", DiskCall::kSetLease, On::kTemporary, 6, 1, EINVAL,
     false, Like::kUnseen},
    {"NameOfTheMessageBeforeTheExchange", DiskCall::kStat, On::kMessage, 6, 2,
     EIO, false, Like::kOneWorker},
    {"MessageGoneBeforeTheExchange", DiskCall::kStat, On::kMessage, 6, 2,
     ENOENT, false, Like::kOneWorker},
    {"LeaseOfTheMessageBeforeTheExchange", DiskCall::kGetLease, On::kMessage, 6,
     1, EIO, false, Like::kOneWorker},
    {"Exchange", DiskCall::kExchange, On::kTemporary, 6, 1, EXDEV, false,
     Like::kOneWorker},
    {"ExchangeNotSupported", DiskCall::kExchange, On::kTemporary, 6, 1, EINVAL,
     false, Like::kUnseen},
    {"NameOfTheOldFileAfterTheExchange", DiskCall::kStat, On::kTemporary, 6, 2,
     ENOENT, false, Like::kOneWorker},
    {"LeaseOfTheMessageAfterTheExchange", DiskCall::kGetLease, On::kMessage, 6,
     2, EIO, false, Like::kOneWorker},
    {"RemovalOfTheOldFile", DiskCall::kRemove, On::kTemporary, 6, 1, EPERM,
     false, Like::kOneWorker},
    {"LastLookAtTheMessage", DiskCall::kGetLease, On::kMessage, 6, 3, EIO,
     false, Like::kOneWorker},
    // The run's end.
    {"DirectorySync", DiskCall::kSyncDir, On::kDirectory, 0, 1, EIO, false,
     Like::kOneWorker},
    // Deciding, with commits in flight.
    {"LoadOfAMessageNotWritable", DiskCall::kCheckWritable, On::kMessage, 8, 1,
     EACCES, false, Like::kOneWorker},
    {"ReadOfAMessage", DiskCall::kRead, On::kMessage, 8, 1, EIO, false,
     Like::kOneWorker},
    {"NodelistIndex", DiskCall::kOpen, On::kIndex, 0, 1, EIO, false,
     Like::kOneWorker},
    {"LogWriteOnAFullDisk", DiskCall::kWrite, On::kLog, 0, 9, ENOSPC, false,
     Like::kNoFault},
    {"LogWriteOnADiskThatStaysFull", DiskCall::kWrite, On::kLog, 0, 9, ENOSPC,
     true, Like::kOneWorker},
    {"LogWriteError", DiskCall::kWrite, On::kLog, 0, 9, EIO, false,
     Like::kOneWorker},
};

class PipelineFaultTest : public ::testing::TestWithParam<PipelineFault> {};

TEST_P(PipelineFaultTest, TheRunIsTheOneWorkerRun) {
  const PipelineFault& fault = GetParam();
  const Outcome clean = RunGatewayWith(1, nullptr);
  ASSERT_EQ(0, clean.ExitCode) << clean.Console;
  const Outcome one = RunGatewayWith(1, ArmFor(fault));
  ASSERT_GT(one.Failures, 0) << "the fault never struck";
  ASSERT_EQ(fault.Expect == Like::kUnseen, Same(one, clean))
      << "what the fault changes";
  const Outcome& expected = fault.Expect == Like::kOneWorker ? one : clean;
  for (const Pipelined& run : kPipelines) {
    SCOPED_TRACE(Describe(run));
    const Outcome pipelined = RunGatewayWith(run, ArmFor(fault));
    EXPECT_GT(pipelined.Failures, 0) << "the fault never struck";
    ExpectSame(expected, pipelined);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PipelineFaultTest, ::testing::ValuesIn(kFaults),
    [](const ::testing::TestParamInfo<PipelineFault>& info) {
      return std::string(info.param.Step);
    });

TEST(PipelineTest, WithoutFaultsTheRunIsTheOneWorkerRun) {
  const Outcome one = RunGatewayWith(1, nullptr);
  ASSERT_EQ(0, one.ExitCode);
  for (const int workers : {2, 3, 8, 64}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    ExpectSame(one, RunGatewayWith(workers, nullptr));
  }
}

// A run that ends after its last message was finished (here at the final
// directory sync) logs each message once: the message in hand was already
// told when it was finished (here the last message is one the gateway
// rewrites).
TEST(PipelineTest, AnEndAfterTheLastMessageLogsNoMessageTwice) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const Outcome run = RunGatewayWith(
        workers,
        [](FaultyDisk* disk) { disk->FailNth(DiskCall::kSyncDir, 1, EIO); },
        kMessages - 1);
    EXPECT_NE(0, run.ExitCode);
    ASSERT_GT(run.Failures, 0) << "the fault never struck";
    const std::string& log = run.Files.at(kLog);
    for (int m = 1; m < kMessages; ++m) {
      const std::string name = "] " + std::to_string(m) + ".msg:";
      size_t count = 0;
      for (size_t at = log.find(name); at != std::string::npos;
           at = log.find(name, at + 1)) {
        ++count;
      }
      EXPECT_LE(count, 1u) << name << " in\n" << log;
    }
  }
}

// A create or a write that fails with no other commit in flight is not
// tried again: the run ends there, as with one worker.
TEST(PipelineTest, AFullDiskWithNothingElseInFlightEndsTheRun) {
  for (const DiskCall call : {DiskCall::kOpen, DiskCall::kWrite}) {
    const Arm full = [call](FaultyDisk* disk) {
      disk->FailNth(call, 1, ENOSPC, TemporaryName(1));
    };
    const Outcome one = RunGatewayWith(1, full, 1);  // one commit
    EXPECT_EQ(101, one.ExitCode);
    for (const Pipelined& run : kPipelines) {
      SCOPED_TRACE(Describe(run));
      ExpectSame(one, RunGatewayWith(run, full, 1));
    }
  }
}

// A commit that fails while a later message fails as it is decided: the
// commit comes first, and its failure is the run's.
TEST(PipelineTest, AnEarlierCommitFailsBeforeALaterMessage) {
  const Arm both = [](FaultyDisk* disk) {
    disk->FailNth(DiskCall::kSync, 1, EIO, TemporaryName(6));
    disk->FailEvery(
        DiskCall::kCheckWritable, EACCES,
        [](const std::string& path) { return path == MessagePath(8); });
  };
  const Outcome one = RunGatewayWith(1, both);
  EXPECT_EQ(101, one.ExitCode);
  for (const Pipelined& run : kPipelines) {
    SCOPED_TRACE(Describe(run));
    ExpectSame(one, RunGatewayWith(run, both));
  }
}

// Another program at one moment of commit 6: it appends to the message (as
// a tosser does) right before the nth call of Before on the commit's
// temporary; and, when Fail is not kCount, a step fails as well. The run
// with workers keeps, reports and leaves what the one-worker run does,
// kept copies under the same names.
struct OtherProgram {
  const char* Moment;
  DiskCall Before;
  int Nth;
  // Appends to the old file under the temporary's name (a writer that had
  // looked the message's name up before the exchange), not to the message.
  bool ToOldFile;
  DiskCall Fail;
  int FailNth;
  int FailErr;
  const char* FailPath;  // "" for the message's path
};

const OtherProgram kOtherPrograms[] = {
    {"WriterRightBeforeTheExchange", DiskCall::kExchange, 1, false,
     DiskCall::kCount, 0, 0, ""},
    {"WriterRightBeforeTheExchangeWhoseExchangeBackFails", DiskCall::kExchange,
     1, false, DiskCall::kExchange, 2, EXDEV, ".dorvane-4242-6-"},
    {"WriterAtTheLastLook", DiskCall::kRemove, 1, true, DiskCall::kCount, 0, 0,
     ""},
    {"WriterAtTheLastLookWhoseBytesCannotBeRead", DiskCall::kRemove, 1, true,
     DiskCall::kReadAt, 1, EIO, ""},
    {"WriterAtTheLastLookWhoseBytesCannotBeKept", DiskCall::kRemove, 1, true,
     DiskCall::kWrite, 1, ENOSPC, ".dorvane-kept-"},
};

void PrintTo(const OtherProgram& other, std::ostream* out) {
  *out << other.Moment;
}

class OtherProgramTest : public ::testing::TestWithParam<OtherProgram> {};

TEST_P(OtherProgramTest, TheRunIsTheOneWorkerRun) {
  const OtherProgram& other = GetParam();
  const Arm arm = [other](FaultyDisk* disk) {
    const std::string temporary = TemporaryName(6);
    disk->BeforeNth(
        other.Before, other.Nth,
        [disk, other, temporary] {
          std::string path = MessagePath(6);
          if (other.ToOldFile) {
            std::vector<std::string> names;
            ASSERT_EQ(0, disk->ListDir("/netmail", &names));
            for (const std::string& name : names) {
              if (name.rfind(temporary, 0) == 0) path = "/netmail/" + name;
            }
          }
          int handle = -1;
          ASSERT_EQ(0, disk->Open(path, OpenMode::kAppend, 0, &handle));
          size_t written = 0;
          ASSERT_EQ(0, disk->Write(handle, "late\r", 5, &written));
          disk->Close(handle);
        },
        temporary);
    if (other.Fail != DiskCall::kCount) {
      disk->FailNth(other.Fail, other.FailNth, other.FailErr,
                    *other.FailPath != '\0' ? other.FailPath : MessagePath(6));
    }
  };
  const Outcome clean = RunGatewayWith(1, nullptr);
  const Outcome one = RunGatewayWith(1, arm);
  ASSERT_FALSE(Same(one, clean)) << "the other program changed nothing";
  if (other.Fail != DiskCall::kCount) {
    ASSERT_GT(one.Failures, 0) << "the fault never struck";
  }
  for (const Pipelined& run : kPipelines) {
    SCOPED_TRACE(Describe(run));
    ExpectSame(one, RunGatewayWith(run, arm));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, OtherProgramTest, ::testing::ValuesIn(kOtherPrograms),
    [](const ::testing::TestParamInfo<OtherProgram>& info) {
      return std::string(info.param.Moment);
    });

// A stop signal while a message is decided: that message and every commit
// before it are finished, no further message is started, and the run ends
// as the one-worker run does with the same signal at the same message.
TEST(PipelineTest, AStopSignalFinishesWhatWasDecided) {
  struct sigaction old_term;
  sigaction(SIGTERM, nullptr, &old_term);
  InstallStopSignals();
  const Arm stop = [](FaultyDisk* disk) {
    disk->BeforeNth(
        DiskCall::kOpen, 1, [] { raise(SIGTERM); }, MessagePath(10));
  };
  const Outcome one = RunGatewayWith(1, stop);
  ClearStopRequest();
  EXPECT_EQ(128 + SIGTERM, one.ExitCode);
  for (const Pipelined& run : kPipelines) {
    SCOPED_TRACE(Describe(run));
    const Outcome pipelined = RunGatewayWith(run, stop);
    ClearStopRequest();
    ExpectSame(one, pipelined);
  }
  sigaction(SIGTERM, &old_term, nullptr);
}

// A file with more than one name (hard links, as some tossers and sysops
// make them). The one-worker run commits the message under one name before
// it loads the next, which then still holds the old version and is handled
// as a message of its own; the run with workers must load it the same way,
// and not take the gateway's own hold on the file (the commit in flight, or
// the replaced old file a worker has not closed yet) for another run's.
//
// Each row holds that hold on purpose: on a sync worker, the sync of the
// temporary of a name's last commit, and the close of the file that name
// was loaded from, wait until the next name has been loaded. The load is
// over when that name's handle is first closed, which a load that takes the
// hold for another run's does at once; a load that waits for the hold to go
// closes nothing yet, and the worker goes on a while after the next name's
// open.
class NextLoad {
 public:
  void Opened() {
    const std::lock_guard<std::mutex> guard(mutex_);
    opened_at_ = std::chrono::steady_clock::now();
    opened_ = true;
    changed_.notify_all();
  }
  void Loaded() {
    const std::lock_guard<std::mutex> guard(mutex_);
    loaded_ = true;
    changed_.notify_all();
  }
  // Until the next name is loaded, or kGrace after its open (and never for
  // longer than kLongest, so that a fault shows as a difference, not a hang).
  void Wait() {
    const auto longest = std::chrono::steady_clock::now() + kLongest;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!loaded_ && std::chrono::steady_clock::now() < longest) {
      const auto until =
          opened_ ? std::min(opened_at_ + kGrace, longest) : longest;
      if (opened_ && std::chrono::steady_clock::now() >= until) return;
      changed_.wait_until(lock, until);
    }
  }

 private:
  static constexpr auto kGrace = std::chrono::milliseconds(50);
  static constexpr auto kLongest = std::chrono::seconds(10);
  std::mutex mutex_;
  std::condition_variable changed_;
  bool opened_ = false;
  bool loaded_ = false;
  std::chrono::steady_clock::time_point opened_at_;
};

struct SharedFileCase {
  const char* Name;
  int Message;  // 6 gated, 7 forwarded, 8 returned, 9 echomail gated
  int Before;   // names listed right before its own
  int After;    // and right after it
  bool Twice;   // forwarded, then its echomail origin replaced: two commits
                // for each name
};

void PrintTo(const SharedFileCase& shared, std::ostream* out) {
  *out << shared.Name;
}

// A message rewritten twice in one run: its DOMAIN line's domain is
// forwarded to its gateway, and the scan, reading on past the first text
// line, finds echomail from zone 7, whose origin line is replaced.
std::string ForwardedThenEchomailGated() {
  testing::Header h;
  h.dest_net = 100;
  h.dest_node = 200;
  h.orig_net = 105;
  h.orig_node = 6;
  h.attribute = 257;
  return testing::MessageBytes(
      h, std::string("\x01") +
             "DOMAIN WIDGETNET 9:9/9 FIDONET 1:105/6\rHello\r" +
             "AREA:GENERAL\rForwarded first, then gated.\r--- Editor\r" +
             " * Origin: Far Away (7:1/2)\r" + '\0');
}

FileNames NamesOf(const SharedFileCase& shared) {
  FileNames names;
  const std::string own = std::to_string(shared.Message);
  for (int i = 0; i < shared.Before; ++i) {
    names.Before.push_back(own + static_cast<char>('a' + i) + ".msg");
  }
  for (int i = 0; i < shared.After; ++i) {
    names.After.push_back(own + static_cast<char>('x' + i) + ".msg");
  }
  if (shared.Twice) names.Contents = ForwardedThenEchomailGated();
  return names;
}

// Holds each name's last commit in flight, and the file it replaced open,
// until the next name has been loaded (NextLoad), when a thread other than
// the deciding one (the caller's) syncs or closes them.
Arm HoldUntilTheNextNameIsLoaded(const SharedFileCase& shared) {
  return [shared, deciding = std::this_thread::get_id()](FaultyDisk* disk) {
    const std::vector<std::string> names =
        NamesOf(shared).Listed(shared.Message);
    // Messages 1 to 5 make four commits, every message from 6 on one (or
    // two) for each of its names.
    const int commits_before = 4 + (shared.Message - 6);
    const int per_name = shared.Twice ? 2 : 1;
    std::shared_ptr<NextLoad> previous;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string path = "/netmail/" + names[i];
      std::shared_ptr<NextLoad> next;
      if (i + 1 < names.size()) next = std::make_shared<NextLoad>();
      auto hold = [next, deciding] {
        if (next && std::this_thread::get_id() != deciding) next->Wait();
      };
      if (previous) {
        disk->BeforeNth(
            DiskCall::kOpen, 1, [previous] { previous->Opened(); }, path);
      }
      disk->BeforeNth(
          DiskCall::kClose, 1,
          [previous, hold] {
            if (previous) previous->Loaded();
            hold();
          },
          path);
      if (next) {
        const int last = commits_before + per_name * static_cast<int>(i + 1);
        disk->BeforeNth(DiskCall::kSync, 1, hold, TemporaryName(last));
      }
      previous = next;
    }
  };
}

const SharedFileCase kSharedFiles[] = {
    {"GatedLinkAfter", 6, 0, 1, false},
    {"GatedLinkBefore", 6, 1, 0, false},
    {"ForwardedLinkAfter", 7, 0, 1, false},
    {"ForwardedLinkBefore", 7, 1, 0, false},
    {"ReturnedLinkAfter", 8, 0, 1, false},
    {"ReturnedLinkBefore", 8, 1, 0, false},
    {"EchomailGatedLinkAfter", 9, 0, 1, false},
    {"EchomailGatedLinkBefore", 9, 1, 0, false},
    {"ThreeNamesTwoAfter", 6, 0, 2, false},
    {"ThreeNamesOneOnEitherSide", 8, 1, 1, false},
    {"ForwardedThenEchomailGatedLinkAfter", 7, 0, 1, true},
    {"ForwardedThenEchomailGatedLinkBefore", 7, 1, 0, true},
    {"ForwardedThenEchomailGatedThreeNames", 7, 1, 1, true},
};

class SharedFileTest : public ::testing::TestWithParam<SharedFileCase> {};

TEST_P(SharedFileTest, TheRunIsTheOneWorkerRun) {
  const SharedFileCase& shared = GetParam();
  const FileNames names = NamesOf(shared);
  const Layout layout = {{shared.Message, names}};
  const Arm hold = HoldUntilTheNextNameIsLoaded(shared);
  const Outcome one = RunGatewayWith(1, hold, kMessages, layout);
  ASSERT_EQ(0, one.ExitCode) << one.Console;
  // One commit at a time: every name is rewritten from the old version, as
  // a message of its own (and twice, when the message is).
  const std::string old_version =
      names.Contents.empty() ? testing::SampleMessage(shared.Message - 1)
                             : names.Contents;
  for (const std::string& name : names.Listed(shared.Message)) {
    const std::string& file = one.Files.at("/netmail/" + name);
    EXPECT_EQ(std::string::npos, file.find(old_version)) << name;
    const std::string log_line = "] " + name + ": ";
    const size_t at = one.Files.at(kLog).find(log_line);
    ASSERT_NE(std::string::npos, at) << name;
    const std::string logged =
        one.Files.at(kLog).substr(at, one.Files.at(kLog).find('\n', at) - at);
    EXPECT_EQ(shared.Twice, logged.find(", then ") != std::string::npos)
        << logged;
  }
  for (const Pipelined& run : kPipelines) {
    SCOPED_TRACE(Describe(run));
    ExpectSame(one, RunGatewayWith(run, hold, kMessages, layout));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SharedFileTest, ::testing::ValuesIn(kSharedFiles),
    [](const ::testing::TestParamInfo<SharedFileCase>& info) {
      return std::string(info.param.Name);
    });

// A few hundred messages, every third with a second name (listed right
// before or right after its own): with the default workers, the run is the
// one-worker run, run after run. DORVANE_LINK_RUNS sets how many.
TEST(PipelineTest, ManySecondNamesGiveTheOneWorkerRunEveryTime) {
  constexpr int kMany = 300;
  Layout layout;
  for (int m = 3; m <= kMany; m += 3) {
    const std::string link = std::to_string(m) + "x.msg";
    if (m % 2 == 0) {
      layout[m].Before = {link};
    } else {
      layout[m].After = {link};
    }
  }
  const Outcome one = RunGatewayWith(1, nullptr, kMany, layout);
  ASSERT_EQ(0, one.ExitCode) << one.Console;
  const int workers = SyncWorkersFor(nullptr, 1024);
  const int runs = testing::EnvNumber("DORVANE_LINK_RUNS", 10);
  for (int run = 1; run <= runs; ++run) {
    const Outcome pipelined = RunGatewayWith(workers, nullptr, kMany, layout);
    if (!Same(one, pipelined)) {
      ADD_FAILURE() << "run " << run << " of " << runs << " with " << workers
                    << " workers differs";
      ExpectSame(one, pipelined);
      break;
    }
  }
}

}  // namespace
}  // namespace dorvane
