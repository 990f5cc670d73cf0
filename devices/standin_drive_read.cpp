// Audio and data reads of the stand-in drive: READ(10), the NEC and vendor
// D4h reads, D8h and READ CD. The faults (jitter, drift, sector jumps, read,
// C2 and silent errors, recovered errors, short and stale transfers, slow
// and hung reads, the read cache) are the models of the drive's fault table
// (devices/standin_faults.h), asked at fixed points of each read.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "devices/standin_drive.h"
#include "devices/standin_util.h"

namespace keldev {

using kelscsi::ScsiCommand;

namespace {

// How far the drive's buffer reads ahead of a read: about 600 KB.
constexpr int32_t kReadAheadSectors = 256;

enum class ReadKind { Read10, NecD4, VendorD4, D8, ReadCd };

}  // namespace

// Where this read's stream lands: a read that does not continue the
// previous one lands a little off, unless it is the first after a seek on a
// drive that lands exactly then; the landing models of the table decide.
void StandInDrive::LandRead(int32_t lba, int64_t count) {
  ReadStream& st = stream_;
  Landing l;
  l.lba = lba;
  l.count = count;
  l.continues = st.haveLastEnd && lba == st.lastEnd;
  l.exact = !l.continues && st.exactNext && faults_.exactAfterSeek;
  l.shortJump = st.haveLastEnd && std::abs(int64_t(lba) - st.lastEnd) <= kShortJump;
  if (l.continues) {
    l.base = st.streamBase;
    l.shift = st.jitterNow - st.streamBase;
  }
  for (auto& fault : faultTable_) fault->Land(l, st);
  st.streamBase = l.base;
  st.jitterNow = l.base + l.shift;
  st.exactNext = false;
}

void StandInDrive::NoteDiscRead(int32_t lba, int64_t count) {
  for (auto& fault : faultTable_) fault->DiscRead(disc_, lba, count);
}

void StandInDrive::CacheSector(int32_t lba, const uint8_t* audio) {
  for (auto& fault : faultTable_) fault->Delivered(lba, audio);
}

void StandInDrive::Transferred(TransferBytes& t) {
  for (auto& fault : faultTable_) fault->Transferred(t);
}

// A read that touched a sector the drive read only with retries: all its
// data is there, and the sense says so, naming the first such sector.
void StandInDrive::ReportRecovered(ScsiCommand& cmd, int32_t lba, int64_t count) {
  uint32_t info = 0;
  for (auto& fault : faultTable_)
    if (fault->Recovered(lba, count, info)) {
      // Recovered data with retries.
      Fail(cmd, kelscsi::kRecoveredError, 0x17, 0x01, info, true);
      return;
    }
}

// One audio sector of a read from the disc, where the stream lands, with
// the damage of the sector faults, into the reply.
void StandInDrive::AudioSector(int32_t s, int jitterNow, bool main, int c2Extra, bool damaged,
                               const std::function<const uint8_t*(int32_t)>& fetch, std::vector<uint8_t>& data) {
  int64_t start = int64_t(s) * kSectorBytes + int64_t(jitterNow) * 4;
  int32_t a = int32_t(start >= 0 ? start / kSectorBytes : (start - kSectorBytes + 1) / kSectorBytes);
  size_t off = size_t(start - int64_t(a) * kSectorBytes);
  if (main && !c2Extra && off == 0 && !personality_.swapAudio && !damaged) {
    // The sector as the image holds it: straight into the reply.
    const uint8_t* from = fetch(a);
    data.insert(data.end(), from, from + kSectorBytes);
    CacheSector(s, from);
    return;
  }
  uint8_t sector[kSectorBytes];
  std::memcpy(sector, fetch(a) + off, kSectorBytes - off);
  if (off) std::memcpy(sector + kSectorBytes - off, fetch(a + 1), off);
  uint8_t c2[kC2Bytes] = {};
  if (damaged)
    for (auto& fault : faultTable_) fault->Damage(s, sector, c2);
  if (personality_.swapAudio)
    for (int i = 0; i + 1 < kSectorBytes; i += 2) std::swap(sector[i], sector[i + 1]);
  CacheSector(s, sector);
  if (main) data.insert(data.end(), sector, sector + kSectorBytes);
  if (c2Extra) {
    data.insert(data.end(), c2, c2 + kC2Bytes);
    if (c2Extra > kC2Bytes) {
      uint8_t any = 0;
      for (uint8_t b : c2) any |= b;
      data.push_back(any ? 0xFF : 0x00);
      data.push_back(0);
    }
  }
}

// One data sector in the form the read asks for.
void StandInDrive::DataSector(const uint8_t* raw, bool read10, uint8_t cdFlags, int c2Extra,
                              std::vector<uint8_t>& data) const {
  const size_t user = raw[15] == 2 ? 24 : 16;
  if (read10) {
    if (blockLength_ == 2352)
      data.insert(data.end(), raw, raw + kSectorBytes);
    else
      data.insert(data.end(), raw + user, raw + user + 2048);
    return;
  }
  if (cdFlags & 0x80) data.insert(data.end(), raw, raw + 12);
  if (cdFlags & 0x20) data.insert(data.end(), raw + 12, raw + 16);
  if ((cdFlags & 0x40) && user == 24) data.insert(data.end(), raw + 16, raw + 24);
  if (cdFlags & 0x10) data.insert(data.end(), raw + user, raw + user + 2048);
  if (cdFlags & 0x08) data.insert(data.end(), raw + user + 2048, raw + kSectorBytes);
  data.insert(data.end(), size_t(c2Extra), uint8_t(0));
}

namespace {

// What a read command asks for.
struct ReadRequest {
  ReadKind kind = ReadKind::Read10;
  int32_t lba = 0;
  int64_t count = 0;
  int c2Extra = 0;         // C2 bytes after each sector
  uint8_t cdFlags = 0x10;  // READ CD byte 9
  uint8_t expected = 0;    // READ CD expected sector type
};

// Decodes a read command of the personality; false for one that is not
// valid (INVALID FIELD IN CDB).
bool DecodeRead(const ScsiCommand& cmd, const Personality& p, ReadRequest& r) {
  r.lba = int32_t(Be32(cmd.cdb + 2));
  size_t needLength = 10;
  switch (cmd.cdb[0]) {
    case 0x28:
      r.count = Be16(cmd.cdb + 7);
      break;
    case 0xD4:
      if (p.AcceptsRead(kReadNecD4)) {
        r.kind = ReadKind::NecD4;
        r.count = Be16(cmd.cdb + 7);
      } else {
        r.kind = ReadKind::VendorD4;
        r.count = Be32(cmd.cdb + 6);
        needLength = 12;
      }
      break;
    case 0xD8:
      r.kind = ReadKind::D8;
      r.count = Be32(cmd.cdb + 6);
      needLength = 12;
      if (cmd.cdb[10] == 0x04)
        r.c2Extra = kC2Bytes;
      else if (cmd.cdb[10] != 0x00)
        return false;
      break;
    default:  // 0xBE
      r.kind = ReadKind::ReadCd;
      r.count = Be24(cmd.cdb + 6);
      needLength = 12;
      r.expected = (cmd.cdb[1] >> 2) & 7;
      r.cdFlags = cmd.cdb[9];
      if ((r.cdFlags & 0x06) == 0x02) r.c2Extra = kC2Bytes;
      else if ((r.cdFlags & 0x06) == 0x04) r.c2Extra = kC2Bytes + 2;
      if ((r.cdFlags & 0x06) == 0x06 || cmd.cdb[10] != 0 || r.expected > 5) return false;
      break;
  }
  return cmd.cdbLength >= needLength && !(r.c2Extra && !p.c2);
}

}  // namespace

// The drive's own buffer, kept from read to read (under mutex_): it is
// filled ahead of the reads, as a drive's cache is, so that reads that
// follow each other take the image in large pieces. Returns the first of
// the sectors asked for.
const uint8_t* StandInDrive::ImageSpan(int32_t first, int32_t count) {
  const DiscImage& disc = *disc_;
  const bool cached = readSpanDisc_ == disc_ && first >= readSpanFirst_ &&
                      int64_t(first) + count <= int64_t(readSpanFirst_) + readSpanCount_;
  if (!cached) {
    int32_t ahead = count;
    if (first >= 0 && int64_t(first) + kReadAheadSectors <= int64_t(disc.Leadout()) + 1)
      ahead = std::max(count, kReadAheadSectors);
    const size_t bytes = size_t(ahead) * kSectorBytes;
    // The image read fills every byte of it (refused sectors as zeros), so
    // the buffer is not cleared first.
    if (bytes > readSpanBytes_) {
      readSpan_.reset(new uint8_t[bytes]);
      readSpanBytes_ = bytes;
    }
    disc.ReadSectors(first, ahead, readSpan_.get());
    readSpanDisc_ = disc_;
    readSpanFirst_ = first;
    readSpanCount_ = ahead;
  }
  return readSpan_.get() + size_t(first - readSpanFirst_) * kSectorBytes;
}

void StandInDrive::Read(ScsiCommand& cmd, Deferred& out) {
  const Personality& p = personality_;
  ReadRequest request;
  if (!DecodeRead(cmd, p, request)) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
    return;
  }
  const ReadKind kind = request.kind;
  const int32_t lba = request.lba;
  const int64_t count = request.count;
  const int c2Extra = request.c2Extra;
  const uint8_t cdFlags = request.cdFlags, expected = request.expected;
  if (!CheckReady(cmd)) return;
  StopPlay();
  play_ = Play::None;
  const DiscImage& disc = *disc_;

