/*
 * Names, recognises and fills the temporaries of a commit. TemporaryName and ParseTemporaryName
 * share one field order and must change together, since RemoveStaleTemporaries decides from the
 * parsed record whether a leftover may be deleted. IsTemporaryName is the looser test that picks
 * the candidates, so a name can pass it and still fail to parse. For the contents, FillTemporary
 * runs WriteAll and then SecureTemporary, stopping at the first error.
 */
#include "commit/temporary.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "platform/host_path.h"

namespace dorvane {
namespace {

constexpr char kTempPrefix[] = ".dorvane-";

constexpr char kTempSuffix[] = ".tmp";

}  // namespace

uint64_t ContentsSum(std::string_view bytes) {
  uint64_t sum = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Without the cast a signed char of 0x80 or more would sign-extend and flip the upper 56 bits
    // too. The product wraps modulo 2^64.
    sum = (sum ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
  }
  return sum;
}

std::string TemporaryName(int process_id, uint64_t* sequence,
                          const std::string& dir,
                          const TemporaryRecord& record) {
  // The longest name takes 146 characters and the terminator, so nothing is cut off; a new field
  // needs this counted again.
  char name[160];
  std::snprintf(name, sizeof name,
                "%s%d-%" PRIu64 "-%" PRIu64 "-%" PRId64 "-%" PRId64 "-%" PRId64
                "-%016" PRIx64 "%s",
                kTempPrefix, process_id, (*sequence)++, record.Inode,
                record.Size, record.MtimeNs, record.NewSize, record.NewSum,
                kTempSuffix);
  return JoinPath(dir, name);
}

void SetNameSum(uint64_t sum, std::string* path) {
  constexpr size_t kDigits = 16;
  const size_t at = path->size() - (sizeof(kTempSuffix) - 1) - kDigits;
  static constexpr char kHex[] = "0123456789abcdef";
  // Fills from the last digit back, lowest four bits first, so 0xf becomes fifteen zeros and an f.
  for (size_t i = kDigits; i-- > 0; sum >>= 4) {
    (*path)[at + i] = kHex[sum & 0xf];
  }
}

bool ParseTemporaryName(const std::string& name, TemporaryRecord* record) {
  uint64_t fields[7] = {};
  const size_t prefix = sizeof(kTempPrefix) - 1;
  const size_t suffix = sizeof(kTempSuffix) - 1;
  if (name.size() <= prefix + suffix ||
      name.compare(0, prefix, kTempPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0) {
    return false;
  }
  size_t pos = prefix;
  const size_t end = name.size() - suffix;
  for (int i = 0; i < 7; ++i) {
    // An earlier form such as .dorvane-12-3.tmp ends here: after 12 and 3, pos has reached end
    // where a third field's dash is due.
    if (i > 0 && (pos >= end || name[pos++] != '-')) return false;
    const int base = i == 6 ? 16 : 10;
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < end) {
      const char c = name[pos];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit < 0) break;
      // Tests before multiplying, so value never wraps: in base 10, 1844674407370955161 may still
      // take a 5 (UINT64_MAX) but not a 6.
      if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) /
                      static_cast<uint64_t>(base)) {
        return false;
      }
      value =
          value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      ++pos;
    }
    if (pos == start) return false;
    fields[i] = value;
  }
  // Anything left before the suffix, such as an eighth field, is refused, and the limits keep the
  // casts below from turning negative. The process id and sequence number are parsed but not
  // returned.
  if (pos != end || fields[3] > INT64_MAX || fields[4] > INT64_MAX ||
      fields[5] > INT64_MAX) {
    return false;
  }
  record->Inode = fields[2];
  record->Size = static_cast<int64_t>(fields[3]);
  record->MtimeNs = static_cast<int64_t>(fields[4]);
  record->NewSize = static_cast<int64_t>(fields[5]);
  record->NewSum = fields[6];
  return true;
}

bool IsTemporaryName(const std::string& name) {
  const size_t prefix = sizeof(kTempPrefix) - 1;
  const size_t suffix = sizeof(kTempSuffix) - 1;
  if (name.compare(0, prefix, kTempPrefix) != 0) return false;
  size_t pos = prefix;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') ++pos;
  // The digits and dash keep out the .dorvane-kept- names, which share the prefix.
  if (pos == prefix || pos >= name.size() || name[pos] != '-') return false;
  return name.size() >= pos + 1 + suffix &&
         name.compare(name.size() - suffix, suffix, kTempSuffix) == 0;
}

int CreateTemporary(Disk& disk, uint64_t* sequence, const std::string& dir,
                    uint32_t mode, std::string* path, int* handle) {
  TemporaryRecord empty;
  empty.NewSum = ContentsSum("");
  const int process_id = disk.ProcessId();
  // Each try draws a new number from *sequence, so a taken name is not tried twice.
  for (;;) {
    *path = TemporaryName(process_id, sequence, dir, empty);
    const int err = disk.Open(*path, OpenMode::kCreateNew, mode, handle);
    if (err != EEXIST) return err;
  }
}

int WriteAll(Disk& disk, int handle, std::string_view contents) {
  size_t done = 0;
  while (done < contents.size()) {
    size_t written = 0;
    int err = disk.Write(handle, contents.data() + done, contents.size() - done,
                         &written);
    if (err != 0) return err;
    // Without this, a write that reports success but stores nothing would loop forever.
    if (written == 0) return ENOSPC;
    done += written;
  }
  return 0;
}

int FillTemporary(Disk& disk, int handle, std::string_view contents,
                  const FileStatus* original,
                  const std::vector<FileAttribute>& attributes,
                  const NewFileFacts& facts, AccessLoss* loss, FileOp* failed) {
  if (int err = WriteAll(disk, handle, contents); err != 0) {
    *failed = FileOp::kWrite;
    return err;
  }
  return SecureTemporary(disk, handle, original, attributes, facts, loss,
                         failed);
}

int SecureTemporary(Disk& disk, int handle, const FileStatus* original,
                    const std::vector<FileAttribute>& attributes,
                    const NewFileFacts& facts, AccessLoss* loss,
                    FileOp* failed) {
  int err = 0;
  *loss = AccessLoss{};
  // With no original the sync is the only step, and the file keeps the mode it was created with.
  if ((err = disk.Sync(handle)) != 0) {
    *failed = FileOp::kSync;
  } else if (original != nullptr &&
             (err = CopyOwnership(disk, handle, *original, attributes, facts,
                                  loss)) != 0) {
    // Owner and group, then mode: never readable by more than the original.
    *failed = FileOp::kSetMode;
  }
  return err;
}

}  // namespace dorvane
