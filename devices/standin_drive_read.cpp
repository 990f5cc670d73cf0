// Audio and data reads of the stand-in drive: READ(10), the NEC and vendor
// D4h reads, D8h and READ CD, with jitter, sector jumps, read errors, C2
// errors, silent damage, recovered errors, short transfers, slow reads,
// hung reads and a read cache.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <map>

#include "devices/standin_drive.h"
#include "devices/standin_util.h"

namespace keldev {

using kelscsi::ScsiCommand;

namespace {

constexpr int kC2Bytes = 294;
// How far the drive's buffer reads ahead of a read: about 600 KB.
constexpr int32_t kReadAheadSectors = 256;
// Jumps up to this far from the previous read's end build up the drift.
constexpr int64_t kDriftReach = 1000;
// The drift stops building up at 10 minutes of audio.
constexpr int64_t kMaxDrift = 10 * 60 * 44100;

enum class ReadKind { Read10, NecD4, VendorD4, D8, ReadCd };

}  // namespace

uint64_t StandInDrive::NextRandom() { return SplitMix(rng_); }

bool StandInDrive::InList(const std::vector<SectorRange>& list, int32_t lba) const {
  for (const auto& r : list)
    if (r.Contains(lba)) return true;
  return false;
}

// Damages a few samples of a sector, always the same ones for the same seed
// and sector, and sets the C2 bit of every damaged byte (c2 may be null).
void StandInDrive::DamageC2(int32_t lba, uint8_t* audio, uint8_t* c2, uint32_t variant) const {
  uint64_t state = faults_.seed ^ (uint64_t(uint32_t(lba)) * 0xD6E8FEB86659FD93ull) ^
                   (uint64_t(variant) * 0x9FB21C651E98DF25ull);
  uint8_t marked[kC2Bytes] = {};
  int words = 4 + int(SplitMix(state) % 12);
  for (int i = 0; i < words; ++i) {
    uint64_t r = SplitMix(state);
    int word = int(r % (kSectorBytes / 2));
    for (int b = word * 2; b < word * 2 + 2; ++b) {
      uint8_t bit = uint8_t(0x80 >> (b % 8));
      if (marked[b / 8] & bit) continue;
      marked[b / 8] |= bit;
      audio[b] ^= uint8_t((r >> (8 + 8 * (b & 1))) | 1);
    }
  }
  if (c2) std::memcpy(c2, marked, kC2Bytes);
}

bool StandInDrive::C2DamagePending(int32_t s) const {
  if (!InList(faults_.c2Errors, s)) return false;
  if (faults_.c2ErrorTries <= 0) return true;
  auto it = damagedReads_.find(s);
  return it == damagedReads_.end() || it->second < faults_.c2ErrorTries;
}

int StandInDrive::C2DamageOfRead(int32_t s) {
  if (!C2DamagePending(s)) return -1;
  if (faults_.c2ErrorTries <= 0) return 0;
  return damagedReads_[s]++;
}

void StandInDrive::ClearReadCache() {
  readCache_.clear();
  readCacheDisc_.reset();
}

bool StandInDrive::AnswerFromCache(int32_t lba, int64_t count, bool main, int c2Extra, uint32_t dataLength,
                                   Deferred& out) {
  if (faults_.cacheSectors <= 0 || count <= 0 || readCacheDisc_ != disc_ ||
      count > int64_t(readCache_.size()))
    return false;
  std::vector<const uint8_t*> found(size_t(count), nullptr);
  for (const auto& c : readCache_)
    if (c.lba >= lba && int64_t(c.lba) < int64_t(lba) + count) found[size_t(c.lba - lba)] = c.audio.data();
  if (std::find(found.begin(), found.end(), nullptr) != found.end()) return false;
  int64_t done = 0;
  for (; done < count && out.data.size() < dataLength; ++done) {
    const uint8_t* audio = found[size_t(done)];
    if (main) out.data.insert(out.data.end(), audio, audio + kSectorBytes);
    // The cache keeps no error information: the C2 bits come back clear.
    out.data.insert(out.data.end(), size_t(c2Extra), uint8_t(0));
  }
  // The head has not moved: what the drive reads from the disc next is as
  // if this read had not been.
  out.deliver = true;
  return true;
}

void StandInDrive::NoteDiscRead(int32_t lba, int64_t count) {
  if (faults_.cacheSectors <= 0) return;
  if (readCacheDisc_ != disc_) {
    readCache_.clear();
    readCacheDisc_ = disc_;
  }
  if (readCache_.empty()) return;
  int32_t lo = readCache_.front().lba, hi = lo;
  for (const auto& c : readCache_) {
    lo = std::min(lo, c.lba);
    hi = std::max(hi, c.lba);
  }
  const int64_t end = int64_t(lba) + std::max<int64_t>(count, 1);  // one past the read
  if (int64_t(lba) > int64_t(hi) + 1 || end < int64_t(lo)) readCache_.clear();
}

void StandInDrive::CacheSector(int32_t lba, const uint8_t* audio) {
  if (faults_.cacheSectors <= 0) return;
  readCache_.erase(std::remove_if(readCache_.begin(), readCache_.end(),
                                  [lba](const CachedSector& c) { return c.lba == lba; }),
                   readCache_.end());
  readCache_.push_back(CachedSector{lba, std::vector<uint8_t>(audio, audio + kSectorBytes)});
  while (int64_t(readCache_.size()) > faults_.cacheSectors) readCache_.pop_front();
}

// Damages a few samples of a sector, differently on every call, without a
// trace in the C2 bits: a scratch that the drive does not report.
void StandInDrive::DamageNoisy(uint8_t* audio) {
  std::bitset<kSectorBytes / 2> hit;
  const int words = 4 + int(SplitMix(noiseRng_) % 12);
  for (int i = 0; i < words; ++i) {
    const uint64_t r = SplitMix(noiseRng_);
    const size_t word = size_t(r % (kSectorBytes / 2));
    if (hit[word]) continue;
    hit[word] = true;
    audio[2 * word] ^= uint8_t((r >> 16) | 1);
    audio[2 * word + 1] ^= uint8_t(r >> 24);
  }
}

// Counts an audio read that went well; true for every n-th one of
// shortReadEvery, which then transfers one sector less.
bool StandInDrive::ShortensThisRead() {
  if (faults_.shortReadEvery <= 0) return false;
  return ++audioReads_ % uint64_t(faults_.shortReadEvery) == 0;
}

// A read that touched a sector the drive read only with retries: all its
// data is there, and the sense says so, naming the first such sector.
void StandInDrive::ReportRecovered(ScsiCommand& cmd, int32_t lba, int64_t count) {
  if (faults_.recoveredErrors.empty()) return;
  for (int64_t i = 0; i < count; ++i)
    if (InList(faults_.recoveredErrors, lba + int32_t(i))) {
      // Recovered data with retries.
      Fail(cmd, kelscsi::kRecoveredError, 0x17, 0x01, uint32_t(lba + int32_t(i)), true);
      return;
    }
}

void StandInDrive::Read(ScsiCommand& cmd, Deferred& out) {
  const uint8_t op = cmd.cdb[0];
  const Personality& p = personality_;
  ReadKind kind = ReadKind::Read10;
  int32_t lba = int32_t(Be32(cmd.cdb + 2));
  int64_t count = 0;
  int c2Extra = 0;          // C2 bytes after each sector
  uint8_t cdFlags = 0x10;   // READ CD byte 9
  uint8_t expected = 0;     // READ CD expected sector type
  size_t needLength = 10;
  switch (op) {
    case 0x28:
      count = Be16(cmd.cdb + 7);
      break;
    case 0xD4:
      if (p.AcceptsRead(kReadNecD4)) {
        kind = ReadKind::NecD4;
        count = Be16(cmd.cdb + 7);
      } else {
        kind = ReadKind::VendorD4;
        count = Be32(cmd.cdb + 6);
        needLength = 12;
      }
      break;
    case 0xD8:
      kind = ReadKind::D8;
      count = Be32(cmd.cdb + 6);
      needLength = 12;
      if (cmd.cdb[10] == 0x04) {
        c2Extra = kC2Bytes;
      } else if (cmd.cdb[10] != 0x00) {
        Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
        return;
      }
      break;
    default:  // 0xBE
      kind = ReadKind::ReadCd;
      count = Be24(cmd.cdb + 6);
      needLength = 12;
      expected = (cmd.cdb[1] >> 2) & 7;
      cdFlags = cmd.cdb[9];
      if ((cdFlags & 0x06) == 0x02) c2Extra = kC2Bytes;
      else if ((cdFlags & 0x06) == 0x04) c2Extra = kC2Bytes + 2;
      if ((cdFlags & 0x06) == 0x06 || cmd.cdb[10] != 0 || expected > 5) {
        Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
        return;
      }
      break;
  }
  if (cmd.cdbLength < needLength || (c2Extra && !p.c2)) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
    return;
  }
  if (!CheckReady(cmd)) return;
  StopPlay();
  play_ = Play::None;
  const DiscImage& disc = *disc_;

