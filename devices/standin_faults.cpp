// The read fault models of the stand-in drive, and the table of those that
// a drive's faults switch on.
#include "devices/standin_faults.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

namespace keldev {

bool InSectorList(const std::vector<SectorRange>& list, int32_t lba) {
  for (const auto& r : list)
    if (r.Contains(lba)) return true;
  return false;
}

namespace {

// The drift stops building up at 10 minutes of audio.
constexpr int64_t kMaxDrift = 10 * 60 * 44100;

// Counts the times a listed sector showed its fault; with tries > 0 each
// sector shows it only that many times.
class Tries {
 public:
  explicit Tries(int tries) : tries_(tries) {}
  bool Pending(int32_t s) const {
    if (tries_ <= 0) return true;
    auto it = counts_.find(s);
    return it == counts_.end() || it->second < tries_;
  }
  // Whether this time shows the fault; counts it.
  bool Take(int32_t s) { return tries_ <= 0 || counts_[s]++ < tries_; }
  int Count(int32_t s) { return counts_[s]++; }

 private:
  int tries_;
  std::map<int32_t, int> counts_;
};

// ---- hung reads ----

class HungRead : public ReadFault {
 public:
  HungRead(int32_t at, bool ignoresAbort) : at_(at), ignoresAbort_(ignoresAbort) {}
  bool Hangs(int32_t lba, int64_t count, bool& ignoreAbort) override {
    if (at_ < lba || at_ >= lba + count) return false;
    ignoreAbort = ignoresAbort_;
    return true;
  }

 private:
  int32_t at_;
  bool ignoresAbort_;
};

// ---- where a read lands ----

// A read after a jump lands up to that many stereo samples off (not the
// first after a seek on a drive that lands exactly then); with every-read,
// also a read that continues the previous one.
class Jitter : public ReadFault {
 public:
  Jitter(int jitter, bool everyRead) : jitter_(jitter), everyRead_(everyRead) {}
  void Land(Landing& l, ReadStream& stream) override {
    if (!l.continues)
      l.shift = l.exact ? 0 : Draw(stream);
    else if (everyRead_)
      l.shift = Draw(stream);
  }

 private:
  int Draw(ReadStream& stream) const { return int(stream.Random() % uint64_t(2 * jitter_ + 1)) - jitter_; }
  int jitter_;
  bool everyRead_;
};

// A drive that loses its place by whole sectors lands on other sectors.
class SectorJump : public ReadFault {
 public:
  explicit SectorJump(int sectors) : sectors_(sectors) {}
  void Land(Landing& l, ReadStream& stream) override {
    if (l.continues || l.exact) return;
    l.base += (int(stream.Random() % uint64_t(2 * sectors_ + 1)) - sectors_) * 588;
  }

 private:
  int sectors_;
};

// A drifting drive: each short jump (the step back of an overlapping
// reader) lands further off than the one before; a long seek away and back
// keeps the offset built up so far. From the first read of the change
// sector on, each step is the changed one.
class Drift : public ReadFault {
 public:
  Drift(int step, int32_t changeAt, int changeTo) : step_(step), changeAt_(changeAt), changeTo_(changeTo) {}
  void NewDisc() override {
    now_ = 0;
    changed_ = false;
  }
  void Land(Landing& l, ReadStream&) override {
    if (changeAt_ >= 0 && l.Touches(changeAt_)) changed_ = true;
    if (l.continues) return;
    l.base += int(now_);
    const int step = changed_ ? changeTo_ : step_;
    if (l.shortJump && std::abs(now_ + step) <= kMaxDrift) now_ += step;
  }

 private:
  int step_;
  int32_t changeAt_;
  int changeTo_;
  int64_t now_ = 0;  // built up since the faults were set or a disc came
  bool changed_ = false;
};

// A drive whose reads after a jump land, from the first read of one sector
// on, that many stereo samples further than before: its reference moves
// once, wherever it reads after that.
class LandingChange : public ReadFault {
 public:
  LandingChange(int32_t at, int by) : at_(at), by_(by) {}
  void NewDisc() override { changed_ = false; }
  void Land(Landing& l, ReadStream&) override {
    if (l.Touches(at_)) changed_ = true;
    if (!l.continues && changed_) l.base += by_;
  }

