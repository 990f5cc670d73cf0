// Two reads of overlapping sectors placed against each other by their
// content, in either direction.
#include <algorithm>

#include "engine/kel_shared.h"

namespace kel_detail {

namespace {

// Whether b, standing at frame `at` of a (negative: before a's first frame),
// agrees with a on every frame they share within a's first `aFrames`, and
// they share at least kSynchPattern frames.
bool AgreeAt(const DWORD* a, int aFrames, const DWORD* b, int bFrames, int at) {
  const int from = std::max(0, at), to = std::min(aFrames, at + bFrames);
  if (to - from < kSynchPattern) return false;
  return std::equal(a + from, a + to, b + (from - at));
}

}  // namespace

SynchJoint PlaceBy(const DWORD* a, int aFrames, const DWORD* b, int bFrames, int expected, int radius) {
  SynchJoint joint;
  joint.expectedMatches = AgreeAt(a, aFrames, b, bFrames, expected);
  auto note = [&](int at) {
    if (joint.places == 0) joint.position = at;
    return ++joint.places == 2;
  };
  if (joint.expectedMatches && note(expected)) return joint;
  // The places nearest the expected one first, so that the first place
  // found is the nearest.
  for (int step = 1; step <= radius; ++step)
    for (int at : {expected - step, expected + step})
      if (AgreeAt(a, aFrames, b, bFrames, at) && note(at)) return joint;
  return joint;
}

}  // namespace kel_detail