  bool ignoreAbort = false;
  for (auto& fault : faultTable_)
    if (fault->Hangs(lba, count, ignoreAbort)) {
      out.hang = true;
      out.ignoreAbort = ignoreAbort;
      return;
    }
  LandRead(lba, count);
  const int jitterNow = stream_.jitterNow;

  // The sectors this read touches where its stream lands (drift and sector
  // jumps move it by whole sectors, however far), with room on each side
  // for the jitter, come from the image in one go; anything else one by one.
  const int32_t landing = jitterNow >= 0 ? jitterNow / 588 : -((587 - jitterNow) / 588);
  const int32_t room = 1 + (faults_.jitter > 0 ? faults_.jitter / 588 + 1 : 0);
  const int32_t spanFirst = lba + landing - room;
  const int64_t fits = std::min<int64_t>(count, int64_t(cmd.dataLength / kSectorBytes) + 1);
  const int32_t spanCount = int32_t(fits) + 2 * room;
  const uint8_t* spanData = ImageSpan(spanFirst, spanCount);
  out.data.reserve(size_t(fits) * (kSectorBytes + size_t(c2Extra)));
  std::map<int32_t, std::array<uint8_t, kSectorBytes>> cache;
  auto fetch = [&](int32_t s) -> const uint8_t* {
    if (s >= spanFirst && s < spanFirst + spanCount) return spanData + size_t(s - spanFirst) * kSectorBytes;
    auto it = cache.find(s);
    if (it == cache.end()) {
      it = cache.emplace(s, std::array<uint8_t, kSectorBytes>{}).first;
      if (!disc.ReadSector(s, it->second.data())) it->second.fill(0);
    }
    return it->second.data();
  };

