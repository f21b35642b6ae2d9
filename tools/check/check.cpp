// The checker reads dorvane.cfg with the gateway's own reader into the run
// state, then looks at what the gateway would meet: the drives, the paths
// its DOS paths resolve to, the nodelist indexes a lookup would open and the
// *.msg files it would open for reading and writing. It only reads: indexes
// and messages are opened and closed, never written.
//
// The dry run is the gateway's own walk with SetDryRun(true), which makes the
// safe rewrite commit nothing (and the removal of stale temporaries do
// nothing). The gateway's console lines are captured per message and shown
// beside the outcome of each message, read from the events the gateway
// recorded for it.
#include "check/check.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string_view>
#include <system_error>

#include "address/netaddress.h"
#include "address/words.h"
#include "config/queries.h"
#include "config/tables.h"
#include "driver/driver.h"
#include "echomail/echomail.h"
#include "message/message.h"
#include "netmail/domain_line.h"
#include "netmail/nodelist.h"
#include "nodelist/index.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/dos_path.h"
#include "platform/run_error.h"
#include "platform/safe_rewrite.h"

namespace dorvane {
namespace {

constexpr const char kProgram[] = "dorvane-check";
constexpr int64_t kRecordSize = kIndexRecordSize;
// What echomail readers expect an origin line to fit in.
constexpr size_t kOriginLineMax = 79;
constexpr size_t kNetmailDirMax = 255;
// Where the gateway's run-time error line places a failed index lookup.
constexpr const char* kLookupWhere = kNodelistHasWhere;
// Where it places a netmail directory that cannot be searched.
constexpr const char* kSearchWhere = kSearchMessagesWhere;

constexpr const char kHelp[] =
    "Usage: dorvane-check [-A] [--dry-run] [CONFIG]\n"
    "Explains how the Dorvane gateway reads its configuration and what it\n"
    "would meet when run here: run it with the same drive variables\n"
    "(DORVANE_DRIVE_<L>) and in the same directory as the gateway.\n"
    "\n"
    "CONFIG is the configuration file to read (default: dorvane.cfg, in any\n"
    "case, in the current directory, as the gateway reads it).\n"
    "\n"
    "It prints each line's number and fate (accepted with what it set, a\n"
    "comment, an ignored keyword, or skipped with the reason), the tables\n"
    "the lines built, the drive mapping, the host path of the netmail\n"
    "directory and of every nodelist directory, each QNL_IDX.BBS with its\n"
    "number of records, the number of *.msg files, and warnings for what\n"
    "the gateway would silently do wrong.\n"
    "\n"
    "Options:\n"
    "  -A         check as the gateway would run with -A (no nodelist index\n"
    "             is opened, so the indexes do not matter); also -a\n"
    "  --dry-run  then walk the netmail directory as the gateway would, with\n"
    "             the gateway's own code, and print its console lines and\n"
    "             each message's outcome; nothing is created, changed or\n"
    "             removed\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0   the gateway would run cleanly (warnings may still be printed)\n"
    "  1   the gateway would end with exit code 1: dorvane.cfg cannot be\n"
    "      opened\n"
    "  2   the gateway would end with exit code 2: no ADDRESS line is\n"
    "      accepted\n"
    "  3   a nodelist index that a lookup would open is missing, cannot be\n"
    "      opened (or is not a regular file), or is damaged (its length is\n"
    "      not a whole number of 7-byte records); never with -A\n"
    "  4   the gateway would stop with another error: a *.msg file it cannot\n"
    "      open for reading and writing (exit code 255), a netmail directory\n"
    "      it cannot list, a run-time error while reading the configuration,\n"
    "      or any run-time error the dry run meets\n"
    "  64  usage error\n"
    "  70  the report could not be written, or memory ran out\n"
    "Where several apply, the lowest is returned.";

// Thrown when the report itself cannot be written.
struct ReportWriteFailed {};

// Every line of the report goes through the console, as the gateway's do.
void Say(const std::string& text) {
  try {
    ConsoleLine(text);
  } catch (const RunEnd&) {
    throw ReportWriteFailed{};
  }
}

// Says each line of a text of several lines, after prefix (an empty line
// gets the prefix without its trailing blanks). The console would mask a
// line end inside one line on a terminal.
void SayLines(std::string_view text, std::string_view prefix = "") {
  std::string_view bare = prefix;
  while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    Say(line.empty() ? std::string(bare)
                     : std::string(prefix) + std::string(line));
    start = end + 1;
  }
}

// Text from a file or a directory made readable: a tab as <TAB>, other
// control bytes as ^X.
std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "<TAB>";
    } else if (byte < 32) {
      out += '^';
      out += static_cast<char>(byte + 64);
    } else if (byte == 127) {
      out += "^?";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Quoted(std::string_view text) {
  // Built by appending: g++ 12 at -O3 misreads "\"" + std::string as an
  // overlapping copy (-Werror=restrict).
  std::string quoted = "\"";
  quoted += Shown(text);
  quoted += '"';
  return quoted;
}

std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Upper(std::string text) {
  UpcaseText(&text);
  return text;
}

std::string ErrorText(int err) { return std::generic_category().message(err); }

// The lowest non-zero status wins.
void Raise(int* status, int raised) {
  if (raised != kCheckClean && (*status == kCheckClean || raised < *status)) {
    *status = raised;
  }
}

// Where the accepted lines stand: the line number of each table entry, in
// table order, and of the last line of each setting.
struct LineIndex {
  std::vector<int> address_lines;
  std::vector<int> aka_lines;
  std::vector<int> forward_lines;
  int netmaildir_line = 0;
  int origin_line = 0;
  int setlocal_line = 0;
};

LineIndex IndexLines(const std::vector<LineReport>& report) {
  LineIndex index;
  for (const LineReport& line : report) {
    if (line.Fate != LineFate::kAccepted) continue;
    switch (line.Keyword) {
      case kAddressKeyword:
        index.address_lines.push_back(line.Number);
        break;
      case kAkaKeyword:
        index.aka_lines.push_back(line.Number);
        break;
      case kForwardKeyword:
        index.forward_lines.push_back(line.Number);
        break;
      case kNetmailDirKeyword:
        index.netmaildir_line = line.Number;
        break;
      case kOriginKeyword:
        index.origin_line = line.Number;
        break;
      case kSetLocalKeyword:
        index.setlocal_line = line.Number;
        break;
      default:
        break;
    }
  }
  return index;
}

int LineOf(const std::vector<int>& lines, size_t i) {
  return i < lines.size() ? lines[i] : 0;
}

std::string LineText(int number) { return "line " + std::to_string(number); }

std::string ZoneListText(const OwnAddressEntry& entry) {
  std::string text;
  for (int slot = 1; slot <= 10; ++slot) {
    if (entry.Zones[slot] == 0) continue;
    if (!text.empty()) text += ", ";
    text += NumberText(entry.Zones[slot]);
  }
  return text;
}

std::string OwnEntryText(const OwnAddressEntry& entry) {
  std::string text = entry.Address.Domain + " as " +
                     FormatAddress(entry.Address, AddressStyle::kWithPoint) +
                     ", nodelist directory " + Shown(entry.NodelistPath);
  const std::string zones = ZoneListText(entry);
  if (!zones.empty()) text += ", further zones " + zones;
  if (entry.ZoneGate) text += ", mail to other zones through the zone gate";
  return text;
}

std::string ForwardEntryText(const ForwardEntry& entry) {
  return "netmail for " + entry.Domain + " goes to the gateway " +
         FormatAddress(entry.Gateway, AddressStyle::kWithDomain) +
         (entry.ZoneGate ? ", through the zone gate" : "");
}

// The address a sysop meant, written with a domain.
std::string WithDomain(const std::string& word, const char* example) {
  NetAddress address;
  if (!ParseAddress(Upper(word), &address)) return example;
  return FormatAddress(address, AddressStyle::kWithPoint) + "@fidonet";
}

// A word that is not an address (or is missing), with how to write the line.
std::string NotAnAddress(const char* keyword, const std::string& word,
                         const char* what, const char* line_example,
                         const char* address_example) {
  if (word.empty()) {
    return std::string(keyword) + " skipped: no " + what +
           " is given; write the line as " + line_example;
  }
  return std::string(keyword) + " skipped: " + Quoted(word) +
         " is not an address; write it as zone:net/node@domain, such as " +
         address_example + " (the net cannot be 0; numbers go up to 65535)";
}

std::string AcceptedText(const LineReport& line, const LineIndex& index,
                         size_t* address, size_t* aka, size_t* forward) {
  switch (line.Keyword) {
    case kAddressKeyword: {
      const size_t i = (*address)++;
      if (i >= Run.Config.OwnAddressList.size()) return "ADDRESS accepted";
      const OwnAddressEntry& entry = Run.Config.OwnAddressList[i];
      std::string text = "ADDRESS accepted: serves " + OwnEntryText(entry);
      if (i == 0) text += " (the main address)";
      const size_t first = FirstOwnEntryFor(Run.Config, entry.Address.Domain);
      if (first != i) {
        text += "; lookups in " + entry.Address.Domain + " use " +
                LineText(LineOf(index.address_lines, first)) +
                ", so this nodelist directory is never read";
      }
      return text;
    }
    case kAkaKeyword: {
      const size_t i = (*aka)++;
      if (i >= Run.Config.AkaList.size()) return "AKA accepted";
      return "AKA accepted: " +
             FormatAddress(Run.Config.AkaList[i].Address,
                           AddressStyle::kWithDomain) +
             " is an address of this system too";
    }
    case kForwardKeyword: {
      const size_t i = (*forward)++;
      if (i >= Run.Config.ForwardList.size()) return "FORWARD accepted";
      const ForwardEntry& entry = Run.Config.ForwardList[i];
      std::string text = "FORWARD accepted: " + ForwardEntryText(entry);
      if (FirstOwnEntryFor(Run.Config, entry.Domain) != kNoEntry) {
        text += " (" + entry.Domain +
                " is served here: this is for destinations its nodelist "
                "index does not list)";
      }
      const size_t first = FirstForwardEntryFor(Run.Config, entry.Domain);
      if (first != i) {
        text +=
            "; never used: " + LineText(LineOf(index.forward_lines, first)) +
            " forwards " + entry.Domain + " already";
      }
      return text;
    }
    case kNetmailDirKeyword: {
      if (line.Number != index.netmaildir_line) {
        return "NETMAILDIR accepted, but " + LineText(index.netmaildir_line) +
               " replaces it";
      }
      const std::string dir = ExtractWord(line.Text, 2);
      if (dir.empty()) {
        return "NETMAILDIR accepted: it names no directory, so the current "
               "directory is used";
      }
      return "NETMAILDIR accepted: the netmail directory is " + Shown(dir);
    }
    case kOriginKeyword:
      if (line.Number != index.origin_line) {
        return "ORIGIN accepted, but " + LineText(index.origin_line) +
               " replaces it";
      }
      return "ORIGIN accepted: the origin text is " +
             Quoted(Run.Config.OriginText);
    case kSetLocalKeyword:
      return "SETLOCAL accepted: netmail the gateway gates, forwards or "
             "returns also gets the Local attribute";
    default:
      return "accepted";
  }
}

std::string NotAcceptedText(const LineReport& line, const LineIndex& index) {
  const std::string word2 = ExtractWord(line.Text, 2);
  const std::string word3 = ExtractWord(line.Text, 3);
  switch (line.Fate) {
    case LineFate::kAccepted:
      return "accepted";
    case LineFate::kEmpty:
      return "empty";
    case LineFate::kComment:
      return "comment";
    case LineFate::kUnknownKeyword:
      return "ignored: " + Quoted(ExtractWord(line.Text, 1)) +
             " is not a keyword";
    case LineFate::kInbound:
      return "INBOUND ignored: recognised, but it has no effect";
    case LineFate::kAddressBadAddress:
      return NotAnAddress("ADDRESS", word2, "address",
                          "ADDRESS 1:2/3@fidonet C:\\NODELIST\\",
                          "1:2/3@fidonet");
    case LineFate::kAddressNoDomain:
      return "ADDRESS skipped: the address has no domain; write it as " +
             WithDomain(word2, "1:2/3@fidonet");
    case LineFate::kAddressBadDirectory:
      if (word3.empty()) {
        return "ADDRESS skipped: no nodelist directory is given; add it "
               "after the address, as C:\\NODELIST\\";
      }
      return "ADDRESS skipped: the nodelist directory " + Quoted(word3) +
             " is not a full DOS path; write it with its drive, as "
             "C:\\NODELIST\\";
    case LineFate::kAkaBadAddress:
      return NotAnAddress("AKA", word2, "address", "AKA 1:2/3@fidonet",
                          "1:2/3@fidonet");
    case LineFate::kAkaNoDomain:
      return "AKA skipped: the address has no domain; write it as " +
             WithDomain(word2, "1:2/3@fidonet");
    case LineFate::kForwardBadAddress:
      return NotAnAddress("FORWARD", word3, "gateway address",
                          "FORWARD widgetnet 1:300/400@fidonet",
                          "1:300/400@fidonet");
    case LineFate::kForwardNoDomain:
      return "FORWARD skipped: the gateway address has no domain; write it "
             "as " +
             WithDomain(word3, "1:300/400@fidonet");
    case LineFate::kForwardNoDomainWord:
      return "FORWARD skipped: no domain is named; write the line as "
             "FORWARD widgetnet 1:300/400@fidonet";
    case LineFate::kForwardDomainNotServed: {
      NetAddress gateway;
      ParseAddress(ExtractWord(Upper(line.Text), 3), &gateway);
      std::string text = "FORWARD skipped: no ADDRESS line for domain " +
                         Shown(gateway.Domain) + " stands above it";
      const size_t later = FirstOwnEntryFor(Run.Config, gateway.Domain);
      if (later != kNoEntry) {
        text += "; " + LineText(LineOf(index.address_lines, later)) +
                " serves " + gateway.Domain + ": move this line below it";
      }
      return text;
    }
  }
  return "skipped";
}

// --- The report sections -------------------------------------------------

struct CheckReport {
  int status = kCheckClean;
  std::vector<LineReport> lines;
  std::vector<std::string> warnings;
};

void Warn(CheckReport* report, const std::string& text) {
  report->warnings.push_back(text);
}

void ShowLines(const std::vector<LineReport>& lines) {
  const std::vector<std::string> texts = DescribeConfigLines(lines);
  for (size_t i = 0; i < lines.size() && i < texts.size(); ++i) {
    const LineReport& line = lines[i];
    Say("  " + LineText(line.Number) + ": " + texts[i]);
    if (line.Fate != LineFate::kAccepted && line.Fate != LineFate::kEmpty &&
        line.Fate != LineFate::kComment) {
      Say("      " + Shown(line.Text));
    }
  }
}

// Warnings that come from the text of the lines alone.
void CheckLineTexts(CheckReport* report) {
  for (const LineReport& line : report->lines) {
    if (line.Fate == LineFate::kComment || line.Fate == LineFate::kEmpty) {
      continue;
    }
    if (line.Text.find('\t') != std::string::npos) {
      Warn(report, LineText(line.Number) +
                       " holds a tab; the gateway takes a tab as part of a "
                       "word, not as a blank: " +
                       Shown(line.Text));
    }
    if (line.Text.size() >= kTextMax) {
      Warn(report, LineText(line.Number) + " has " + std::to_string(kTextMax) +
                       " characters or more; the gateway reads only the "
                       "first " +
                       std::to_string(kTextMax));
    }
  }
}

// The cut at 80 characters comes after the final backslash is added, so a
// longer directory loses it.
void CheckNodelistCuts(CheckReport* report) {
  const LineIndex index = IndexLines(report->lines);
  size_t entry = 0;
  for (const LineReport& line : report->lines) {
    if (line.Fate != LineFate::kAccepted || line.Keyword != kAddressKeyword) {
      continue;
    }
    const size_t i = entry++;
    if (i >= Run.Config.OwnAddressList.size()) break;
    const std::string dir = ExtractWord(line.Text, 3);
    const size_t length =
        dir.size() + (!dir.empty() && dir.back() == '\\' ? 0 : 1);
    if (length <= kNodelistPathMax) continue;
    const std::string& kept = Run.Config.OwnAddressList[i].NodelistPath;
    std::string text = LineText(LineOf(index.address_lines, i)) +
                       ": the nodelist directory has " +
                       std::to_string(length) +
                       " characters with its final backslash; the gateway "
                       "keeps the first " +
                       std::to_string(kNodelistPathMax) + ", " + Shown(kept);
    if (kept.empty() || kept.back() != '\\') {
      text += ", which has lost its final backslash, so it looks for " +
              Shown(kept + kIndexFileName);
    }
    Warn(report, text);
  }
}

void CheckOrigin(CheckReport* report) {
  const LineIndex index = IndexLines(report->lines);
  std::string longest;
  for (const OwnAddressEntry& entry : Run.Config.OwnAddressList) {
    // The origin line GateEchomail writes, for each address of ours.
    const std::string line = OriginLine(Run.Config.OriginText, entry.Address);
    if (line.size() > longest.size()) longest = line;
  }
  if (index.origin_line == 0) {
    Warn(report,
         "there is no ORIGIN line: gated echomail gets an origin line "
         "without a system name: " +
             Quoted(longest));
  } else if (longest.size() > kOriginLineMax) {
    Warn(report, LineText(index.origin_line) +
                     ": the origin line gated echomail gets would have " +
                     std::to_string(longest.size()) +
                     " characters, more than the " +
                     std::to_string(kOriginLineMax) +
                     " echomail readers expect (shorten the ORIGIN text by " +
                     std::to_string(longest.size() - kOriginLineMax) +
                     "): " + Quoted(longest));
  }
}

void CheckSetLocal(CheckReport* report) {
  const LineIndex index = IndexLines(report->lines);
  if (index.setlocal_line == 0) return;
  Warn(report,
       LineText(index.setlocal_line) +
           ": SETLOCAL is set: netmail the gateway gates, forwards or returns "
           "also gets the Local attribute bit (0x0100), so a tosser that "
           "exports only local netmail sends it on, and the mailer treats it "
           "as written on this system; without SETLOCAL the attribute words "
           "stay the classic ones");
}

// Reads the configuration with the gateway's reader. True when the gateway
// would go on to the walk.
bool ReadConfiguration(const CheckOptions& options, CheckReport* report) {
  std::string gateway_path;
  bool gateway_has = false;
  try {
    gateway_has = FindConfigFile(&gateway_path);
  } catch (const RunEnd& end) {
    if (options.config_path.empty()) {
      Say("Configuration: the current directory cannot be read; the gateway "
          "would end with: " +
          end.Message);
      Raise(&report->status, kCheckRunStops);
      return false;
    }
  }
  std::string path = options.config_path;
  if (path.empty()) {
    if (!gateway_has) {
      Say("Configuration: " + Shown(gateway_path) + ": not found");
      Say("  The gateway reads dorvane.cfg (any case) from the directory it "
          "is started in; without it, it ends with exit code 1.");
      Raise(&report->status, kCheckNoConfig);
      return false;
    }
    path = gateway_path;
  } else {
    std::string given;
    std::string own;
    Disk& disk = CurrentDisk();
    if (!gateway_has || disk.RealPath(path, &given) != 0 ||
        disk.RealPath(gateway_path, &own) != 0 || given != own) {
      const std::string own_text =
          gateway_path.empty()
              ? std::string("dorvane.cfg")
              : Shown(gateway_path) + (gateway_has ? "" : " (missing)");
      Warn(report, "the gateway does not read " + Shown(path) + ": it reads " +
                       own_text + ", from the directory it is started in");
    }
  }

  Say("Configuration: " + Shown(path));
  bool loaded = false;
  RunEnd stop{0, "", ""};
  try {
    LoadConfigFrom(path, &Run.Config, &Run.Cursors, &report->lines);
    loaded = true;
  } catch (const RunEnd& end) {
    stop = end;
  }
  ShowLines(report->lines);
  CheckLineTexts(report);
  if (loaded) return true;
  if (stop.ExitCode == kExitNoConfig && stop.Message.empty()) {
    Say("  It cannot be opened: the gateway would end with exit code 1.");
    Raise(&report->status, kCheckNoConfig);
  } else if (stop.ExitCode == kExitNoAddress && stop.Message.empty()) {
    Say("  No ADDRESS line is accepted: the gateway would end with exit "
        "code 2.");
    Raise(&report->status, kCheckNoAddress);
  } else {
    Say("  The gateway would end here with exit code " +
        std::to_string(stop.ExitCode) + ": " + stop.Message);
    Raise(&report->status, kCheckRunStops);
  }
  return false;
}

void ShowTables(const CheckReport& report) {
  const LineIndex index = IndexLines(report.lines);
  Say("");
  Say("Tables:");
  Say("  Served domains (ADDRESS):");
  for (size_t i = 0; i < Run.Config.OwnAddressList.size(); ++i) {
    Say("    " + OwnEntryText(Run.Config.OwnAddressList[i]) + " (" +
        LineText(LineOf(index.address_lines, i)) +
        (i == 0 ? ", the main address)" : ")"));
  }
  if (Run.Config.AkaList.empty()) {
    Say("  Further addresses (AKA): none");
  } else {
    Say("  Further addresses (AKA):");
    for (size_t i = 0; i < Run.Config.AkaList.size(); ++i) {
      Say("    " +
          FormatAddress(Run.Config.AkaList[i].Address,
                        AddressStyle::kWithDomain) +
          " (" + LineText(LineOf(index.aka_lines, i)) + ")");
    }
  }
  if (Run.Config.ForwardList.empty()) {
    Say("  Gateways (FORWARD): none");
  } else {
    Say("  Gateways (FORWARD):");
    for (size_t i = 0; i < Run.Config.ForwardList.size(); ++i) {
      Say("    " + ForwardEntryText(Run.Config.ForwardList[i]) + " (" +
          LineText(LineOf(index.forward_lines, i)) + ")");
    }
  }
  Say("  Netmail directory: " + Shown(Run.Config.NetmailDir) +
      (index.netmaildir_line != 0 ? " (" + LineText(index.netmaildir_line) + ")"
                                  : " (the current directory)"));
  Say("  Origin text: " + (index.origin_line != 0
                               ? Quoted(Run.Config.OriginText) + " (" +
                                     LineText(index.origin_line) + ")"
                               : std::string("none")));
  Say(std::string("  SETLOCAL: ") +
      (Run.Config.SetLocal ? "on (" + LineText(index.setlocal_line) + ")"
                           : "off"));
  Say(Run.Config.SkipNodelistCheck
          ? "  Nodelist lookups: none (-A): every destination counts as "
            "listed"
          : "  Nodelist lookups: in the QNL_IDX.BBS of the served domain");
}

void ShowDrives() {
  Say("");
  Say("Drives:");
  Disk& disk = CurrentDisk();
  int unmapped = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("DORVANE_DRIVE_") + letter;
    const char* value = std::getenv(variable.c_str());
    std::string root;
    if (!DriveRoot(letter, &root)) {
      ++unmapped;
      if (value != nullptr) {
        Say("  " + std::string(1, letter) + ": not mapped (" + variable +
            " is empty)");
      }
      continue;
    }
    std::string text = "  " + std::string(1, letter) + ": " + Shown(root) +
                       (value != nullptr ? " (" + variable + ")"
                                         : std::string(" (the default)"));
    FileStatus status;
    if (disk.StatFollow(root, &status) != 0) {
      text += ": does not exist";
    } else if (status.Kind != FileKind::kDirectory) {
      text += ": is not a directory";
    }
    Say(text);
  }
  if (unmapped > 0) {
    Say("  Every other drive is not mapped: a path on it is not found.");
  }
  std::string cwd;
  if (disk.CurrentDir(&cwd) != 0) {
    Say("  Current directory: cannot be read");
    return;
  }
  try {
    Say("  Current directory: " + Shown(cwd) + " = " +
        Shown(CurrentDosDirectory()));
  } catch (const RunEnd&) {
    Say("  Current directory: " + Shown(cwd) +
        ", on no mapped drive: a DOS path without a drive does not resolve");
  }
}

