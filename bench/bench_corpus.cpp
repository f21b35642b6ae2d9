// Messages are built as header, the kludge and first lines of their kind,
// filler text, and the kind's closing lines, sized so that the file has the
// length drawn for it. The kinds are dealt in exact proportions and then
// shuffled, so every run of the same seed writes the same bytes.
#include "bench_corpus.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "message/message_state.h"
#include "platform/version.h"

namespace dorvane::bench {

// The state after n calls is the seed plus n times the odd constant, modulo 2^64, so it takes 2^64
// calls to come round again. The shifts and multiplications scramble only the copy z, never the
// state. Unsigned overflow wraps by definition, which keeps the sequence the same on every
// compiler.
uint64_t Rng::Next() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::vector<IndexRecord> MakeIndex(uint16_t zone, size_t count, Rng* rng) {
  std::vector<IndexRecord> records;
  records.reserve(count);
  uint16_t net = 0;
  while (records.size() < count) {
    // Steps of 1 to 4 leave gaps between nets but never repeat one. The sum cannot wrap: the
    // highest net that passes the next check is 64999, and 64999 + 4 still fits 16 bits.
    net = static_cast<uint16_t>(net + rng->Between(1, 4));
    if (net >= kMissNet) throw std::runtime_error("index too large");
    records.push_back({zone, net, 0, NodeType::kHost});
    const uint64_t nodes = rng->Between(20, 180);
    // Node restarts at 0 for each net and grows before it is stored, so 0 stays reserved for the
    // host record and node numbers rise without duplicates. The largest possible is 180 * 3 = 540.
    // The last net is cut short once count is reached.
    uint16_t node = 0;
    for (uint64_t i = 0; i < nodes && records.size() < count; ++i) {
      node = static_cast<uint16_t>(node + rng->Between(1, 3));
      records.push_back({zone, net, node, NodeType::kNode});
    }
  }
  return records;
}

std::string FillerText(size_t length, Rng* rng) {
  static const char* const kWords[] = {
      "the",      "netmail", "node",    "echo",   "sysop",  "point",    "hub",
      "zone",     "gateway", "mailer",  "tosser", "poll",   "session",  "and",
      "of",       "to",      "a",       "in",     "is",     "that",     "for",
      "it",       "with",    "as",      "was",    "on",     "be",       "at",
      "by",       "this",    "from",    "or",     "have",   "not",      "but",
      "nodelist", "weekend", "routing", "crash",  "hold",   "direct",   "file",
      "request",  "areafix", "message", "reply",  "thanks", "regards",  "bbs",
      "modem",    "line",    "night",   "packet", "bundle", "outbound", "link"};
  constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
  std::string text;
  text.reserve(length);
  size_t line_length = 0;
  size_t line_limit = rng->Between(40, 76);
  while (text.size() < length) {
    const std::string word = kWords[rng->Below(kWordCount)];
    // The 1 stands for the space before the word. With a limit of 40 and 34 characters held,
    // "gateway" needs 34 + 7 + 1 = 42, so the line is closed and the word dropped; the next pass
    // draws another. A limit of at least 40 always admits a word on an empty line, so the loop
    // ends.
    if (line_length + word.size() + 1 > line_limit) {
      text += '\r';
      if (rng->Below(6) == 0) text += '\r';  // a paragraph ends
      line_length = 0;
      line_limit = rng->Between(40, 76);
      continue;
    }
    if (line_length > 0) {
      text += ' ';
      ++line_length;
    }
    text += word;
    line_length += word.size();
  }
  // The loop may overshoot by part of a word, so this only ever cuts. Overwriting the last byte
  // with CR, not appending one, keeps the length exact and lets a closing line added afterwards
  // start at a line's beginning. back() is undefined on an empty string, hence the test for length
  // 0.
  text.resize(length);
  if (length > 0) text.back() = '\r';
  return text;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kGate:
      return "gated";
    case Kind::kForward:
      return "forwarded";
    case Kind::kReturn:
      return "returned";
    case Kind::kEchoOtherZone:
      return "echomail, other zone";
    case Kind::kLocal:
      return "local netmail";
    case Kind::kEchoOwnZone:
      return "echomail, own zone";
    case Kind::kMarked:
      return "already marked";
  }
  // Reached only by a value outside the enum. Without a default label, compilers can warn when a
  // new kind lacks a case.
  return "?";
}

