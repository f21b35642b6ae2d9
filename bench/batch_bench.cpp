// dorvane-batch-bench: runs the gateway over generated netmail directories
// and measures it against dorvane-io-baseline, a program that does only the
// I/O the job needs, on identical fresh copies: as one file at a time; as
// the floor of group commit (every temporary written, then synced by as
// many threads as the gateway has sync workers, then renamed in order); as
// the floor of what the gateway's exchange does (the same, with each old
// file held open across its rename and closed by the sync threads, in
// batches within the descriptor limit); and that without any sync, for
// scale.
//
// For every size it writes a master netmail directory and the nodelist
// indexes, runs the gateway once to check that it does what the mix says
// (and to learn the size of every rewritten file, for the baseline's plan),
// then runs the programs interleaved: round after round, each size, a
// gateway run and a run of each baseline (and of the gateway with one sync
// worker, on a file system in memory or when asked) in rotating order,
// every run on a fresh copy of the master directory that has been synced to
// disk first. The ratios of each round, their medians, the growth from the
// first size to the last and the peak resident memory are printed with the
// targets; then many interleaved runs over a small directory compare the
// gateway with its one-worker run.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "commit/commit_pipeline.h"
#include "driver/driver.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/drive_map.h"
#include "platform/platform.h"
#include "testing/faulty_disk.h"

extern char** environ;

namespace dorvane::bench {
namespace {

namespace fs = std::filesystem;

struct Options {
  std::string dir = DORVANE_BENCH_WORK_DIR;
  std::vector<size_t> sizes = {10000, 40000};
  int runs = 5;
  size_t records = 50000;
  uint64_t seed = 1;
  std::string dorvane;
  std::string baseline;
  bool keep = false;
  int workers = 0;  // the gateway's sync workers (0: as it would here)
  // The workers were asked for (--workers, or DORVANE_SYNC_WORKERS set): the
  // gateway is given them; else its runs are left to its own choice.
  bool workers_asked = false;
  bool one_worker = false;  // also time the gateway with one sync worker
  size_t small = 50;
  int small_runs = 31;
};

// The targets the team set.
constexpr double kRatioTarget = 1.15;      // to the group-commit baseline
constexpr double kHeldRatioTarget = 1.10;  // to the held-old-file floor
constexpr double kGrowthTarget = 4.4;
constexpr double kRssTargetMiB = 16.0;
constexpr double kOneWorkerTarget = 1.05;  // a small run's wall time
constexpr double kInMemoryTarget = 1.0;    // in memory, with the machine busy
constexpr double kSmallCpuTarget = 1.10;   // a small run's user + system time

void Usage() {
  std::printf(
      "usage: dorvane-batch-bench [options]\n"
      "  --dir DIR        work directory on the disk to measure (default %s)\n"
      "  --sizes A,B,...  message counts (default 10000,40000)\n"
      "  --runs R         interleaved runs of each program per size "
      "(default 5)\n"
      "  --records K      records per nodelist index (default 50000)\n"
      "  --seed S         generator seed (default 1)\n"
      "  --dorvane PATH   the gateway (default: beside this program)\n"
      "  --baseline PATH  the I/O baseline (default: beside this program)\n"
      "  --workers W      the gateway's sync workers, and the group-commit\n"
      "                   baseline's threads (default: the gateway's own)\n"
      "  --one-worker     also time the gateway with one sync worker (always\n"
      "                   on a file system in memory)\n"
      "  --small N        messages of the small run (default 50)\n"
      "  --small-runs R   interleaved small runs of each (default 31)\n"
      "  --keep           keep the generated directories\n",
      DORVANE_BENCH_WORK_DIR);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  options.dorvane = (self / "dorvane").string();
  options.baseline = (self / "dorvane-io-baseline").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--dir") {
      options.dir = value();
    } else if (arg == "--sizes") {
      options.sizes.clear();
      std::stringstream list(value());
      std::string item;
      while (std::getline(list, item, ',')) {
        options.sizes.push_back(std::stoul(item));
      }
    } else if (arg == "--runs") {
      options.runs = std::stoi(value());
    } else if (arg == "--records") {
      options.records = std::stoul(value());
    } else if (arg == "--seed") {
      options.seed = std::stoull(value());
    } else if (arg == "--dorvane") {
      options.dorvane = value();
    } else if (arg == "--baseline") {
      options.baseline = value();
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--workers") {
      options.workers = std::stoi(value());
    } else if (arg == "--one-worker") {
      options.one_worker = true;
    } else if (arg == "--small") {
      options.small = std::stoul(value());
    } else if (arg == "--small-runs") {
      options.small_runs = std::stoi(value());
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      std::exit(0);
    } else {
      Usage();
      throw std::runtime_error("unknown option " + arg);
    }
  }
  // The children run in directories below it.
  options.dir = fs::absolute(options.dir).lexically_normal().string();
  if (options.sizes.empty() || options.runs < 1) {
    throw std::runtime_error("need at least one size and one run");
  }
  options.workers_asked =
      options.workers > 0 || std::getenv("DORVANE_SYNC_WORKERS") != nullptr;
  if (options.workers <= 0) options.workers = SyncWorkersFromEnvironment();
  options.workers = std::clamp(options.workers, 1, kMaxSyncWorkers);
  return options;
}

