// Overlap synchronisation of both engines: each new block starts some
// sectors before the end of the previous one, is placed where its frames
// equal the previous block's, and the previous block is handed over up to
// that place. The copy's frames are counted from where the first read
// landed, so the copy holds exactly the range's frames whatever the drive's
// jitter and drift; a place that the data does not name unambiguously is
// taken only where the drive is known to land, else it is a
// synchronisation failure.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/kel_shared.h"

namespace kel_detail {

namespace {

constexpr int kF = kFramesPerSector;
// Frames beyond the pattern that a new block is asked to share with the
// previous one, so that a block that lands a little later than expected
// still begins inside it.
constexpr int kOverlapMargin = 64;
// Joints placed by their data that must have shown the same shift before
// the drive is taken to land where it landed last.
constexpr int kSteadyJoints = 3;
// Joints whose shifts make the estimate of a drive that is not steady.
constexpr int kShiftHistory = 8;
// Blocks in a row that bring the copy no further before it gives up.
constexpr int kMaxStalls = 3;

bool FullMatch(const DWORD* fresh, int freshFrames, const DWORD* previous, int previousFrames, int at) {
  if (at < 0 || previousFrames - at < kSynchPattern) return false;
  const int n = std::min(freshFrames, previousFrames - at);
  return std::equal(fresh, fresh + n, previous + at);
}

long FloorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

bool Silent(const DWORD* frames, int count) {
  return std::all_of(frames, frames + count, [](DWORD f) { return f == 0; });
}

bool Uniform(const DWORD* frames, int count) {
  return count <= 0 || std::all_of(frames, frames + count, [&](DWORD f) { return f == frames[0]; });
}

// Whether the frames of the blocks that the data could not place are all
// one value (digital silence, mostly): what they hold then does not depend
// on where those blocks stand, as long as every read there shows that
// value. (A block placed by its data is exact whatever follows it; where
// its successor is placed only decides how many of its repeated frames,
// the same value again, are handed over.)
class UniformRun {
 public:
  void Add(const DWORD* frames, long count) {
    if (count <= 0 || !uniform_) return;
    if (!has_) value_ = frames[0], has_ = true;
    uniform_ = std::all_of(frames, frames + count, [&](DWORD f) { return f == value_; });
  }
  bool Holds() const { return uniform_ && has_; }
  void Reset() { uniform_ = true, has_ = false; }

 private:
  bool uniform_ = true, has_ = false;
  DWORD value_ = 0;
};

// The shifts of the last joints that their data placed: where the drive
// landed against where it was asked to read, relative to the block before.
class ShiftHistory {
 public:
  void Add(int shift) {
    shifts_[size_t(count_ % kShiftHistory)] = shift;
    ++count_;
  }
  // The same shift at the last kSteadyJoints joints.
  bool Steady() const {
    if (count_ < kSteadyJoints) return false;
    for (int i = 1; i < kSteadyJoints; ++i)
      if (At(i) != At(0)) return false;
    return true;
  }
  // The shift to expect at the next joint: the last one of a steady drive,
  // else the mean of the last ones (a drive's drift), 0 without any.
  int Predicted() const {
    if (count_ == 0) return 0;
    if (Steady()) return At(0);
    const int n = std::min(count_, kShiftHistory);
    long sum = 0;
    for (int i = 0; i < n; ++i) sum += At(i);
    return int(sum >= 0 ? (sum + n / 2) / n : -((-sum + n / 2) / n));
  }