// Why a DOS path does not resolve, as ResolveDosPath answered.
std::string NotResolvedText(const std::string& dos_path, int rc,
                            const std::string& host) {
  std::string root;
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      !DriveRoot(dos_path[0], &root)) {
    return std::string("drive ") + Shown(dos_path.substr(0, 2)) +
           " is not mapped";
  }
  if (rc == kFileNotFound) return Shown(host) + " does not exist";
  return "a directory on the way to " + Shown(host) + " does not exist";
}

struct IndexFinding {
  std::string text;
  int dos_error = 0;  // the run-time error a lookup would meet; 0: none
  bool empty = false;
};

IndexFinding ExamineIndex(const OwnAddressEntry& entry) {
  // The path the lookup resolves and opens, as NodelistHas does.
  const std::string dos_path = entry.NodelistPath + kIndexFileName;
  std::string host;
  const int rc = ResolveDosPath(dos_path, &host);
  if (rc == kFileNotFound) {
    return {"missing (" + Shown(host) + ")", kFileNotFound};
  }
  if (rc != 0) return {"not found: " + NotResolvedText(dos_path, rc, host), rc};
  Disk& disk = CurrentDisk();
  int handle = -1;
  int err = disk.Open(host, OpenMode::kRead, 0, &handle);
  if (err != 0) {
    // The gateway reads only regular files, and refuses the rest with
    // EINVAL (EISDIR for a directory); a socket cannot be opened (ENXIO).
    const std::string why = err == EINVAL || err == EISDIR || err == ENXIO
                                ? "not a regular file"
                                : ErrorText(err);
    return {Shown(host) + ": cannot be opened (" + why + ")",
            DosErrorFor(FileOp::kOpen, err)};
  }
  FileStatus status;
  err = disk.StatOpen(handle, &status);
  disk.Close(handle);
  if (err != 0) {
    return {Shown(host) + ": cannot be read (" + ErrorText(err) + ")",
            kReadPastEnd};
  }
  const int64_t rest = status.Size % kRecordSize;
  std::string text = Shown(host) + ": " +
                     Count(status.Size / kRecordSize, "record", "records") +
                     " (" + Count(status.Size, "byte", "bytes") + ")";
  if (rest != 0) {
    return {text + ", not a whole number of records (" +
                Count(rest, "byte", "bytes") +
                " over): damaged; a lookup that does not find its "
                "destination reads past its end",
            kReadPastEnd};
  }
  return {text + ", a whole number of records", 0, status.Size == 0};
}

