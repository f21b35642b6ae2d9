// A whole ProcessMessage on an arbitrary message file, with the fixed
// gateway configuration, then a second one over the result, as the next run
// would. Besides the sanitizers, it holds the gateway to its promises about
// the message: nothing fails (the disk cannot), the file is either left
// byte for byte or replaced by a finished rewrite that its outcome counts, a
// gated or returned message carries the marker that the next run stops at,
// and a forwarded one is forwarded again with the same bytes. The low bit of
// the file's first byte (the sender's name, which nothing reads) adds
// KEEPKLUDGES to the configuration, so the writers run both ways.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commit/direct_committer.h"
#include "config/config.h"
#include "driver/classify.h"
#include "driver/walk.h"
#include "fuzz_world.h"
#include "message/message_context.h"
#include "message/message_state.h"
#include "message/outcome.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/run_error.h"
#include "platform/version.h"

namespace dorvane::fuzz {
namespace {

const char kConfigPath[] = "/FIDO/DORVANE.CFG";
const std::string kMessagePath = std::string(kNetmailDir) + "/1.msg";

// What one pass over the message did.
struct Pass {
  std::string file;  // the message file afterwards
  int commits = 0;   // events that rewrote it
  bool marked = false;
  bool last_forward = false;  // the last rewrite forwarded it
  bool last_marker = false;   // the last rewrite gated or returned it
};

// The values one run hands every message: the configuration, and the
// cursors and buffer that carry over from one message to the next.
struct Gateway {
  Config config;
  Cursors cursors;
  IndexCache indexes;
  Message msg;
  std::vector<Outcome> outcomes;  // of the last pass
};

// Runs ProcessMessage once over the message file as it is on disk.
Pass ProcessOnce(const Platform& platform, MemoryDisk* disk, Gateway* gateway) {
  std::string file;
  FUZZ_CHECK(disk->FileContents(kMessagePath, &file), "the message is gone");
  gateway->outcomes.clear();
  DirectCommitter commits(platform);
  MessageContext ctx{platform,     gateway->config,  gateway->cursors,
                     gateway->msg, gateway->indexes, commits};
  try {
    ProcessMessage(ctx, kNetmailDir,
                   DirEntry{"1.msg", static_cast<int64_t>(file.size())},
                   &gateway->outcomes);
  } catch (const RunEnd& end) {
    Finding("the run ended on a sound disk: exit " +
            std::to_string(end.ExitCode) + " " + end.Message);
  }
  Pass outcome;
  FUZZ_CHECK(disk->FileContents(kMessagePath, &outcome.file),
             "the message vanished");
  int returns = 0;
  for (const Outcome& record : gateway->outcomes) {
    switch (record.Event) {
      case MessageEvent::kGated:
      case MessageEvent::kReturned:
        ++outcome.commits;
        returns += record.Event == MessageEvent::kReturned;
        outcome.last_marker = true;
        outcome.last_forward = false;
        break;
      case MessageEvent::kForwarded:
        ++outcome.commits;
        outcome.last_marker = false;
        outcome.last_forward = true;
        break;
      case MessageEvent::kEchomailGated:
        ++outcome.commits;
        outcome.last_marker = outcome.last_forward = false;
        break;
      case MessageEvent::kMarked:
        outcome.marked = true;
        break;
      case MessageEvent::kChangedMeanwhile:
        Finding("a message changed by nobody counted as changed");
      default:
        break;
    }
  }
  Totals totals;
  totals.Add(gateway->outcomes);
  const uint32_t counted = totals.ForwardedCount + totals.NetmailGatedCount +
                           totals.EchomailGatedCount;
  FUZZ_CHECK(counted == static_cast<uint32_t>(outcome.commits - returns),
             "the totals do not match the rewrites");
  if (outcome.commits == 0) {
    FUZZ_CHECK(outcome.file == file, "a message changed without a rewrite");
  }
  if (outcome.last_marker) {
    const std::string marker = "\r\n\x01" + std::string(kProductLine) + "\r\n";
    FUZZ_CHECK(outcome.file.compare(kHeaderSize, marker.size(), marker) == 0,
               "a gated or returned message without its marker line");
  }
  return outcome;
}

}  // namespace
}  // namespace dorvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorvane;
  using namespace dorvane::fuzz;
  const std::string original(reinterpret_cast<const char*>(data), size);
  World world;
  MemoryDisk& disk = world.disk;
  std::string& console = world.console;
  const bool keep_kludges = size > 0 && (data[0] & 1) != 0;
  disk.AddFile(kConfigPath, std::string(kGatewayConfig) +
                                (keep_kludges ? "KEEPKLUDGES\r\n" : ""));
  disk.AddFile(kMessagePath, original);

  auto gateway = std::make_unique<Gateway>();
  LoadConfigFrom(world.platform, kConfigPath, &gateway->config,
                 &gateway->cursors, nullptr);
  FinishNetmailDir(&gateway->config);
  // The buffer is never cleared between messages: what lies past the end of
  // this one must never be read.
  std::memset(gateway->msg.MsgBuf, 'x', sizeof(gateway->msg.MsgBuf));

  const auto before = disk.Snapshot();
  const Pass first = ProcessOnce(world.platform, &disk, gateway.get());
  if (std::getenv("DORVANE_FUZZ_TRACE") != nullptr) {  // to check the seeds
    std::fprintf(stderr, "events:");
    for (const Outcome& record : gateway->outcomes) {
      std::fprintf(stderr, " %d", static_cast<int>(record.Event));
    }
    std::fprintf(stderr, "\n%s", console.c_str());
  }
  CheckNothingHalfWritten(disk, before);
  // The first run judged an "@DOMAIN" first text line.
  const bool at_domain_line =
      console.find(" -- NETMAIL Message.") != std::string::npos;

  // The next run over the result.
  const Pass second = ProcessOnce(world.platform, &disk, gateway.get());
  CheckNothingHalfWritten(disk, before);
  if (first.file.size() > kMsgMax) {
    // Grown past what is loaded: the next run passes it over.
    FUZZ_CHECK(second.commits == 0 && second.file == first.file,
               "a message too large to load was changed");
  } else if (first.last_marker) {
    FUZZ_CHECK(second.marked && second.commits == 0,
               "the next run did not stop at the marker line");
  }
  if (first.last_forward && at_domain_line) {
    // Known: the forward turns the "@DOMAIN" line into a DOMAIN kludge, and
    // the next run's kludge scan, unlike this one, reads on past the first
    // line of text after it; a DOMAIN kludge further down the text is then
    // judged too, and may forward, gate or return the message anew. Each
    // such rewrite drops what stands before the line that caused it, so the
    // runs come to rest: the message must stop changing.
    Pass last = second;
    std::string previous = first.file;
    for (int run = 0; last.file != previous; ++run) {
      FUZZ_CHECK(run < 256, "forwarding again never comes to rest");
      previous = last.file;
      last = ProcessOnce(world.platform, &disk, gateway.get());
      CheckNothingHalfWritten(disk, before);
    }
  } else if (first.last_forward) {
    // Known: when nothing but kludge lines follow the DOMAIN line and the
    // text ends in a line break, the first forward copies no old text and
    // ends with its own CR LF; the line reader then stops on that LF (the
    // file's last byte), and the next forward copies it: one LF more, once.
    const bool one_more_lf =
        second.file == first.file + "\n" && first.file.size() >= 2 &&
        first.file.compare(first.file.size() - 2, 2, "\r\n") == 0;
    FUZZ_CHECK(second.file == first.file || one_more_lf,
               "forwarding again gave different bytes");
    if (one_more_lf) {
      const Pass third = ProcessOnce(world.platform, &disk, gateway.get());
      FUZZ_CHECK(third.file == second.file,
                 "forwarding a third time gave different bytes");
    }
  }
  if (first.commits == 0) {
    FUZZ_CHECK(second.commits == 0, "the same message judged differently");
  }

  return 0;
}