 private:
  int At(int back) const { return shifts_[size_t((count_ - 1 - back) % kShiftHistory)]; }
  int shifts_[kShiftHistory] = {};
  int count_ = 0;
};

}  // namespace

SynchJoint SynchSearch(const DWORD* fresh, int freshFrames, const DWORD* previous, int previousFrames,
                       const DWORD* table, int expected, int radius) {
  SynchJoint joint;
  if (freshFrames < kSynchPattern) return joint;
  const int first = std::max(0, expected - radius);
  const int last = std::min(previousFrames - kSynchPattern, expected + radius);
  joint.expectedMatches = expected >= first && expected <= last &&
                          FullMatch(fresh, freshFrames, previous, previousFrames, expected);
  // Knuth-Morris-Pratt over the window for the first 512 frames; each place
  // where they match is then compared to the end of the overlap.
  int candidate = first;
  int matched = 0;
  while (candidate <= last) {
    if (previous[candidate + matched] == fresh[matched]) {
      if (++matched < kSynchPattern) continue;
      if (FullMatch(fresh, freshFrames, previous, previousFrames, candidate)) {
        if (joint.places == 0) joint.position = candidate;
        if (++joint.places == 2) return joint;
      }
    } else if (matched == 0) {
      ++candidate;
      continue;
    }
    // Keep the longest prefix that is still matched: move by the table entry.
    const int move = static_cast<int>(table[matched - 1]);
    candidate += move;
    matched = std::max(0, matched - move);
  }
  return joint;
}

void SynchWave(BlockBuffers& e, const BlockState& s, long firstLength) {
  const long firstStart = s.lastBlockStart->GetHSG();
  const long rangeEnd = s.next->GetHSG() + *s.sectorsLeft;
  const long total = (rangeEnd - firstStart) * kF;  // the frames the copy holds
  const long limit = AudioRunEnd(e.drive, rangeEnd);
  int prevIndex = 1 - *s.index;
  long prevStart = firstStart, prevLength = firstLength;
  long prevPos = 0;    // where the previous block's first frame belongs in the copy
  bool sound = false;  // a frame with sound has been handed over
  // Blocks placed where the data matched at several places since the last
  // one it placed: none, at the range's start before any sound, or after.
  enum class Stretch { None, Leading, Inner } stretch = Stretch::None;
  std::vector<DWORD> anchor;  // the last sector with sound placed by its data
  long anchorPos = 0;         // where its first frame stands in the copy
  UniformRun unplaced;        // the frames of the blocks the data could not place, since the last it placed
  bool prevUnplaced = false;  // the previous block is one of them
  ShiftHistory shifts;
  DWORD table[kSynchPattern];
  int stalls = 0;
  // The first read stands at the reference: its first sector with sound is
  // the first that a read after a seek must find where it stands.
  for (long k = 0; k < firstLength && anchor.empty(); ++k) {
    const DWORD* sector = e.Frames(prevIndex) + k * kF;
    if (!Uniform(sector, kF)) {
      anchor.assign(sector, sector + kF);
      anchorPos = k * kF;
    }
  }

  // The range's last sector compared with a second read, as every other
  // sector is at a joint.
  bool checked = false;
  int checkIndex = -1;  // the buffer the check read into, handed back at the end
  while (!checked && e.Running()) {
    const bool steady = shifts.Steady();
    const int predicted = shifts.Predicted();
    const long prevEnd = prevStart + prevLength;
    const long wanted = total - prevPos;  // the copy's frames from the previous block's first on
    // The previous block holds the range's end: the next read only checks
    // its last sectors against a second read from the disc.
    const bool checking = prevLength * kF >= wanted;
    // The new block overlaps the previous one by the synchronisation
    // sectors, by more when the drive lands late, and covers what is left
    // of the range where the drive lands now, up to a block; it must reach
    // past the previous block's data where the drive lands now.
    const long plain = prevEnd - std::clamp<long>(s.synch, 1, prevLength);
    auto reaches = [&](long from, long sectors) { return (from - prevStart + sectors) * kF + predicted > prevLength * kF; };
    long start = plain, length = 0;
    if (!checking) {
      // Back to the previous block's own start only for a drive known to land
      // late: a block read there again gains nothing from a drive that does not.
      const long earliest = steady ? prevStart : std::min(plain, prevStart + 1);
      while (start > earliest && (prevEnd - start) * kF - predicted < kSynchPattern + kOverlapMargin &&
             reaches(start - 1, std::min<long>(s.block, limit - start + 1)))
        --start;
      const long framesToEnd = total - (prevPos + (start - prevStart) * kF + predicted);
      length = std::clamp<long>((framesToEnd + kF - 1) / kF, 1, s.block);
      while (length < s.block && !reaches(start, length)) ++length;
      length = std::min(length, limit - start);
      if (length <= 0 || !reaches(start, length)) break;  // the disc's audio ends before the range's end is read
    } else {
      // A whole block whose middle holds the range's last sector where the
      // drive lands now, so that a landing off by up to half a block still
      // covers it; within the disc's audio.
      const long target = wanted - kF - (long(s.block - 1) * kF) / 2;
      start = prevStart + FloorDiv(target - predicted + kF / 2, kF);
      start = std::max(0L, std::min(start, limit - s.block));
      length = std::min<long>(s.block, limit - start);
      if (length <= 0 || (start - prevStart + length) * kF + predicted < wanted) break;
    }
    if (!e.Take(*s.index)) break;
    if (checking) checkIndex = *s.index;
    // A check that reads no sector past those read already (at the end of
    // the disc's audio) could be answered from the drive's cache.
    const bool cached = checking && start + length <= prevEnd;
    CCDAdress at;
    at.SetHSG(start);
    // A sector that the drive leaves out without saying so keeps what the
    // buffer held: for a check, bytes that cannot agree with the previous
    // block where the check is expected.
    auto prefill = [&] {
      if (!checking) return;
      const uint8_t* was = reinterpret_cast<const uint8_t*>(e.Frames(prevIndex));
      const size_t wasBytes = size_t(prevLength) * kAudioSectorBytes;
      uint8_t* into = reinterpret_cast<uint8_t*>(e.Frames(*s.index));
      const size_t from = size_t(std::clamp<long>((start - prevStart) * kF + predicted, 0, prevLength * kF)) * 4;
      const size_t n = e.ReadBytes(length);
      for (size_t i = 0; i < n; ++i) into[i] = uint8_t(~was[(from + i) % wasBytes]);
    };
    prefill();
    if (!e.Read(at, length, *s.index, cached)) {
      e.SetError(ERR_READ_FAILED);
      e.WriteDone();
      return;
    }
    const DWORD* previous = e.Frames(prevIndex);
    const int prevFrames = int(prevLength * kF);
    // Rereads after a miss, every third one a sector earlier; a vote reads
    // every attempt many times, so it gets one round.
    const int attempts = s.voting ? 4 : 3 * std::max<int>(1, int(length / 2)) + 1;
    *s.extra = 0;  // the sectors this block was moved back
    int position = 0;
    bool placedByData = false, failed = false, ambiguous = false;
    for (int attempt = 1;; ++attempt) {
      const DWORD* fresh = e.Frames(*s.index);
      const int nominal = int((start - prevStart) * kF);
      const int expected = nominal + predicted;
      if (checking) {
        // Only the frames the copy takes are compared, the range's last
        // sector among them whole.
        const int span = int(std::min<long>(prevFrames, wanted));
        e.WriteSynch();
        const SynchJoint joint =
            PlaceBy(previous, span, fresh, int(length * kF), expected, int((prevEnd - start) * kF));
        e.WriteSynchEnd();
        *s.found = joint.places > 0;
        // Where the two share less than two sectors, a sector that the
        // drive delivered twice looks like a landing a sector off: the
        // place must then be the one expected, give or take half a sector.
        const long shared = std::min<long>(span, joint.position + length * kF) - std::max(0, joint.position);
        const bool near = shared >= 2 * kF || std::abs(joint.position - expected) <= kF / 2;
        if (joint.places > 0 && near && joint.position <= std::max(0, span - kF) &&
            joint.position + length * kF >= span) {
          checked = true;
          position = joint.position;
          break;
        }
        if (attempt >= attempts) break;  // not checked: reported with the hand-over
      } else {
        e.WriteSynch();
        MakeSynchTable(fresh, table);
        const SynchJoint joint = SynchSearch(fresh, int(length * kF), previous, prevFrames, table, expected,
                                             int((prevEnd - start) * kF));
        e.WriteSynchEnd();
        *s.found = joint.places > 0;
        // A block that ends where the disc's audio ends and still falls short
        // of the range's end landed early: read it again, it may land later.
        const bool short_ = start + length >= limit && prevPos + joint.position + length * kF < total;
        if (joint.places == 1 && (!short_ || attempt >= attempts)) {
          position = joint.position;
          placedByData = true;
          break;
        }
        // The data matches at several places (digital silence, a steady
        // tone): every one gives the same frames, the expected one (or the
        // nearest to it) is taken for now, and the first block after the
        // stretch gets its place from where the drive lands.
        if (joint.places > 1) {
          const int chosen = joint.expectedMatches
                                 ? expected
                                 : PlaceBy(previous, prevFrames, fresh, int(length * kF), expected,
                                           int((prevEnd - start) * kF))
                                       .position;
          if (prevPos + chosen + length * kF >= total || start + length < limit || attempt >= attempts) {
            position = chosen;
            ambiguous = true;
            break;
          }
        }
        if (attempt >= attempts) {
          failed = true;
          position = std::clamp(expected, 0, prevFrames);
          break;
        }
      }
      if (attempt % 3 == 0 && start > prevStart) {
        --start;
        ++*s.extra;
        if (length < s.block) ++length;
      }
      at.SetHSG(start);
      prefill();
      if (!e.Read(at, length, *s.index, cached)) {
        // Not read again: a read error at its place, never audio handed over as good.
        if (!e.Running()) {
          e.WriteDone();
          return;
        }
        e.SynchError();
        e.SetError(ERR_READ_FAILED);
        e.WriteDone();
        return;
      }
      if (!e.Running()) {
        e.WriteDone();
        return;
      }
    }
    if (ambiguous) {
      // Nothing with sound handed over, nor to be: the stretch opens the
      // range, and the drive's landing after it becomes the reference.
      const bool quiet = !sound && Silent(previous, position);
      stretch = stretch != Stretch::Inner && quiet ? Stretch::Leading : Stretch::Inner;
    } else if ((placedByData || (checking && checked)) && stretch != Stretch::None && e.Running()) {
      // The first block after a stretch that the data could not place (or
      // the check of the range's end): where the sound before it stands,
      // the drive must still land as it did; the block then stands where a
      // read after a seek puts it.
      bool ok = stretch == Stretch::Leading;
      if (!ok && !anchor.empty()) {
        const long n = std::min<long>(s.block, 3);
        const long sector = std::max(0L, firstStart + FloorDiv(anchorPos, kF) - (n >= 3 ? 1 : 0));
        const int expectedAt = int(anchorPos - (sector - firstStart) * kF);
        int place = 0;
        ok = SeekLanding(e, sector, n, anchor.data(), int(anchor.size()), expectedAt, place) && place == expectedAt;
      }
      int place = 0;
      // The range ends inside digital silence that follows sound (a fade
      // into the pause before the next track): what the copy takes of the
      // blocks the data could not place is silence wherever they stand,
      // and the check's read shows silence around the range's last sector.
      // A read after a seek could not place such a block anyway.
      bool oneValue = false;
      if (checking && prevUnplaced && stretch == Stretch::Inner && !anchor.empty()) {
        UniformRun run = unplaced;
        run.Add(e.Frames(prevIndex), std::min<long>(prevFrames, wanted));
        run.Add(e.Frames(*s.index), length * kF);
        oneValue = run.Holds() && e.Frames(*s.index)[0] == 0;
      }
      if (ok && !oneValue) ok = SeekLanding(e, start, length, e.Frames(*s.index), int(length * kF), 0, place);
      if (ok && !oneValue) {
        // The previous block stands `moved` frames off where the stretch's
        // choices put it. Its head lies in the stretch, where the frames
        // repeat: it is moved within its buffer by that much (the frames
        // before it are the same ones again), when they repeat so.
        const long moved = (start - firstStart) * kF + place - (prevPos + position);
        const long m = std::labs(moved);
        const long keep = checking ? std::min<long>(prevFrames, wanted) : position + moved;  // frames handed over
        DWORD* head = e.Frames(prevIndex);
        ok = keep >= 0 && keep + std::max(0L, -moved) <= prevFrames && position + moved >= 0 &&
             2 * m + kSynchPattern <= position && std::equal(head, head + m + kSynchPattern, head + m);
        if (ok && moved > 0) std::memmove(head + moved, head, size_t(keep - moved) * sizeof(DWORD));
        if (ok && moved < 0) std::memmove(head, head + m, size_t(keep) * sizeof(DWORD));
        if (ok && !checking) position += int(moved);
      }
      if (!ok) failed = true;
      stretch = Stretch::None;
      if (checking && !ok) checked = false;
    }
    if (checking) break;
    if (!e.Running()) break;
    if (failed) e.SynchError();
    if (placedByData) shifts.Add(position - int((start - prevStart) * kF));
    if (!sound) sound = !Silent(previous, position);
    // The last sector with sound that its data placed: what a read after a
    // seek must find where it stands.
    if (placedByData && !failed && position >= kF && !Uniform(previous + position - kF, kF)) {
      anchor.assign(previous + position - kF, previous + position);
      anchorPos = prevPos + position - kF;
    }
    if (prevUnplaced)
      unplaced.Add(previous, position);
    else
      unplaced.Reset();
    prevUnplaced = ambiguous;
    e.FlushSynch(position, prevIndex);
    if (int code = e.WriterError()) {
      e.SetError(code);
      e.WriteDone();
      return;
    }
    const long reached = prevPos + position + length * kF;
    stalls = reached > prevPos + prevLength * kF ? 0 : stalls + 1;
    prevPos += position;
    prevStart = start;
    prevLength = length;
    prevIndex = *s.index;
    *s.index = 1 - *s.index;
    *s.drift = int(prevPos - (prevStart - firstStart) * kF);
    *s.lastBlockStart = at;
    *s.lastBlockLength = length;
    s.next->SetHSG(start + length);
    *s.sectorsLeft = std::max(0L, (total - (prevPos + length * kF) + kF - 1) / kF);
    e.WritePercent(Percent(s.total, *s.sectorsLeft));
    if (stalls >= kMaxStalls) break;
  }
  *s.readLength = prevLength;
  if (e.Running()) {
    const long have = prevLength * kF, wanted = total - prevPos;
    // The range's end was not reached, or its last sector rests on one
    // read: the copy may differ, and says so.
    if (have < wanted || !checked) e.SynchError();
    e.FlushSynch(int(std::min(have, wanted)), prevIndex);
    if (int code = e.WriterError()) e.SetError(code);
  }
  if (checkIndex >= 0) e.Release(checkIndex);
  e.WriteDone();
}

}  // namespace kel_detail