// The run-time error line the gateway would end with for a netmail
// directory that cannot be searched (err its errno).
std::string SearchStopText(int err) {
  try {
    SearchFailed(err);
  } catch (const RunEnd& end) {
    return end.Message;
  }
  return "";
}

void ShowNetmailPath(CheckReport* report) {
  const std::string configured = Run.Config.NetmailDir;
  const bool backslash = !configured.empty() && configured.back() == '\\';
  if (configured.size() + (backslash ? 0 : 1) > kNetmailDirMax) {
    Warn(report, "the netmail directory is longer than " +
                     std::to_string(kNetmailDirMax) +
                     " characters with its final backslash; the gateway "
                     "keeps the first " +
                     std::to_string(kNetmailDirMax));
  }
  const int host_error = ResolveNetmailDirectory();
  const std::string shown =
      "  NETMAILDIR " + Shown(Run.Config.NetmailDir) + " -> ";
  if (host_error != 0) {
    const std::string end = SearchStopText(host_error);
    Say(shown + "cannot be resolved (" + ErrorText(host_error) + ")");
    Warn(report, "the netmail directory " + Shown(Run.Config.NetmailDir) +
                     " cannot be resolved (" + ErrorText(host_error) +
                     "): the gateway would end with " + end);
    Raise(&report->status, kCheckRunStops);
    return;
  }
  if (Run.NetmailHostDir.empty()) {
    std::string host;
    const int rc = ResolveDosPath(Run.Config.NetmailDir, &host);
    const std::string why = NotResolvedText(Run.Config.NetmailDir, rc, host);
    Say(shown + "not found: " + why);
    Warn(report, "the netmail directory " + Shown(Run.Config.NetmailDir) +
                     " does not resolve (" + why +
                     "): the gateway would print \"No messages in Netmail "
                     "Directory.\" and do nothing");
    return;
  }
  FileStatus status;
  if (CurrentDisk().StatFollow(Run.NetmailHostDir, &status) != 0 ||
      status.Kind != FileKind::kDirectory) {
    Say(shown + Shown(Run.NetmailHostDir) + ": not a directory");
    Warn(report, "the netmail directory " + Shown(Run.NetmailHostDir) +
                     " is not a directory: the gateway would print \"No "
                     "messages in Netmail Directory.\" and do nothing");
    return;
  }
  Say(shown + Shown(Run.NetmailHostDir));
}

