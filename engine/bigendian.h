// Big-endian fields of SCSI/MMC replies and command blocks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kelbytes {

inline size_t Be16(const uint8_t* p) { return size_t(p[0]) << 8 | p[1]; }
inline uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace kelbytes
