// The entries are read once, the mask taken from wherever it stands: the
// kernel writes them sorted by tag, but nothing here needs that.
#include "platform/access_acl.h"

#include <cstddef>
#include <cstdint>

#include "platform/little_endian.h"

namespace dorvane {
namespace {

constexpr uint16_t kAclVersion = 2;
constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 8;

constexpr uint16_t kWrite = 02;

}  // namespace

bool DecodeAcl(std::string_view acl, std::vector<AclEntry>* entries) {
  entries->clear();
  if (acl.size() < kHeaderSize ||
      (acl.size() - kHeaderSize) % kEntrySize != 0) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(acl.data());
  if (DecodeWord(bytes, 0) != kAclVersion || DecodeWord(bytes, 2) != 0) {
    return false;
  }
  for (size_t at = kHeaderSize; at < acl.size(); at += kEntrySize) {
    AclEntry entry;
    entry.Tag = DecodeWord(bytes, at);
    entry.Perm = DecodeWord(bytes, at + 2);
    entry.Id = static_cast<uint32_t>(DecodeWord(bytes, at + 4)) |
               static_cast<uint32_t>(DecodeWord(bytes, at + 6)) << 16;
    entries->push_back(entry);
  }
  return true;
}

std::string EncodeAcl(const std::vector<AclEntry>& entries) {
  std::string acl(kHeaderSize + entries.size() * kEntrySize, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(acl.data());
  EncodeWord(bytes, 0, kAclVersion);
  size_t at = kHeaderSize;
  for (const AclEntry& entry : entries) {
    EncodeWord(bytes, at, entry.Tag);
    EncodeWord(bytes, at + 2, entry.Perm);
    EncodeWord(bytes, at + 4, static_cast<uint16_t>(entry.Id & 0xffff));
    EncodeWord(bytes, at + 6, static_cast<uint16_t>(entry.Id >> 16));
    at += kEntrySize;
  }
  return acl;
}

bool AclLetsOthersWrite(std::string_view acl) {
  if (acl.empty()) return false;
  std::vector<AclEntry> entries;
  if (!DecodeAcl(acl, &entries)) return true;
  bool has_mask = false;
  bool named = false;
  uint16_t mask = 0;
  bool masked_write = false;  // an entry the mask limits grants write
  bool other_write = false;
  for (const AclEntry& entry : entries) {
    const uint16_t perm = entry.Perm;
    switch (entry.Tag) {
      case kAclUserObj:
        break;
      case kAclUser:
        named = true;
        if (entry.Id != 0 && (perm & kWrite) != 0) masked_write = true;
        break;
      case kAclGroup:
        named = true;
        if ((perm & kWrite) != 0) masked_write = true;
        break;
      case kAclGroupObj:
        if ((perm & kWrite) != 0) masked_write = true;
        break;
      case kAclMask:
        has_mask = true;
        mask = perm;
        break;
      case kAclOther:
        other_write = (perm & kWrite) != 0;
        break;
      default:
        return true;
    }
  }
  if (named && !has_mask) return true;
  if (other_write) return true;
  return masked_write && (!has_mask || (mask & kWrite) != 0);
}

}  // namespace dorvane