void ShowNodelistPaths(CheckReport* report) {
  const LineIndex index = IndexLines(report->lines);
  for (size_t i = 0; i < Run.Config.OwnAddressList.size(); ++i) {
    const OwnAddressEntry& entry = Run.Config.OwnAddressList[i];
    const std::string& domain = entry.Address.Domain;
    std::string host;
    const int rc = ResolveDosPath(entry.NodelistPath, &host);
    Say("  " + domain + " (" + LineText(LineOf(index.address_lines, i)) +
        "): nodelist directory " + Shown(entry.NodelistPath) + " -> " +
        (rc == 0
             ? Shown(host)
             : "not found: " + NotResolvedText(entry.NodelistPath, rc, host)));
    const IndexFinding finding = ExamineIndex(entry);
    std::string text =
        std::string("    ") + kIndexFileName + " -> " + finding.text;
    const size_t first = FirstOwnEntryFor(Run.Config, domain);
    if (first != i) {
      text += "; never opened: lookups in " + domain + " use " +
              LineText(LineOf(index.address_lines, first));
    } else if (Run.Config.SkipNodelistCheck) {
      text += "; not opened with -A";
    } else if (finding.dos_error != 0) {
      text += "; a lookup in " + domain +
              " would end the run with Runtime error " +
              std::to_string(finding.dos_error);
      Raise(&report->status, kCheckBadIndex);
    } else if (finding.empty) {
      Warn(report, domain + "'s " + kIndexFileName +
                       " is empty: it lists no destination, so no netmail "
                       "is gated into " +
                       domain);
    }
    Say(text);
  }
}

