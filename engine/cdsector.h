// The sizes of an audio sector as the drive delivers it, and the rule for
// how many sectors one read, and one element of the writer's ring, holds.
#pragma once
#include <cstdint>

#include "engine/driveinfo.h"

constexpr int kFramesPerSector = 588;         // stereo frames of 4 bytes
constexpr uint32_t kAudioSectorBytes = 2352;  // kFramesPerSector * 4
constexpr uint32_t kC2SectorBytes = 294;      // one C2 error bit per audio byte
constexpr uint32_t kSectorBytesWithC2 = kAudioSectorBytes + kC2SectorBytes;  // 2646
// One read with C2 bytes stays below this many bytes.
constexpr uint32_t kMaxC2ReadBytes = 65536;
// The sectors of a read with C2 bytes when the drive's value would reach it.
constexpr int kC2Sektors = 24;
static_assert(kC2Sektors * kSectorBytesWithC2 < kMaxC2ReadBytes, "a C2 read of kC2Sektors fits");

// The sectors per read of a copy, and per element of the ring it fills, for
// a drive's MaxSektors: a value outside 1..27 gives 24 (as every ring
// does), and with C2 a read that would reach kMaxC2ReadBytes gives 24.
constexpr int SektorsPerElement(int maxSektors, bool c2) {
  const int sectors = SektorsPerBlock(maxSektors);
  if (c2 && int64_t(sectors) * kSectorBytesWithC2 >= kMaxC2ReadBytes) return kC2Sektors;
  return sectors;
}
