// The warnings of the configuration section that come from the lines.
#include "check/config_warnings.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "address/netaddress.h"
#include "address/words.h"
#include "check/config_text.h"
#include "check/domain_entries.h"
#include "config/queries.h"
#include "config/tables.h"
#include "echomail/echomail.h"
#include "nodelist/index.h"
#include "platform/dos_path.h"

namespace dorvane {
namespace check_detail {
namespace {

// What echomail readers expect an origin line to fit in.
constexpr size_t kOriginLineMax = 79;

// A word that reads as (the rest of) a zone list: digits and commas only,
// with a digit or a leading comma.
bool LooksLikeZoneList(const std::string& word) {
  // An empty word is no list, so a true result also promises the caller that the word has a first
  // character to look at.
  if (word.empty()) return false;
  bool digit = false;
  for (char c : word) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != ',') {
      return false;
    }
  }
  // Only digits and commas get this far: "8", "7,8" and ",8" pass, while "ZG" has already left the
  // loop at its first letter.
  return digit || word[0] == ',';
}

// The zone word 4 of an ADDRESS line was meant to hold, but does not.
void CheckZoneListWords(const LineReport& line, CheckReport* report) {
  const std::string list = Upper(ExtractWord(line.Text, 4));
  const std::string next = Upper(ExtractWord(line.Text, 5));
  if (list == "ZG") {
    Warn(report, LineText(line.Number) +
                     ": ZG stands where the zone list goes (the fourth "
                     "word), so it is read as a zone list without a zone "
                     "and mail to other zones does not go through the zone "
                     "gate; write 0 ZG for no further zones and the zone "
                     "gate");
    // Without this return, a digit word after the ZG would make the check below take ZG for a zone
    // list and advise joining the two.
    return;
  }
  // In a well-formed line the fifth word is ZG or absent, and neither looks like a zone list. The
  // test for an empty list also guards the call of back() below.
  if (list.empty() || !LooksLikeZoneList(next)) return;
  // A blank inside the list pushes ZG one place along: "7, 8 ZG" has it as word 6, where it is not
  // read.
  const bool gate_lost = Upper(ExtractWord(line.Text, 6)) == "ZG";
  // The advice joins the two words and adds a comma only if neither brings one: "7, 8", "7 ,8" and
  // "7 8" all come out as "7,8".
  const bool comma = list.back() == ',' || next.front() == ',';
  Warn(report, LineText(line.Number) + ": a blank ends the zone list " +
                   Quoted(list) + ", so " + Quoted(next) +
                   " after it is not read as zones" +
                   (gate_lost ? ", nor the ZG after that" : "") +
                   "; write the list without blanks, as " + list +
                   (comma ? "" : ",") + next + (gate_lost ? " ZG" : ""));
}

// The zones the ADDRESS lines of domain serve ("zone 21", "zones 1, 2"), or
// "" when no ADDRESS line serves domain; *serves tells whether zone is one.
std::string DomainZones(const DomainEntries& domains, const std::string& domain,
                        uint16_t zone, bool* serves) {
  const std::vector<uint16_t>& zones = domains.Zones(domain);
  *serves = std::find(zones.begin(), zones.end(), zone) != zones.end();
  std::string text;
  for (uint16_t z : zones) {
    text += (text.empty() ? "" : ", ") + NumberText(z);
  }
  return (zones.size() == 1 ? "zone " : "zones ") + text;
}

// An AKA or FORWARD address in a zone that no ADDRESS line of its domain
// serves, neither as its own zone nor in its zone list.
void CheckAddressZone(const DomainEntries& domains, const LineReport& line,
                      const char* what, const NetAddress& address,
                      CheckReport* report) {
  // An address with zone 0 gets no warning, whatever zones its domain has.
  if (address.Zone == 0) return;
  bool serves = false;
  const std::string zones =
      DomainZones(domains, address.Domain, address.Zone, &serves);
  if (serves) return;
  // An AKA line can be accepted although no ADDRESS line names its domain, so the two cases need
  // different words; the list of zones is used only when there is one.
  const bool served = domains.FirstOwn(address.Domain) != kNoEntry;
  Warn(report, LineText(line.Number) + ": " + what + " " +
                   FormatAddress(address, AddressStyle::kWithDomain) +
                   " is in zone " + NumberText(address.Zone) + ", but " +
                   address.Domain +
                   (served ? " is served only in " + zones +
                                 " (its ADDRESS lines and their zone lists)"
                           : std::string(" is not served here: no ADDRESS "
                                         "line names it")));
}

}  // namespace