// The *.msg files as the walk would find them, and whether the gateway could
// open each one it would load.
void ShowMessages(CheckReport* report) {
  if (Run.NetmailHostDir.empty()) return;
  std::vector<DirEntry> entries;
  try {
    entries = SearchMessages(Run.NetmailHostDir);
  } catch (const RunEnd& end) {
    Say("");
    Say("Netmail directory " + Shown(Run.NetmailHostDir) +
        ": cannot be listed: the gateway would end with " + end.Message);
    Warn(report, "the netmail directory " + Shown(Run.NetmailHostDir) +
                     " cannot be listed, or its entries cannot be looked at: "
                     "the gateway would end with " +
                     end.Message);
    Raise(&report->status, kCheckRunStops);
    return;
  }
  Say("");
  Say("Netmail directory " + Shown(Run.NetmailHostDir) + ": " +
      Count(static_cast<int64_t>(entries.size()), "*.msg file", "*.msg files"));
  Disk& disk = CurrentDisk();
  int64_t large = 0;
  int64_t small = 0;
  bool stops = false;
  for (const DirEntry& entry : entries) {
    if (entry.Size > static_cast<int64_t>(kMsgMax)) {
      ++large;
      continue;
    }
    if (entry.Size < kHeaderSize) {
      ++small;
      continue;
    }
    // The path LoadMessage opens, judged by the same rule.
    const std::string path = Run.NetmailHostDir + "/" + entry.Name;
    const int err = ProbeMessage(path);
    if (err == 0 || err == ENOENT) continue;
    if (err == EWOULDBLOCK) {
      Say("  " + Shown(entry.Name) +
          " is being written by another program: the gateway leaves it for "
          "its next run");
      continue;
    }
    FileStatus status;
    const bool read_only =
        disk.Stat(path, &status) == 0 && (status.Mode & 0222) == 0;
    Warn(report,
         Shown(entry.Name) + " cannot be opened for reading and writing (" +
             (read_only ? std::string("it is read-only") : ErrorText(err)) +
             "): the gateway would stop " +
             (stops ? "before it, at the first such file"
                    : "there with exit code 255, after the messages "
                      "before it, and print no totals"));
    stops = true;
  }
  const DirectoryProtection protection =
      ProbeDirectoryProtection(Run.NetmailHostDir);
  if (protection.CreateError != 0) {
    Say("  Protection beside other programs: unknown (no file can be created "
        "here: " +
        ErrorText(protection.CreateError) + ")");
  } else {
    Say(std::string("  Protection beside other programs: read leases ") +
        (protection.Leases ? "yes (for messages this user owns, or all as "
                             "root)"
                           : "no (only the identity checks)") +
        ", atomic exchange " +
        (protection.Exchange ? "yes" : "no (a plain rename instead)"));
  }
  if (large > 0) {
    Say("  " + Count(large, "file is", "files are") + " larger than " +
        std::to_string(kMsgMax) + " bytes: passed over");
  }
  if (small > 0) {
    Say("  " + Count(small, "file is", "files are") +
        " shorter than a message header (" + std::to_string(kHeaderSize) +
        " bytes): passed over");
  }
  if (stops) Raise(&report->status, kCheckRunStops);
}

