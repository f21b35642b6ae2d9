// The address tables that dorvane.cfg builds: this system's served domains
// and addresses, its further addresses (AKAs), and the gateways for domains
// it does not serve.
#ifndef DORVANE_CONFIG_TABLES_H_
#define DORVANE_CONFIG_TABLES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "address/netaddress.h"
#include "nodelist/index_table.h"

namespace dorvane {

// A nodelist directory holds at most this many characters.
constexpr size_t kNodelistPathMax = 80;

struct OwnAddressEntry {
  NetAddress Address;  // Domain never empty, upper case
  // Upper case, normally ends in "\"; a host path ("/...") as written,
  // normally ending in "/".
  std::string NodelistPath;
  uint16_t Zones[11] = {};  // slots 1 to 10; 0 is unfilled
  bool ZoneGate = false;
};

struct AkaEntry {
  NetAddress Address;  // Domain never empty, upper case
};

struct ForwardEntry {
  std::string Domain;  // upper case, at most 40 characters
  NetAddress Gateway;  // its Domain is that of an OwnAddressEntry
  bool ZoneGate = false;
};

// A cursor is an index into its list; kNoEntry when the list is empty.
constexpr size_t kNoEntry = static_cast<size_t>(-1);

// What dorvane.cfg and the command line set: built by the configuration
// reader and the switches before the walk, read-only afterwards.
struct Config {
  std::vector<OwnAddressEntry> OwnAddressList;
  std::vector<AkaEntry> AkaList;
  std::vector<ForwardEntry> ForwardList;
  // As configured, then with a final backslash ("/" for a host path).
  std::string NetmailDir;
  std::string OriginText;
  bool SetLocal = false;  // SETLOCAL: rewritten netmail gets the Local bit
  // KEEPKLUDGES: the netmail writers keep the message's old kludge lines
  // (MSGID, CHRS, ...) that they do not write themselves.
  bool KeepKludges = false;
  // LOGFILE: the log each run appends to, a DOS path or a host path ("":
  // none; the last line wins).
  std::string LogFile;
  // -A: every destination counts as listed in the nodelist index.
  bool SkipNodelistCheck = false;
};

// Where the queries left their cursors: the ADDRESS entry and the FORWARD
// entry that later steps of a message read. Nothing resets them between
// messages, so a message may begin on the entries the one before it left.
struct Cursors {
  size_t CurrentOwnAddress = kNoEntry;
  size_t CurrentForward = kNoEntry;
};

// The nodelist index of one ADDRESS entry as the run's lookups use it: its
// host path, resolved at the entry's first lookup ("" until then), and its
// records, read whole at that lookup (Read) and kept for the rest of the
// run, with the file's size for the report on a ragged index.
struct CachedIndex {
  std::string HostPath;
  bool Read = false;
  int64_t Size = 0;
  IndexTable Table;
};

// The cached index of each ADDRESS entry, by its position in OwnAddressList.
// The walk owns it.
struct IndexCache {
  std::vector<CachedIndex> Entries;
};

}  // namespace dorvane

#endif  // DORVANE_CONFIG_TABLES_H_
