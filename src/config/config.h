// The configuration reader: dorvane.cfg in the current directory, read once
// at start-up into a Config: the address tables, NetmailDir, OriginText,
// SETLOCAL, LOGFILE and KEEPKLUDGES.
#ifndef DORVANE_CONFIG_CONFIG_H_
#define DORVANE_CONFIG_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/tables.h"
#include "platform/platform.h"

namespace dorvane {

// Keyword numbers of the first word of a line (upper-cased by the caller).
enum KeywordCodeValue : int16_t {
  kNoKeyword = 0,
  kAddressKeyword = 1,
  kNetmailDirKeyword = 2,
  kOriginKeyword = 3,
  kAkaKeyword = 4,
  kForwardKeyword = 5,
  kInboundKeyword = 6,
  kSetLocalKeyword = 7,
  kLogFileKeyword = 8,      // the log a run appends to
  kKeepKludgesKeyword = 9,  // the netmail writers keep the old kludge lines
  kLastKeyword = kKeepKludgesKeyword,
};

int16_t KeywordCode(const std::string& word);
// The keyword of a code from kAddressKeyword to kLastKeyword ("" for
// any other).
const char* KeywordName(int16_t code);

// What became of one configuration line, for the checker.
enum class LineFate {
  kAccepted,
  kEmpty,
  kComment,
  kUnknownKeyword,
  kInbound,              // recognised, no effect
  kAddressBadAddress,    // word 2 is not an address
  kAddressNoDomain,      // the address has no domain (or an empty one)
  kAddressBadDirectory,  // word 3 missing, or neither C:\... nor /...
  kAkaBadAddress,
  kAkaNoDomain,
  kForwardBadAddress,       // word 3 is not an address
  kForwardNoDomain,         // the gateway address has no domain
  kForwardNoDomainWord,     // word 2 missing
  kForwardDomainNotServed,  // no ADDRESS line for the gateway's domain above
};

struct LineReport {
  int Number = 0;  // 1-based line number
  std::string Text;
  int16_t Keyword = kNoKeyword;
  LineFate Fate = LineFate::kEmpty;
};

// Applies configuration lines, top down, to config's tables and settings.
// Lines that fail their checks are skipped; with report, each line's fate is
// appended to it.
void ApplyConfigLines(Config* config, const std::vector<std::string>& lines,
                      std::vector<LineReport>* report);

// Finds dorvane.cfg (any case) in the current host directory. Returns false
// when there is none; *host_path then names it as if it existed.
bool FindConfigFile(const Platform& platform, std::string* host_path);

// The exit codes of a configuration that ends the run.
inline constexpr uint8_t kExitNoConfig = 1;   // dorvane.cfg cannot be read
inline constexpr uint8_t kExitNoAddress = 2;  // no ADDRESS line accepted

// Reads dorvane.cfg: ends the run through Abort with kExitNoConfig when it
// cannot be opened and kExitNoAddress when no ADDRESS line was accepted.
// Defaults NetmailDir to the current directory and sets the cursors on the
// first entries.
void LoadConfig(const Platform& platform, Config* config, Cursors* cursors);
// The same for a given host path, with each line's fate in report when given
// (the checker's entry; the gateway's LoadConfig calls it).
void LoadConfigFrom(const Platform& platform, const std::string& host_path,
                    Config* config, Cursors* cursors,
                    std::vector<LineReport>* report);

}  // namespace dorvane

#endif  // DORVANE_CONFIG_CONFIG_H_
