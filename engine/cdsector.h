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

// The transfer limit a read is sized for when the drive's adapter names
// none (the limit of the usual adapter).
constexpr uint32_t kDefaultMaxTransfer = 65536;

// The sectors per read of a copy, and per element of the ring it fills, for
// a drive's MaxSektors on an adapter that moves at most maxTransfer bytes in
// one command (0: kDefaultMaxTransfer): a value outside 1..27 gives 24 (as
// every ring does), and a read takes no more sectors than its bytes allow,
// 2646 a sector with C2 bytes, where a read also stays below
// kMaxC2ReadBytes. At least one sector.
constexpr int SektorsPerElement(int maxSektors, bool c2, uint32_t maxTransfer) {
  const int sectors = SektorsPerBlock(maxSektors);
  uint64_t budget = maxTransfer ? maxTransfer : kDefaultMaxTransfer;
  if (c2 && budget >= kMaxC2ReadBytes) budget = kMaxC2ReadBytes - 1;
  const uint64_t fit = budget / (c2 ? kSectorBytesWithC2 : kAudioSectorBytes);
  if (fit < 1) return 1;
  return fit < uint64_t(sectors) ? int(fit) : sectors;
}
// The same on an adapter of kDefaultMaxTransfer bytes.
constexpr int SektorsPerElement(int maxSektors, bool c2) {
  return SektorsPerElement(maxSektors, c2, kDefaultMaxTransfer);
}
static_assert(SektorsPerElement(27, true) == kC2Sektors && SektorsPerElement(27, false) == 27,
              "the usual adapter: 24 sectors with C2 bytes, 27 without");
