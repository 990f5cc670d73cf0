// The faults of a stand-in drive as configured (devices file keys in
// devices/registry.h); devices/standin_faults.h models them.
#pragma once
#include <cstdint>
#include <vector>

namespace keldev {

struct SectorRange {
  int32_t first = 0;
  int32_t last = 0;  // inclusive
  bool Contains(int32_t lba) const { return lba >= first && lba <= last; }
};

struct DriveFaults {
  int jitter = 0;               // largest shift in stereo samples of a read after a jump
  bool exactAfterSeek = false;  // the first read after a seek, play or new disc is exact
  int drift = 0;                // stereo samples by which each read after a short jump (up to
                                // 1000 sectors) lands later than the one before (negative:
                                // earlier): an offset that builds up over a copy, on top of
                                // the jitter; a long seek keeps it as it is
  uint64_t seed = 1;
  std::vector<SectorRange> readErrors;  // MEDIUM ERROR 11/05
  int readErrorTries = 0;       // > 0: a bad sector fails only its first that many reads
  std::vector<SectorRange> c2Errors;    // damaged samples, flagged in the C2 bits
  double slowX = 0;             // > 0: reads take as long as at that x-speed
  int32_t timeoutAt = -1;       // a read touching this sector hangs; -1 none
  bool timeoutIgnoresAbort = false;  // the hung read ignores the abort, as a physical drive
                                     // does: it ends only at its time-out
  bool refuseRaw = false;       // vendor commands and MODE SELECT refused like SG_IO without CAP_SYS_RAWIO
  bool bcdToc = false;          // full TOC numbers in BCD
  int badCdTextPack = 0;        // 1-based CD-Text pack whose CRC is wrong; 0 none
  int c2ErrorTries = 0;         // > 0: a c2Errors sector is damaged only in its first that many
                                // reads from the disc, each time other samples; then it reads clean
  int cacheSectors = 0;         // > 0: the drive's read cache: each segment holds the last that
                                // many audio sectors it delivered (see ReadCache in standin_faults.cpp)
  int cacheSegments = 1;        // segments of the cache, each a run of sectors of its own
  bool cacheLru = false;        // a read that misses every segment starts the one used least
                                // recently afresh (false: the one started longest ago)
  bool jitterEveryRead = false; // the jitter changes also on a read that continues the previous one
  int sectorJump = 0;           // > 0: a read after a jump starts up to that many whole sectors off
                                // (on top of the jitter), delivering those sectors with GOOD status
  std::vector<SectorRange> noisyErrors;  // damaged samples without C2 bits, different on every read
  int shortReadEvery = 0;       // > 0: every n-th audio read that goes well transfers one sector
                                // less, status GOOD (the caller's last sector keeps its bytes)
  std::vector<SectorRange> recoveredErrors;  // a read touching them delivers everything and ends
                                             // with RECOVERED ERROR 17/01, info the first of them
  std::vector<SectorRange> repeatLastAt;  // an audio read ending at one of them delivers there the
                                          // last sector of the read before it, GOOD status, C2 clear
  int repeatLastTries = 0;      // > 0: each of them does so only on its first that many reads
  std::vector<SectorRange> shortSilentAt;  // an audio read ending at one of them transfers one sector
                                           // less, GOOD status and no residue (the caller's last
                                           // sector keeps its bytes)
  int shortSilentTries = 0;     // > 0: each of them does so only on its first that many reads
  int32_t landingChangeAt = -1; // from the first read of this sector on (-1 never), every read
  int landingChangeBy = 0;      // after a jump lands that many stereo samples further (negative:
                                // earlier), also the first after a seek
  int32_t driftChangeAt = -1;   // from the first read of this sector on (-1 never), the drift
  int driftChangeTo = 0;        // builds up by this many stereo samples a short jump in place of
                                // `drift` (what it built up so far stays)
};

}  // namespace keldev
