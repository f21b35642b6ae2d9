// dorvane-micro-bench: Google Benchmark micro-benchmarks of the gateway's
// hot pieces: address parsing, the line reader over a 16 KiB text, a
// nodelist lookup that misses a 50,000-record index (a scan of all of it,
// from the page cache), and the resolution of a message name in a netmail
// directory of 40,000 entries.
//
// The files they need go to a scratch directory under $TMPDIR (or /tmp),
// removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "address/netaddress.h"
#include "bench_corpus.h"
#include "message/message.h"
#include "netmail/domain_line.h"
#include "netmail/nodelist.h"
#include "platform/disk.h"
#include "platform/dos_path.h"
#include "platform/drive_map.h"
#include "platform/platform.h"
#include "platform/run_error.h"

namespace dorvane::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t kIndexRecords = 50000;
constexpr size_t kDirEntries = 40000;

// The scratch directory, made on first use and removed at exit.
class Scratch {
 public:
  static Scratch& Get() {
    static Scratch scratch;
    return scratch;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

  // Drive N: holds nodelist/QNL_IDX.BBS; returns the index records.
  const std::vector<IndexRecord>& Index() {
    if (index_.empty()) {
      Rng rng(7);
      index_ = MakeIndex(1, kIndexRecords, &rng);
      fs::create_directories(path_ + "/nodelist");
      WriteFile(path_ + "/nodelist/" + kIndexFileName, EncodeIndex(index_));
    }
    return index_;
  }

  // NETMAIL with 1.msg ... 40000.msg (empty files); returns its host path.
  const std::string& NetmailDir() {
    if (netmail_.empty()) {
      netmail_ = path_ + "/NETMAIL";
      fs::create_directories(netmail_);
      for (size_t i = 1; i <= kDirEntries; ++i) {
        WriteFile(netmail_ + "/" + std::to_string(i) + ".msg", "");
      }
    }
    return netmail_;
  }

 private:
  Scratch() {
    std::string pattern =
        (fs::temp_directory_path() / "dorvane-micro-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    setenv("DORVANE_DRIVE_N", path_.c_str(), 1);
  }
  std::string path_;
  std::string netmail_;
  std::vector<IndexRecord> index_;
};

void BM_ParseAddress(benchmark::State& state) {
  static const char* const kTexts[] = {"1:100/200", "7:1/2.5", "2:5020/1042",
                                       "21:1/100.7@fsxnet",
                                       "1:100/200@fidonet"};
  NetAddress address;
  size_t i = 0;
  for (auto _ : state) {
    bool ok = ParseAddress(kTexts[i], &address);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(address);
    i = (i + 1) % (sizeof(kTexts) / sizeof(kTexts[0]));
  }
}
BENCHMARK(BM_ParseAddress);

// Every line of a 16 KiB message, as the writers and the origin search read
// them, per iteration.
void BM_ReadNextLine16KiB(benchmark::State& state) {
  auto msg = std::make_unique<Message>();
  Rng rng(3);
  const std::string text = FillerText(kMsgMax - kHeaderSize - 1, &rng);
  std::memset(msg->MsgBuf, 0, kHeaderSize);
  std::memcpy(msg->MsgBuf + kHeaderSize, text.data(), text.size());
  msg->MsgLen = static_cast<uint16_t>(kHeaderSize + text.size() + 1);
  msg->MsgBuf[msg->MsgLen - 1] = 0;
  msg->MsgBuf[msg->MsgLen] = 0;
  size_t lines = 0;
  for (auto _ : state) {
    msg->MsgPos = kHeaderSize;
    for (;;) {
      std::string line = msg->ReadNextLine();
      if (line.empty()) break;
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          msg->MsgLen);
  state.counters["lines"] = benchmark::Counter(
      static_cast<double>(lines) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ReadNextLine16KiB);

// NodelistHas on the index of drive N:, for an address at a given place. The
// first lookup (before the timed loop) reads the index; the loop times the
// lookups that follow, which the run answers from memory.
void NodelistCase(benchmark::State& state, const NetAddress& address,
                  bool expect) {
  // Drive N: is the scratch directory (set in the environment by Scratch).
  Console console;
  const DriveMap drives = DriveMap::FromEnvironment();
  const Platform platform{RealDisk(), console, drives};
  Config config;
  Cursors cursors;
  IndexCache indexes;
  OwnAddressEntry entry;
  ParseAddress("1:100/200@FIDONET", &entry.Address);
  entry.NodelistPath = "N:\\NODELIST\\";
  config.OwnAddressList.push_back(entry);
  cursors.CurrentOwnAddress = 0;
  try {
    if (NodelistHas(platform, config, cursors, &indexes, address) != expect) {
      state.SkipWithError("the lookup gave the wrong answer");
      return;
    }
    for (auto _ : state) {
      bool found = NodelistHas(platform, config, cursors, &indexes, address);
      benchmark::DoNotOptimize(found);
    }
  } catch (const RunEnd& end) {
    state.SkipWithError(end.Message.c_str());
    return;
  }
}

void BM_NodelistHasMiss50k(benchmark::State& state) {
  Scratch::Get().Index();
  NetAddress miss;
  miss.Zone = 1;
  miss.Net = kMissNet;
  miss.Node = 1;
  NodelistCase(state, miss, false);
}
BENCHMARK(BM_NodelistHasMiss50k)->Unit(benchmark::kMicrosecond);

// A hit half way through the index, the gated messages' average.
void BM_NodelistHasHitMiddle50k(benchmark::State& state) {
  const IndexRecord r = Scratch::Get().Index()[kIndexRecords / 2];
  NetAddress hit;
  hit.Zone = r.Zone;
  hit.Net = r.Net;
  hit.Node = r.Node;
  NodelistCase(state, hit, true);
}
BENCHMARK(BM_NodelistHasHitMiddle50k)->Unit(benchmark::kMicrosecond);

// A message name in the netmail directory of 40,000 entries. The exact host
// name costs one stat, whatever the directory holds; a name in other case
// makes the lookup list all 40,000 entries (for comparison: which is why
// nothing may be resolved that way per message).
void BM_ResolveInHostDir40k(benchmark::State& state, const char* name) {
  const std::string& dir = Scratch::Get().NetmailDir();
  std::string host;
  for (auto _ : state) {
    int rc = ResolveInHostDir(RealDisk(), dir, name, &host);
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK_CAPTURE(BM_ResolveInHostDir40k, Exact, "20000.msg");
BENCHMARK_CAPTURE(BM_ResolveInHostDir40k, OtherCase, "20000.MSG")
    ->Unit(benchmark::kMillisecond);

// A DOS path through a mapped drive whose components all match the host's
// case.
void BM_ResolveDosPathExact40k(benchmark::State& state) {
  Scratch::Get().NetmailDir();
  Console console;
  const DriveMap drives = DriveMap::FromEnvironment();
  const Platform platform{RealDisk(), console, drives};
  std::string host;
  for (auto _ : state) {
    int rc = ResolveDosPath(platform, "N:\\NETMAIL\\20000.msg", &host);
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_ResolveDosPathExact40k);

}  // namespace
}  // namespace dorvane::bench

BENCHMARK_MAIN();
