// The nodelist index (nodelist/index.h) is a headerless run of 7-byte
// records; the lookup ignores their type byte. A domain's index is read
// whole at the first lookup that needs it and held as an IndexTable, which
// answers as a scan from the first record would; a later change to the file
// is not seen by the same run.
#include "netmail/nodelist.h"

#include <string>

#include "nodelist/index.h"
#include "platform/dos_path.h"
#include "platform/input_file.h"
#include "platform/run_error.h"

namespace dorvane {

namespace {

constexpr size_t kBlockRecords = 4096;

// What the sysop is told when the index of own does not resolve: rc, host
// and host_error as ResolveDosPath gave them for it.
std::string UnresolvedIndexText(const OwnAddressEntry& own, int rc,
                                const std::string& host, int host_error) {
  const std::string nodelist = "the " + own.Address.Domain + " nodelist ";
  if (host.empty() || host[0] != '/') {
    return nodelist + "directory " + own.NodelistPath +
           " is on a drive that is not mapped";
  }
  if (host_error != 0) {
    return "cannot reach " + nodelist + "index " + host + ": " +
           ErrnoText(host_error);
  }
  if (rc == kFileNotFound)
    return nodelist + "index " + host + " does not exist";
  return nodelist + "directory " + own.NodelistPath + " (" +
         host.substr(0, host.rfind('/')) + ") is missing or not a directory";
}

// The index of entry number `entry`: its host path resolved and its records
// read at the entry's first lookup, kept for the rest of the run.
const CachedIndex& LoadIndex(const Platform& platform, const Config& config,
                             size_t entry, IndexCache* indexes) {
  if (indexes->Entries.size() < config.OwnAddressList.size()) {
    indexes->Entries.resize(config.OwnAddressList.size());
  }
  CachedIndex& cached = indexes->Entries[entry];
  if (cached.HostPath.empty()) {
    std::string host;
    int host_error = 0;
    const OwnAddressEntry& own = config.OwnAddressList[entry];
    const int rc = ResolveDosPath(platform, own.NodelistPath + kIndexFileName,
                                  &host, &host_error);
    if (rc != 0) {
      RunTimeError(rc, kNodelistHasWhere,
                   UnresolvedIndexText(own, rc, host, host_error));
    }
    cached.HostPath = host;
  }
  if (!cached.Read) {
    InputFile index(platform.Files, cached.HostPath, kNodelistHasWhere);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(index.Size()));
    char block[kIndexRecordSize * kBlockRecords];
    while (size_t got = index.Read(block, sizeof(block))) {
      bytes.append(block, got);
    }
    cached.Table = IndexTable(bytes);
    cached.Size = static_cast<int64_t>(bytes.size());
    cached.Read = true;
  }
  return cached;
}

}  // namespace

bool NodelistHas(const Platform& platform, const Config& config,
                 const Cursors& cursors, IndexCache* indexes,
                 const NetAddress& address, uint16_t* record_zone) {
  if (record_zone != nullptr) *record_zone = 0;
  if (config.SkipNodelistCheck) return true;
  const CachedIndex& index =
      LoadIndex(platform, config, cursors.CurrentOwnAddress, indexes);
  if (index.Table.Find(address.Zone, address.Net, address.Node, record_zone)) {
    return true;
  }
  // No whole record lists it, so a scan of the file reads on into its short
  // last record, past the end of the file.
  if (index.Table.Ragged()) {
    RunTimeError(kReadPastEnd, kNodelistHasWhere,
                 index.HostPath + " is " + std::to_string(index.Size) +
                     " bytes, not a whole number of " +
                     std::to_string(kIndexRecordSize) + "-byte records");
  }
  return false;
}

}  // namespace dorvane
