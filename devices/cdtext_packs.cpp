/*
 * Builds CD-Text packs of block 0 from UTF-8 disc and track texts. For each text type present, the
 * disc string and then every track's string are converted to ISO 8859-1, zero-terminated, joined
 * and cut into 12-byte payloads. Three size-information packs then record the first and last
 * track, the pack count per type, the last sequence number and the language. Sequence numbers and
 * CRCs are set last over the whole list, so they run from 0 in output order. The CRC helpers and
 * both character conversions also serve callers on their own.
 */
#include "devices/cdtext_packs.h"

#include <algorithm>

namespace keldev {

namespace {

// So a block holds sequence numbers 0 to 255.
constexpr size_t kMaxPacksPerBlock = 256;  // the sequence number is one byte

// One string of a text type: the track number it belongs to and its bytes
// (ISO 8859-1, terminator included).
struct TextString {
  int track = 0;
  std::string bytes;
};

// Appends the packs of one type, cutting the joined strings into 12-byte
// pieces. Each pack names the track whose string its first byte belongs to
// and how many characters of that string earlier packs already carried.
void AppendTypePacks(uint8_t type, const std::vector<TextString>& strings,
                     std::vector<CdTextPack>& out) {
  // The joined bytes of all strings, with each byte's track and offset recorded so that any pack's
  // header can name where its first byte comes from.
  std::string stream;
  std::vector<int> trackOf;     // per stream byte
  std::vector<size_t> posOf;    // per stream byte: offset within its string
  for (const auto& s : strings) {
    for (size_t i = 0; i < s.bytes.size(); ++i) {
      stream.push_back(s.bytes[i]);
      trackOf.push_back(s.track);
      posOf.push_back(i);
    }
  }
  for (size_t at = 0; at < stream.size(); at += 12) {
    CdTextPack p{};
    p[0] = type;
    p[1] = uint8_t(trackOf[at]);
    // The character position has four bits. Example: a 5-byte disc string then a 30-byte track 1
    // string start packs at stream bytes 0, 12 and 24, giving track 0 position 0, track 1 position
    // 7, and track 1 position 19, capped at 15.
    p[3] = uint8_t(std::min<size_t>(posOf[at], 15));  // block 0, single-byte
    // The last pack may carry fewer bytes; the rest of its payload stays zero from the
    // value-initialized pack.
    size_t n = std::min<size_t>(12, stream.size() - at);
    std::copy_n(stream.begin() + at, n, p.begin() + 4);
    out.push_back(p);
  }
}

// The terminator is appended after conversion, so an empty text still takes one byte and keeps its
// track's place in the stream.
std::string Terminated(std::string_view utf8) {
  std::string s = Utf8ToLatin1(utf8);
  s.push_back('\0');
  return s;
}

}  // namespace

// Shifts each byte in most significant bit first: it is XORed into the high byte, then eight shift
// steps apply the polynomial whenever the top bit was set.
uint16_t CdTextCrc(const uint8_t* data, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= uint16_t(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return uint16_t(~crc);
}

// Covers bytes 0 to 15 and stores the result high byte first in bytes 16 and 17.
void SetPackCrc(CdTextPack& pack) {
  uint16_t crc = CdTextCrc(pack.data(), 16);
  pack[16] = uint8_t(crc >> 8);
  pack[17] = uint8_t(crc);
}

bool PackCrcValid(const CdTextPack& pack) {
  uint16_t crc = CdTextCrc(pack.data(), 16);
  return pack[16] == uint8_t(crc >> 8) && pack[17] == uint8_t(crc);
}

// Lead bytes C2 to DF take one continuation byte, E0 to EF two, F0 to F4 three. Any other byte of
// 80h or above, a truncated or broken sequence, an overlong form, a surrogate, or a value past
// 10FFFFh gives one '?' and advances a single byte. Example: C3 A9 gives E9; E2 82 AC decodes to
// 20ACh and gives one '?' for all three bytes.
std::string Utf8ToLatin1(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    int extra = (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : -1;
    uint32_t cp = extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // Every continuation byte must lie inside the input, so a sequence cut off at the end is
    // invalid.
    bool ok = extra > 0 && i + size_t(extra) < in.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(in[i + size_t(k)]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok && ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.push_back(cp <= 0xFF ? char(cp) : '?');
    i += size_t(extra) + 1;
  }
  return out;
}

// Each byte of 80h or above becomes two bytes with lead C2 or C3; example: E9 gives C3 A9.
std::string Latin1ToUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// On any return, out is first cleared, so a failure leaves it empty.
bool BuildCdTextPacks(const CdTextInput& in, std::vector<CdTextPack>& out, std::string& error) {
  out.clear();
  const int first = in.firstTrack;
  // Without tracks, last equals first and only disc texts are packed.
  const int last = in.tracks.empty() ? first : first + int(in.tracks.size()) - 1;
  if (first < 1 || last > 99) {
    error = "CD-Text tracks must lie within 1..99";
    return false;
  }
  using Field = std::string CdTextEntry::*;
  const std::pair<uint8_t, Field> kTextTypes[] = {
      {kPackTitle, &CdTextEntry::title},       {kPackPerformer, &CdTextEntry::performer},
      {kPackSongwriter, &CdTextEntry::songwriter}, {kPackComposer, &CdTextEntry::composer},
      {kPackArranger, &CdTextEntry::arranger}, {kPackMessage, &CdTextEntry::message},
  };
  std::vector<CdTextPack> packs;
  // A type is packed when the disc or any track has text for it. Then every track gets a string,
  // an empty one being just its terminator, so track numbers in later packs stay right.
  auto perTrackType = [&](uint8_t type, Field field) {
    bool any = !(in.disc.*field).empty();
    for (const auto& t : in.tracks) any = any || !(t.*field).empty();
    if (!any) return;
    std::vector<TextString> strings{{0, Terminated(in.disc.*field)}};
    for (size_t i = 0; i < in.tracks.size(); ++i)
      strings.push_back({first + int(i), Terminated(in.tracks[i].*field)});
    AppendTypePacks(type, strings, packs);
  };
  // The table runs in ascending type order and disc ID, genre and UPC/ISRC follow it, so types
  // ascend as a drive returns them.
  for (const auto& [type, field] : kTextTypes) perTrackType(type, field);
  if (!in.discId.empty()) AppendTypePacks(kPackDiscId, {{0, Terminated(in.discId)}}, packs);
  if (in.genreCode != 0 || !in.genreText.empty()) {
    std::string g;
    // The genre code goes high byte first, ahead of its terminated text.
    g.push_back(char(in.genreCode >> 8));
    g.push_back(char(in.genreCode & 0xFF));
    g += Terminated(in.genreText);
    AppendTypePacks(kPackGenre, {{0, g}}, packs);
  }
  perTrackType(kPackUpcIsrc, &CdTextEntry::upcIsrc);
  if (packs.empty()) return true;

  // The three size-information packs count toward the 256.
  if (packs.size() + 3 > kMaxPacksPerBlock) {
    error = "the CD-Text needs " + std::to_string(packs.size() + 3) + " packs; a block holds " +
            std::to_string(kMaxPacksPerBlock);
    return false;
  }
  uint8_t size[36] = {};
  size[0] = 0x00;  // character code: ISO 8859-1
  size[1] = uint8_t(first);
  size[2] = uint8_t(last);
  // Type 80h counts at size[4]; the UPC/ISRC type 8Eh counts at size[18], and size[19] holds the
  // three size packs.
  for (const auto& p : packs) ++size[4 + (p[0] - 0x80)];
  size[4 + 15] = 3;
  size[20] = uint8_t(packs.size() + 3 - 1);  // last sequence number of block 0
  size[28] = in.languageCode;
  for (int i = 0; i < 3; ++i) {
    CdTextPack p{};
    p[0] = kPackSizeInfo;
    p[1] = uint8_t(i);
    // The 36 bytes go out as three 12-byte payloads, with p[1] numbering the packs 0 to 2.
    std::copy_n(size + 12 * i, 12, p.begin() + 4);
    packs.push_back(p);
  }
  // Sequence numbers are set by final position, and the CRC after them so that it covers them.
  for (size_t i = 0; i < packs.size(); ++i) {
    packs[i][2] = uint8_t(i);
    SetPackCrc(packs[i]);
  }
  out = std::move(packs);
  return true;
}

}  // namespace keldev