  if (faults_.timeoutAt >= 0 && faults_.timeoutAt >= lba && faults_.timeoutAt < lba + count) {
    out.hang = true;
    out.ignoreAbort = faults_.timeoutIgnoresAbort;
    return;
  }

  // Where the audio stream comes from: a read that does not continue the
  // previous one lands a little off, unless it is the first after a seek.
  const bool continues = haveLastEnd_ && lba == lastEnd_;
  auto jitter = [&] {
    return faults_.jitter > 0 ? int(NextRandom() % uint64_t(2 * faults_.jitter + 1)) - faults_.jitter : 0;
  };
  if (!continues) {
    const bool exact = exactNext_ && faults_.exactAfterSeek;
    const int shift = exact ? 0 : jitter();
    // A drive that loses its place by whole sectors lands on other sectors.
    int jump = 0;
    if (!exact && faults_.sectorJump > 0)
      jump = (int(NextRandom() % uint64_t(2 * faults_.sectorJump + 1)) - faults_.sectorJump) * 588;
    // A drifting drive: each short jump (the step back of an overlapping
    // reader) lands further off than the one before; a long seek away and
    // back keeps the offset built up so far.
    streamBase_ = int(driftNow_) + jump;
    jitterNow_ = streamBase_ + shift;
    const bool shortJump = haveLastEnd_ && std::abs(int64_t(lba) - lastEnd_) <= kDriftReach;
    if (shortJump && std::abs(driftNow_ + faults_.drift) <= kMaxDrift) driftNow_ += faults_.drift;
  } else if (faults_.jitterEveryRead) {
    // A drive that lands a little off on every read, also one that goes on
    // where the last one ended.
    jitterNow_ = streamBase_ + jitter();
  }
  exactNext_ = false;

