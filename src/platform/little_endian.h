// The 16-bit little-endian words of the DOS file formats: the message
// header and the nodelist index record.
#ifndef DORVANE_PLATFORM_LITTLE_ENDIAN_H_
#define DORVANE_PLATFORM_LITTLE_ENDIAN_H_

#include <cstddef>
#include <cstdint>

namespace dorvane {

// REQUIRES: buf holds at least offset + 2 bytes.
inline uint16_t DecodeWord(const uint8_t* buf, size_t offset) {
  return static_cast<uint16_t>(buf[offset] | (buf[offset + 1] << 8));
}
// REQUIRES: buf holds at least offset + 2 bytes.
inline void EncodeWord(uint8_t* buf, size_t offset, uint16_t value) {
  buf[offset] = static_cast<uint8_t>(value & 0xff);
  buf[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_LITTLE_ENDIAN_H_
