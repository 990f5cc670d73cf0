#include "devices/data_sector.h"

#include <array>
#include <cstring>

namespace keldev {

namespace {

struct Tables {
  std::array<uint8_t, 256> eccF{};  // multiplication by x in GF(2^8), x^8+x^4+x^3+x^2+1
  std::array<uint8_t, 256> eccB{};  // division by (x + 1)
  std::array<uint32_t, 256> edc{};
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      eccF[i] = uint8_t(j);
      eccB[i ^ j] = uint8_t(i);
      uint32_t e = i;
      for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
      edc[i] = e;
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// One of the two Reed-Solomon product code passes over header + user data +
// EDC (or + P parity for the Q pass), as laid out for mode 1 sectors.
void EccBlock(const uint8_t* src, int majorCount, int minorCount, int majorMult, int minorInc,
              uint8_t* dest) {
  const Tables& t = T();
  const int size = majorCount * minorCount;
  for (int major = 0; major < majorCount; ++major) {
    int index = (major >> 1) * majorMult + (major & 1);
    uint8_t a = 0, b = 0;
    for (int minor = 0; minor < minorCount; ++minor) {
      uint8_t v = src[index];
      index += minorInc;
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.eccF[a];
    }
    a = t.eccB[t.eccF[a] ^ b];
    dest[major] = a;
    dest[major + majorCount] = uint8_t(a ^ b);
  }
}

void WriteSyncAndHeader(int32_t lba, uint8_t mode, uint8_t* out) {
  out[0] = 0x00;
  std::memset(out + 1, 0xFF, 10);
  out[11] = 0x00;
  int32_t abs = lba + 150;
  if (abs < 0) abs = 0;
  auto bcd = [](int v) { return uint8_t(((v / 10) << 4) | (v % 10)); };
  out[12] = bcd((abs / 4500) % 100);
  out[13] = bcd((abs / 75) % 60);
  out[14] = bcd(abs % 75);
  out[15] = mode;
}

}  // namespace

uint32_t SectorEdc(const uint8_t* data, size_t count) {
  const Tables& t = T();
  uint32_t edc = 0;
  for (size_t i = 0; i < count; ++i) edc = (edc >> 8) ^ t.edc[(edc ^ data[i]) & 0xFF];
  return edc;
}

void BuildDataSector(int32_t lba, uint8_t /*control*/, const uint8_t* user, uint8_t* out) {
  std::memset(out, 0, 2352);
  WriteSyncAndHeader(lba, 1, out);
  if (user) std::memcpy(out + 16, user, 2048);
  uint32_t edc = SectorEdc(out, 2064);
  for (int i = 0; i < 4; ++i) out[2064 + i] = uint8_t(edc >> (8 * i));
  // 2068..2075 stay zero; P parity at 2076 (172 bytes), Q parity at 2248 (104 bytes).
  EccBlock(out + 12, 86, 24, 2, 86, out + 2076);
  EccBlock(out + 12, 52, 43, 86, 88, out + 2248);
}

void BuildMode2Sector(int32_t lba, uint8_t* out) {
  std::memset(out, 0, 2352);
  WriteSyncAndHeader(lba, 2, out);
}

}  // namespace keldev