std::string IndexDir(int domain) {
  return domain == kFidonet ? "nodelist/fidonet" : "nodelist/othernet";
}

std::string ConfigText(const std::string& netmail_dos_dir) {
  // BuildParts repeats these two addresses and the widgetnet domain as literals, so a change here
  // must be made there too, or the messages no longer reach the gateway as the kinds their plans
  // claim.
  return "; Dorvane batch benchmark: FIDONET (zone 1) and OTHERNET (zone 7)\r\n"
         "ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\\r\n"
         "ADDRESS 7:10/20@othernet C:\\NODELIST\\OTHERNET\\\r\n"
         "FORWARD widgetnet 1:300/400@fidonet\r\n"
         "NETMAILDIR " +
         netmail_dos_dir +
         "\r\n"
         "ORIGIN Dorvane Benchmark Gate\r\n";
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing first flushes the buffer, so an error that shows up only then is still caught. A
  // failed open also leaves the stream in a failed state, so the one test below covers open, write
  // and close.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream data;
  // For an empty file nothing is inserted and the result is an empty string.
  data << in.rdbuf();
  return data.str();
}

namespace {

constexpr size_t kMinSize = 300;
constexpr size_t kMaxSize = kMsgMax;  // 16 KiB, the largest the gateway loads

// Addr(7, 10, 20) gives "7:10/20"; zone 0 means no zone, so Addr(0, 10, 20) gives "10/20".
std::string Addr(uint16_t zone, uint16_t net, uint16_t node) {
  std::string text;
  if (zone != 0) text = std::to_string(zone) + ":";
  return text + std::to_string(net) + "/" + std::to_string(node);
}

// An FTS-0001 header: names, subject and date as NUL-padded fields, then the
// words (orig/dest net and node, attribute).
std::string Header(uint16_t orig_net, uint16_t orig_node, uint16_t dest_net,
                   uint16_t dest_node, uint16_t attribute, const char* to,
                   const std::string& subject) {
  std::string header(kHeaderSize, '\0');
  // Writes at most width - 1 bytes, so each field keeps a closing NUL and longer text is cut.
  // Replacing equal counts leaves the header's size and all later offsets unchanged.
  auto field = [&](size_t offset, size_t width, const std::string& text) {
    header.replace(offset, std::min(text.size(), width - 1), text, 0,
                   std::min(text.size(), width - 1));
  };
  field(0, 36, "Bench Sender");
  field(36, 36, to);
  field(72, 72, subject);
  // A fixed date, not the clock's, keeps the bytes reproducible. Its 19 characters fill the field
  // up to the closing NUL.
  field(144, 20, "22 Dec 26  04:00:00");
  auto* bytes = reinterpret_cast<uint8_t*>(header.data());
  EncodeWord(bytes, kDestNode, dest_node);
  EncodeWord(bytes, kOrigNode, orig_node);
  EncodeWord(bytes, kOrigNet, orig_net);
  EncodeWord(bytes, kDestNet, dest_net);
  EncodeWord(bytes, kAttribute, attribute);
  return header;
}

// A record spread through the index, not a host (node 0) record.
IndexRecord Listed(const std::vector<IndexRecord>& index, Rng* rng) {
  // Needs an index with at least one node record, since the search below steps forward, wrapping
  // at the end, until it finds one. A draw that lands on a host normally yields the first node of
  // that same net.
  size_t at = rng->Below(index.size());
  while (index[at].Node == 0) at = (at + 1) % index.size();
  return index[at];
}

struct Parts {
  std::string head;  // header, kludges and first lines
  std::string tail;  // closing lines, without the final NUL
};

// Fills in the plan's lookup fields for the kinds whose destination is searched for, and leaves
// the defaults (-1, no lookup) for the others. plan->kind must be set beforehand. All draws come
// from one shared stream, so adding, removing or reordering one changes every later message of the
// same seed.
Parts BuildParts(MessagePlan* plan, size_t number,
                 const std::vector<IndexRecord> (&indexes)[kDomainCount],
                 Rng* rng) {
  const uint16_t orig_net = static_cast<uint16_t>(rng->Between(1, 5000));
  const uint16_t orig_node = static_cast<uint16_t>(rng->Between(1, 999));
  // The running number makes the serial unique within a corpus: message 1 gets 1593835521, in
  // decimal.
  const std::string msgid = "\x01MSGID: " + Addr(1, orig_net, orig_node) + " " +
                            std::to_string(0x5f000000u + number) + "\r";
  // Netmail from FIDONET to us at 1:100/200: header and kludges.
  auto to_us = [&](const char* to, const char* subject) {
    return Header(orig_net, orig_node, 100, 200, kAttrPrivate, to, subject) +
           "\x01INTL 1:100/200 " + Addr(1, orig_net, orig_node) + "\r" + msgid;
  };
  auto domain_kludge = [](const std::string& text) {
    std::string kludge =
        "\x01"
        "DOMAIN ";  // not "\x01D...": D would be a hex digit
    return kludge + text + "\r";
  };
  Parts parts;
  switch (plan->kind) {
    case Kind::kGate: {
      // Half go from FIDONET into OTHERNET, half the other way; a third
      // carry the DOMAIN line as the "@DOMAIN" first text line.
      const bool into_othernet = rng->Below(2) == 0;
      const int domain = into_othernet ? kOthernet : kFidonet;
      // The destination is taken from the index of the domain being entered, so the lookup is a
      // hit. The header and INTL line name our address on the sender's side. For 340/17 writing to
      // 7:12/5, the line reads "OTHERNET 7:12/5 FIDONET 1:340/17", while the header is addressed
      // to 100/200.
      const IndexRecord dest = Listed(indexes[domain], rng);
      plan->lookup_domain = domain;
      plan->lookup = dest;
      const uint16_t our_net = into_othernet ? 100 : 10;
      const uint16_t our_node = into_othernet ? 200 : 20;
      const uint16_t our_zone = into_othernet ? 1 : 7;
      const std::string line =
          std::string(into_othernet ? "OTHERNET " : "FIDONET ") +
          Addr(dest.Zone, dest.Net, dest.Node) +
          (into_othernet ? " FIDONET " : " OTHERNET ") +
          Addr(our_zone, orig_net, orig_node);
      parts.head = Header(orig_net, orig_node, our_net, our_node, kAttrPrivate,
                          "Far Away", "Across the gate") +
                   "\x01INTL " + Addr(our_zone, our_net, our_node) + " " +
                   Addr(our_zone, orig_net, orig_node) + "\r" + msgid;
      if (rng->Below(3) == 0) {
        parts.head += "@DOMAIN " + line + "\r";
      } else {
        parts.head += domain_kludge(line);
      }
      break;
    }
    case Kind::kForward: {
      // Drawn one by one: the order in which a call's arguments are
      // evaluated differs between compilers.
      const auto net = static_cast<uint16_t>(rng->Between(1, 999));
      const auto node = static_cast<uint16_t>(rng->Between(1, 99));
      parts.head = to_us("Widget", "For the widgets") +
                   domain_kludge("WIDGETNET " + Addr(9, net, node) +
                                 " FIDONET " + Addr(1, orig_net, orig_node));
      break;
    }
    case Kind::kReturn: {
      // MakeIndex refuses nets from kMissNet upwards, so this address is certain to be absent from
      // the zone 7 index.
      const IndexRecord dest{7, kMissNet,
                             static_cast<uint16_t>(rng->Between(1, 999))};
      plan->lookup_domain = kOthernet;
      plan->lookup = dest;
      parts.head =
          to_us("Nobody", "Lost in OTHERNET") +
          domain_kludge("OTHERNET " + Addr(dest.Zone, dest.Net, dest.Node) +
                        " FIDONET " + Addr(1, orig_net, orig_node));
      break;
    }
    case Kind::kEchoOtherZone:
    case Kind::kEchoOwnZone: {
      // The zone in the MSGID and origin lines is all that separates the two echomail kinds.
      const uint16_t zone = plan->kind == Kind::kEchoOtherZone ? 7 : 1;
      parts.head =
          Header(orig_net, orig_node, 0, 0, 0, "All", "Echo traffic") +
          "AREA:BENCH_CHAT\r\x01MSGID: " + Addr(zone, orig_net, orig_node) +
          " " + std::to_string(0x6e000000u + number) + "\r";
      parts.tail =
          "--- Bench Editor 1.0\r * Origin: Bench Node BBS (" +
          Addr(zone, orig_net, orig_node) +
          ")\rSEEN-BY: 10/20 100/200\r\x01PATH: " + std::to_string(orig_net) +
          "/" + std::to_string(orig_node) + "\r";
      break;
    }
    case Kind::kLocal:
      parts.head = to_us("Sysop", "Local mail");
      break;
    case Kind::kMarked:
      // The DOMAIN line names a served domain, as a gated message's would, but the plan records
      // neither a lookup nor a rewrite. The marker line is what sets this kind apart.
      parts.head =
          Header(100, 200, orig_net, orig_node, kAttrKillSent | kAttrPrivate,
                 "Someone", "Gated before") +
          "\r\x01" + kProductLine + "\r" +
          domain_kludge("OTHERNET " + Addr(7, orig_net, orig_node) +
                        " FIDONET 1:100/200");
      break;
  }
  return parts;
}

// Exact proportions, dealt in order and then shuffled.
std::vector<Kind> DealKinds(size_t count, Rng* rng) {
  static const std::pair<Kind, int> kShare[] = {
      {Kind::kGate, 30},        {Kind::kForward, 10},
      {Kind::kReturn, 10},      {Kind::kEchoOtherZone, 20},
      {Kind::kEchoOwnZone, 10}, {Kind::kMarked, 10}};
  std::vector<Kind> kinds;
  kinds.reserve(count);
  for (const auto& [kind, percent] : kShare) {
    // Integer division rounds down, so the shares never exceed count and the resize below only
    // adds. For 10000 messages they take 9000 and leave 1000 local; for 15 they take 4+1+1+3+1+1 =
    // 11 and leave 4.
    kinds.insert(kinds.end(), count * percent / 100, kind);
  }
  kinds.resize(count, Kind::kLocal);  // the rest, about 10%
  // A Fisher-Yates shuffle on our own generator, because the order std::shuffle produces may
  // differ between libraries. Below(i) can also pick i - 1, which leaves an element where it is.
  for (size_t i = kinds.size(); i > 1; --i) {
    std::swap(kinds[i - 1], kinds[rng->Below(i)]);
  }
  return kinds;
}

}  // namespace

