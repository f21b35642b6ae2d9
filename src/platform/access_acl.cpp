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

constexpr uint16_t kUserObj = 0x01;
constexpr uint16_t kUser = 0x02;
constexpr uint16_t kGroupObj = 0x04;
constexpr uint16_t kGroup = 0x08;
constexpr uint16_t kMask = 0x10;
constexpr uint16_t kOther = 0x20;

constexpr uint16_t kWrite = 02;

}  // namespace

bool AclLetsOthersWrite(std::string_view acl) {
  if (acl.empty()) return false;
  if (acl.size() < kHeaderSize ||
      (acl.size() - kHeaderSize) % kEntrySize != 0) {
    return true;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(acl.data());
  if (DecodeWord(bytes, 0) != kAclVersion || DecodeWord(bytes, 2) != 0) {
    return true;
  }
  bool has_mask = false;
  bool named = false;
  uint16_t mask = 0;
  bool masked_write = false;  // an entry the mask limits grants write
  bool other_write = false;
  for (size_t at = kHeaderSize; at < acl.size(); at += kEntrySize) {
    const uint16_t tag = DecodeWord(bytes, at);
    const uint16_t perm = DecodeWord(bytes, at + 2);
    const uint32_t id = static_cast<uint32_t>(DecodeWord(bytes, at + 4)) |
                        static_cast<uint32_t>(DecodeWord(bytes, at + 6)) << 16;
    switch (tag) {
      case kUserObj:
        break;
      case kUser:
        named = true;
        if (id != 0 && (perm & kWrite) != 0) masked_write = true;
        break;
      case kGroup:
        named = true;
        if ((perm & kWrite) != 0) masked_write = true;
        break;
      case kGroupObj:
        if ((perm & kWrite) != 0) masked_write = true;
        break;
      case kMask:
        has_mask = true;
        mask = perm;
        break;
      case kOther:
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