// One pass over the lines, in which texts[i] belongs to report->Lines[i]. The checks are mostly
// independent, so a single line can draw several warnings.
void CheckLines(const Config& config, const std::vector<std::string>& texts,
                CheckReport* report) {
  const LineIndex index = IndexLines(report->Lines);
  const DomainEntries domains(config);
  // Set by the first ADDRESS line whether it was accepted or not, so the warning about the main
  // address can come only from that line.
  bool address_seen = false;
  // The nth accepted AKA line is taken to be entry n of AkaList, and likewise for FORWARD and
  // ForwardList. These counters must therefore move on accepted lines only, or later warnings
  // would pair a line with another line's address.
  size_t aka = 0;
  size_t forward = 0;
  for (size_t i = 0; i < report->Lines.size(); ++i) {
    const LineReport& line = report->Lines[i];
    // Comments and empty lines leave here, before the tab and length checks, so a tab in a comment
    // is not reported.
    if (line.Fate == LineFate::kComment || line.Fate == LineFate::kEmpty) {
      continue;
    }
    const bool accepted = line.Fate == LineFate::kAccepted;
    if (!accepted && line.Fate != LineFate::kInbound && i < texts.size()) {
      Warn(report, LineText(line.Number) + ": " + texts[i]);
    }
    if (line.Keyword == kAddressKeyword) {
      // When the first ADDRESS line is skipped, say for lack of a domain, a later accepted one
      // fills entry 0 and silently becomes the main address. With no accepted line at all there is
      // no main address to name.
      if (!address_seen && !accepted && !config.OwnAddressList.empty()) {
        const OwnAddressEntry& main = config.OwnAddressList[0];
        Warn(report, LineText(line.Number) +
                         ": the first ADDRESS line is skipped, so " +
                         LineText(LineOf(index.AddressLines, 0)) +
                         " gives the main address: " + main.Address.Domain +
                         " as " +
                         FormatAddress(main.Address, AddressStyle::kWithPoint));
      }
      address_seen = true;
      if (accepted) CheckZoneListWords(line, report);
    } else if (accepted && line.Keyword == kAkaKeyword &&
               aka < config.AkaList.size()) {
      CheckAddressZone(domains, line, "AKA", config.AkaList[aka++].Address,
                       report);
    } else if (accepted && line.Keyword == kForwardKeyword &&
               forward < config.ForwardList.size()) {
      CheckAddressZone(domains, line, "the FORWARD gateway",
                       config.ForwardList[forward++].Gateway, report);
    }
    // This looks at the raw line whatever its fate, so a line ignored because a tab glued its
    // keyword to the next word gets both its fate and this explanation.
    if (line.Text.find('\t') != std::string::npos) {
      Warn(report, LineText(line.Number) +
                       " holds a tab; the gateway takes a tab as part of a "
                       "word, not as a blank: " +
                       Shown(line.Text));
    }
    // A line of exactly kTextMax characters is reported too, hence "or more" in the text.
    if (line.Text.size() >= kTextMax) {
      Warn(report, LineText(line.Number) + " has " + std::to_string(kTextMax) +
                       " characters or more; the gateway reads only the "
                       "first " +
                       std::to_string(kTextMax));
    }
  }
}

// The cut at 80 characters comes after the final separator is added, so a
// longer directory loses it.
void CheckNodelistCuts(CheckReport* report) {
  const LineIndex index = IndexLines(report->Lines);
  size_t entry = 0;
  for (const LineReport& line : report->Lines) {
    if (line.Fate != LineFate::kAccepted || line.Keyword != kAddressKeyword) {
      continue;
    }
    // Counted before the length is tested, so an accepted line with a short directory still uses
    // up its number and i stays in step with OwnAddressList and index.AddressLines.
    const size_t i = entry++;
    if (i >= report->Config.OwnAddressList.size()) break;
    // The directory is built again from the line, because the stored path is already cut and its
    // length cannot tell how much was lost.
    std::string finished = ExtractWord(line.Text, 3);
    FinishDirectory(&finished);
    // The final separator counts: a directory of 80 characters without one becomes 81 when
    // finished and loses just that separator.
    if (finished.size() <= kNodelistPathMax) continue;
    const std::string& kept = report->Config.OwnAddressList[i].NodelistPath;
    const std::string separator = SeparatorName(finished);
    std::string text = LineText(LineOf(index.AddressLines, i)) +
                       ": the nodelist directory has " +
                       std::to_string(finished.size()) +
                       " characters with its final " + separator +
                       "; the gateway keeps the first " +
                       std::to_string(kNodelistPathMax) + ", " + Shown(kept);
    // A cut can happen to fall right after an inner separator; the kept path then still ends like
    // a directory and this part is left out. Otherwise the index file name runs straight on from
    // the last kept character, and the warning shows that path.
    if (kept.empty() || kept.back() != finished.back()) {
      text += ", which has lost its final " + separator + ", so it looks for " +
              Shown(kept + kIndexFileName);
    }
    Warn(report, text);
  }
}

void CheckOrigin(CheckReport* report) {
  const LineIndex index = IndexLines(report->Lines);
  std::string longest;
  for (const OwnAddressEntry& entry : report->Config.OwnAddressList) {
    // The origin line GateEchomail writes, for each address of ours.
    const std::string line =
        OriginLine(report->Config.OriginText, entry.Address);
    // The ORIGIN text is shared by all addresses, so the longest line decides. It stays empty when
    // there is no address of ours.
    if (line.size() > longest.size()) longest = line;
  }
  // Line numbers start at 1, so 0 stands for no such line. This case comes first, and the length
  // is then not checked.
  if (index.OriginLine == 0) {
    Warn(report,
         "there is no ORIGIN line: gated echomail gets an origin line "
         "without a system name: " +
             Quoted(longest));
  } else if (longest.size() > kOriginLineMax) {
    // A line of 79 characters passes; one of 85 is reported with the advice to shorten the text by
    // 6.
    Warn(report, LineText(index.OriginLine) +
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
  const LineIndex index = IndexLines(report->Lines);
  // Both branches leave a note, so the report states the effect either way. The two texts describe
  // the same behaviour from opposite sides and have to be kept in agreement.
  if (index.SetLocalLine == 0) {
    Note(report,
         "SETLOCAL is not set: netmail the gateway gates, forwards or "
         "returns keeps the classic attribute words, without the Local bit, "
         "so a tosser that exports only local netmail never sends it on");
    return;
  }
  Note(report,
       LineText(index.SetLocalLine) +
           ": SETLOCAL is set: netmail the gateway gates, forwards or returns "
           "also gets the Local attribute bit (0x0100), so a tosser that "
           "exports only local netmail sends it on, and the mailer treats it "
           "as written on this system; without SETLOCAL the attribute words "
           "stay the classic ones");
}

}  // namespace check_detail
}  // namespace dorvane
