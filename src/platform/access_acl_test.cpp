#include "platform/access_acl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dorvane {
namespace {

struct Entry {
  uint16_t Tag;
  uint16_t Perm;
  uint32_t Id;
};

constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04,
                   kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xffffffff;

void Append16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value & 0xff));
  out->push_back(static_cast<char>(value >> 8));
}

// The attribute's bytes for entries, after the version given.
std::string Acl(const std::vector<Entry>& entries, uint16_t version = 2) {
  std::string out;
  Append16(&out, version);
  Append16(&out, 0);
  for (const Entry& e : entries) {
    Append16(&out, e.Tag);
    Append16(&out, e.Perm);
    Append16(&out, static_cast<uint16_t>(e.Id & 0xffff));
    Append16(&out, static_cast<uint16_t>(e.Id >> 16));
  }
  return out;
}

TEST(AccessAclTest, TellsWhetherAnyoneButRootAndTheOwnerMayWrite) {
  const Entry owner{kUserObj, 07, kNoId};
  const Entry group_rx{kGroupObj, 05, kNoId};
  const Entry other_rx{kOther, 05, kNoId};
  const struct {
    const char* what;
    std::string acl;
    bool others_write;
  } kCases[] = {
      {"none", "", false},
      {"the three base entries", Acl({owner, group_rx, other_rx}), false},
      {"others write", Acl({owner, group_rx, {kOther, 07, kNoId}}), true},
      {"the owning group writes",
       Acl({owner, {kGroupObj, 07, kNoId}, other_rx}), true},
      {"a named user writes",
       Acl({owner, {kUser, 07, 1000}, group_rx, {kMask, 07, kNoId}, other_rx}),
       true},
      {"a named user writes, masked out",
       Acl({owner, {kUser, 07, 1000}, group_rx, {kMask, 05, kNoId}, other_rx}),
       false},
      {"root as a named user writes",
       Acl({owner, {kUser, 07, 0}, group_rx, {kMask, 07, kNoId}, other_rx}),
       false},
      {"a named group writes",
       Acl({owner, group_rx, {kGroup, 03, 100}, {kMask, 07, kNoId}, other_rx}),
       true},
      {"a named user reads only",
       Acl({owner, {kUser, 05, 1000}, group_rx, {kMask, 07, kNoId}, other_rx}),
       false},
      {"the owning group writes, masked out",
       Acl({owner, {kGroupObj, 07, kNoId}, {kMask, 05, kNoId}, other_rx}),
       false},
      {"the mask before the entries",
       Acl({{kMask, 07, kNoId}, owner, {kUser, 02, 7}, group_rx, other_rx}),
       true},
      {"a named entry without a mask",
       Acl({owner, {kUser, 05, 1000}, group_rx, other_rx}), true},
      {"another version", Acl({owner, group_rx, other_rx}, 1), true},
      {"an unknown tag", Acl({owner, {0x40, 0, kNoId}, group_rx, other_rx}),
       true},
      {"a broken length", Acl({owner, group_rx, other_rx}).substr(0, 13), true},
      {"a header alone", Acl({}), false},
      {"too short for a header", std::string("\x02\x00", 2), true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.others_write, AclLetsOthersWrite(c.acl)) << c.what;
  }
}

}  // namespace
}  // namespace dorvane
