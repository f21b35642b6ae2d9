// dorvane.cfg is applied line by line, top down: the first word (upper-cased)
// picks the keyword, and a line that fails its keyword's checks is skipped
// without a word, leaving what earlier lines set. The fate of every line is
// reported to the checker through the same code path the gateway uses.
#include "config/config.h"

#include <cerrno>
#include <string>
#include <unordered_set>

#include "address/netaddress.h"
#include "address/words.h"
#include "platform/disk.h"
#include "platform/dos_path.h"
#include "platform/dos_text.h"
#include "platform/run_error.h"

namespace dorvane {

namespace {

// The keywords by their code, from kAddressKeyword on.
constexpr const char* kKeywords[] = {"ADDRESS",  "NETMAILDIR", "ORIGIN",
                                     "AKA",      "FORWARD",    "INBOUND",
                                     "SETLOCAL", "LOGFILE",    "KEEPKLUDGES"};
// The last keyword code doubles as the table's length, because codes start at 1 without gaps. A
// new keyword needs both an enum value and a string at index code - 1.
constexpr int16_t kKeywordCount = kLastKeyword;

}  // namespace

// The comparison is exact, so the caller must pass an upper-cased word. The code is the index plus
// one: "AKA" at index 3 gives 4.
int16_t KeywordCode(const std::string& word) {
  for (int16_t i = 0; i < kKeywordCount; ++i) {
    if (word == kKeywords[i]) return static_cast<int16_t>(i + 1);
  }
  return kNoKeyword;
}

// Codes outside 1 to 8 are turned away before code - 1 is used as an index.
const char* KeywordName(int16_t code) {
  if (code < kAddressKeyword || code > kKeywordCount) return "";
  return kKeywords[code - 1];
}

namespace {

using ServedDomains = std::unordered_set<std::string>;

// Fills zone slots 1 to 10 from a list such as "7,8". An item that fails to
// convert stays in the collected text and joins the next one; a well-formed
// number outside 0..65535 counts as a failed conversion; items beyond the
// tenth slot are ignored.
void ParseZoneList(const std::string& list, uint16_t zones[11]) {
  // Slots count from 1; element 0 of zones is not written here.
  int slot = 1;
  std::string collected;
  auto convert = [&](uint16_t* value) {
    int64_t number = 0;
    // The range is tested on the 64-bit number, before the cast: 65536 would otherwise wrap to 0
    // and -5 to 65531.
    bool ok =
        ConvertNumber(collected, &number) && number >= 0 && number <= 65535;
    *value = ok ? static_cast<uint16_t>(number) : 0;
    return ok;
  };
  for (char c : list) {
    if (c != ',') {
      collected += c;
      continue;
    }
    uint16_t value = 0;
    bool ok = convert(&value);
    // A failed item writes 0 but does not advance slot, so the next successful conversion
    // overwrites it: in "1,,3" the empty item puts 0 in slot 2, then 3 replaces it.
    if (slot <= 10) zones[slot] = value;
    if (ok) {
      ++slot;
      collected.clear();
    }
  }
  // The last item has no comma after it and is converted here. A list that ends in a comma after a
  // good item has nothing left to convert.
  if (!collected.empty()) {
    uint16_t value = 0;
    if (convert(&value) && slot <= 10) zones[slot] = value;
  }
}

LineFate ApplyAddress(Config* config, const std::string& line) {
  std::string address_text = ExtractWord(line, 2);
  UpcaseText(&address_text);
  OwnAddressEntry entry;
  if (!ParseAddress(address_text, &entry.Address)) {
    return LineFate::kAddressBadAddress;
  }
  if (entry.Address.Domain.empty()) return LineFate::kAddressNoDomain;
  std::string directory = ExtractWord(line, 3);
  // A drive-qualified DOS path from the root, or a host path. A host path
  // keeps its case, so that it reads as the sysop wrote it.
  const bool host_path = IsHostPath(directory);
  if (!host_path &&
      (directory.size() < 3 || directory[1] != ':' || directory[2] != '\\')) {
    return LineFate::kAddressBadDirectory;
  }
  FinishDirectory(&directory);
  if (!host_path) UpcaseText(&directory);
  entry.NodelistPath = directory.substr(0, kNodelistPathMax);
  std::string zone_list = ExtractWord(line, 4);
  if (!zone_list.empty()) ParseZoneList(zone_list, entry.Zones);
  std::string zone_gate = ExtractWord(line, 5);
  UpcaseText(&zone_gate);
  entry.ZoneGate = zone_gate == "ZG";
  config->OwnAddressList.push_back(std::move(entry));
  return LineFate::kAccepted;
}

LineFate ApplyAka(Config* config, const std::string& line) {
  std::string address_text = ExtractWord(line, 2);
  UpcaseText(&address_text);
  AkaEntry entry;
  if (!ParseAddress(address_text, &entry.Address)) {
    return LineFate::kAkaBadAddress;
  }
  if (entry.Address.Domain.empty()) return LineFate::kAkaNoDomain;
  config->AkaList.push_back(std::move(entry));
  return LineFate::kAccepted;
}

// served holds the domains of OwnAddressList, so that a FORWARD line is
// checked in one lookup, however many ADDRESS lines stand above it.
LineFate ApplyForward(Config* config, const ServedDomains& served,
                      std::string line) {
  UpcaseText(&line);
  std::string domain = ExtractWord(line, 2);
  ForwardEntry entry;
  if (!ParseAddress(ExtractWord(line, 3), &entry.Gateway)) {
    return LineFate::kForwardBadAddress;
  }
  if (entry.Gateway.Domain.empty()) return LineFate::kForwardNoDomain;
  if (domain.empty()) return LineFate::kForwardNoDomainWord;
  if (served.count(entry.Gateway.Domain) == 0) {
    return LineFate::kForwardDomainNotServed;
  }
  entry.Domain = DomainText(domain);
  entry.ZoneGate = ExtractWord(line, 4) == "ZG";
  config->ForwardList.push_back(std::move(entry));
  return LineFate::kAccepted;
}

// ORIGIN takes the rest of the line after the keyword and the one character
// that follows it, unchanged.
void ApplyOrigin(Config* config, const std::string& line) {
  size_t start = 0;
  while (start < line.size() && line[start] == ' ') ++start;
  size_t end = start;
  while (end < line.size() && line[end] != ' ') ++end;
  // end is the blank after the keyword. For "ORIGIN  My" it is 6, and the text from 7 on is " My".
  // The test also keeps substr in range when the line ends with the keyword.
  config->OriginText = end + 1 < line.size() ? line.substr(end + 1) : "";
}

LineFate ApplyLine(Config* config, ServedDomains* served,
                   const std::string& line, int16_t* keyword) {
  std::string first = ExtractWord(line, 1);
  *keyword = kNoKeyword;
  if (first.empty()) return LineFate::kEmpty;
  if (first[0] == ';') return LineFate::kComment;
  UpcaseText(&first);
  *keyword = KeywordCode(first);
  switch (*keyword) {
    case kAddressKeyword: {
      const LineFate fate = ApplyAddress(config, line);
      if (fate == LineFate::kAccepted) {
        served->insert(config->OwnAddressList.back().Address.Domain);
      }
      return fate;
    }
    case kNetmailDirKeyword:
      config->NetmailDir = ExtractWord(line, 2);
      return LineFate::kAccepted;
    case kOriginKeyword:
      ApplyOrigin(config, line);
      return LineFate::kAccepted;
    case kAkaKeyword:
      return ApplyAka(config, line);
    case kForwardKeyword:
      return ApplyForward(config, *served, line);
    case kInboundKeyword:
      return LineFate::kInbound;
    case kSetLocalKeyword:
      config->SetLocal = true;
      return LineFate::kAccepted;
    case kLogFileKeyword:
      config->LogFile = ExtractWord(line, 2);
      return LineFate::kAccepted;
    case kKeepKludgesKeyword:
      config->KeepKludges = true;
      return LineFate::kAccepted;
    default:
      return LineFate::kUnknownKeyword;
  }
}

}  // namespace

void ApplyConfigLines(Config* config, const std::vector<std::string>& lines,
                      std::vector<LineReport>* report) {
  ServedDomains served;
  for (const OwnAddressEntry& own : config->OwnAddressList) {
    served.insert(own.Address.Domain);
  }
  int number = 0;
  for (const std::string& line : lines) {
    ++number;
    int16_t keyword = kNoKeyword;
    LineFate fate = ApplyLine(config, &served, line, &keyword);
    if (report != nullptr) report->push_back({number, line, keyword, fate});
  }
}

bool FindConfigFile(const Platform& platform, std::string* host_path) {
  std::string cwd;
  if (int err = platform.Files.CurrentDir(&cwd); err != 0) {
    // ENOENT: the current directory has been removed. What is missing is a
    // directory, so it is "path not found", not "file not found".
    if (err == ENOENT) {
      RunTimeError(kPathNotFound, "LoadConfig",
                   "the current directory has been removed");
    }
    FileOpFailed(FileOp::kOpen, err, "LoadConfig",
                 "read the current directory");
  }
  // host_path is filled on failure as well; LoadConfig takes the directory for its message from
  // it.
  return ResolveInHostDir(platform.Files, cwd, "dorvane.cfg", host_path) == 0;
}

void LoadConfigFrom(const Platform& platform, const std::string& host_path,
                    Config* config, Cursors* cursors,
                    std::vector<LineReport>* report) {
  std::vector<std::string> lines;
  int open_error = 0;
  if (!ReadDosTextFile(platform.Files, host_path, &lines, &open_error)) {
    Abort(kExitNoConfig,
          "cannot open " + host_path + ": " + ErrnoText(open_error));
  }
  ApplyConfigLines(config, lines, report);
  // This waits until all lines are applied, since a later NETMAILDIR line can still set or empty
  // the value.
  if (config->NetmailDir.empty()) {
    std::string current;
    if (CurrentDosDirectory(platform, &current) != 0) {
      std::string cwd;
      platform.Files.CurrentDir(&cwd);
      RunTimeError(kPathNotFound, "CurrentDosDirectory",
                   "no NETMAILDIR in " + host_path +
                       ", and the current directory " + cwd +
                       " is on no mapped drive");
    }
    config->NetmailDir = Text255(current);
  }
  if (config->OwnAddressList.empty()) {
    Abort(kExitNoAddress, "no ADDRESS line accepted in " + host_path +
                              " (dorvane-check explains each line)");
  }
  // Index 0 exists because an empty address table has just ended the run. The forward table may be
  // empty, hence kNoEntry.
  cursors->CurrentOwnAddress = 0;
  cursors->CurrentForward = config->ForwardList.empty() ? kNoEntry : 0;
}

void LoadConfig(const Platform& platform, Config* config, Cursors* cursors) {
  std::string path;
  if (!FindConfigFile(platform, &path)) {
    // Drops the file name to leave the directory; a file directly under the root has its slash at
    // 0 and gives "/".
    const size_t slash = path.rfind('/');
    Abort(kExitNoConfig,
          "no dorvane.cfg in " + (slash == std::string::npos || slash == 0
                                      ? std::string("/")
                                      : path.substr(0, slash)));
  }
  LoadConfigFrom(platform, path, config, cursors, nullptr);
}

}  // namespace dorvane
