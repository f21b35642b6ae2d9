// The nodelist index is a headerless run of 7-byte records (zone, net, node
// as little-endian words, and a byte the lookup ignores). Every lookup scans
// it from the first record, as the index is written, but reads it in large
// blocks rather than one record at a time.
#include "netmail/nodelist.h"

#include <string>

#include "driver/run_state.h"
#include "platform/dos_files.h"
#include "platform/dos_path.h"
#include "platform/run_error.h"

namespace dorvane {

namespace {

constexpr size_t kRecordSize = 7;
constexpr size_t kBlockRecords = 4096;

// The host path of the entry's index, resolved once per run.
const std::string& IndexPath(OwnAddressEntry* entry) {
  if (entry->IndexHostPath.empty()) {
    std::string host;
    int rc = ResolveDosPath(entry->NodelistPath + "QNL_IDX.BBS", &host);
    if (rc != 0) RunTimeError(rc, "NodelistHas");
    entry->IndexHostPath = host;
  }
  return entry->IndexHostPath;
}

}  // namespace

bool NodelistHas(const NetAddress& address, uint16_t* record_zone) {
  if (record_zone != nullptr) *record_zone = 0;
  if (Run.SkipNodelistCheck) return true;
  InputFile index(IndexPath(&Run.OwnAddressList[Run.CurrentOwnAddress]),
                  "NodelistHas");
  uint8_t block[kRecordSize * kBlockRecords];
  size_t held = 0;  // bytes of block not yet scanned
  for (;;) {
    size_t got = index.Read(block + held, sizeof(block) - held);
    if (got == 0) break;
    held += got;
    size_t records = held / kRecordSize;
    for (size_t i = 0; i < records; ++i) {
      const uint8_t* record = block + i * kRecordSize;
      if (DecodeWord(record, 2) == address.Net &&
          DecodeWord(record, 4) == address.Node &&
          (address.Zone == 0 || DecodeWord(record, 0) == address.Zone)) {
        if (record_zone != nullptr) *record_zone = DecodeWord(record, 0);
        return true;
      }
    }
    size_t rest = held - records * kRecordSize;
    for (size_t i = 0; i < rest; ++i) {
      block[i] = block[records * kRecordSize + i];
    }
    held = rest;
  }
  // A short last record: the scan reads past the end of the file.
  if (held != 0) RunTimeError(kReadPastEnd, "NodelistHas");
  return false;
}

}  // namespace dorvane