 private:
  int32_t at_;
  int by_;
  bool changed_ = false;
};

// ---- the read cache ----

// A cache of one or more segments, each a run of the last `sectors` audio
// sectors delivered from the disc. A read whose sectors all lie in the
// cache is answered from it. A read from the disc goes on in the segment
// whose sectors it overlaps or adjoins; any other read starts a segment
// afresh: an empty one, else the one filled longest ago or, LRU, the one
// used least recently.
class ReadCache : public ReadFault {
 public:
  ReadCache(int sectors, int segments, bool lru)
      : sectors_(sectors), lru_(lru), segments_(size_t(std::max(segments, 1))) {}
  void NewDisc() override { Clear(); }
  bool Cached(const std::shared_ptr<const DiscImage>& disc, int32_t lba, int64_t count,
              std::vector<const uint8_t*>& found) override {
    if (count <= 0 || disc != disc_) return false;
    found.assign(size_t(count), nullptr);
    std::vector<Segment*> order;
    for (auto& seg : segments_) order.push_back(&seg);
    // The most recently used copy of a sector counts.
    std::sort(order.begin(), order.end(), [](const Segment* a, const Segment* b) { return a->used < b->used; });
    std::vector<Segment*> from(size_t(count), nullptr);
    for (Segment* seg : order)
      for (const auto& c : seg->sectors)
        if (c.lba >= lba && int64_t(c.lba) < int64_t(lba) + count) {
          found[size_t(c.lba - lba)] = c.audio.data();
          from[size_t(c.lba - lba)] = seg;
        }
    if (std::find(found.begin(), found.end(), nullptr) != found.end()) return false;
    const uint64_t now = ++clock_;
    for (Segment* seg : from) seg->used = now;
    return true;
  }
  void DiscRead(const std::shared_ptr<const DiscImage>& disc, int32_t lba, int64_t count) override {
    if (disc != disc_) {
      Clear();
      disc_ = disc;
    }
    const int64_t end = int64_t(lba) + std::max<int64_t>(count, 1);  // one past the read
    Segment* pick = nullptr;
    for (auto& seg : segments_) {
      if (seg.sectors.empty()) continue;
      int32_t lo = seg.sectors.front().lba, hi = lo;
      for (const auto& c : seg.sectors) {
        lo = std::min(lo, c.lba);
        hi = std::max(hi, c.lba);
      }
      const bool near = !(int64_t(lba) > int64_t(hi) + 1 || end < int64_t(lo));
      if (near && (!pick || seg.used > pick->used)) pick = &seg;
    }
    if (!pick) {
      for (auto& seg : segments_)
        if (seg.sectors.empty()) {
          pick = &seg;
          break;
        }
    }
    if (!pick) {
      pick = &segments_.front();
      for (auto& seg : segments_)
        if (lru_ ? seg.used < pick->used : seg.filled < pick->filled) pick = &seg;
      pick->sectors.clear();
    }
    if (pick->sectors.empty()) pick->filled = ++clock_;
    pick->used = ++clock_;
    current_ = size_t(pick - segments_.data());
  }
  void Delivered(int32_t lba, const uint8_t* audio) override {
    auto& run = segments_[current_].sectors;
    run.erase(std::remove_if(run.begin(), run.end(), [lba](const CachedSector& c) { return c.lba == lba; }),
              run.end());
    run.push_back(CachedSector{lba, std::vector<uint8_t>(audio, audio + kSectorBytes)});
    while (int64_t(run.size()) > sectors_) run.pop_front();
  }

 private:
  struct CachedSector {
    int32_t lba;
    std::vector<uint8_t> audio;  // 2352 bytes as delivered
  };
  struct Segment {
    std::deque<CachedSector> sectors;  // oldest first
    uint64_t filled = 0, used = 0;     // when it was started afresh, last read or answered from
  };
  void Clear() {
    for (auto& seg : segments_) seg = Segment{};
    disc_.reset();
    current_ = 0;
  }
  int sectors_;
  bool lru_;
  std::vector<Segment> segments_;
  size_t current_ = 0;  // the segment the read from the disc fills
  std::shared_ptr<const DiscImage> disc_;  // the disc it holds sectors of
  uint64_t clock_ = 0;
};

// ---- sector faults ----

// MEDIUM ERROR 11/05 on the listed sectors (with tries, only on their first
// that many reads).
class ReadErrors : public ReadFault {
 public:
  ReadErrors(std::vector<SectorRange> list, int tries) : list_(std::move(list)), tries_(tries) {}
  bool Touches(int32_t s) const override { return InSectorList(list_, s); }
  bool Fails(int32_t s) override { return InSectorList(list_, s) && tries_.Take(s); }

