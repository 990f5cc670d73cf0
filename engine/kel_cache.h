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
// too. The sector read to defeat it lies at least this far from the block.
constexpr long kCacheDefeatDistance = 7200;

// The reads that a sector may fail at one read speed before the verified
// read gives up on it (or lowers the speed): the first read and 5 rereads.
constexpr int kReadsPerSectorAndSpeed = 6;

class CacheDefeat {
 public:
  // The audio sector to read before a reread of `sectors` from `start`: the
  // first audio sector at least kCacheDefeatDistance after the block's last
  // one, else (near the end of the disc's audio) the last one at least that
  // far before its first; on a disc too short for either, the end of the
  // disc's audio farther from the block. -1 when there is no audio sector
  // outside the block. The drive's track list is read once, at first need.
  long Target(CBaseCD* drive, long start, long sectors);

  // Reads that sector (1 sector, without C2) into a buffer of its own;
  // `wait` waits for the read to end. The read's result and error code are
  // of no interest and are cleared. Not a data read: no callbacks.
  template <class Wait>
  void Defeat(CBaseCD* drive, long start, long sectors, Wait&& wait) {
    long at = Target(drive, start, sectors);
    if (at < 0) return;
    buffer_.resize(2352);
    CCDAdress where;
    where.SetHSG(static_cast<int32_t>(at));
    drive->ReadCDDA(where, 1, buffer_.data(), 0);
    wait();
    drive->Lasterror();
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
