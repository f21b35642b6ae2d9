// What the fuzz targets share: an in-memory FidoNet system (the fixed
// gateway configuration, its two nodelist indexes and a netmail directory)
// on a MemoryDisk, and the checks that end a run with a finding.
#ifndef DORVANE_FUZZ_FUZZ_WORLD_H_
#define DORVANE_FUZZ_FUZZ_WORLD_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nodelist/index.h"
#include "platform/console.h"
#include "platform/drive_map.h"
#include "platform/platform.h"
#include "testing/memory_disk.h"

namespace dorvane::fuzz {

// The fixed configuration: FIDONET (zones 1, 2 and 3) and OTHERNET (zone 7
// as a point, zone 8 in its list, zone gate), an AKA, WIDGETNET forwarded
// through a zone gate to a point, and OTHERNET destinations that its index
// does not list forwarded into FIDONET. Every writer is reachable with it:
// gating into either domain, forwarding, returning for both reasons, and
// echomail from a served zone.
extern const char kGatewayConfig[];

// The system's root directory on the MemoryDisk; C: maps to "/".
inline constexpr char kSystemDir[] = "/FIDO";
inline constexpr char kNetmailDir[] = "/FIDO/NETMAIL";

// QNL_IDX.BBS records: zone, net, node (type byte 0), as EncodeIndex writes
// them.
std::string IndexBytes(const std::vector<IndexRecord>& records);

// Adds the nodelist indexes of FIDONET and OTHERNET to disk and sets its
// current directory to kSystemDir. The caller adds dorvane.cfg.
void AddSystem(MemoryDisk* disk);

// One input's system: a MemoryDisk with AddSystem's files, the drives (C:
// is "/", D: the system's directory), a captured console and a commit
// session, and the Platform over them.
struct World {
  World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  MemoryDisk disk;
  std::string console;
  Console captured{&console};
  DriveMap drives;
  Platform platform{disk, captured, drives};
};

// A stored message: the 190-byte FTS-0001 header (names, subject and date
// filled in) with these header words, then text.
std::string MessageFile(uint16_t orig_net, uint16_t orig_node,
                        uint16_t dest_net, uint16_t dest_node,
                        uint16_t attribute, const std::string& text);

// Adds to kNetmailDir one message for each thing the gateway does with the
// fixed configuration: gated, forwarded, returned, echomail gated, marked,
// left alone.
void AddSampleMessages(MemoryDisk* disk);

// Reports a finding: prints what and the input's size, then aborts so that
// libFuzzer saves the input.
[[noreturn]] void Finding(const std::string& what);
#define FUZZ_CHECK(condition, what)                                      \
  do {                                                                   \
    if (!(condition))                                                    \
      ::dorvane::fuzz::Finding(std::string(what) + " (" #condition ")"); \
  } while (0)

// The checks every whole-run target makes on the disk after a run: no open
// handle, no temporary left, and each message of `before` still present,
// at least a header long, with its names, subject and date unchanged.
// own_log, when given, is the path of the run's own log, which may be named
// like a temporary (a log outside the netmail directory: the gateway
// refuses one in it).
void CheckNothingHalfWritten(const MemoryDisk& disk,
                             const std::map<std::string, std::string>& before,
                             const std::string& own_log = "");

// True when name is one of the rewrite's temporaries (.dorvane-*.tmp).
bool IsTemporaryName(const std::string& name);

}  // namespace dorvane::fuzz

#endif  // DORVANE_FUZZ_FUZZ_WORLD_H_