 private:
  std::vector<SectorRange> list_;
  Tries tries_;
};

// Damaged samples with their C2 bits set: always the same ones for the same
// seed and sector; with tries, other samples on each of the first that many
// reads from the disc, clean after them.
class C2Damage : public ReadFault {
 public:
  C2Damage(std::vector<SectorRange> list, int tries, uint64_t seed)
      : list_(std::move(list)), tries_(tries), triesSet_(tries > 0), seed_(seed) {}
  bool Touches(int32_t s) const override { return Pending(s); }
  bool Damages(int32_t s) const override { return Pending(s); }
  void Damage(int32_t s, uint8_t* audio, uint8_t* c2) override {
    if (!Pending(s)) return;
    const uint32_t variant = triesSet_ ? uint32_t(tries_.Count(s)) : 0;
    uint64_t state = seed_ ^ (uint64_t(uint32_t(s)) * 0xD6E8FEB86659FD93ull) ^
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

 private:
  bool Pending(int32_t s) const { return InSectorList(list_, s) && tries_.Pending(s); }
  std::vector<SectorRange> list_;
  Tries tries_;
  bool triesSet_;
  uint64_t seed_;
};

// Damaged samples without a trace in the C2 bits, different on every read:
// a scratch that the drive does not report.
class NoisyDamage : public ReadFault {
 public:
  NoisyDamage(std::vector<SectorRange> list, uint64_t seed)
      : list_(std::move(list)), rng_(seed * 0xD1B54A32D192ED03ull + 0x8CB92BA72F3D8DD7ull) {}
  bool Touches(int32_t s) const override { return InSectorList(list_, s); }
  bool Damages(int32_t s) const override { return InSectorList(list_, s); }
  void Damage(int32_t s, uint8_t* audio, uint8_t*) override {
    if (!InSectorList(list_, s)) return;
    std::bitset<kSectorBytes / 2> hit;
    const int words = 4 + int(SplitMix(rng_) % 12);
    for (int i = 0; i < words; ++i) {
      const uint64_t r = SplitMix(rng_);
      const size_t word = size_t(r % (kSectorBytes / 2));
      if (hit[word]) continue;
      hit[word] = true;
      audio[2 * word] ^= uint8_t((r >> 16) | 1);
      audio[2 * word + 1] ^= uint8_t(r >> 24);
    }
  }

 private:
  std::vector<SectorRange> list_;
  uint64_t rng_;
};

// ---- the transfer ----

// Every n-th audio read that goes well transfers one sector less, status
// GOOD, the missing bytes in the residue.
class ShortRead : public ReadFault {
 public:
  explicit ShortRead(int every) : every_(uint64_t(every)) {}
  void Plan(TransferPlan& p) override {
    if (p.audio && ++reads_ % every_ == 0) p.cut += 1;
  }

 private:
  uint64_t every_;
  uint64_t reads_ = 0;
};

// An audio read that ends at one of the listed sectors transfers one sector
// less, with GOOD status and no residue: the caller's last sector keeps its
// bytes and nothing says so.
class ShortWithoutResidue : public ReadFault {
 public:
  ShortWithoutResidue(std::vector<SectorRange> list, int tries) : list_(std::move(list)), tries_(tries) {}
  void Plan(TransferPlan& p) override {
    if (!p.audio || p.cut > 0 || p.sectors < 1) return;
    const int32_t last = p.lba + int32_t(p.sectors - 1);
    if (InSectorList(list_, last) && tries_.Take(last)) p.cutSilently = 1;
  }

