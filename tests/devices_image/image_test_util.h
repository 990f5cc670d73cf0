// Small helpers of the disc-image tests: a temporary folder, whole-file I/O
// and a CD-Text pack decoder written independently of the builder.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelimagetest {

// Makes a fresh folder under the system temporary directory when constructed and removes it with
// all its contents when destroyed, so each test works in its own files.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kel-image-XXXXXX").string();
    // mkdtemp fills the trailing XXXXXX of the template in place and creates the folder. On
    // failure the test is marked failed, but path_ still holds the unfilled template.
    if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Joins with one slash. The name may itself contain slashes, as in "out/disc.cue".
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  // Truncates any existing file. A failed open or a short write leaves the stream not good, which
  // fails the test and returns only from this helper.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes that differ at every position: byte i of sector s.
inline std::string PatternSectors(int sectors, int bytesPerSector, uint32_t salt) {
  std::string s(size_t(sectors) * size_t(bytesPerSector), '\0');
  // Xorshift state. Each byte is the top 8 bits of the state after one round of the shifts by 13,
  // 17 and 5.
  uint32_t x = 0x12345678u ^ salt;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x >> 24);
  }
  return s;
}

inline uint16_t Crc16(const uint8_t* p, size_t n) {
  // Bits enter most significant first. top is the register's bit 15 XOR the input bit, and decides
  // whether 0x1021 is folded in. The register starts at 0 and is inverted at the end, so an empty
  // input gives 0xFFFF.
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) {
      bool top = ((crc >> 15) & 1) != (((p[i] >> b) & 1) != 0);
      crc = (crc << 1) & 0xFFFF;
      if (top) crc ^= 0x1021;
    }
  }
  return uint16_t(~crc & 0xFFFF);
}

struct DecodedCdText {
  // (pack type, track number) -> text as UTF-8
  std::map<std::pair<int, int>, std::string> texts;
  // Filled from the first three 0x8F packs, 12 payload bytes each. Bytes 1 and 2 are used as the
  // first and last track.
  std::array<uint8_t, 36> sizeInfo{};
  // The first two payload bytes of the type 0x87 disc string, big-endian.
  uint16_t genreCode = 0;
  std::vector<std::string> problems;  // inconsistencies found while decoding
};

inline std::string Latin1ToUtf8Test(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      // Two-byte form for 0x80 to 0xFF. Example: 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Decodes block 0: strings per type are joined from the packs in order and
// split at the terminators; each pack's track number and character position
// are checked against where its first byte falls.
template <typename Packs>
DecodedCdText DecodeCdText(const Packs& packs) {
  DecodedCdText d;
  // An ordered map, so types are decoded in ascending order. The pointers point into packs, which
  // must outlive the loop.
  std::map<int, std::vector<const std::array<uint8_t, 18>*>> byType;
  for (size_t i = 0; i < packs.size(); ++i) {
    const auto& p = packs[i];
    if (p[2] != i) d.problems.push_back("pack " + std::to_string(i) + " has sequence number " + std::to_string(p[2]));
    if (Crc16(p.data(), 16) != ((p[16] << 8) | p[17])) d.problems.push_back("pack " + std::to_string(i) + " has a bad CRC");
    if ((p[3] & 0xF0) != 0) d.problems.push_back("pack " + std::to_string(i) + " is not block 0 single-byte");
    byType[p[0]].push_back(&p);
  }
  if (byType.count(0x8F))
    for (size_t k = 0; k < byType[0x8F].size() && k < 3; ++k)
      for (size_t j = 0; j < 12; ++j) d.sizeInfo[k * 12 + j] = (*byType[0x8F][k])[4 + j];
  // Without 0x8F packs both values are 0, so only track 0 strings are kept.
  const int firstTrack = d.sizeInfo[1], lastTrack = d.sizeInfo[2];
  for (auto& [type, list] : byType) {
    if (type == 0x8F) continue;
    const bool discOnly = type == 0x86 || type == 0x87;
    int track = list.front()->at(1);
    std::string cur;
    size_t strBytes = 0;  // bytes of the current string (genre code included) so far
    for (const auto* p : list) {
      // Once track has passed the last track (0 for the disc-only types), the packs are padding
      // and are not checked.
      if (p->at(1) != track && track <= (discOnly ? 0 : lastTrack))
        d.problems.push_back("type " + std::to_string(type) + ": pack names track " +
                             std::to_string(p->at(1)) + ", expected " + std::to_string(track));
      // The low nibble must count the bytes already in the current string, capped at 15.
      if ((p->at(3) & 0x0F) != std::min<size_t>(strBytes, 15))
        d.problems.push_back("type " + std::to_string(type) + ": character position " +
                             std::to_string(p->at(3) & 0x0F) + ", expected " +
                             std::to_string(std::min<size_t>(strBytes, 15)));
      for (size_t j = 4; j < 16; ++j) {
        char c = char(p->at(j));
        // The genre bytes count toward strBytes, so the next pack's character position includes
        // them.
        if (type == 0x87 && track == 0 && strBytes < 2) {
          d.genreCode = uint16_t((d.genreCode << 8) | uint8_t(c));
          ++strBytes;
          continue;
        }
        if (c != '\0') {
          cur.push_back(c);
          ++strBytes;
          continue;
        }
        // Strings numbered past the last track are padding and are dropped, but the track still
        // advances.
        if (track <= (discOnly ? 0 : lastTrack)) d.texts[{type, track}] = Latin1ToUtf8Test(cur);
        cur.clear();
        strBytes = 0;
        // After the disc string, the count jumps to firstTrack. For example, with firstTrack 1 the
        // strings go to tracks 0, 1, 2 and so on.
        track = track == 0 ? firstTrack : track + 1;
      }
    }
    if (!cur.empty()) d.problems.push_back("type " + std::to_string(type) + " ends without a terminator");
  }
  return d;
}

}  // namespace kelimagetest