// --- the file system measured on ---------------------------------------

std::string FsTypeName(long type) {
  static const std::map<long, const char*> kNames = {{0xEF53, "ext2/ext3/ext4"},
                                                     {0x58465342, "xfs"},
                                                     {0x9123683E, "btrfs"},
                                                     {0x01021994, "tmpfs"},
                                                     {0x858458F6, "ramfs"},
                                                     {0x794C7630, "overlayfs"},
                                                     {0x6969, "nfs"},
                                                     {0x2FC12FC1, "zfs"},
                                                     {0xF2F52010, "f2fs"},
                                                     {0x65735546, "fuse"},
                                                     {0x4D44, "vfat"},
                                                     {0x5346544E, "ntfs"}};
  auto it = kNames.find(type);
  if (it != kNames.end()) return it->second;
  char hex[32];
  std::snprintf(hex, sizeof hex, "unknown (0x%lx)", type);
  return hex;
}

// /proc/mounts writes blanks and a few other bytes as octal escapes.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Prints the file system type of dir and the mount that holds it; returns
// false for a file system in memory, where fsync costs nothing.
bool ReportFileSystem(const std::string& dir) {
  struct statfs sfs;
  if (statfs(dir.c_str(), &sfs) != 0) {
    throw std::runtime_error("statfs " + dir + ": " + std::strerror(errno));
  }
  const std::string type = FsTypeName(static_cast<long>(sfs.f_type));
  const std::string real = fs::canonical(dir).string();
  std::ifstream mounts("/proc/mounts");
  std::string line, best_line, best_point;
  while (std::getline(mounts, line)) {
    std::istringstream words(line);
    std::string device, point;
    words >> device >> point;
    point = Unescape(point);
    const bool holds =
        point == "/" || real == point ||
        (real.compare(0, point.size(), point) == 0 &&
         real.size() > point.size() && real[point.size()] == '/');
    if (holds && point.size() >= best_point.size()) {
      best_point = point;
      best_line = line;
    }
  }
  std::printf("File system: %s (statfs f_type 0x%lx) at %s\n", type.c_str(),
              static_cast<long>(sfs.f_type), real.c_str());
  std::printf("Mount:       %s\n", best_line.c_str());
  const bool in_memory = type == "tmpfs" || type == "ramfs";
  if (in_memory) {
    std::printf(
        "WARNING: a file system in memory: fsync costs nothing here, so the "
        "figures say little about a real disk. Use --dir on a disk.\n");
  }
  return !in_memory;
}

// --- child processes ------------------------------------------------------

struct RunResult {
  double wall = 0;  // seconds
  double user = 0;
  double sys = 0;
  long max_rss_kib = 0;
  // max_rss_kib is the program's own peak (VmHWM read as it exits); false:
  // it is ru_maxrss, which also counts this process's memory, copied into
  // the child by fork before the exec, so only an upper bound.
  bool rss_exact = false;
  int exit_code = -1;
};

