// Byte-order and text helpers shared by the stand-in devices.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace keldev {

// A number as two digits, as cue sheets write track numbers.
inline std::string Two(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

inline uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t Be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Fills a fixed-width text field: the text cut to the width, padded with spaces.
inline void PadCopy(uint8_t* field, const std::string& text, size_t width) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(text.size(), width));
}

inline uint8_t ToBcd(int v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

// Minute, second and frame of an absolute address (sector + 150).
inline void ToMsf(int32_t lba, uint8_t* m, uint8_t* s, uint8_t* f) {
  int32_t a = lba + 150;
  if (a < 0) a = 0;
  *m = uint8_t(a / 4500);
  *s = uint8_t((a / 75) % 60);
  *f = uint8_t(a % 75);
}

// One step of the splitmix64 generator.
inline uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace keldev