void ShowWarnings(const CheckReport& report) {
  Say("");
  if (report.warnings.empty()) {
    Say("Warnings: none");
    return;
  }
  Say("Warnings:");
  for (const std::string& warning : report.warnings) {
    Say("  warning: " + warning);
  }
}

// --- The dry run ----------------------------------------------------------

struct Tally {
  int messages = 0;
  int gated = 0;
  int forwarded = 0;
  int returned = 0;
  int echomail = 0;
  int left_alone = 0;

  void Add(const std::vector<EventRecord>& events) {
    ++messages;
    bool written = false;
    for (const EventRecord& event : events) {
      int* counter = nullptr;
      switch (event.event) {
        case MessageEvent::kGated:
          counter = &gated;
          break;
        case MessageEvent::kForwarded:
          counter = &forwarded;
          break;
        case MessageEvent::kReturned:
          counter = &returned;
          break;
        case MessageEvent::kEchomailGated:
          counter = &echomail;
          break;
        default:
          break;
      }
      if (counter != nullptr) {
        ++*counter;
        written = true;
      }
    }
    if (!written) ++left_alone;
  }

  std::string Text() const {
    return Count(messages, "message", "messages") + ": " +
           std::to_string(gated) + " netmail gated, " +
           std::to_string(forwarded) + " forwarded, " +
           std::to_string(returned) + " returned, " + std::to_string(echomail) +
           " echomail origin replaced, " + std::to_string(left_alone) +
           " left alone";
  }
};