std::vector<MessagePlan> WriteCorpus(const CorpusShape& shape,
                                     const std::string& netmail_dir,
                                     const std::string& drive_root) {
  Rng rng(shape.seed);
  // The position in the array is the domain number, so zone 1 must come first and zone 7 second.
  // Braced initializers are evaluated left to right, which fixes the order of the draws.
  const std::vector<IndexRecord> indexes[kDomainCount] = {
      MakeIndex(1, shape.index_records, &rng),
      MakeIndex(7, shape.index_records, &rng)};
  for (int d = 0; d < kDomainCount; ++d) {
    // An output stream creates no directories, so both index directories must already exist below
    // drive_root.
    WriteFile(drive_root + "/" + IndexDir(d) + "/" + kIndexFileName,
              EncodeIndex(indexes[d]));
  }
  std::vector<MessagePlan> plans;
  plans.reserve(shape.messages);
  const std::vector<Kind> kinds = DealKinds(shape.messages, &rng);
  const double log_span = std::log(static_cast<double>(kMaxSize) / kMinSize);
  for (size_t i = 0; i < shape.messages; ++i) {
    MessagePlan plan;
    plan.name = std::to_string(i + 1) + ".msg";
    plan.kind = kinds[i];
    plan.rewritten = plan.kind == Kind::kGate || plan.kind == Kind::kForward ||
                     plan.kind == Kind::kReturn ||
                     plan.kind == Kind::kEchoOtherZone;
    Parts parts = BuildParts(&plan, i + 1, indexes, &rng);
    // Everything but the filler, with 1 for the final NUL. It must be computed before parts.head
    // is moved from below.
    const size_t fixed = parts.head.size() + parts.tail.size() + 1;
    // Equal steps of Unit() multiply the size by equal factors: 0 gives 300 bytes, and 0.5 gives
    // 300 * sqrt(16384 / 300), about 2217, so small messages are as common as on a logarithmic
    // scale.
    size_t size =
        static_cast<size_t>(kMinSize * std::exp(rng.Unit() * log_span));
    // The lower bound leaves at least two bytes of filler, so size - fixed cannot wrap below zero
    // when the head and tail outgrow the drawn size.
    size = std::clamp(size, std::max(kMinSize, fixed + 2), kMaxSize);
    std::string data = std::move(parts.head);
    data += FillerText(size - fixed, &rng);
    data += parts.tail;
    data += '\0';
    plan.size = data.size();
    WriteFile(netmail_dir + "/" + plan.name, data);
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace dorvane::bench