// VmHWM of a process that is still there (stopped), in KiB; -1 if unknown.
long PeakRssKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Waits for the traced child to exit. It stops once after the exec and once
// more as it exits, while its memory is still mapped: there its own peak
// resident size is read. Signals that stop it otherwise are passed on. A
// child that could not be traced just exits.
void WaitTraced(pid_t pid, int* status, struct rusage* usage, long* peak_kib) {
  *peak_kib = -1;
  for (;;) {
    if (wait4(pid, status, 0, usage) != pid) {
      throw std::runtime_error("wait4 failed");
    }
    if (!WIFSTOPPED(*status)) return;
    int pass_on = 0;
    const int event = *status >> 16;
    if (event == PTRACE_EVENT_EXIT) {
      *peak_kib = PeakRssKib(pid);
    } else if (WSTOPSIG(*status) == SIGTRAP && event == 0 && *peak_kib == -1) {
      // The stop after the exec: ask for the stop at the exit.
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    } else {
      pass_on = WSTOPSIG(*status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, pass_on);
  }
}

// Runs argv in cwd with the extra environment entries (replacing any of the
// same name, and every DORVANE_DRIVE_ variable of ours) and standard output
// to out_path; measures wall time, the child's rusage and its own peak
// resident size. With a body, the child runs it in the same set-up instead
// of argv and exits with its value (its peak is then this process's too).
RunResult RunChild(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::vector<std::string>& extra_env,
                   const std::string& out_path,
                   const std::function<int()>& body = nullptr) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DORVANE_DRIVE_", 14) != 0) env_strings.push_back(*e);
  }
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (std::string& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);

  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || chdir(cwd.c_str()) != 0) {
      _exit(126);
    }
    close(fd);
    if (body) {
      environ = env.data();
      _exit(body());
    }
    // Traced only to be stopped at the exec and at the exit; no system call
    // is intercepted. Where tracing is not allowed the run goes on untraced.
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(arg_ptrs[0], arg_ptrs.data(), env.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  long peak_kib = -1;
  WaitTraced(pid, &status, &usage, &peak_kib);
  const auto end = std::chrono::steady_clock::now();
  RunResult result;
  result.wall = std::chrono::duration<double>(end - start).count();
  result.user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
  result.sys = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  result.rss_exact = peak_kib >= 0;
  result.max_rss_kib = result.rss_exact ? peak_kib : usage.ru_maxrss;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return result;
}

// --- one size -------------------------------------------------------------

struct SizeCase {
  size_t messages = 0;
  std::string root;              // drive C: nodelists, master, run
  std::string master;            // the master netmail directory
  std::string run;               // the run directory: dorvane.cfg, netmail/
  std::string plan_path;         // the baseline's plan
  std::string baseline_summary;  // the line the baseline must print
  std::vector<MessagePlan> plans;
  // The gateway, with its sync workers and with one; the baselines, one
  // file at a time and group commit.
  // The floor with the old files held, and that without syncs.
  std::vector<RunResult> gateway, one_worker, baseline, grouped, held, no_sync;
  std::vector<double> ratios;          // gateway / baseline
  std::vector<double> grouped_ratios;  // gateway / group-commit baseline
  std::vector<double> held_ratios;     // gateway / held-old-file floor
  std::vector<double> no_sync_ratios;  // gateway / the floor without syncs
  std::vector<double> worker_ratios;   // gateway / gateway with one worker
  std::vector<double> loads;           // the one-minute load before each round
};

void SyncFileSystem(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) {
    throw std::runtime_error("syncfs " + dir + ": " + std::strerror(errno));
  }
  close(fd);
}

// Free space below which spent run directories are removed at once.
constexpr uintmax_t kSpentSpaceFloor = uintmax_t{2} << 30;

// Puts the last run's directory aside, under spent/, for the end of the
// benchmark to remove. Removing thousands of files right before a run
// would slow down whichever program comes next: ext4 without a journal
// passes over inodes freed in the last minute or so each time it allocates
// one, so every file the next program creates would pay for the
// benchmark's own cleanup. Only when the disk runs short are they removed
// now.
void SetAsideLastRun(const SizeCase& c) {
  if (!fs::exists(c.run)) return;
  const std::string spent = c.root + "/spent";
  fs::create_directories(spent);
  const auto count =
      std::distance(fs::directory_iterator(spent), fs::directory_iterator());
  fs::rename(c.run, spent + "/" + std::to_string(count));
  if (fs::space(c.root).available < kSpentSpaceFloor) fs::remove_all(spent);
}

// A fresh copy of the master directory as run/netmail, and dorvane.cfg,
// all of it on disk before the run starts.
void PrepareRun(const SizeCase& c) {
  SetAsideLastRun(c);
  fs::create_directories(c.run + "/netmail");
  for (const MessagePlan& plan : c.plans) {
    fs::copy_file(c.master + "/" + plan.name, c.run + "/netmail/" + plan.name);
  }
  WriteFile(c.run + "/dorvane.cfg", ConfigText("C:\\RUN\\NETMAIL"));
  SyncFileSystem(c.run);
}