  const bool read10Audio = p.read10Audio && blockLength_ == 2352 && density_ == p.audioDensity &&
                           (!p.needsPage20 || page20Armed_);
  // Whether this kind of read may read an audio sector.
  auto audioAllowed = [&]() -> bool {
    switch (kind) {
      case ReadKind::Read10: return read10Audio;
      case ReadKind::NecD4: return necCdda_;
      case ReadKind::VendorD4: return !p.needs2352ForVendorD4 || blockLength_ == 2352;
      case ReadKind::D8: return true;
      default: return expected == 0 || expected == 1;
    }
  };
  const bool mainChannel = kind != ReadKind::ReadCd || (cdFlags & 0xF8) != 0;
  auto touches = [&](int32_t s) {
    for (auto& fault : faultTable_)
      if (fault->Touches(s)) return true;
    return false;
  };
  auto damages = [&](int32_t s) {
    for (auto& fault : faultTable_)
      if (fault->Damages(s)) return true;
    return false;
  };
  auto endStream = [&](int64_t done, bool failed) {
    position_ = lba + int32_t(done);
    stream_.haveLastEnd = !failed;
    if (!failed) stream_.lastEnd = lba + int32_t(done);
  };
  auto seconds = [&](int64_t sectors) {
    for (auto& fault : faultTable_)
      if (double t = fault->Seconds(sectors); t > 0) out.seconds = t;
  };
  auto lastIsAudio = [&](int64_t sent) {
    const ImageTrack* t = sent > 0 ? disc.TrackAt(lba + int32_t(sent - 1)) : nullptr;
    return t && t->audio;
  };

  // The drive's read cache answers a read whose sectors it holds all of.
  if (audioAllowed()) {
    std::vector<const uint8_t*> found;
    for (auto& fault : faultTable_) {
      if (!fault->Cached(disc_, lba, count, found)) continue;
      int64_t done = 0;
      for (; done < count && out.data.size() < cmd.dataLength; ++done) {
        const uint8_t* audio = found[size_t(done)];
        if (mainChannel) out.data.insert(out.data.end(), audio, audio + kSectorBytes);
        // The cache keeps no error information: the C2 bits come back clear.
        out.data.insert(out.data.end(), size_t(c2Extra), uint8_t(0));
      }
      TransferBytes t{lba, count, done, out.data.data(), kSectorBytes + size_t(c2Extra), mainChannel,
                      lastIsAudio(done)};
      Transferred(t);
      // The head has not moved: what the drive reads from the disc next is
      // as if this read had not been.
      out.deliver = true;
      position_ = lba + int32_t(count);
      return;
    }
  }
  NoteDiscRead(lba, count);