 private:
  std::vector<SectorRange> list_;
  Tries tries_;
};

// A read that ends at one of the listed sectors delivers there the audio of
// the last sector that the read before it delivered, with GOOD status and
// its C2 bits clear: the drive's buffer kept that sector.
class RepeatLastSector : public ReadFault {
 public:
  RepeatLastSector(std::vector<SectorRange> list, int tries) : list_(std::move(list)), tries_(tries) {}
  void Transferred(TransferBytes& t) override {
    if (t.sent <= 0 || !t.main || !t.lastIsAudio) return;
    uint8_t* sector = t.data + size_t(t.sent - 1) * t.perSector;
    const int32_t last = t.lba + int32_t(t.sent - 1);
    if (t.sent == t.requested && !previous_.empty() && InSectorList(list_, last) && tries_.Take(last)) {
      std::memcpy(sector, previous_.data(), kSectorBytes);
      std::memset(sector + kSectorBytes, 0, t.perSector - kSectorBytes);
    }
    previous_.assign(sector, sector + kSectorBytes);
  }

 private:
  std::vector<SectorRange> list_;
  Tries tries_;
  std::vector<uint8_t> previous_;  // the last sector the previous audio read delivered
};

// A read touching one of the listed sectors delivers all its data and ends
// with RECOVERED ERROR 17/01, naming the first of them.
class RecoveredErrors : public ReadFault {
 public:
  explicit RecoveredErrors(std::vector<SectorRange> list) : list_(std::move(list)) {}
  bool Recovered(int32_t lba, int64_t count, uint32_t& info) const override {
    for (int64_t i = 0; i < count; ++i)
      if (InSectorList(list_, lba + int32_t(i))) {
        info = uint32_t(lba + int32_t(i));
        return true;
      }
    return false;
  }

 private:
  std::vector<SectorRange> list_;
};

// Reads take as long as at that x-speed.
class SlowReads : public ReadFault {
 public:
  explicit SlowReads(double x) : x_(x) {}
  double Seconds(int64_t sectors) const override { return double(sectors) * kSectorBytes / (x_ * 176400.0); }

 private:
  double x_;
};

}  // namespace

ReadFaultTable MakeReadFaults(const DriveFaults& f) {
  ReadFaultTable t;
  if (f.timeoutAt >= 0) t.push_back(std::make_unique<HungRead>(f.timeoutAt, f.timeoutIgnoresAbort));
  // Landing: the jitter draws before the sector jump.
  if (f.jitter > 0) t.push_back(std::make_unique<Jitter>(f.jitter, f.jitterEveryRead));
  if (f.sectorJump > 0) t.push_back(std::make_unique<SectorJump>(f.sectorJump));
  if (f.drift != 0 || f.driftChangeAt >= 0)
    t.push_back(std::make_unique<Drift>(f.drift, f.driftChangeAt, f.driftChangeTo));
  if (f.landingChangeAt >= 0 && f.landingChangeBy != 0)
    t.push_back(std::make_unique<LandingChange>(f.landingChangeAt, f.landingChangeBy));
  if (f.cacheSectors > 0) t.push_back(std::make_unique<ReadCache>(f.cacheSectors, f.cacheSegments, f.cacheLru));
  // Sector faults: C2 damage before the damage that leaves no C2 bits.
  if (!f.readErrors.empty()) t.push_back(std::make_unique<ReadErrors>(f.readErrors, f.readErrorTries));
  if (!f.c2Errors.empty()) t.push_back(std::make_unique<C2Damage>(f.c2Errors, f.c2ErrorTries, f.seed));
  if (!f.noisyErrors.empty()) t.push_back(std::make_unique<NoisyDamage>(f.noisyErrors, f.seed));
  // The transfer: a short read with residue before one without.
  if (f.shortReadEvery > 0) t.push_back(std::make_unique<ShortRead>(f.shortReadEvery));
  if (!f.shortSilentAt.empty()) t.push_back(std::make_unique<ShortWithoutResidue>(f.shortSilentAt, f.shortSilentTries));
  if (!f.repeatLastAt.empty()) t.push_back(std::make_unique<RepeatLastSector>(f.repeatLastAt, f.repeatLastTries));
  if (!f.recoveredErrors.empty()) t.push_back(std::make_unique<RecoveredErrors>(f.recoveredErrors));
  if (f.slowX > 0) t.push_back(std::make_unique<SlowReads>(f.slowX));
  return t;
}

}  // namespace keldev
