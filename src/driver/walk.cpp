// The walk hands every message the same values, so what one message leaves
// in the buffer and the cursors is what the next one starts from.
#include "driver/walk.h"

#include "driver/classify.h"
#include "message/message_context.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/safe_rewrite.h"
#include "platform/stop_signal.h"

namespace dorvane {

void Totals::Add(const std::vector<Outcome>& outcomes) {
  ++MessageCount;
  bool rewritten = false;
  for (const Outcome& outcome : outcomes) {
    switch (outcome.Event) {
      case MessageEvent::kGated:
        ++NetmailGatedCount;
        break;
      case MessageEvent::kForwarded:
        ++ForwardedCount;
        break;
      case MessageEvent::kReturned:
        ++ReturnedCount;
        break;
      case MessageEvent::kEchomailGated:
        ++EchomailGatedCount;
        break;
      default:
        continue;
    }
    rewritten = true;
  }
  if (!rewritten) ++LeftAloneCount;
}

void FinishNetmailDir(Config* config) {
  if (config->NetmailDir.empty() || config->NetmailDir.back() != '\\') {
    config->NetmailDir += '\\';
  }
  if (config->NetmailDir.size() > 255) config->NetmailDir.resize(255);
}

int ResolveNetmailDirectory(const Platform& platform, const Config& config,
                            std::string* host_dir) {
  std::string host;
  int host_error = 0;
  *host_dir =
      ResolveDosPath(platform, config.NetmailDir, &host, &host_error) == 0
          ? host
          : std::string();
  return host_error;
}

void WalkNetmailDirectory(const Platform& platform, const Config& config,
                          Walk* walk, const MessageObserver& after_each) {
  walk->CurrentEntry = DirEntry{};
  // A directory that does not exist holds no messages; one that cannot be
  // looked at may hold any number of them.
  if (int err =
          ResolveNetmailDirectory(platform, config, &walk->NetmailHostDir);
      err != 0) {
    SearchFailed(err, "reach the netmail directory " + config.NetmailDir);
  }
  std::vector<DirEntry> entries;
  if (!walk->NetmailHostDir.empty()) {
    RemoveStaleTemporaries(platform, walk->NetmailHostDir);
    entries = SearchMessages(platform.Files, walk->NetmailHostDir);
  }
  if (entries.empty()) {
    platform.Console.Line("No messages in Netmail Directory.");
  }
  MessageContext ctx{platform, config, walk->Cursors, walk->Msg, walk->Indexes};
  for (const DirEntry& entry : entries) {
    // A stop request starts no further message; the one in hand is done.
    if (StopRequested() != 0) break;
    walk->CurrentEntry = entry;
    walk->Outcomes.clear();
    ProcessMessage(ctx, walk->NetmailHostDir, entry, &walk->Outcomes);
    walk->Totals.Add(walk->Outcomes);
    if (after_each) after_each(*walk);
  }
}

}  // namespace dorvane
