#include "devices/data_sector.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/devices_image/image_test_util.h"

namespace {

uint8_t GfMul(uint8_t a, uint8_t b) {  // GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
    b >>= 1;
  }
  return r;
}

// Both syndromes of a Reed-Solomon code word b[0..n-1] with the parity check
// rows (1, ..., 1) and (a^(n-1), ..., a, 1).
bool SyndromesZero(const std::vector<uint8_t>& b) {
  uint8_t s0 = 0, s1 = 0;
  for (uint8_t v : b) {
    s0 ^= v;
    s1 = uint8_t(GfMul(s1, 2) ^ v);  // Horner: sum of b[m] * a^(n-1-m)
  }
  return s0 == 0 && s1 == 0;
}

TEST(DataSector, Mode1EdcAndParityCheckOut) {
  const std::string user = kelimagetest::PatternSectors(1, 2048, 3);
  for (int32_t lba : {0, 4321, 333000}) {
    SCOPED_TRACE(lba);
    uint8_t s[2352];
    keldev::BuildDataSector(lba, 0x04, reinterpret_cast<const uint8_t*>(user.data()), s);
    EXPECT_EQ(std::memcmp(s + 16, user.data(), 2048), 0);
    // The EDC is a CRC: over the covered bytes followed by the stored EDC it gives 0.
    EXPECT_EQ(keldev::SectorEdc(s, 2068), 0u);
    EXPECT_NE(keldev::SectorEdc(s, 2064), 0u);
    const uint8_t* src = s + 12;
    for (int c = 0; c < 86; ++c) {  // P: 86 columns of 24 bytes + 2 parity
      std::vector<uint8_t> word;
      for (int m = 0; m < 26; ++m) word.push_back(src[c + 86 * m]);
      ASSERT_TRUE(SyndromesZero(word)) << "P column " << c;
    }
    for (int q = 0; q < 52; ++q) {  // Q: 52 diagonals of 43 bytes + 2 parity
      std::vector<uint8_t> word;
      int index = (q >> 1) * 86 + (q & 1);
      for (int m = 0; m < 43; ++m) word.push_back(src[(index + 88 * m) % 2236]);
      word.push_back(src[2236 + q]);
      word.push_back(src[2236 + 52 + q]);
      ASSERT_TRUE(SyndromesZero(word)) << "Q diagonal " << q;
    }
  }
}

}  // namespace