// Shows the gateway's captured console lines, marked as its own.
void ShowGatewayLines(std::string* captured) {
  SayLines(*captured, "  | ");
  captured->clear();
}

std::string OwnIndexText(const OwnAddressEntry& entry) {
  return entry.Address.Domain + "'s nodelist index " +
         Shown(entry.NodelistPath + kIndexFileName);
}

// Why the run would stop at the current message.
std::string StopReason(const RunEnd& end) {
  if (end.Message.empty() && end.ExitCode == kExitMessageNotWritable) {
    FileStatus status;
    const bool read_only =
        CurrentDisk().Stat(Run.NetmailHostDir + "/" + Run.CurrentEntry.Name,
                           &status) == 0 &&
        (status.Mode & 0222) == 0;
    return std::string("the file cannot be opened for reading and writing") +
           (read_only ? " (it is read-only)" : "");
  }
  if (end.Where == kSearchWhere) {
    return "the netmail directory " + Shown(Run.Config.NetmailDir) +
           " cannot be searched" +
           (end.ExitCode == kAccessDenied ? std::string(" (access denied)")
                                          : std::string());
  }
  const bool lookup =
      end.Where == kLookupWhere &&
      Run.Cursors.CurrentOwnAddress < Run.Config.OwnAddressList.size();
  if (lookup) {
    const OwnAddressEntry& entry =
        Run.Config.OwnAddressList[Run.Cursors.CurrentOwnAddress];
    switch (end.ExitCode) {
      case kFileNotFound:
        return OwnIndexText(entry) + " is missing";
      case kPathNotFound:
        return entry.Address.Domain + "'s nodelist directory " +
               Shown(entry.NodelistPath) + " is not found";
      case kAccessDenied:
        return OwnIndexText(entry) + " cannot be opened (access denied)";
      case kReadPastEnd:
        return OwnIndexText(entry) +
               " is not a whole number of records (or cannot be read): the "
               "lookup read past its end";
      default:
        return OwnIndexText(entry) + " cannot be used";
    }
  }
  switch (end.ExitCode) {
    case kPathNotFound:
      return "a path is not found";
    case kTooManyOpenFiles:
      return "too many open files";
    case kAccessDenied:
      return "access is denied";
    case kReadPastEnd:
      return "a read failed";
    case kWriteFailure:
      return "a write failed";
    case kOutOfMemory:
      return "memory ran out";
    default:
      return "a file operation failed";
  }
}

// The dry run's settings for the guard's lifetime: the commit protocol
// writes nothing, and the gateway's console lines go to *captured. Both are
// put back on every way out, an exception included.
class DryRunScope {
 public:
  explicit DryRunScope(std::string* captured) {
    SetDryRun(true);
    CaptureConsole(captured);
  }
  ~DryRunScope() {
    CaptureConsole(nullptr);
    SetDryRun(false);
  }
  DryRunScope(const DryRunScope&) = delete;
  DryRunScope& operator=(const DryRunScope&) = delete;
};

void DryRun(bool walk, CheckReport* report) {
  Say("");
  Say("Dry run (nothing is written):");
  if (!walk) {
    Say("  The gateway would stop before it looks at any message.");
    return;
  }
  Tally tally;
  std::string captured;
  try {
    DryRunScope dry_run(&captured);
    WalkNetmailDirectory([&](const DirEntry& entry) {
      CaptureConsole(nullptr);
      ShowGatewayLines(&captured);
      Say(Shown(entry.Name) + ": " +
          MessageOutcome(Run.Events, entry, Run.Kludge.SavedHeader));
      tally.Add(Run.Events);
      CaptureConsole(&captured);
    });
    PrintTotals();
  } catch (const RunEnd& end) {
    ShowGatewayLines(&captured);
    if (!end.Message.empty()) Say("  | " + end.Message);
    if (Run.CurrentEntry.Name.empty()) {
      Say("The run would stop before the first message with exit code " +
          std::to_string(end.ExitCode) + ": " + StopReason(end) +
          "; no totals would be printed");
      Raise(&report->status, kCheckRunStops);
      return;
    }
    std::string before;
    if (!Run.Events.empty()) {
      before =
          MessageOutcome(Run.Events, Run.CurrentEntry, Run.Kludge.SavedHeader) +
          ", then ";
    }
    Say(Shown(Run.CurrentEntry.Name) + ": " + before +
        "the run would stop here with exit code " +
        std::to_string(end.ExitCode) + ": " + StopReason(end) +
        "; no totals would be printed");
    Say("Totals: " + tally.Text() + " before the stop");
    const bool lookup = end.Where == kLookupWhere;
    Raise(&report->status, lookup ? kCheckBadIndex : kCheckRunStops);
    return;
  }
  ShowGatewayLines(&captured);
  Say("Totals: " + tally.Text());
}

void ShowResult(const CheckReport& report) {
  Say("");
  std::string text;
  switch (report.status) {
    case kCheckClean:
      text = report.warnings.empty()
                 ? "the gateway would run cleanly"
                 : "the gateway would run cleanly, but see the warnings";
      break;
    case kCheckNoConfig:
      text =
          "the gateway would end with exit code 1: it cannot open "
          "dorvane.cfg";
      break;
    case kCheckNoAddress:
      text =
          "the gateway would end with exit code 2: no ADDRESS line is "
          "accepted";
      break;
    case kCheckBadIndex:
      text =
          "a nodelist index that a lookup would open is missing or "
          "damaged";
      break;
    default:
      text = "the gateway would stop with an error";
      break;
  }
  Say("Result: " + text + " (exit status " + std::to_string(report.status) +
      ")");
}

int UsageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n"
            << "Try '" << kProgram << " --help'.\n";
  return kCheckUsage;
}

}  // namespace

