/*
 * Builds the small system in memory that the fuzz targets run the gateway on, and judges the disk
 * afterwards. Constructing a World maps the drives and stores the nodelist indexes; a target then
 * adds its configuration and messages, takes a snapshot, runs, and passes that snapshot to
 * CheckNothingHalfWritten. A failed check ends in Finding, which aborts the process, so no later
 * check runs.
 */
#include "fuzz_world.h"

#include <cstdio>
#include <cstdlib>

#include "message/message_state.h"
#include "platform/console.h"
#include "platform/disk.h"

namespace dorvane::fuzz {

// The directories here must agree with the drives World sets and the paths AddSystem fills: with
// D: on /FIDO, D:\nodelist\othernet is /FIDO/NODELIST/OTHERNET.
const char kGatewayConfig[] =
    "; The fuzzers' gateway\r\n"
    "ADDRESS 1:100/200@fidonet C:\\FIDO\\NODELIST\\FIDONET\\ 2,3\r\n"
    "ADDRESS 7:10/20.5@othernet D:\\nodelist\\othernet 8 ZG\r\n"
    "AKA 1:100/201@fidonet\r\n"
    "FORWARD widgetnet 2:300/400.1@fidonet ZG\r\n"
    "FORWARD othernet 1:300/400@fidonet\r\n"
    "NETMAILDIR C:\\FIDO\\NETMAIL\r\n"
    "ORIGIN Dorvane Fuzz Gate\r\n";

std::string IndexBytes(const std::vector<IndexRecord>& records) {
  return EncodeIndex(records);
}

std::string MessageFile(uint16_t orig_net, uint16_t orig_node,
                        uint16_t dest_net, uint16_t dest_node,
                        uint16_t attribute, const std::string& text) {
  // Zero fill ends each name field with a NUL. Each replace below swaps exactly as many bytes as
  // its text has, so the header keeps its size and the offsets stay valid.
  std::string header(kHeaderSize, '\0');
  header.replace(0, 5, "Alice");
  header.replace(36, 3, "Bob");
  header.replace(72, 8, "Greeting");
  header.replace(144, 19, "22 Dec 26  04:00:00");
  // Header words are stored low byte first: 257 (0x0101) becomes 01 01, and 200 becomes C8 00.
  auto put = [&](size_t offset, uint16_t value) {
    header[offset] = static_cast<char>(value & 0xff);
    header[offset + 1] = static_cast<char>(value >> 8);
  };
  put(kDestNode, dest_node);
  put(kOrigNode, orig_node);
  put(kOrigNet, orig_net);
  put(kDestNet, dest_net);
  put(kAttribute, attribute);
  return header + text;
}

void AddSampleMessages(MemoryDisk* disk) {
  struct Sample {
    const char* name;
    uint16_t orig_net, orig_node, attribute;
    const char* text;
  };
  // The control byte is written in octal because "\x01DOMAIN" would take the D as another hex
  // digit. 4.msg asks for 1:99/99, which the FIDONET index of AddSystem lacks, while 2.msg asks
  // for 7:1/2, which the OTHERNET index lists.
  static const Sample kSamples[] = {
      {"2.msg", 2, 3, 257,
       "\1INTL 1:100/200 1:2/3\r\1MSGID: 1:2/3 5f0e\r"
       "\1DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\rHello Bob,\r\rHow are you?\r"},
      {"3.msg", 105, 6, 257,
       "\1INTL 1:100/200 1:105/6\r"
       "\1domain widgetnet 9:9/9 fidonet 1:105/6\rHello\rmore text\r"},
      {"4.msg", 105, 6, 257,
       "\1INTL 1:100/200 1:105/6\r\1FMPT 7\r"
       "@DOMAIN FIDONET 1:99/99 OTHERNET 7:1/2\rIs anybody there?\r"},
      {"5.msg", 1, 2, 0,
       "AREA:GENERAL\r\1MSGID: 7:1/2 7f3e\rHello all\r"
       "--- Editor\r * Origin: Far Away BBS (7:1/2)\r"},
      {"6.msg", 2, 3, 257, "\1INTL 1:100/200 1:2/3\rJust local mail.\r"},
      {"7.MSG", 2, 3, 257,
       "\1Dorvane 2.60 Release\r"
       "\1DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\rDone.\r"},
  };
  for (const Sample& sample : kSamples) {
    disk->AddFile(std::string(kNetmailDir) + "/" + sample.name,
                  MessageFile(sample.orig_net, sample.orig_node, 100, 200,
                              sample.attribute, sample.text));
  }
}

void AddSystem(MemoryDisk* disk) {
  const std::string system = kSystemDir;
  disk->AddDir(kNetmailDir);
  disk->AddFile(
      system + "/NODELIST/FIDONET/QNL_IDX.BBS",
      IndexBytes(
          {{1, 100, 200}, {1, 2, 3}, {1, 105, 6}, {2, 300, 400}, {3, 5, 5}}));
  disk->AddFile(system + "/NODELIST/OTHERNET/QNL_IDX.BBS",
                IndexBytes({{7, 1, 2}, {7, 10, 20}, {8, 1, 1}}));
  disk->SetCwd(system);
}

World::World() {
  drives.Set('C', "/");
  drives.Set('D', kSystemDir);
  AddSystem(&disk);
}

void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test:
// ".dorvane-1.tmp" passes, "x.dorvane-1.tmp" does not.
bool IsTemporaryName(const std::string& name) {
  return name.rfind(".dorvane-", 0) == 0 && name.size() >= 4 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0;
}

void CheckNothingHalfWritten(const MemoryDisk& disk,
                             const std::map<std::string, std::string>& before,
                             const std::string& own_log) {
  FUZZ_CHECK(disk.OpenHandles() == 0, "a file was left open");
  for (const auto& [path, contents] : disk.Snapshot()) {
    if (!own_log.empty() && path == own_log) continue;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is taken as the
    // name.
    FUZZ_CHECK(!IsTemporaryName(path.substr(path.rfind('/') + 1)),
               "a temporary was left: " + path);
  }
  for (const auto& [path, original] : before) {
    std::string now;
    FUZZ_CHECK(disk.FileContents(path, &now), "a message vanished: " + path);
    // An original shorter than a header has no complete fields to compare, so it only has to still
    // exist.
    if (now == original || original.size() < kHeaderSize) continue;
    FUZZ_CHECK(now.size() >= kHeaderSize, "a rewrite is shorter than a header");
    // From, To, Subject and Date (bytes 0..163) are never rewritten.
    FUZZ_CHECK(now.compare(0, kTimesRead, original, 0, kTimesRead) == 0,
               "the names, subject or date changed: " + path);
  }
}

}  // namespace dorvane::fuzz
