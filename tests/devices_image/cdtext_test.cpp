/*
 * Checks the CD-Text pack builder, from its text conversion up to whole sets of packs. Strings are
 * converted to ISO 8859-1 at the border, with '?' for whatever that set can't carry. Each pack
 * carries a CRC over its first 16 bytes. BuildCdTextPacks turns a CdTextInput into packs, and the
 * test helper DecodeCdText reads them back into texts keyed by (type, track), a genre code and
 * size information, with track key 0 standing for the disc.
 */
#include "devices/cdtext_packs.h"

#include <gtest/gtest.h>

#include "tests/devices_image/image_test_util.h"

namespace {

using keldev::CdTextInput;
using keldev::CdTextPack;

TEST(CdTextLatin1, ConvertsAtTheBorder) {
  const struct {
    const char* utf8;
    const char* latin1;
  } cases[] = {
      {"Caf\xC3\xA9 \xC3\x9C\xC3\xBF", "Caf\xE9 \xDC\xFF"},
      {"\xE2\x82\xAC 5", "? 5"},                  // euro sign: not in ISO 8859-1
      {"\xF0\x9F\x8E\xB5!", "?!"},                // one character outside the BMP: one '?'
      {"ab\xC3", "ab?"},                          // cut sequence at the end
      {"\xC3(", "?("},                            // lead byte without continuation
      {"\xC0\xAF", "??"},                         // overlong form
      {"\xED\xA0\x80", "???"},                    // surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(keldev::Utf8ToLatin1(c.utf8), c.latin1);
  }
  // The reverse direction turns each byte at or above 0x80 back into a two-byte UTF-8 sequence.
  EXPECT_EQ(keldev::Latin1ToUtf8("Caf\xE9 \xFF"), "Caf\xC3\xA9 \xC3\xBF");
}

TEST(CdTextCrc, IsInvertedCcittAndDetectsDamage) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(keldev::CdTextCrc(check, sizeof check), 0xCE3C);  // ~0x31C3
  CdTextPack p{0x80, 0, 0, 0, 'H', 'e', 'l', 'l', 'o', 0};
  keldev::SetPackCrc(p);
  EXPECT_TRUE(keldev::PackCrcValid(p));
  // The CRC is stored in bytes 16 and 17, high byte first, and equals the helper's CRC over bytes
  // 0..15.
  EXPECT_EQ((p[16] << 8) | p[17], kelimagetest::Crc16(p.data(), 16));
  // Flipping one bit of the text must make the stored CRC fail.
  p[5] ^= 0x01;
  EXPECT_FALSE(keldev::PackCrcValid(p));
}

TEST(CdTextBuild, AllTypesDecodeBackWithValidPacks) {
  CdTextInput in;
  // Tracks are numbered from 2, so the three tracks decode under keys 2, 3 and 4, while disc texts
  // use key 0.
  in.firstTrack = 2;
  in.disc.title = "Disc \xC3\xA9t\xC3\xA9 title that runs over two packs";
  in.disc.upcIsrc = "4006381333931";
  in.discId = "XY-123";
  in.genreCode = 0x0019;
  in.genreText = "Rock & Roll";
  in.tracks.resize(3);
  in.tracks[0].title = "Exactly12chr";  // fills a pack's text to the end
  // An empty title still gets its own entry and decodes as an empty string.
  in.tracks[1].title = "";
  in.tracks[2].title = "Last";
  in.tracks[0].upcIsrc = "DEKEL2400001";
  in.tracks[2].upcIsrc = "DEKEL2400003";
  std::vector<CdTextPack> packs;
  std::string error;
  ASSERT_TRUE(keldev::BuildCdTextPacks(in, packs, error)) << error;

  auto d = kelimagetest::DecodeCdText(packs);
  EXPECT_TRUE(d.problems.empty()) << ::testing::PrintToString(d.problems);
  std::map<std::pair<int, int>, std::string> want = {
      {{0x80, 0}, in.disc.title}, {{0x80, 2}, "Exactly12chr"}, {{0x80, 3}, ""}, {{0x80, 4}, "Last"},
      {{0x86, 0}, "XY-123"},      {{0x87, 0}, "Rock & Roll"},
      {{0x8E, 0}, "4006381333931"}, {{0x8E, 2}, "DEKEL2400001"}, {{0x8E, 3}, ""}, {{0x8E, 4}, "DEKEL2400003"},
  };
  EXPECT_EQ(d.texts, want);
  EXPECT_EQ(d.genreCode, 0x0019);

  // Types in ascending order, size information last.
  for (size_t i = 1; i < packs.size(); ++i) EXPECT_LE(packs[i - 1][0], packs[i][0]);
  ASSERT_GE(packs.size(), 3u);
  // Together with the ascending order, this means the last three packs are size information.
  EXPECT_EQ(packs[packs.size() - 3][0], 0x8F);
  // Size information: character code, track range, packs per type, last
  // sequence number, language.
  EXPECT_EQ(d.sizeInfo[0], 0x00);
  // The first and last track numbers are 2 and 2 + 3 - 1 = 4.
  EXPECT_EQ(d.sizeInfo[1], 2);
  EXPECT_EQ(d.sizeInfo[2], 4);
  for (int type = 0x80; type <= 0x8F; ++type) {
    size_t n = 0;
    for (const auto& p : packs) n += p[0] == type;
    // Bytes 4..19 count the packs of each type from 0x80 to 0x8F, including the size-information
    // packs themselves.
    EXPECT_EQ(d.sizeInfo[4 + size_t(type - 0x80)], n) << std::hex << type;
  }
  // Byte 20 is the last sequence number; packs are numbered from 0, so it equals the count minus
  // one.
  EXPECT_EQ(d.sizeInfo[20], packs.size() - 1);
  EXPECT_EQ(d.sizeInfo[28], 0x09);
}

TEST(CdTextBuild, EmptyAndOversizedInput) {
  CdTextInput in;
  in.tracks.resize(5);
  std::vector<CdTextPack> packs;
  std::string error;
  ASSERT_TRUE(keldev::BuildCdTextPacks(in, packs, error));
  EXPECT_TRUE(packs.empty());

  // 3505 bytes of text at 12 per pack need about 293 text packs, which the builder refuses with an
  // error that mentions packs.
  for (auto& t : in.tracks) t.title.assign(700, 'x');  // 5 x 701 bytes: about 293 packs
  EXPECT_FALSE(keldev::BuildCdTextPacks(in, packs, error));
  EXPECT_NE(error.find("packs"), std::string::npos) << error;
}

}  // namespace
