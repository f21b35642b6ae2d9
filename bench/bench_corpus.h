// The benchmarks' data: a seeded, reproducible netmail directory of stored
// messages with a realistic mix of what the gateway meets, the nodelist
// indexes of the served domains, and the configuration that serves them.
#ifndef DORVANE_BENCH_BENCH_CORPUS_H_
#define DORVANE_BENCH_BENCH_CORPUS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nodelist/nodelist_compiler.h"

namespace dorvane::bench {

// splitmix64: the same numbers on every platform and library, unlike the
// standard distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // A number in [0, bound); bound > 0.
  uint64_t Below(uint64_t bound) { return Next() % bound; }
  // A number in [low, high].
  uint64_t Between(uint64_t low, uint64_t high) {
    return low + Below(high - low + 1);
  }
  // A number in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t state_;
};

// `count` distinct records of one zone, laid out as a compiled nodelist is:
// nets in rising order, each a host record (node 0) and then its nodes.
// Every net is below kMissNet, so an address in kMissNet is never listed.
// EncodeIndex (the nodelist compiler's) gives the file image.
std::vector<IndexRecord> MakeIndex(uint16_t zone, size_t count, Rng* rng);
constexpr uint16_t kMissNet = 65000;

// Message text of exactly `length` bytes: lines of words ending in CR, with
// an empty line between paragraphs. It never holds "*", "@" or ^A, so it
// can neither start an origin line nor a DOMAIN line.
std::string FillerText(size_t length, Rng* rng);

// What a generated message is, and so what the gateway does with it.
enum class Kind {
  kGate,           // netmail to us with a DOMAIN line: gated
  kForward,        // DOMAIN line for an unserved domain: forwarded
  kReturn,         // destination not in the index: returned to the sender
  kEchoOtherZone,  // echomail from another served zone: origin gated
  kLocal,          // netmail to us without a DOMAIN line: left alone
  kEchoOwnZone,    // echomail from our own zone: left alone
  kMarked,         // carries the marker line of an earlier run: left alone
};
const char* KindName(Kind kind);
constexpr int kKindCount = 7;

// The served domains, in the order of their ADDRESS lines.
constexpr int kFidonet = 0;   // zone 1, we are 1:100/200
constexpr int kOthernet = 1;  // zone 7, we are 7:10/20
constexpr int kDomainCount = 2;
// The directory below the drive root that holds domain d's index, as on the
// host ("nodelist/fidonet"); dorvane.cfg names it in upper case.
std::string IndexDir(int domain);

struct MessagePlan {
  std::string name;  // "123.msg"
  Kind kind = Kind::kLocal;
  size_t size = 0;         // bytes of the file
  int lookup_domain = -1;  // whose index the gateway scans; -1: none
  IndexRecord lookup;      // the address looked up there
  bool rewritten = false;  // the gateway rewrites the file
};

struct CorpusShape {
  size_t messages = 10000;
  size_t index_records = 50000;
  uint64_t seed = 1;
};

// Writes `shape.messages` files into netmail_dir (which must exist and be
// empty) and the indexes below drive_root (IndexDir), and returns what each
// message is. The mix: 30% gated, 10% forwarded, 10% returned, 20% echomail
// from another served zone, 30% left alone (local netmail, own-zone
// echomail, already marked); sizes from 300 bytes to 16 KiB, spread
// log-uniformly. Gated destinations are records spread through the index;
// returned ones miss, so their lookups scan the whole index.
std::vector<MessagePlan> WriteCorpus(const CorpusShape& shape,
                                     const std::string& netmail_dir,
                                     const std::string& drive_root);

// dorvane.cfg for the corpus, with drive C at drive_root and the given DOS
// netmail directory.
std::string ConfigText(const std::string& netmail_dos_dir);

// Writes data to path (creating or truncating it); throws on failure.
void WriteFile(const std::string& path, const std::string& data);
// The whole file; throws on failure.
std::string ReadFile(const std::string& path);

}  // namespace dorvane::bench

#endif  // DORVANE_BENCH_BENCH_CORPUS_H_
