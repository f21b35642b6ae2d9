// The nodelist index (nodelist/index.h) is a headerless run of 7-byte
// records; the lookup ignores their type byte. Every lookup scans
// it from the first record, as the index is written, but reads it in large
// blocks rather than one record at a time.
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

// The host path of the index of entry number `entry`, resolved once per
// run.
const std::string& IndexPath(const Platform& platform, const Config& config,
                             size_t entry, IndexPathCache* indexes) {
  if (indexes->HostPaths.size() < config.OwnAddressList.size()) {
    indexes->HostPaths.resize(config.OwnAddressList.size());
  }
  std::string& path = indexes->HostPaths[entry];
  if (path.empty()) {
    std::string host;
    int host_error = 0;
    const OwnAddressEntry& own = config.OwnAddressList[entry];
    const int rc = ResolveDosPath(platform, own.NodelistPath + kIndexFileName,
                                  &host, &host_error);
    if (rc != 0) {
      RunTimeError(rc, kNodelistHasWhere,
                   UnresolvedIndexText(own, rc, host, host_error));
    }
    path = host;
  }
  return path;
}

}  // namespace

bool NodelistHas(const Platform& platform, const Config& config,
                 const Cursors& cursors, IndexPathCache* indexes,
                 const NetAddress& address, uint16_t* record_zone) {
  if (record_zone != nullptr) *record_zone = 0;
  if (config.SkipNodelistCheck) return true;
  InputFile index(
      platform.Files,
      IndexPath(platform, config, cursors.CurrentOwnAddress, indexes),
      kNodelistHasWhere);
  uint8_t block[kIndexRecordSize * kBlockRecords];
  size_t held = 0;  // bytes of block not yet scanned
  for (;;) {
    size_t got = index.Read(block + held, sizeof(block) - held);
    if (got == 0) break;
    held += got;
    size_t records = held / kIndexRecordSize;
    for (size_t i = 0; i < records; ++i) {
      const uint8_t* record = block + i * kIndexRecordSize;
      if (IndexRecordNet(record) == address.Net &&
          IndexRecordNode(record) == address.Node &&
          (address.Zone == 0 || IndexRecordZone(record) == address.Zone)) {
        if (record_zone != nullptr) *record_zone = IndexRecordZone(record);
        return true;
      }
    }
    size_t rest = held - records * kIndexRecordSize;
    for (size_t i = 0; i < rest; ++i) {
      block[i] = block[records * kIndexRecordSize + i];
    }
    held = rest;
  }
  // A short last record: the scan reads past the end of the file.
  if (held != 0) {
    RunTimeError(kReadPastEnd, kNodelistHasWhere,
                 index.Path() + " is " + std::to_string(index.Size()) +
                     " bytes, not a whole number of " +
                     std::to_string(kIndexRecordSize) + "-byte records");
  }
  return false;
}

}  // namespace dorvane