// The count after label in the gateway's totals.
long TotalAfter(const std::string& output, const std::string& label) {
  size_t at = output.find(label);
  if (at == std::string::npos) return -1;
  return std::stol(output.substr(at + label.size()));
}

// Checks that a gateway run went through and that its totals are the mix's.
void CheckGatewayRun(const SizeCase& c, const RunResult& r,
                     const std::string& out_path) {
  if (r.exit_code != 0) {
    throw std::runtime_error("dorvane exited with " +
                             std::to_string(r.exit_code) + " (output in " +
                             out_path + ")");
  }
  long expected[kKindCount] = {};
  for (const MessagePlan& p : c.plans) ++expected[static_cast<int>(p.kind)];
  const std::string output = ReadFile(out_path);
  const long echo = TotalAfter(output, "Echomail Messages Actually Gated: ");
  const long gated = TotalAfter(output, "Netmail Messages Actually Gated: ");
  const long forwarded = TotalAfter(output, "Domain Forwarded Messages: ");
  if (echo != expected[static_cast<int>(Kind::kEchoOtherZone)] ||
      gated != expected[static_cast<int>(Kind::kGate)] ||
      forwarded != expected[static_cast<int>(Kind::kForward)]) {
    throw std::runtime_error("the gateway's totals (" + std::to_string(echo) +
                             ", " + std::to_string(gated) + ", " +
                             std::to_string(forwarded) +
                             ") are not the mix's; see " + out_path);
  }
}

// A timed run of the gateway binary with workers sync workers on a fresh
// copy, checked. The run with the benchmark's own workers, when none were
// asked for, is left to the gateway's choice (DORVANE_SYNC_WORKERS unset:
// one at a time over a directory of a few dozen messages).
RunResult RunGatewayOnce(const Options& o, const SizeCase& c, int workers) {
  PrepareRun(c);
  const std::string out_path = c.root + "/gateway.out";
  std::vector<std::string> env = {"DORVANE_DRIVE_C=" + c.root};
  if (workers != o.workers || o.workers_asked) {
    env.push_back("DORVANE_SYNC_WORKERS=" + std::to_string(workers));
  }
  RunResult r = RunChild({o.dorvane}, c.run, env, out_path);
  CheckGatewayRun(c, r, out_path);
  return r;
}

// The ways dorvane-io-baseline does the job.
enum class Floor { kOneByOne, kGrouped, kHeld, kNoSync };

// A timed run of the baseline on a fresh copy, checked: it must report the
// work the plan gives it. Every mode but one file at a time uses
// sync_threads threads.
RunResult RunBaselineOnce(const Options& o, const SizeCase& c, Floor floor,
                          int sync_threads) {
  PrepareRun(c);
  const std::string out_path = c.root + "/baseline.out";
  std::vector<std::string> argv = {o.baseline};
  if (floor != Floor::kOneByOne) {
    argv.push_back("--sync-threads");
    argv.push_back(std::to_string(sync_threads));
  }
  if (floor == Floor::kHeld) argv.push_back("--held");
  if (floor == Floor::kNoSync) argv.push_back("--no-sync");
  argv.push_back(c.run + "/netmail");
  argv.push_back(c.plan_path);
  RunResult r = RunChild(argv, c.run, {}, out_path);
  if (r.exit_code != 0) {
    throw std::runtime_error("dorvane-io-baseline exited with " +
                             std::to_string(r.exit_code));
  }
  const std::string got = ReadFile(out_path);
  if (got != c.baseline_summary) {
    throw std::runtime_error("the baseline did other work: " + got);
  }
  return r;
}

void Generate(const Options& o, SizeCase* c, const char* prefix = "n") {
  c->root = o.dir + "/" + prefix + std::to_string(c->messages);
  c->master = c->root + "/master";
  c->run = c->root + "/run";
  c->plan_path = c->root + "/baseline-plan.txt";
  fs::remove_all(c->root);
  fs::create_directories(c->master);
  for (int d = 0; d < kDomainCount; ++d) {
    fs::create_directories(c->root + "/" + IndexDir(d));
  }
  CorpusShape shape;
  shape.messages = c->messages;
  shape.index_records = o.records;
  shape.seed = o.seed;
  c->plans = WriteCorpus(shape, c->master, c->root);
}

