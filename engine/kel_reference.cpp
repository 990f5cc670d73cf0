// Where a drive lands now, found by reads after a seek: the reference of a
// block that its overlap with the block before cannot place.
#include <algorithm>
#include <vector>

#include "engine/cdsector.h"
#include "engine/kel_shared.h"

namespace kel_detail {

namespace {
constexpr int kReadF = kFramesPerSector;
// Pairs of reads after a seek that may disagree before the landing counts
// as unknown.
constexpr int kLandingPairs = 3;
}  // namespace

bool SeekLanding(BlockBuffers& e, long sector, long sectors, const DWORD* content, int contentFrames, int expected,
                 int& place) {
  std::vector<DWORD> read;
  int last = 0;
  bool haveLast = false;
  for (int attempt = 0; attempt < 2 * kLandingPairs && e.Running(); ++attempt) {
    CCDAdress at;
    at.SetHSG(int32_t(sector));
    // The first read after a seek, then each after a read elsewhere.
    if (!e.ReadAfterSeek(at, sectors, attempt > 0, read)) continue;
    const SynchJoint joint = PlaceBy(read.data(), int(read.size()), content, contentFrames, expected, kReadF);
    if (joint.places != 1) continue;
    if (haveLast && joint.position == last) {
      place = last;
      return true;
    }
    last = joint.position;
    haveLast = true;
  }
  return false;
}

}  // namespace kel_detail
