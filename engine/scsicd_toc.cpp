// The disc's table of contents (standard and full form), its CD-Text, the
// media catalogue number, the ISRCs and the last readable sector.
//
// Every answer is read into a zeroed buffer of its own, and only the bytes
// that the answer's own length field covers, within that buffer, are used.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/bigendian.h"
#include "engine/scsicd.h"

namespace {

// The largest even allocation length that fits the 16-bit CDB field.
constexpr size_t kMaxAllocation = 65534;
// The allocation of a full table of contents whose header gives no usable size.
constexpr size_t kFullTocFallbackSize = 65280;
constexpr size_t kStandardTocSize = 804;
constexpr int kSessionGapSectors = 11400;
// The pregap of a data track that follows an audio track in the same
// session: its first 150 sectors are data-mode sectors, not audio.
constexpr int kDataTransitionSectors = 150;

constexpr size_t kTocDescriptorBytes = 8;
constexpr size_t kFullDescriptorBytes = 11;
constexpr size_t kPackBytes = 18;
constexpr size_t kPackTextBytes = 12;
// Every disc and track string holds at most this many bytes before its terminator.
constexpr size_t kTextLimit = 255;

template <class F>
struct ScopeExit {
  F f;
  ~ScopeExit() { f(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

using kelbytes::Be16;
using kelbytes::Be32;
void PutAllocation(BYTE* cdb, size_t length) {
  cdb[7] = BYTE(length >> 8);
  cdb[8] = BYTE(length);
}

// The bytes of an answer that its length field (bytes 0..1, counting what
// follows them) says are there, never more than the buffer holds.
size_t AnswerSize(const std::vector<BYTE>& buffer) {
  return std::min(Be16(buffer.data()) + 2, buffer.size());
}

int FromBcd(int value) { return (value >> 4) * 10 + (value & 0x0F); }
// A difference of two 32-bit sector addresses, held within 32 bits.
int32_t SectorDifference(int64_t to, int64_t from) {
  return int32_t(std::clamp<int64_t>(to - from, INT32_MIN, INT32_MAX));
}
int MsfToSector(int m, int s, int f) { return m * 4500 + s * 75 + f - 150; }

void SetControlFlags(TTrackList& track, int control) {
  track.PreEmphasis = control & 1;
  track.DataTrack = control & 4;
  track.CopyProtected = (control & 2) ? 0 : 1;
}

// CRC-16 CCITT (polynomial 1021h, start 0) of the first 16 bytes, inverted,
// against the pack's bytes 16..17.
bool PackCrcOk(const BYTE* pack) {
  unsigned crc = 0;
  for (size_t i = 0; i < 16; ++i) {
    crc ^= unsigned(pack[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  crc = ~crc & 0xFFFF;
  return pack[16] == BYTE(crc >> 8) && pack[17] == BYTE(crc);
}

// CD-Text bytes as UTF-8: character code 00h is ISO 8859-1; for every other
// code only the ASCII bytes are kept as they are.
std::string CdTextToUtf8(const std::string& raw, int characterCode) {
  std::string out;
  out.reserve(raw.size() * 2);
  for (char ch : raw) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else if (characterCode == 0x00) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

// Appends UTF-8 text to a 256-byte field; what passes the limit is cut at a
// character boundary.
void AppendText(char* field, const std::string& text) {
  const size_t have = strnlen(field, kTextLimit);
  size_t take = std::min(text.size(), kTextLimit - have);
  if (take < text.size())
    while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
  std::memcpy(field + have, text.data(), take);
  field[have + take] = 0;
}

void CopyText(char* to, const char* from) {
  const size_t n = strnlen(from, kTextLimit);
  std::memmove(to, from, n);
  to[n] = 0;
}

// A catalogue number or ISRC of `count` sub-channel bytes: a byte below 10 is
// that digit; other ASCII bytes stay; anything else becomes '?'. False when
// every byte was 0.
bool CodeToText(const BYTE* bytes, size_t count, char* out) {
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    const BYTE b = bytes[i];
    any = any || b != 0;
    // The codes are digits and capital letters; anything else a drive sends
    // (a separator, a control character) is not part of one.
    const bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    out[i] = b < 10 ? char('0' + b) : plain ? char(b) : '?';
  }
  out[count] = 0;
  return any;
}

}  // namespace

void CSCSICD::ReRead() {
  DeleteTrackList();
  m_bSpeedTableValid = 0;
  if (!m_pInfo->ReadStandardTOC) {
    if (ReadExtendedTOC(1)) return;
    if (ReadExtendedTOC(0)) return;
  }
  ReadStandardTOC();
}

void CSCSICD::ReadStandardTOC() {
  EnterTrackList();
  ScopeExit leave{[this] { LeaveTrackList(); }};
  DeleteTrackList();

  std::vector<BYTE> buffer(kStandardTocSize, 0);
  BYTE cdb[10] = {0x43, LunBits(), 0, 0, 0, 0, 0, 0, 0, 0};
  PutAllocation(cdb, kStandardTocSize);
  const bool ok = Exec(kDirIn, cdb, sizeof cdb, buffer.data(), DWORD(buffer.size())) != 0;
  const int first = buffer[2], last = buffer[3];

  // Track descriptors that come with a following one (the next track or the
  // lead-out), which gives their length.
  const size_t returned = AnswerSize(buffer);
  const size_t descriptors = returned > 4 ? (returned - 4) / kTocDescriptorBytes : 0;
  const size_t wanted = last >= first ? size_t(last - first + 1) : 0;
  size_t tracks = std::min(wanted, descriptors > 0 ? descriptors - 1 : 0);
  // The list ends before the lead-out, before bytes that hold no track, and
  // before a number that does not ascend over the one before it.
  for (size_t i = 0, before = 0; i < tracks; ++i) {
    const size_t number = buffer[4 + i * kTocDescriptorBytes + 2];
    if (number < 1 || number > 99 || number <= before) tracks = i;
    before = number;
  }

  if (!ok || first == 0 || last == 0 || tracks == 0) {
    if (m_bReady.exchange(0)) m_bMediaChanged.store(1);
    SetError(ERR_NOT_READY);
    return;
  }

  std::vector<TTrackList> list(tracks);
  for (size_t i = 0; i < tracks; ++i) {
    const BYTE* d = &buffer[4 + i * kTocDescriptorBytes];
    TTrackList& t = list[i];
    std::memset(&t, 0, sizeof t);
    t.TrackNumber = d[2];
    t.Start = int32_t(Be32(d + 4));
    t.Length = SectorDifference(int32_t(Be32(d + kTocDescriptorBytes + 4)), t.Start);
    const int control = d[1] & 0x0F;
    t.Channels = (control & 8) ? 4 : 2;
    SetControlFlags(t, control);
  }
  // A data track after the audio: the last audio track's address difference
  // holds the gap between the sessions, or, when it is too short to hold
  // one, the data track lies in the same session and the difference holds
  // that track's data-mode pregap.
  if (tracks >= 2) {
    const TTrackList& lastTrack = list[tracks - 1];
    TTrackList& before = list[tracks - 2];
    if (lastTrack.DataTrack && !before.DataTrack) {
      if (before.Length > kSessionGapSectors)
        before.Length -= kSessionGapSectors;
      else if (before.Length > kDataTransitionSectors)
        before.Length -= kDataTransitionSectors;
    }
  }
  for (const auto& t : list) AppendTrack(t);

  if (m_pInfo->CDTextMode) ReadCDText();
}

int CSCSICD::ReadExtendedTOC(int mmcForm) {
  EnterTrackList();
  ScopeExit leave{[this] { LeaveTrackList(); }};
  DeleteTrackList();

  BYTE cdb[10] = {0x43, BYTE(LunBits() | 0x02), BYTE(mmcForm ? 0x02 : 0x00), 0, 0, 0, 0, 0, 0,
                  BYTE(mmcForm ? 0x00 : 0x80)};
  BYTE header[4] = {};
  PutAllocation(cdb, sizeof header);
  if (!Exec(kDirIn, cdb, sizeof cdb, header, sizeof header)) return 0;
  const size_t length = Be16(header);
  if (length == 0) return 0;

  size_t size = length + 2;
  const long sessions = long(header[3]) - long(header[2]);
  if (long(size) < long(kFullDescriptorBytes) * sessions + 15) size = kFullTocFallbackSize;
  if (size & 1) ++size;
  size = std::min(size, kMaxAllocation);

  std::vector<BYTE> buffer(size, 0);
  PutAllocation(cdb, size);
  if (!Exec(kDirIn, cdb, sizeof cdb, buffer.data(), DWORD(buffer.size()))) return 0;
  if (Be16(buffer.data()) + 2 <= 48 || buffer[7] != 0xA0) return 0;
  const size_t count = (AnswerSize(buffer) - 4) / kFullDescriptorBytes;
  auto descriptor = [&](size_t i) { return &buffer[4 + i * kFullDescriptorBytes]; };

  // The number format of this answer. A format found here is kept in the
  // drive's record only when the answer gives a track list.
  int format = m_pInfo->ExtendedTOCFormat;
  if (format == 0) {
    for (size_t i = 0; i < count; ++i) {
      const BYTE* d = descriptor(i);
      const int point = d[3], pmin = d[8], psec = d[9], pframe = d[10];
      const bool badMsf = pmin > 99 || psec > 59 || pframe > 74;
      if (((point == 0xA0 || point == 0xA1) && pmin > 99) || (point == 0xA2 && badMsf) ||
          (point >= 100 && point <= 152) || (point >= 1 && point <= 99 && badMsf)) {
        format = 2;
        break;
      }
    }
  }
  const bool bcd = format == 2;

  std::vector<TTrackList> list;
  std::vector<int> sessionOf;  // the session of each record
  int firstTrack = 0, lastTrack = 0, leadout = 0;
  for (size_t i = 0; i < count; ++i) {
    const BYTE* d = descriptor(i);
    int point = d[3], pmin = d[8], psec = d[9], pframe = d[10];
    if (bcd) {
      if (point >= 1 && point <= 153) point = FromBcd(point);
      pmin = FromBcd(pmin);
      psec = FromBcd(psec);
      pframe = FromBcd(pframe);
    }
    if (point == 0xA0) {
      firstTrack = pmin;
    } else if (point == 0xA1) {
      lastTrack = pmin;
    } else if (point == 0xA2) {
      leadout = MsfToSector(pmin, psec, pframe);
    } else if (point >= 1 && point <= 99) {
      // Tracks come in ascending order: a point that repeats one already
      // listed, or comes after a higher one, is dropped.
      if (!list.empty() && point <= list.back().TrackNumber) continue;
      TTrackList t;
      std::memset(&t, 0, sizeof t);
      t.TrackNumber = uint8_t(point);
      t.Start = std::max(0, MsfToSector(pmin, psec, pframe));
      t.Channels = 2;
      SetControlFlags(t, d[1] & 0x0F);
      if (point == lastTrack) t.Length = leadout - t.Start;
      if (point != firstTrack && !list.empty()) {
        TTrackList& before = list.back();
        before.Length = t.Start - before.Start;
        // An audio track followed by a data track of its own session ends
        // where the data track's pregap begins.
        if (sessionOf.back() == d[0] && !before.DataTrack && t.DataTrack &&
            before.Length > kDataTransitionSectors)
          before.Length -= kDataTransitionSectors;
      }
      list.push_back(t);
      sessionOf.push_back(d[0]);
    }
  }
  // An answer without tracks, or with a track that has no sectors, gives no
  // list: the next method is tried, and the format found stays unrecorded.
  if (list.empty()) return 0;
  for (const auto& t : list)
    if (t.Length <= 0) return 0;
  if (m_pInfo->ExtendedTOCFormat != format) m_pInfo->ExtendedTOCFormat = format;
  for (const auto& t : list) AppendTrack(t);

  if (m_pInfo->CDTextMode) ReadCDText();
  return 1;
}

void CSCSICD::ReadCDText() {
  EnterTrackList();
  TTrackNode* const cursor = m_pCursor;
  ScopeExit leave{[this, cursor] {
    m_pCursor = cursor;
    LeaveTrackList();
  }};

  BYTE cdb[10] = {0x43, LunBits(), 0x05, 0, 0, 0, 0, 0, 0, 0};
  BYTE header[4] = {};
  PutAllocation(cdb, sizeof header);
  if (!Exec(kDirIn, cdb, sizeof cdb, header, sizeof header)) return;
  const size_t length = Be16(header);
  if (length == 0) return;
  size_t size = length + 2;
  if (size & 1) ++size;
  size = std::min(size, kMaxAllocation);
  std::vector<BYTE> buffer(size, 0);
  PutAllocation(cdb, size);
  if (!Exec(kDirIn, cdb, sizeof cdb, buffer.data(), DWORD(buffer.size()))) return;

  const size_t returned = AnswerSize(buffer);
  const size_t packs = returned > 4 ? (returned - 4) / kPackBytes : 0;
  auto pack = [&](size_t i) { return &buffer[4 + i * kPackBytes]; };
  auto blockOf = [](const BYTE* p) { return (p[3] >> 4) & 7; };
  auto doubleByte = [](const BYTE* p) { return (p[3] & 0x80) != 0; };
  const int tracks = ReadMaxTracks();

  // Packs are checked against their CRC only when at least one of them has
  // a valid one: some drives return every pack with the CRC bytes unset, and
  // their packs are taken as they come.
  bool anyCrc = false;
  for (size_t i = 0; i < packs && !anyCrc; ++i) anyCrc = PackCrcOk(pack(i));
  auto sound = [anyCrc](const BYTE* p) { return !anyCrc || PackCrcOk(p); };

  // The block: that of the first sound single-byte pack. Its character code
  // is in the first of its size-information packs; without one it is 00h.
  int block = -1;
  for (size_t i = 0; i < packs && block < 0; ++i)
    if (sound(pack(i)) && !doubleByte(pack(i))) block = blockOf(pack(i));
  if (block < 0) return;
  int characterCode = 0x00;
  for (size_t i = 0; i < packs; ++i) {
    const BYTE* p = pack(i);
    if (p[0] == 0x8F && p[1] == 0 && blockOf(p) == block && !doubleByte(p) && sound(p)) {
      characterCode = p[4];
      break;
    }
  }

  // The field a text of that type goes to; null when it has no place.
  auto field = [&](int type, int track) -> char* {
    if (type == 0x87) return m_Category;
    if (type != 0x80 && type != 0x81) return nullptr;
    if (track == 0) return type == 0x80 ? m_CDName : m_CDArtist;
    if (track < 1 || track > tracks) return nullptr;
    TTrackNode* node = FindTrack(track);
    if (!node) return nullptr;
    return type == 0x80 ? node->Track.Title : node->Track.Artist;
  };
  auto append = [&](int type, int track, const std::string& raw) {
    if (raw.empty()) return;
    if (char* to = field(type, track)) AppendText(to, CdTextToUtf8(raw, characterCode));
  };

  // A name that runs into a damaged pack, and the rest of a name that began
  // in one, are dropped whole: no part of a name comes from a damaged pack,
  // and no name is left cut short by one.
  BYTE carry[kPackTextBytes] = {};
  int openType = -1, openTrack = 0;  // the name the last pack left unfinished
  bool dropContinuation = false;     // the next pack's first string began in a damaged pack
  for (size_t i = 0; i < packs; ++i) {
    const BYTE* p = pack(i);
    if (!sound(p)) {
      if (openType >= 0)
        if (char* to = field(openType, openTrack)) to[0] = 0;
      openType = -1;
      std::memset(carry, 0, sizeof carry);
      dropContinuation = true;
      continue;
    }
    if (doubleByte(p) || blockOf(p) != block) continue;
    const int type = p[0], track = p[1], position = p[3] & 0x0F;
    const bool dropFirst = dropContinuation && position > 0;
    dropContinuation = false;
    openType = -1;
    if (!((type >= 0x80 && type <= 0x87) || type == 0x8E)) continue;
    const BYTE* text = p + 4;

    std::string joined;
    if (position >= 1 && position <= 11)
      for (size_t k = kPackTextBytes - size_t(position); k < kPackTextBytes && carry[k]; ++k)
        joined.push_back(char(carry[k]));
    size_t end = 0;
    while (end < kPackTextBytes && text[end]) ++end;
    joined.append(reinterpret_cast<const char*>(text), end);
    std::memcpy(carry, text, kPackTextBytes);

    if (end == kPackTextBytes) {  // the first string runs on into the next pack
      if (dropFirst) {
        dropContinuation = true;
      } else {
        openType = type;
        openTrack = track;
      }
    }
    if (!dropFirst) append(type, track, joined);
    if (type != 0x80 && type != 0x81) continue;
    // The further strings in this pack belong to the next tracks in turn;
    // the last one may run on into the next pack.
    int next = track;
    for (size_t at = end; at < kPackTextBytes;) {
      const size_t from = at + 1;
      size_t to = from;
      while (to < kPackTextBytes && text[to]) ++to;
      ++next;
      if (to >= kPackTextBytes) {
        if (from < kPackTextBytes) {
          openType = type;
          openTrack = next;
        }
        break;
      }
      append(type, next, std::string(reinterpret_cast<const char*>(text + from), to - from));
      at = to;
    }
  }

  // A title or artist of one tab repeats the one before it.
  const char* title = m_CDName;
  const char* artist = m_CDArtist;
  for (int n = 1; n <= tracks; ++n) {
    TTrackNode* node = FindTrack(n);
    if (!node) continue;
    TTrackList& t = node->Track;
    if (std::strcmp(t.Title, "\t") == 0) CopyText(t.Title, title); else title = t.Title;
    if (std::strcmp(t.Artist, "\t") == 0) CopyText(t.Artist, artist); else artist = t.Artist;
  }
}

void CSCSICD::Get_MediaCatalogNumber(char* const out) {
  out[0] = 0;
  const BYTE cdb[12] = {0x42, BYTE(LunBits() | 0x02), 0x40, 0x02, 0, 0, 0, 0x00, 0x18, 0, 0, 0};
  BYTE data[24] = {};
  if (!Exec(kDirIn, cdb, CommandClass() == 4 ? 12 : 10, data, sizeof data)) return;
  if (Be16(data + 2) + 4 < sizeof data || !(data[8] & 0x80)) return;
  // The catalogue number is the 13 digits of bytes 9..21; byte 22 (zero)
  // and byte 23 (the frame) are not part of it.
  if (!CodeToText(data + 9, 13, out)) out[0] = 0;
}

void CSCSICD::Get_ISRC_Number(int track, char* const out) {
  out[0] = 0;
  const BYTE cdb[12] = {0x42, BYTE(LunBits() | 0x02), 0x40, 0x03, 0, 0, BYTE(track), 0x00, 0x18, 0, 0, 0};
  for (int attempt = 0; attempt < 3; ++attempt) {
    BYTE data[24] = {};
    if (!Exec(kDirIn, cdb, CommandClass() == 4 ? 12 : 10, data, sizeof data)) continue;
    if (Be16(data + 2) + 4 < 21 || !(data[8] & 0x80)) continue;
    if (CodeToText(data + 9, 12, out)) return;
  }
  out[0] = 0;
}

CCDAdress CSCSICD::GetLastReadableAddress(CCDAdress from) {
  const uint32_t sector = uint32_t(from.GetHSG());
  const BYTE cdb[10] = {0x25, LunBits(), BYTE(sector >> 24), BYTE(sector >> 16), BYTE(sector >> 8),
                        BYTE(sector), 0, 0, 0x01, 0};
  BYTE data[8] = {};
  if (!Exec(kDirIn, cdb, sizeof cdb, data, sizeof data)) return from;
  CCDAdress last;
  last.SetHSG(int32_t(Be32(data)));
  return last;
}
