// CD-Text as a drive reports it (READ TOC format 5): 18-byte packs of block
// 0, character code 00h (ISO 8859-1), built from UTF-8 texts.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldev {

using CdTextPack = std::array<uint8_t, 18>;

// The most packs one READ TOC answer can carry: its 16-bit data length
// counts the packs' bytes and 2 header bytes (3640 x 18 + 2 = 65522).
constexpr size_t kMaxCdTextPacks = (0xFFFF - 2) / 18;

// Pack types.
enum : uint8_t {
  kPackTitle = 0x80,
  kPackPerformer = 0x81,
  kPackSongwriter = 0x82,
  kPackComposer = 0x83,
  kPackArranger = 0x84,
  kPackMessage = 0x85,
  kPackDiscId = 0x86,
  kPackGenre = 0x87,
  kPackUpcIsrc = 0x8E,
  kPackSizeInfo = 0x8F,
};

// The texts of the disc (track 0) or of one track, UTF-8.
struct CdTextEntry {
  std::string title;
  std::string performer;
  std::string songwriter;
  std::string composer;
  std::string arranger;
  std::string message;
  std::string upcIsrc;  // disc: UPC/EAN (13 digits); track: ISRC (12 characters)
};

struct CdTextInput {
  CdTextEntry disc;
  std::vector<CdTextEntry> tracks;  // tracks[i] is track firstTrack + i
  int firstTrack = 1;
  std::string discId;     // pack 86h, disc only
  uint16_t genreCode = 0; // pack 87h: genre code (0 = none given) ...
  std::string genreText;  // ... and its supplementary text
  uint8_t languageCode = 0x09;  // English
};

// Builds the packs in the order a drive returns them: the text types in
// ascending order, then the three size-information packs. Types without any
// text are left out; nothing at all (an empty result) when no text is given.
// False, with error set, when the texts need more packs than a block holds.
bool BuildCdTextPacks(const CdTextInput& in, std::vector<CdTextPack>& out, std::string& error);

// CRC-16 CCITT (polynomial 1021h, initial value 0) of the data, inverted:
// the value that bytes 16 and 17 of a pack carry, big-endian.
uint16_t CdTextCrc(const uint8_t* data, size_t count);
void SetPackCrc(CdTextPack& pack);
bool PackCrcValid(const CdTextPack& pack);

// Character code 00h conversions. Characters outside ISO 8859-1 and invalid
// UTF-8 bytes become '?'.
std::string Utf8ToLatin1(std::string_view utf8);
std::string Latin1ToUtf8(std::string_view latin1);

}  // namespace keldev
