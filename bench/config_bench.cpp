// dorvane-config-bench: Google Benchmark benchmarks of reading dorvane.cfg,
// by the gateway (LoadConfigFrom) and by the checker (its configuration
// section and tables: every line's fate, the warnings the lines give), over
// generated configurations of 50,000 and 500,000 lines. Reading is linear
// in the number of lines, with no look through a table for each line: the
// longer configuration takes about ten times as long, which the "BigO" row
// of each benchmark shows (O(N), with its RMS). The tables of the longer
// one no longer fit the processor's caches, which costs the checker, with
// more lookups a line, a little more than the tenfold.
//
// A configuration serves one domain every four lines: its ADDRESS, an AKA
// in it, a FORWARD of another domain to it, and a comment.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_corpus.h"
#include "check/check.h"
#include "check/config_text.h"
#include "check/report.h"
#include "config/config.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/drive_map.h"
#include "platform/platform.h"

namespace dorvane::bench {
namespace {

namespace fs = std::filesystem;

// A scratch directory with the configuration of lines lines, removed when
// it goes.
class ConfigFile {
 public:
  explicit ConfigFile(int64_t lines) {
    std::string pattern =
        (fs::temp_directory_path() / "dorvane-config-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::string text;
    for (int64_t i = 0; i < lines; ++i) {
      const std::string n = std::to_string(i / 4 + 1);
      const std::string domain = "DOM" + n;
      switch (i % 4) {
        case 0:
          text += "ADDRESS " + n + ":1/1@" + domain + " C:\\NL\\" + domain +
                  "\\ " + n + " ZG\r\n";
          break;
        case 1:
          text += "AKA " + n + ":2/2@" + domain + "\r\n";
          break;
        case 2:
          text += "FORWARD OTHER" + n + " " + n + ":3/3@" + domain + "\r\n";
          break;
        default:
          text += "; the gate to " + domain + "\r\n";
      }
    }
    text += "NETMAILDIR C:\\NETMAIL\r\n";
    WriteFile(path(), text);
  }
  ~ConfigFile() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path() const { return dir_ + "/dorvane.cfg"; }

 private:
  std::string dir_;
};

// The real disk, with the console captured.
struct CapturedPlatform {
  std::string output;
  Console console{&output};
  const DriveMap drives;
  const Platform platform{RealDisk(), console, drives};
};

void BM_GatewayReadsConfig(benchmark::State& state) {
  const ConfigFile file(state.range(0));
  CapturedPlatform on;
  const Platform& platform = on.platform;
  for (auto _ : state) {
    Config config;
    Cursors cursors;
    LoadConfigFrom(platform, file.path(), &config, &cursors, nullptr);
    benchmark::DoNotOptimize(config.OwnAddressList.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GatewayReadsConfig)
    ->Arg(50000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_CheckerReadsConfig(benchmark::State& state) {
  const ConfigFile file(state.range(0));
  CapturedPlatform on;
  CheckOptions options;
  options.ConfigPath = file.path();
  for (auto _ : state) {
    on.output.clear();
    check_detail::CheckReport report(on.platform);
    check_detail::ReadConfiguration(options, &report);
    check_detail::ShowTables(report);
    benchmark::DoNotOptimize(on.output.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckerReadsConfig)
    ->Arg(50000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace dorvane::bench

BENCHMARK_MAIN();