  // The sectors this read touches where its stream lands (drift and sector
  // jumps move it by whole sectors, however far), with room on each side
  // for the jitter, come from the image in one go; anything else one by one.
  const int32_t landing = jitterNow_ >= 0 ? jitterNow_ / 588 : -((587 - jitterNow_) / 588);
  const int32_t room = 1 + (faults_.jitter > 0 ? faults_.jitter / 588 + 1 : 0);
  const int32_t spanFirst = lba + landing - room;
  const int64_t fits = std::min<int64_t>(count, int64_t(cmd.dataLength / kSectorBytes) + 1);
  const int32_t spanCount = int32_t(fits) + 2 * room;
  // The drive's own buffer, kept from read to read (under mutex_): it is
  // filled ahead of the reads, as a drive's cache is, so that reads that
  // follow each other take the image in large pieces.
  const bool cached = readSpanDisc_ == disc_ && spanFirst >= readSpanFirst_ &&
                      int64_t(spanFirst) + spanCount <= int64_t(readSpanFirst_) + readSpanCount_;
  if (!cached) {
    int32_t ahead = spanCount;
    if (spanFirst >= 0 && int64_t(spanFirst) + kReadAheadSectors <= int64_t(disc.Leadout()) + 1)
      ahead = std::max(spanCount, kReadAheadSectors);
    const size_t bytes = size_t(ahead) * kSectorBytes;
    // The image read fills every byte of it (refused sectors as zeros), so
    // the buffer is not cleared first.
    if (bytes > readSpanBytes_) {
      readSpan_.reset(new uint8_t[bytes]);
      readSpanBytes_ = bytes;
    }
    disc.ReadSectors(spanFirst, ahead, readSpan_.get());
    readSpanDisc_ = disc_;
    readSpanFirst_ = spanFirst;
    readSpanCount_ = ahead;
  }
  const uint8_t* spanData = readSpan_.get() + size_t(spanFirst - readSpanFirst_) * kSectorBytes;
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
  int64_t done = 0;
  bool failed = false;
  if (audioAllowed() && AnswerFromCache(lba, count, kind != ReadKind::ReadCd || (cdFlags & 0xF8) != 0, c2Extra,
                                        cmd.dataLength, out)) {
    position_ = lba + int32_t(count);
    return;
  }
  NoteDiscRead(lba, count);
  // A plain read of audio sectors as the image holds them (no offset, no
  // damage, no fault in the range, nothing but the main channel): the
  // sectors go from the drive's buffer straight into the caller's.
  const bool mainOnly = kind != ReadKind::ReadCd || (cdFlags & 0xF8) != 0;
  if (mainOnly && !c2Extra && jitterNow_ == 0 && !p.swapAudio && count > 0 && cmd.data) {
    const int64_t n = std::min<int64_t>(count, (int64_t(cmd.dataLength) + kSectorBytes - 1) / kSectorBytes);
    bool plain = n > 0 && int64_t(lba) + n <= int64_t(spanFirst) + spanCount;
    for (int64_t i = 0; plain && i < n; ++i) {
      const int32_t s = lba + int32_t(i);
      const ImageTrack* t = disc.TrackAt(s);
      plain = t && t->audio && audioAllowed() && !InList(faults_.readErrors, s) && !C2DamagePending(s) &&
              !InList(faults_.noisyErrors, s);
    }
    if (plain) {
      // A short transfer leaves the caller's last sector as it was.
      const int64_t sent = ShortensThisRead() ? n - 1 : n;
      const size_t bytes = std::min<size_t>(size_t(sent) * kSectorBytes, cmd.dataLength);
      if (bytes) std::memcpy(cmd.data, fetch(lba), bytes);
      for (size_t i = 0; i < bytes / kSectorBytes; ++i) CacheSector(lba + int32_t(i), fetch(lba) + i * kSectorBytes);
      out.deliver = bytes == 0;  // nothing placed: the whole length is the residue
      ReportRecovered(cmd, lba, n);
      out.placed = bytes;
      done = n;
      position_ = lba + int32_t(done);
      haveLastEnd_ = true;
      lastEnd_ = lba + int32_t(done);
      if (faults_.slowX > 0) out.seconds = double(done) * kSectorBytes / (faults_.slowX * 176400.0);
      return;
    }
  }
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
    if (InList(faults_.readErrors, s) &&
        (faults_.readErrorTries <= 0 || failedReads_[s]++ < faults_.readErrorTries)) {
      Fail(cmd, kelscsi::kMediumError, 0x11, 0x05, uint32_t(s), true);  // L-EC uncorrectable error
      failed = true;
      break;
    }
    if (t->audio) {
      const bool main = kind != ReadKind::ReadCd || (cdFlags & 0xF8) != 0;
      int64_t start = int64_t(s) * kSectorBytes + int64_t(jitterNow_) * 4;
      int32_t a = int32_t(start >= 0 ? start / kSectorBytes : (start - kSectorBytes + 1) / kSectorBytes);
      size_t off = size_t(start - int64_t(a) * kSectorBytes);
      const int damage = C2DamageOfRead(s);
      if (main && !c2Extra && off == 0 && !p.swapAudio && damage < 0 && !InList(faults_.noisyErrors, s)) {
        // The sector as the image holds it: straight into the reply.
        const uint8_t* from = fetch(a);
        out.data.insert(out.data.end(), from, from + kSectorBytes);
        CacheSector(s, from);
        continue;
      }
      uint8_t sector[kSectorBytes];
      std::memcpy(sector, fetch(a) + off, kSectorBytes - off);
      if (off) std::memcpy(sector + kSectorBytes - off, fetch(a + 1), off);
      uint8_t c2[kC2Bytes] = {};
      if (damage >= 0) DamageC2(s, sector, c2, uint32_t(damage));
      if (InList(faults_.noisyErrors, s)) DamageNoisy(sector);
      if (p.swapAudio)
        for (int i = 0; i + 1 < kSectorBytes; i += 2) std::swap(sector[i], sector[i + 1]);
      CacheSector(s, sector);
      if (main) out.data.insert(out.data.end(), sector, sector + kSectorBytes);
      if (c2Extra) {
        out.data.insert(out.data.end(), c2, c2 + kC2Bytes);
        if (c2Extra > kC2Bytes) {
          uint8_t any = 0;
          for (uint8_t b : c2) any |= b;
          out.data.push_back(any ? 0xFF : 0x00);
          out.data.push_back(0);
        }
      }
    } else {
      const uint8_t* raw = fetch(s);
      const size_t user = raw[15] == 2 ? 24 : 16;
      if (kind == ReadKind::Read10) {
        if (blockLength_ == 2352)
          out.data.insert(out.data.end(), raw, raw + kSectorBytes);
        else
          out.data.insert(out.data.end(), raw + user, raw + user + 2048);
      } else {
        if (cdFlags & 0x80) out.data.insert(out.data.end(), raw, raw + 12);
        if (cdFlags & 0x20) out.data.insert(out.data.end(), raw + 12, raw + 16);
        if ((cdFlags & 0x40) && user == 24) out.data.insert(out.data.end(), raw + 16, raw + 24);
        if (cdFlags & 0x10) out.data.insert(out.data.end(), raw + user, raw + user + 2048);
        if (cdFlags & 0x08) out.data.insert(out.data.end(), raw + user + 2048, raw + kSectorBytes);
        out.data.insert(out.data.end(), size_t(c2Extra), uint8_t(0));
      }
    }
  }
  if (!failed && done > 0) {
    const ImageTrack* first = disc.TrackAt(lba);
    if (first && first->audio && ShortensThisRead()) {
      const size_t perSector = out.data.size() / size_t(done);
      out.data.resize(out.data.size() - perSector);
    }
    ReportRecovered(cmd, lba, done);
  }
  out.deliver = true;
  position_ = lba + int32_t(done);
  if (failed) {
    haveLastEnd_ = false;
  } else {
    haveLastEnd_ = true;
    lastEnd_ = lba + int32_t(done);
  }
  if (faults_.slowX > 0 && done > 0)
    out.seconds = double(done) * kSectorBytes / (faults_.slowX * 176400.0);
}

}  // namespace keldev