// The real disk, noting for each nodelist index opened the message being
// handled at the time: the index is read at the run's first lookup in it.
class LookupRecorder : public FaultyDisk {
 public:
  LookupRecorder() : FaultyDisk(&RealDisk()) {}
  int Open(const std::string& path, OpenMode mode, uint32_t create_mode,
           int* handle) override {
    const fs::path name = fs::path(path).filename();
    if (name == kIndexFileName) {
      lookups_.push_back({message_, path});
    } else if (name.extension() == ".msg") {
      // The walk opens each message before its lookups.
      message_ = name.string();
    }
    return FaultyDisk::Open(path, mode, create_mode, handle);
  }
  // (message name, index path), in the order of the lookups.
  const std::vector<std::pair<std::string, std::string>>& lookups() const {
    return lookups_;
  }

 private:
  std::string message_;  // the message last opened
  std::vector<std::pair<std::string, std::string>> lookups_;
};

// Runs the gateway's code (main() of dorvane is RunGateway) in a child
// process on a fresh copy, over a disk that records its lookups, with the
// console output to out_path; returns the index paths each message looked
// up.
std::map<std::string, std::vector<std::string>> RunRecorded(
    const SizeCase& c, const std::string& out_path) {
  PrepareRun(c);
  const std::string record_path = c.root + "/lookups.txt";
  RunResult r =
      RunChild({}, c.run, {"DORVANE_DRIVE_C=" + c.root}, out_path, [&] {
        LookupRecorder recorder;
        Console console;
        const DriveMap drives = DriveMap::FromEnvironment();
        const int exit_code =
            RunGateway(Platform{recorder, console, drives}, {});
        std::ofstream out(record_path, std::ios::trunc);
        for (const auto& [name, path] : recorder.lookups()) {
          out << name << '\t' << path << '\n';
        }
        out.close();
        return out ? exit_code : 125;
      });
  CheckGatewayRun(c, r, out_path);
  std::map<std::string, std::vector<std::string>> seen;
  std::ifstream in(record_path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    seen[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  fs::remove(record_path);
  return seen;
}

// The lookups must be the plan's: each index of a domain that a message
// looks up in is read once, by the first such message the walk meets (the
// lookups that follow are answered from memory), and no other index is
// read. The baseline reads each index once too.
void CheckLookups(const SizeCase& c,
                  std::map<std::string, std::vector<std::string>> seen) {
  std::map<int, int> reads;  // domain: how often its index was read
  for (const MessagePlan& p : c.plans) {
    const auto it = seen.find(p.name);
    if (it == seen.end()) continue;
    for (const std::string& path : it->second) {
      if (p.lookup_domain < 0 ||
          !fs::equivalent(path, c.root + "/" + IndexDir(p.lookup_domain) + "/" +
                                    kIndexFileName)) {
        throw std::runtime_error(p.name + " (" + KindName(p.kind) +
                                 ") read an index it does not look up in");
      }
      ++reads[p.lookup_domain];
    }
    seen.erase(it);
  }
  if (!seen.empty()) {
    throw std::runtime_error("a lookup outside any planned message: \"" +
                             seen.begin()->first + "\"");
  }
  for (const MessagePlan& p : c.plans) {
    if (p.lookup_domain >= 0 && reads[p.lookup_domain] != 1) {
      throw std::runtime_error("the index of domain " +
                               std::to_string(p.lookup_domain) + " was read " +
                               std::to_string(reads[p.lookup_domain]) +
                               " times, not once");
    }
  }
}

// Runs the gateway's code once with its lookups recorded, checks that it did
// what the mix says (totals, which files changed, which index each message
// looked up), and writes the baseline's plan with the size of every file it
// rewrote; then runs the baseline once and checks it. Every timed gateway
// run checks its totals again.
void Calibrate(const Options& o, SizeCase* c) {
  const std::map<std::string, std::vector<std::string>> lookups_seen =
      RunRecorded(*c, c->root + "/calibration.out");
  long expected[kKindCount] = {};
  for (const MessagePlan& p : c->plans) ++expected[static_cast<int>(p.kind)];
  std::ofstream plan_file(c->plan_path);
  for (int d = 0; d < kDomainCount; ++d) {
    plan_file << "index " << d << " " << c->root << "/" << IndexDir(d) << "/"
              << kIndexFileName << "\n";
  }
  size_t rewritten = 0, lookups = 0, hits = 0;
  for (const MessagePlan& p : c->plans) {
    const std::string before = ReadFile(c->master + "/" + p.name);
    const std::string after = ReadFile(c->run + "/netmail/" + p.name);
    if ((before != after) != p.rewritten) {
      throw std::runtime_error(p.name + " (" + KindName(p.kind) + ") was " +
                               (p.rewritten ? "not " : "") + "rewritten");
    }
    rewritten += p.rewritten;
    if (p.lookup_domain >= 0) {
      ++lookups;
      hits += p.kind == Kind::kGate;
    }
    plan_file << "msg " << p.name << " " << (p.rewritten ? after.size() : 0)
              << " " << p.lookup_domain << " " << p.lookup.Zone << " "
              << p.lookup.Net << " " << p.lookup.Node << "\n";
  }
  plan_file.close();
  if (!plan_file) throw std::runtime_error("cannot write " + c->plan_path);
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(c->run + "/netmail")) {
    entries += entry.is_regular_file();
  }
  if (entries != c->plans.size()) {
    throw std::runtime_error("the gateway left extra files behind");
  }

  CheckLookups(*c, lookups_seen);

  std::ostringstream want;
  want << c->plans.size() << " messages read, " << lookups << " lookups ("
       << hits << " found), " << rewritten << " rewritten\n";
  c->baseline_summary = want.str();
  for (Floor floor :
       {Floor::kOneByOne, Floor::kGrouped, Floor::kHeld, Floor::kNoSync}) {
    RunBaselineOnce(o, *c, floor, o.workers);
  }
  std::printf("  N=%zu: %zu rewritten, %zu lookups (%zu found, %zu misses); ",
              c->messages, rewritten, lookups, hits, lookups - hits);
  std::printf("mix:");
  for (int k = 0; k < kKindCount; ++k) {
    std::printf(" %ld %s%s", expected[k], KindName(static_cast<Kind>(k)),
                k + 1 < kKindCount ? "," : "\n");
  }
}

// --- figures --------------------------------------------------------------

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename F>
double MedianOf(const std::vector<RunResult>& runs, F field) {
  std::vector<double> values;
  for (const RunResult& r : runs) values.push_back(field(r));
  return Median(values);
}

long MaxRss(const std::vector<RunResult>& runs) {
  long most = 0;
  for (const RunResult& r : runs) most = std::max(most, r.max_rss_kib);
  return most;
}

bool RssExact(const std::vector<RunResult>& runs) {
  return std::all_of(runs.begin(), runs.end(),
                     [](const RunResult& r) { return r.rss_exact; });
}

// One program's medians (and the largest peak) over the runs of one size.
void PrintProgram(const char* name, const std::vector<RunResult>& runs,
                  size_t messages) {
  const double wall = MedianOf(runs, [](const RunResult& r) { return r.wall; });
  std::printf(
      "  %-9s wall %8.3f s  user %7.3f s  sys %7.3f s  "
      "peak RSS %6.2f MiB%s  %9.0f messages/s\n",
      name, wall, MedianOf(runs, [](const RunResult& r) { return r.user; }),
      MedianOf(runs, [](const RunResult& r) { return r.sys; }),
      MaxRss(runs) / 1024.0, RssExact(runs) ? "" : " (upper bound)",
      messages / wall);
}

void PrintRatios(const char* name, const std::vector<double>& ratios) {
  std::printf("  %s per run:", name);
  for (double r : ratios) std::printf(" %.3f", r);
  std::printf("\n  %s median %.3f\n", name, Median(ratios));
}

void PrintSize(const SizeCase& c) {
  std::printf("\nN = %zu messages (%zu runs of each, medians)\n", c.messages,
              c.gateway.size());
  PrintProgram("dorvane", c.gateway, c.messages);
  if (!c.one_worker.empty()) PrintProgram("1 worker", c.one_worker, c.messages);
  PrintProgram("baseline", c.baseline, c.messages);
  PrintProgram("grouped", c.grouped, c.messages);
  PrintProgram("held", c.held, c.messages);
  PrintProgram("no sync", c.no_sync, c.messages);
  PrintRatios("load (1 min) before each round", c.loads);
  PrintRatios("ratio dorvane/baseline", c.ratios);
  PrintRatios("ratio dorvane/grouped", c.grouped_ratios);
  PrintRatios("ratio dorvane/held", c.held_ratios);
  PrintRatios("ratio dorvane/no sync", c.no_sync_ratios);
  if (!c.worker_ratios.empty()) {
    PrintRatios("ratio dorvane/1 worker", c.worker_ratios);
  }
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

int Main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  fs::create_directories(o.dir);
  std::printf(
      "Dorvane batch benchmark: %ld cores online, seed %llu, "
      "%zu records per nodelist index\n",
      sysconf(_SC_NPROCESSORS_ONLN), static_cast<unsigned long long>(o.seed),
      o.records);
  const bool on_disk = ReportFileSystem(o.dir);
  const bool one_worker = o.one_worker || !on_disk;
  std::printf(
      "Sync workers: %d (the group-commit baseline syncs with as many "
      "threads)\n",
      o.workers);
  double load[3] = {};
  if (getloadavg(load, 3) == 3) {
    std::printf("Load average at start: %.2f %.2f %.2f\n", load[0], load[1],
                load[2]);
  }

  std::vector<SizeCase> cases;
  for (size_t n : o.sizes) {
    SizeCase c;
    c.messages = n;
    cases.push_back(c);
  }
  std::printf(
      "Generating and checking (one gateway run and one run of each "
      "baseline):\n");
  for (SizeCase& c : cases) {
    Generate(o, &c);
    Calibrate(o, &c);
  }

  std::printf("Interleaved runs (ratio to the held-old-file floor):");
  for (int round = 0; round < o.runs; ++round) {
    for (SizeCase& c : cases) {
      // The programs in an order that rotates from round to round.
      RunResult g, one, b, grouped, held, no_sync;
      if (getloadavg(load, 1) == 1) c.loads.push_back(load[0]);
      std::vector<std::function<void()>> programs = {
          [&] { g = RunGatewayOnce(o, c, o.workers); },
          [&] { b = RunBaselineOnce(o, c, Floor::kOneByOne, 0); },
          [&] { grouped = RunBaselineOnce(o, c, Floor::kGrouped, o.workers); },
          [&] { held = RunBaselineOnce(o, c, Floor::kHeld, o.workers); },
          [&] { no_sync = RunBaselineOnce(o, c, Floor::kNoSync, o.workers); }};
      if (one_worker) {
        programs.push_back([&] { one = RunGatewayOnce(o, c, 1); });
      }
      for (size_t i = 0; i < programs.size(); ++i) {
        programs[(i + static_cast<size_t>(round)) % programs.size()]();
      }
      c.gateway.push_back(g);
      c.baseline.push_back(b);
      c.grouped.push_back(grouped);
      c.held.push_back(held);
      c.no_sync.push_back(no_sync);
      c.ratios.push_back(g.wall / b.wall);
      c.grouped_ratios.push_back(g.wall / grouped.wall);
      c.held_ratios.push_back(g.wall / held.wall);
      c.no_sync_ratios.push_back(g.wall / no_sync.wall);
      if (one_worker) {
        c.one_worker.push_back(one);
        c.worker_ratios.push_back(g.wall / one.wall);
      }
      std::printf(" %zu:%.2f", c.messages, g.wall / held.wall);
      std::fflush(stdout);
    }
  }
  std::printf("\n");

  // The small run: the pipeline's cost where there is little to overlap.
  SizeCase small;
  small.messages = o.small;
  std::vector<double> small_ratios;
  std::vector<double> small_cpu_ratios;  // user + system
  if (o.small > 0 && o.small_runs > 0) {
    Generate(o, &small, "small");
    for (int round = 0; round < o.small_runs; ++round) {
      RunResult g, one;
      if (round % 2 == 0) {
        g = RunGatewayOnce(o, small, o.workers);
        one = RunGatewayOnce(o, small, 1);
      } else {
        one = RunGatewayOnce(o, small, 1);
        g = RunGatewayOnce(o, small, o.workers);
      }
      small.gateway.push_back(g);
      small.one_worker.push_back(one);
      small_ratios.push_back(g.wall / one.wall);
      if (one.user + one.sys > 0) {
        small_cpu_ratios.push_back((g.user + g.sys) / (one.user + one.sys));
      }
    }
  }

  for (const SizeCase& c : cases) PrintSize(c);
  if (!small_ratios.empty()) {
    std::printf("\nN = %zu messages (%zu interleaved runs of each, medians)\n",
                small.messages, small_ratios.size());
    PrintProgram("dorvane", small.gateway, small.messages);
    PrintProgram("1 worker", small.one_worker, small.messages);
    std::printf("  ratio dorvane/1 worker median %.3f\n", Median(small_ratios));
    if (!small_cpu_ratios.empty()) {
      std::printf("  ratio dorvane/1 worker, user + system, median %.3f\n",
                  Median(small_cpu_ratios));
    }
  }

  auto wall = [](const RunResult& r) { return r.wall; };
  const SizeCase& first = cases.front();
  const SizeCase& last = cases.back();
  std::printf("\nTargets\n");
  for (const SizeCase& c : cases) {
    const double ratio = Median(c.grouped_ratios);
    // The pipeline is there to overlap syncs; where they cost nothing, the
    // one-worker comparison below is the target.
    std::printf(
        "  ratio to the group-commit baseline at N = %zu: %.3f (target <= "
        "%.2f): %s; to one file at a time: %.3f\n",
        c.messages, ratio, kRatioTarget,
        on_disk ? Verdict(ratio <= kRatioTarget) : "a target on a disk only",
        Median(c.ratios));
    const double held = Median(c.held_ratios);
    std::printf(
        "  ratio to the held-old-file floor at N = %zu: %.3f (target <= "
        "%.2f): %s; to no sync at all: %.3f; load %.2f\n",
        c.messages, held, kHeldRatioTarget,
        on_disk ? Verdict(held <= kHeldRatioTarget) : "a target on a disk only",
        Median(c.no_sync_ratios), Median(c.loads));
  }
  if (cases.size() > 1) {
    const double growth =
        MedianOf(last.gateway, wall) / MedianOf(first.gateway, wall);
    const double base_growth =
        MedianOf(last.baseline, wall) / MedianOf(first.baseline, wall);
    const double scale = static_cast<double>(last.messages) / first.messages;
    std::printf(
        "  growth N = %zu / N = %zu: %.3f (%.1fx the messages; "
        "baseline %.3f; target <= %.2f, 4.4 for 4x the messages): %s\n",
        last.messages, first.messages, growth, scale, base_growth,
        kGrowthTarget * scale / 4,
        Verdict(growth <= kGrowthTarget * scale / 4));
  }
  const double rss = MaxRss(last.gateway) / 1024.0;
  std::printf("  peak RSS at N = %zu: %.2f MiB%s (target < %.0f MiB): %s\n",
              last.messages, rss,
              RssExact(last.gateway) ? "" : " (upper bound)", kRssTargetMiB,
              Verdict(rss < kRssTargetMiB));
  if (one_worker) {
    for (const SizeCase& c : cases) {
      const double ratio = Median(c.worker_ratios);
      if (on_disk) {
        std::printf("  %d workers / 1 at N = %zu: %.3f\n", o.workers,
                    c.messages, ratio);
      } else {
        std::printf(
            "  %d workers / 1 at N = %zu, in memory: %.3f (target <= %.2f, "
            "measured beside a busy thread a core): %s\n",
            o.workers, c.messages, ratio, kInMemoryTarget,
            Verdict(ratio <= kInMemoryTarget));
      }
    }
  }
  if (!small_ratios.empty()) {
    const double ratio = Median(small_ratios);
    // Left to itself, the gateway commits a few dozen messages one at a
    // time; --workers measures its pipeline there.
    const std::string small_label = o.workers_asked
                                        ? std::to_string(o.workers) + " workers"
                                        : "the gateway's own choice";
    std::printf(
        "  %s / 1 at N = %zu (median of %zu): %.3f (target <= %.2f): "
        "%s\n",
        small_label.c_str(), small.messages, small_ratios.size(), ratio,
        kOneWorkerTarget, Verdict(ratio <= kOneWorkerTarget));
    if (!small_cpu_ratios.empty()) {
      const double cpu = Median(small_cpu_ratios);
      std::printf(
          "  %s / 1 at N = %zu, user + system time: %.3f (target <= "
          "%.2f): %s\n",
          small_label.c_str(), small.messages, cpu, kSmallCpuTarget,
          Verdict(cpu <= kSmallCpuTarget));
    }
  }
  if (getloadavg(load, 3) == 3) {
    std::printf("Load average at end: %.2f %.2f %.2f\n", load[0], load[1],
                load[2]);
  }
  for (const SizeCase& c : cases) fs::remove_all(c.root + "/spent");
  if (!small.root.empty()) fs::remove_all(small.root + "/spent");
  if (!o.keep) {
    for (const SizeCase& c : cases) fs::remove_all(c.root);
    if (!small.root.empty()) fs::remove_all(small.root);
  }
  return 0;
}

}  // namespace
}  // namespace dorvane::bench

int main(int argc, char** argv) {
  try {
    return dorvane::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "dorvane-batch-bench: %s\n", e.what());
    return 1;
  }
}