std::vector<std::string> DescribeConfigLines(
    const std::vector<LineReport>& report) {
  const LineIndex index = IndexLines(report);
  std::vector<std::string> texts;
  size_t address = 0;
  size_t aka = 0;
  size_t forward = 0;
  for (const LineReport& line : report) {
    texts.push_back(line.Fate == LineFate::kAccepted
                        ? AcceptedText(line, index, &address, &aka, &forward)
                        : NotAcceptedText(line, index));
  }
  return texts;
}

std::string MessageOutcome(const std::vector<EventRecord>& events,
                           const DirEntry& entry,
                           const SavedHeaderWords& header) {
  if (events.empty()) {
    return "left alone: no DOMAIN line to act on, and not echomail";
  }
  std::string text;
  for (const EventRecord& event : events) {
    if (!text.empty()) text += ", then ";
    const std::string address =
        FormatAddress(event.address, AddressStyle::kWithPoint);
    switch (event.event) {
      case MessageEvent::kPassedOver:
        if (entry.Size > static_cast<int64_t>(kMsgMax)) {
          text +=
              "left alone: larger than " + std::to_string(kMsgMax) + " bytes";
        } else if (entry.Size < kHeaderSize) {
          text += "left alone: shorter than a message header";
        } else {
          text += "left alone: gone before it could be read";
        }
        break;
      case MessageEvent::kMarked:
        text += "left alone: marked by an earlier run";
        break;
      case MessageEvent::kGated:
        text += "gated into " + event.domain + ", to " + address;
        if (event.zone_from == ZoneSource::kIndexRecord) {
          text += " (zone " + NumberText(event.address.Zone) +
                  " taken from the nodelist index)";
        } else if (event.zone_from == ZoneSource::kOwnAddress) {
          text += " (zone " + NumberText(event.address.Zone) +
                  " taken from our address in " + event.domain + ")";
        }
        break;
      case MessageEvent::kForwarded:
        text += "forwarded to the " + event.domain + " gateway " + address;
        break;
      case MessageEvent::kReturned:
        text += "returned to " + address + ": " +
                (event.reason == kDomainNotServed
                     ? "destination domain not served here"
                     : "destination not known to this gateway");
        break;
      case MessageEvent::kNotAddressedToUs:
        text +=
            "left alone: not addressed to this system (its destination "
            "is " +
            NumberText(header.DestNet) + "/" + NumberText(header.DestNode) +
            ")";
        break;
      case MessageEvent::kEchomailGated:
        text += "echomail origin replaced";
        break;
      case MessageEvent::kEchomailOwnZone:
        text += "left alone: echomail from this system's own zone (" + address +
                ")";
        break;
      case MessageEvent::kEchomailNoOrigin:
        text += "left alone: echomail without a usable origin line";
        break;
      case MessageEvent::kEchomailZoneNotServed:
        text += "left alone: echomail, but zone " +
                NumberText(event.address.Zone) + " (of " + address +
                ") is not served here";
        break;
      case MessageEvent::kAlreadySent:
        text += "left alone: already forwarded to the " + event.domain +
                " gateway " + address + " and sent";
        break;
      case MessageEvent::kChangedMeanwhile:
        text += "left alone: changed by someone else meanwhile";
        break;
      case MessageEvent::kBeingWritten:
        text += "being written: left for the next run";
        break;
    }
  }
  return text;
}

std::optional<int> ParseCheckArgs(const std::vector<std::string>& args,
                                  CheckOptions* options) {
  bool only_config = false;
  bool have_config = false;
  for (const std::string& arg : args) {
    if (only_config || arg.size() < 2 || arg[0] != '-') {
      if (have_config) return UsageError("more than one CONFIG given");
      options->config_path = arg;
      have_config = true;
    } else if (arg == "--") {
      only_config = true;
    } else if (arg == "-A" || arg == "-a") {
      options->skip_nodelist_check = true;
    } else if (arg == "--dry-run") {
      options->dry_run = true;
    } else if (arg == "--help") {
      SayLines(kHelp);
      return kCheckClean;
    } else if (arg == "--version") {
      Say(std::string(kProgram) + " (" + kProductLine + ")");
      return kCheckClean;
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  if (have_config && options->config_path.empty()) {
    return UsageError("CONFIG is empty");
  }
  return std::nullopt;
}

int RunCheck(const CheckOptions& options) {
  StartFreshRun();
  SetDryRun(false);
  CheckReport report;
  Say(std::string(kProgram) + " (" + kProductLine + ")" +
      (options.skip_nodelist_check ? ", checking as with -A" : ""));
  Say("");
  const bool loaded = ReadConfiguration(options, &report);
  if (loaded) {
    Run.Config.SkipNodelistCheck = options.skip_nodelist_check;
    ShowTables(report);
  }
  ShowDrives();
  if (loaded) {
    Say("");
    Say("Paths:");
    ShowNetmailPath(&report);
    ShowNodelistPaths(&report);
    ShowMessages(&report);
    CheckNodelistCuts(&report);
    CheckOrigin(&report);
    CheckSetLocal(&report);
  }
  ShowWarnings(report);
  if (options.dry_run) DryRun(loaded, &report);
  ShowResult(report);
  return report.status;
}

int CheckMain(const std::vector<std::string>& args) {
  int status = kCheckClean;
  try {
    CheckOptions options;
    const std::optional<int> done = ParseCheckArgs(args, &options);
    status = done ? *done : RunCheck(options);
  } catch (const ReportWriteFailed&) {
    status = kCheckFailed;
  } catch (const std::bad_alloc&) {
    std::cerr << kProgram << ": out of memory\n";
    status = kCheckFailed;
  } catch (const RunEnd& end) {
    // A step of the gateway's code that fails outside the guarded places.
    std::cerr << kProgram << ": " << end.Message << "\n";
    status = kCheckFailed;
  }
  if (!ConsoleFlush()) {
    std::cerr << kProgram << ": the report could not be written\n";
    status = kCheckFailed;
  }
  return status;
}

}  // namespace dorvane
