// What a reread that verifies needs from both extraction engines: a way
// past the drive's read cache, and the reread budget of each sector.
//
// Drives keep what they read in a cache and answer a repeated read from it:
// the same bytes, without the C2 error flags of the first read, so a reread
// straight after a flagged read would only confirm the damage. Before such a
// reread the engine reads one sector far away from the block, which makes
// the drive drop (or overwrite) what it holds of the block.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/basecd.h"
#include "engine/cdadress.h"

namespace kel_detail {

// The largest read cache assumed of a drive: 16 MB, about 7130 sectors of
// audio; a drive that reads ahead holds at most that much after the block
// too. The sectors read to defeat it lie at least this far from the block
// where the disc has audio there.
constexpr long kCacheDefeatDistance = 7200;

// The most segments a drive's cache is assumed to keep (drives have 2 to
// 8, of 0.5 to 8 MB each). A read at a place that no segment holds takes
// the segment filled first or used least recently, so reads at this many
// places that no segment holds leave none with the block in it.
constexpr int kCacheSegments = 8;

// The reads that a sector may fail at one read speed before the verified
// read gives up on it (or lowers the speed): the first read and 5 rereads.
constexpr int kReadsPerSectorAndSpeed = 6;

// What goes before a read of sectors the drive may hold: nothing, a read
// elsewhere so that the read lands anew, or the full defeat of the cache
// for a read that verifies.
enum class Defeat { None, Light, Full };

class CacheDefeat {
 public:
  // The audio sectors to read before a reread of `sectors` from `start`:
  // kCacheSegments sectors at distinct places spread over the disc's audio
  // at least kCacheDefeatDistance after the block, else before it, else on
  // both sides, and on a disc too short for that anywhere outside the
  // block. Each defeat reads at other places than the one before it (two
  // sets taken in turn, each in a turning order), so that it meets no
  // segment that the last one started. Empty when there is no audio sector
  // outside the block. The drive's track list is read once, at first need.
  std::vector<long> Targets(CBaseCD* drive, long start, long sectors);
  // The audio sector farthest from the block that the reads take last: the
  // first one at least kCacheDefeatDistance after the block's last sector,
  // else the last one at least that far before its first, else the end of
  // the disc's audio farther from the block; -1 when there is no audio
  // sector outside the block.
  long Far(CBaseCD* drive, long start, long sectors);
  // The run of audio tracks without a gap that holds sector s: its first
  // sector and the one after its last; s, s + 1 when none does.
  std::pair<long, long> AudioAround(CBaseCD* drive, long s);

  // Reads those sectors (1 sector each, without C2) into a buffer of its
  // own; `wait` waits for each read to end. The reads' results and error
  // codes are of no interest and are cleared. Not data reads: no callbacks.
  // Not `full`: the last (farthest) of them only, which moves the drive's head away
  // and empties a cache of one segment (enough for a read that is to land
  // anew, not for one that verifies).
  template <class Wait>
  void Defeat(CBaseCD* drive, long start, long sectors, Wait&& wait, bool full = true) {
    std::vector<long> targets = Targets(drive, start, sectors);
    if (targets.empty()) return;
    if (!full) targets.erase(targets.begin(), targets.end() - 1);
    buffer_.resize(2352);
    for (long at : targets) {
      CCDAdress where;
      where.SetHSG(static_cast<int32_t>(at));
      drive->ReadCDDA(where, 1, buffer_.data(), 0);
      wait();
      drive->Lasterror();
    }
    ++defeats_;
  }

  // Notes a verified read of `sectors` from `start`; true when it reads
  // again sectors of the read before it and does not start after it (the
  // next block of a copy starts after the last one, even when it overlaps
  // it): the drive may still hold them.
  bool Repeats(long start, long sectors) {
    bool again = haveLast_ && start <= lastStart_ && start + sectors > lastStart_;
    haveLast_ = true;
    lastStart_ = start;
    return again;
  }

  long Defeats() const { return defeats_; }  // cache-defeating reads so far

 private:
  void Load(CBaseCD* drive);  // the disc's audio tracks, at first need
  bool loaded_ = false;
  std::vector<std::pair<long, long>> audio_;  // the audio tracks: first sector, one past the last
  std::vector<uint8_t> buffer_;
  bool haveLast_ = false;
  long lastStart_ = 0;
  long defeats_ = 0;
};

// The failed reads of each sector of a block at the current speed. A failed
// read counts against the sector that failed in it: the one the drive named,
// or every C2-flagged one; a read that names none counts against them all.
class RereadBudget {
 public:
  explicit RereadBudget(long sectors) : failures_(size_t(sectors > 0 ? sectors : 0), 0) {}
  void Reset() { std::fill(failures_.begin(), failures_.end(), 0); }
  void Fail(long index) {
    if (index >= 0 && size_t(index) < failures_.size()) ++failures_[size_t(index)];
  }
  void FailAll() {
    for (int& f : failures_) ++f;
  }
  // Sector `index` has failed all the reads it may at this speed.
  bool SpentAt(long index) const {
    return index >= 0 && size_t(index) < failures_.size() && failures_[size_t(index)] >= kReadsPerSectorAndSpeed;
  }
  // Some sector has failed all the reads it may at this speed.
  bool Spent() const {
    for (int f : failures_)
      if (f >= kReadsPerSectorAndSpeed) return true;
    return false;
  }

 private:
  std::vector<int> failures_;
};

}  // namespace kel_detail