  // A plain read of audio sectors as the image holds them (no offset, no
  // damage, no fault in the range, nothing but the main channel): the
  // sectors go from the drive's buffer straight into the caller's.
  if (mainChannel && !c2Extra && jitterNow == 0 && !p.swapAudio && count > 0 && cmd.data) {
    const int64_t n = std::min<int64_t>(count, (int64_t(cmd.dataLength) + kSectorBytes - 1) / kSectorBytes);
    bool plain = n > 0 && int64_t(lba) + n <= int64_t(spanFirst) + spanCount;
    for (int64_t i = 0; plain && i < n; ++i) {
      const int32_t s = lba + int32_t(i);
      const ImageTrack* t = disc.TrackAt(s);
      plain = t && t->audio && audioAllowed() && !touches(s);
    }
    if (plain) {
      TransferPlan plan{lba, n, true};
      for (auto& fault : faultTable_) fault->Plan(plan);
      // A short transfer leaves the caller's last sector as it was.
      const size_t bytes = std::min<size_t>(size_t(plan.Sent()) * kSectorBytes, cmd.dataLength);
      const size_t claimed = std::min<size_t>(size_t(n - plan.cut) * kSectorBytes, cmd.dataLength);
      if (bytes) std::memcpy(cmd.data, fetch(lba), bytes);
      for (size_t i = 0; i < bytes / kSectorBytes; ++i) CacheSector(lba + int32_t(i), fetch(lba) + i * kSectorBytes);
      TransferBytes t{lba, count, int64_t(bytes / kSectorBytes), static_cast<uint8_t*>(cmd.data), kSectorBytes,
                      true, true};
      Transferred(t);
      out.deliver = claimed == 0;  // nothing placed: the whole length is the residue
      ReportRecovered(cmd, lba, n);
      out.placed = claimed;
      endStream(n, false);
      seconds(n);
      return;
    }
  }

  int64_t done = 0;
  bool failed = false;
  for (; done < count; ++done) {
    if (out.data.size() >= cmd.dataLength) break;  // the caller's buffer is full
    const int32_t s = lba + int32_t(done);
    const ImageTrack* t = disc.TrackAt(s);
    if (!t) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x21, 0x00, uint32_t(s), true);  // LBA out of range
      failed = true;
      break;
    }
    bool allowed;
    if (t->audio) {
      allowed = audioAllowed();
    } else {
      const uint8_t mode = fetch(s)[15];
      allowed = kind == ReadKind::Read10 ||
                (kind == ReadKind::ReadCd &&
                 (expected == 0 || (expected == 2 && mode == 1) || (expected >= 3 && mode == 2)));
    }
    if (!allowed) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x64, 0x00, uint32_t(s), true);  // illegal mode for this track
      failed = true;
      break;
    }
    for (auto& fault : faultTable_)
      if (fault->Fails(s)) {
        Fail(cmd, kelscsi::kMediumError, 0x11, 0x05, uint32_t(s), true);  // L-EC uncorrectable error
        failed = true;
        break;
      }
    if (failed) break;
    if (t->audio)
      AudioSector(s, jitterNow, mainChannel, c2Extra, damages(s), fetch, out.data);
    else
      DataSector(fetch(s), kind == ReadKind::Read10, cdFlags, c2Extra, out.data);
  }
  if (!failed && done > 0) {
    const ImageTrack* first = disc.TrackAt(lba);
    TransferPlan plan{lba, done, first && first->audio};
    for (auto& fault : faultTable_) fault->Plan(plan);
    const size_t perSector = out.data.size() / size_t(done);
    out.data.resize(out.data.size() - perSector * size_t(plan.cut + plan.cutSilently));
    out.unsent = perSector * size_t(plan.cutSilently);
    TransferBytes t{lba, count, plan.Sent(), out.data.data(), perSector, mainChannel, lastIsAudio(plan.Sent())};
    Transferred(t);
    ReportRecovered(cmd, lba, done);
  }
  out.deliver = true;
  endStream(done, failed);
  if (done > 0) seconds(done);
}

}  // namespace keldev
