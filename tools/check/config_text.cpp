// The configuration as the gateway read it, in a sysop's words: the fate of
// each line and the tables the lines built.
#include "check/config_text.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "address/netaddress.h"
#include "address/words.h"
#include "check/config_warnings.h"
#include "check/domain_entries.h"
#include "config/queries.h"
#include "config/tables.h"
#include "platform/disk.h"
#include "platform/dos_path.h"
#include "platform/run_error.h"

namespace dorvane {
namespace check_detail {
namespace {

// Reads slots 1 to 10 and leaves out those holding 0, so a gap in the middle adds no stray comma:
// slot 1 = 2, slot 2 = 0 and slot 3 = 5 give "2, 5". With every slot at 0 the result is empty,
// which OwnEntryText uses to leave out the zone phrase.
std::string ZoneListText(const OwnAddressEntry& entry) {
  std::string text;
  for (int slot = 1; slot <= 10; ++slot) {
    if (entry.Zones[slot] == 0) continue;
    if (!text.empty()) text += ", ";
    text += NumberText(entry.Zones[slot]);
  }
  return text;
}

// Serves both the line texts of AcceptedText and the table in ShowTables, so a change of wording
// shows in both places. The domain stands in front by itself, and the address follows in the style
// with its point. The zone list and the zone gate are added only when the entry has them.
std::string OwnEntryText(const OwnAddressEntry& entry) {
  std::string text = entry.Address.Domain + " as " +
                     FormatAddress(entry.Address, AddressStyle::kWithPoint) +
                     ", nodelist directory " + Shown(entry.NodelistPath);
  const std::string zones = ZoneListText(entry);
  if (!zones.empty()) text += ", further zones " + zones;
  if (entry.ZoneGate) text += ", mail to other zones through the zone gate";
  return text;
}

// Shared by AcceptedText and ShowTables, like OwnEntryText. The gateway is written with its own
// domain because that can differ from the domain whose netmail it takes.
std::string ForwardEntryText(const ForwardEntry& entry) {
  return "netmail for " + entry.Domain + " goes to the gateway " +
         FormatAddress(entry.Gateway, AddressStyle::kWithDomain) +
         (entry.ZoneGate ? ", through the zone gate" : "");
}

// The address a sysop meant, written with a domain.
std::string WithDomain(const std::string& word, const char* example) {
  NetAddress address;
  // A word that cannot be parsed gives no numbers to build on, so the caller's ready example is
  // shown instead. A word such as 2:20/30 comes back as 2:20/30@fidonet, the same address with
  // only the domain added.
  if (!ParseAddress(Upper(word), &address)) return example;
  return FormatAddress(address, AddressStyle::kWithPoint) + "@fidonet";
}

// A word that is not an address (or is missing), with how to write the line.
std::string NotAnAddress(const char* keyword, const std::string& word,
                         const char* what, const char* line_example,
                         const char* address_example) {
  // An empty word means the line ended before the address, so the text shows how to write the
  // whole line. Otherwise the word itself is quoted and only the form of an address is explained.
  if (word.empty()) {
    return std::string(keyword) + " skipped: no " + what +
           " is given; write the line as " + line_example;
  }
  return std::string(keyword) + " skipped: " + Quoted(word) +
         " is not an address; write it as zone:net/node@domain, such as " +
         address_example + " (the net cannot be 0; numbers go up to 65535)";
}

// The edit distance between a and b (insertions, deletions, substitutions
// and swaps of two neighbours), counted up to limit + 1.
size_t EditDistance(std::string_view a, std::string_view b, size_t limit) {
  // The distance is at least the difference in length, so such pairs need no table. With limit 2,
  // lengths 3 and 8 stop here because 8 > 3 + 2, and the result is 3. The limit is added rather
  // than one size subtracted from the other, since an unsigned difference would wrap below zero.
  if (a.size() > b.size() + limit || b.size() > a.size() + limit) {
    return limit + 1;
  }
  // d[i][j] is the distance between the first i characters of a and the first j of b. Row 0 and
  // column 0 are the cost of building from, or cutting down to, an empty text, and each later cell
  // needs its upper, left and diagonal neighbours filled first.
  std::vector<std::vector<size_t>> d(a.size() + 1,
                                     std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of two neighbours counts as one edit instead of two substitutions. For KAA against
      // AKA, at i = 2 and j = 2 the letters match crosswise, so the cell becomes d[0][0] + 1 = 1,
      // and the last A adds nothing. The tests on i and j come first because they keep the indexes
      // i - 2 and j - 2 from wrapping.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  // Only the length test stops early, so a pair of similar length can give more than limit + 1
  // here. NearestKeyword is not affected: it accepts only distances below its best so far, which
  // starts at limit + 1.
  return d[a.size()][b.size()];
}

// The keyword within two edits of word (upper case), the nearest first and
// the earlier keyword on a tie; "" when there is none.
const char* NearestKeyword(const std::string& word) {
  constexpr size_t kMostEdits = 2;
  const char* nearest = "";
  // Starting one above the limit means a distance of 3 or more is never accepted. The strict
  // comparison in the loop then keeps the lower keyword code on a tie. ADRESS is one insertion
  // away from ADDRESS, so best drops from 3 to 1 there, and only an exact match could still
  // replace it.
  size_t best = kMostEdits + 1;
  for (int16_t code = kAddressKeyword; code <= kLastKeyword; ++code) {
    const size_t distance = EditDistance(word, KeywordName(code), kMostEdits);
    if (distance < best) {
      best = distance;
      nearest = KeywordName(code);
    }
  }
  return nearest;
}

// The three counters pair lines with table entries: the n-th accepted line of a keyword describes
// the n-th entry of its table. This holds only if the caller passes the lines in report order,
// each once, and starts the counters at 0.
std::string AcceptedText(const Config& config, const DomainEntries& domains,
                         const LineReport& line, const LineIndex& index,
                         size_t* address, size_t* aka, size_t* forward) {
  switch (line.Keyword) {
    case kAddressKeyword: {
      // The counter moves on before the bounds check, so each accepted ADDRESS line uses up one
      // position even when the table has no entry for it. In that case the bare text is returned
      // rather than reading past the end.
      const size_t i = (*address)++;
      if (i >= config.OwnAddressList.size()) return "ADDRESS accepted";
      const OwnAddressEntry& entry = config.OwnAddressList[i];
      std::string text = "ADDRESS accepted: serves " + OwnEntryText(entry);
      if (i == 0) text += " (the main address)";
      const size_t first = domains.FirstOwn(entry.Address.Domain);
      if (first != i) {
        text += "; lookups in " + entry.Address.Domain + " use " +
                LineText(LineOf(index.AddressLines, first)) +
                ", so this nodelist directory is never read";
      }
      return text;
    }
    case kAkaKeyword: {
      const size_t i = (*aka)++;
      if (i >= config.AkaList.size()) return "AKA accepted";
      return "AKA accepted: " +
             FormatAddress(config.AkaList[i].Address,
                           AddressStyle::kWithDomain) +
             " is an address of this system too";
    }
    case kForwardKeyword: {
      const size_t i = (*forward)++;
      if (i >= config.ForwardList.size()) return "FORWARD accepted";
      const ForwardEntry& entry = config.ForwardList[i];
      std::string text = "FORWARD accepted: " + ForwardEntryText(entry);
      // A domain can be both served and forwarded. The added words tell the sysop that the FORWARD
      // line then matters only for destinations the domain's own index lacks.
      if (domains.FirstOwn(entry.Domain) != kNoEntry) {
        text += " (" + entry.Domain +
                " is served here: this is for destinations its nodelist "
                "index does not list)";
      }
      const size_t first = domains.FirstForward(entry.Domain);
      // The earliest FORWARD entry for a domain wins, so a later one for the same domain is
      // reported as unused, with the line number of the entry that takes its place.
      if (first != i) {
        text += "; never used: " + LineText(LineOf(index.ForwardLines, first)) +
                " forwards " + entry.Domain + " already";
      }
      return text;
    }
    case kNetmailDirKeyword: {
      // The index holds the last accepted NETMAILDIR line, so an accepted line with any other
      // number was overridden by it. ORIGIN and LOGFILE follow the same rule.
      if (line.Number != index.NetmailDirLine) {
        return "NETMAILDIR accepted, but " + LineText(index.NetmailDirLine) +
               " replaces it";
      }
      // The directory comes from the line itself, so this text shows it as the sysop wrote it,
      // while ShowTables shows the value held in the configuration.
      const std::string dir = ExtractWord(line.Text, 2);
      if (dir.empty()) {
        return "NETMAILDIR accepted: it names no directory, so the current "
               "directory is used";
      }
      return "NETMAILDIR accepted: the netmail directory is " + Shown(dir);
    }
    case kOriginKeyword:
      if (line.Number != index.OriginLine) {
        return "ORIGIN accepted, but " + LineText(index.OriginLine) +
               " replaces it";
      }
      // Only the last ORIGIN line gets this far, so the one text kept in the configuration belongs
      // to this line.
      return "ORIGIN accepted: the origin text is " + Quoted(config.OriginText);
    case kSetLocalKeyword:
      return "SETLOCAL accepted: netmail the gateway gates, forwards or "
             "returns also gets the Local attribute";
    case kKeepKludgesKeyword:
      // Here the index holds the first line, not the last: the setting is a switch that is already
      // on, so it is the repeats that change nothing.
      if (line.Number != index.KeepKludgesLine) {
        return "KEEPKLUDGES accepted, but " + LineText(index.KeepKludgesLine) +
               " sets it already";
      }
      return "KEEPKLUDGES accepted: netmail the gateway gates, forwards or "
             "returns keeps the kludge lines it does not write itself "
             "(MSGID, REPLY, CHRS and the others; a returned message drops "
             "its MSGID)";
    case kLogFileKeyword: {
      if (line.Number != index.LogFileLine) {
        return "LOGFILE accepted, but " + LineText(index.LogFileLine) +
               " replaces it";
      }
      const std::string file = ExtractWord(line.Text, 2);
      if (file.empty()) {
        return "LOGFILE accepted: it names no file, so no log is written";
      }
      return "LOGFILE accepted: each run appends its log to " + Shown(file);
    }
    default:
      return "accepted";
  }
}

std::string NotAcceptedText(const DomainEntries& domains,
                            const LineReport& line, const LineIndex& index) {
  // Word 1 is the keyword. ADDRESS and AKA have their address in word 2, but FORWARD has the
  // domain there and the gateway address in word 3. A word the line does not have comes back
  // empty.
  const std::string word2 = ExtractWord(line.Text, 2);
  const std::string word3 = ExtractWord(line.Text, 3);
  switch (line.Fate) {
    case LineFate::kAccepted:
      return "accepted";
    case LineFate::kEmpty:
      return "empty";
    case LineFate::kComment:
      return "comment";
    case LineFate::kUnknownKeyword: {
      const std::string word = ExtractWord(line.Text, 1);
      std::string text = "ignored: " + Quoted(word) + " is not a keyword";
      // The search uses upper case to match the keyword names, while the text quotes the word as
      // it was typed. An empty result means nothing was near enough, and no suggestion is made.
      const char* meant = NearestKeyword(Upper(word));
      if (*meant != '\0') text += std::string("; did you mean ") + meant + "?";
      return text;
    }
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
      // One fate covers both a missing directory and one that is not a full path, so the word
      // itself decides which advice is given.
      if (word3.empty()) {
        return "ADDRESS skipped: no nodelist directory is given; add it "
               "after the address, as C:\\NODELIST\\";
      }
      return "ADDRESS skipped: the nodelist directory " + Quoted(word3) +
             " is neither a full DOS path nor a host path; write it from "
             "the root, with its drive (as C:\\NODELIST\\) or as a host "
             "path (as /var/lib/ftn/nodelist/)";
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
      // The report keeps only the text of the line, so the gateway is parsed again to get its
      // domain. What must be served is the domain of the gateway address, not the forwarded domain
      // in word 2.
      ParseAddress(ExtractWord(Upper(line.Text), 3), &gateway);
      std::string text = "FORWARD skipped: no ADDRESS line for domain " +
                         Shown(gateway.Domain) + " stands above it";
      const size_t later = domains.FirstOwn(gateway.Domain);
      if (later != kNoEntry) {
        text += "; " + LineText(LineOf(index.AddressLines, later)) +
                " serves " + gateway.Domain + ": move this line below it";
      }
      return text;
    }
  }
  return "skipped";
}

void ShowLines(const CheckReport& report,
               const std::vector<std::string>& texts) {
  const std::vector<LineReport>& lines = report.Lines;
  // Texts and lines are paired by position, and the loop ends with the shorter of the two.
  for (size_t i = 0; i < lines.size() && i < texts.size(); ++i) {
    const LineReport& line = lines[i];
    report.Say("  " + LineText(line.Number) + ": " + texts[i]);
    // The original line is repeated below its fate only when it was ignored or skipped, where the
    // sysop has something to compare or correct.
    if (line.Fate != LineFate::kAccepted && line.Fate != LineFate::kEmpty &&
        line.Fate != LineFate::kComment) {
      report.Say("      " + Shown(line.Text));
    }
  }
}

}  // namespace

LineIndex IndexLines(const std::vector<LineReport>& report) {
  LineIndex index;
  for (const LineReport& line : report) {
    // Lines that were not accepted built no table entry. Counting one would shift every later
    // position and attach wrong line numbers to the entries.
    if (line.Fate != LineFate::kAccepted) continue;
    switch (line.Keyword) {
      case kAddressKeyword:
        index.AddressLines.push_back(line.Number);
        break;
      case kAkaKeyword:
        index.AkaLines.push_back(line.Number);
        break;
      case kForwardKeyword:
        index.ForwardLines.push_back(line.Number);
        break;
      case kNetmailDirKeyword:
        // Each later line overwrites the number, which leaves the last one, the line whose value
        // counts.
        index.NetmailDirLine = line.Number;
        break;
      case kOriginKeyword:
        index.OriginLine = line.Number;
        break;
      case kSetLocalKeyword:
        index.SetLocalLine = line.Number;
        break;
      case kLogFileKeyword:
        index.LogFileLine = line.Number;
        break;
      case kKeepKludgesKeyword:
        // 0 stands for not seen yet, so only the first line is stored.
        if (index.KeepKludgesLine == 0) index.KeepKludgesLine = line.Number;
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

std::string Upper(std::string text) {
  UpcaseText(&text);
  return text;
}

std::string SeparatorName(const std::string& dir) {
  return IsHostPath(dir) ? "\"/\"" : "backslash";
}

// Reads the configuration with the gateway's reader. True when the gateway
// would go on to the walk.
bool ReadConfiguration(const CheckOptions& options, CheckReport* report) {
  std::string gateway_path;
  bool gateway_has = false;
  try {
    gateway_has = FindConfigFile(report->Platform, &gateway_path);
  } catch (const RunEnd& end) {
    // Without a path from the options there is nothing left to read, so the check ends. With one,
    // the failure is not final: gateway_has stays false, the given file is still checked, and the
    // warning below says that the gateway does not read it.
    if (options.ConfigPath.empty()) {
      report->Say(
          "Configuration: the current directory cannot be read; the gateway "
          "would end with: " +
          end.Message);
      Raise(&report->Status, kCheckRunStops);
      return false;
    }
  }
  std::string path = options.ConfigPath;
  if (path.empty()) {
    if (!gateway_has) {
      report->Say("Configuration: " + Shown(gateway_path) + ": not found");
      report->Say(
          "  The gateway reads dorvane.cfg (any case) from the directory it "
          "is started in; without it, it ends with exit code 1.");
      Raise(&report->Status, kCheckNoConfig);
      return false;
    }
    path = gateway_path;
  } else {
    std::string given;
    std::string own;
    Disk& disk = report->Platform.Files;
    // Resolved paths are compared, so two spellings of the same file cause no warning. A path that
    // cannot be resolved counts as different. The order matters: the gateway's path is resolved
    // only once it is known to have been found.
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

  report->Say("Configuration: " + Shown(path));
  Config& config = report->Config;
  bool loaded = false;
  RunEnd stop;
  // The end of the run is kept instead of being reported at once, so that the lines read up to
  // that point are shown first and the reason for stopping comes after them.
  try {
    LoadConfigFrom(report->Platform, path, &config, &report->Cursors,
                   &report->Lines);
    loaded = true;
  } catch (const RunEnd& end) {
    stop = end;
  }
  // The texts are made after loading because they refer to the finished tables. CheckLines takes
  // the same texts, so they are built once for both.
  const std::vector<std::string> texts =
      DescribeConfigLines(config, report->Lines);
  ShowLines(*report, texts);
  CheckLines(config, texts, report);
  if (loaded) return true;
  // An empty message with one of the two known exit codes is explained in this report's own words.
  // The same code with a message goes to the last branch, so that the message is not lost.
  if (stop.ExitCode == kExitNoConfig && stop.Message.empty()) {
    report->Say(
        "  It cannot be opened: the gateway would end with exit code 1.");
    Raise(&report->Status, kCheckNoConfig);
  } else if (stop.ExitCode == kExitNoAddress && stop.Message.empty()) {
    report->Say(
        "  No ADDRESS line is accepted: the gateway would end with exit "
        "code 2.");
    Raise(&report->Status, kCheckNoAddress);
  } else {
    report->Say("  The gateway would end here with exit code " +
                std::to_string(stop.ExitCode) + ": " + stop.Message);
    Raise(&report->Status, kCheckRunStops);
  }
  return false;
}

void ShowTables(const CheckReport& report) {
  // The report must already hold the lines and the tables built from them, because entry i of a
  // table is shown with the line number at position i of its index.
  const LineIndex index = IndexLines(report.Lines);
  report.Say("");
  report.Say("Tables:");
  report.Say("  Served domains (ADDRESS):");
  for (size_t i = 0; i < report.Config.OwnAddressList.size(); ++i) {
    report.Say("    " + OwnEntryText(report.Config.OwnAddressList[i]) + " (" +
               LineText(LineOf(index.AddressLines, i)) +
               (i == 0 ? ", the main address)" : ")"));
  }
  if (report.Config.AkaList.empty()) {
    report.Say("  Further addresses (AKA): none");
  } else {
    report.Say("  Further addresses (AKA):");
    for (size_t i = 0; i < report.Config.AkaList.size(); ++i) {
      report.Say("    " +
                 FormatAddress(report.Config.AkaList[i].Address,
                               AddressStyle::kWithDomain) +
                 " (" + LineText(LineOf(index.AkaLines, i)) + ")");
    }
  }
  if (report.Config.ForwardList.empty()) {
    report.Say("  Gateways (FORWARD): none");
  } else {
    report.Say("  Gateways (FORWARD):");
    for (size_t i = 0; i < report.Config.ForwardList.size(); ++i) {
      report.Say("    " + ForwardEntryText(report.Config.ForwardList[i]) +
                 " (" + LineText(LineOf(index.ForwardLines, i)) + ")");
    }
  }
  // Line number 0 means that no NETMAILDIR line was accepted, so the note in brackets names the
  // current directory instead of a line.
  report.Say("  Netmail directory: " + Shown(report.Config.NetmailDir) +
             (index.NetmailDirLine != 0
                  ? " (" + LineText(index.NetmailDirLine) + ")"
                  : " (the current directory)"));
  report.Say("  Origin text: " +
             (index.OriginLine != 0 ? Quoted(report.Config.OriginText) + " (" +
                                          LineText(index.OriginLine) + ")"
                                    : std::string("none")));
  report.Say(std::string("  SETLOCAL: ") +
             (report.Config.SetLocal
                  ? "on (" + LineText(index.SetLocalLine) + ")"
                  : "off"));
  report.Say(std::string("  KEEPKLUDGES: ") +
             (report.Config.KeepKludges
                  ? "on (" + LineText(index.KeepKludgesLine) +
                        "): the old kludge lines go with the message"
                  : "off: the old kludge lines are dropped"));
  report.Say(
      report.Config.SkipNodelistCheck
          ? "  Nodelist lookups: none (-A): every destination counts as "
            "listed"
          : "  Nodelist lookups: in the QNL_IDX.BBS of the served domain");
}

}  // namespace check_detail

std::vector<std::string> DescribeConfigLines(
    const Config& config, const std::vector<LineReport>& report) {
  using namespace check_detail;
  // The index and the domain entries are built from the whole report before any text, because the
  // text of one line can point to a later one, such as the NETMAILDIR line that replaces it.
  const LineIndex index = IndexLines(report);
  const DomainEntries domains(config);
  std::vector<std::string> texts;
  // The counters live outside the loop so that they carry on from line to line. Lines that were
  // not accepted leave them alone, which keeps them in step with the tables.
  size_t address = 0;
  size_t aka = 0;
  size_t forward = 0;
  for (const LineReport& line : report) {
    texts.push_back(line.Fate == LineFate::kAccepted
                        ? AcceptedText(config, domains, line, index, &address,
                                       &aka, &forward)
                        : NotAcceptedText(domains, line, index));
  }
  return texts;
}

}  // namespace dorvane
