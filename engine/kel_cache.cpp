#include "engine/kel_cache.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "engine/cdrecords.h"

namespace kel_detail {

void CacheDefeat::Load(CBaseCD* drive) {
  if (loaded_) return;
  loaded_ = true;
  const int count = drive->ReadTrackCount();
  for (int i = 0; i < count; ++i) {
    TTrackList track{};
    track.TrackNumber = static_cast<uint8_t>(drive->ReadTrackNumberAt(i));
    if (track.TrackNumber == 0 || !drive->ReadTrackInfo(track) || track.DataTrack || track.Length <= 0) continue;
    audio_.emplace_back(long(track.Start), long(track.Start) + track.Length);
  }
  std::sort(audio_.begin(), audio_.end());
}

long CacheDefeat::Far(CBaseCD* drive, long start, long sectors) {
  Load(drive);
  if (audio_.empty()) return -1;
  const long end = start + std::max(1L, sectors);  // one past the block
  const long after = end - 1 + kCacheDefeatDistance;
  for (const auto& [first, past] : audio_)
    if (past > after) return std::max(first, after);
  const long before = start - kCacheDefeatDistance;
  for (auto it = audio_.rbegin(); it != audio_.rend(); ++it)
    if (it->first <= before) return std::min(it->second - 1, before);
  // A short disc: as far from the block as its audio reaches.
  const long lowest = audio_.front().first, highest = audio_.back().second - 1;
  const long below = lowest < start ? start - lowest : 0;
  const long above = highest >= end ? highest - (end - 1) : 0;
  if (below == 0 && above == 0) return -1;
  return above >= below ? highest : lowest;
}

std::pair<long, long> CacheDefeat::AudioAround(CBaseCD* drive, long s) {
  Load(drive);
  for (size_t i = 0; i < audio_.size(); ++i) {
    if (s < audio_[i].first || s >= audio_[i].second) continue;
    size_t a = i, b = i;
    while (a > 0 && audio_[a - 1].second == audio_[a].first) --a;
    while (b + 1 < audio_.size() && audio_[b].second == audio_[b + 1].first) ++b;
    return {audio_[a].first, audio_[b].second};
  }
  return {s, s + 1};
}

std::vector<long> CacheDefeat::Targets(CBaseCD* drive, long start, long sectors) {
  Load(drive);
  const long end = start + std::max(1L, sectors);  // one past the block
  // The audio within [from, to), as runs.
  using Runs = std::vector<std::pair<long, long>>;
  auto within = [&](long from, long to) {
    Runs runs;
    for (const auto& [first, past] : audio_) {
      const long a = std::max(first, from), b = std::min(past, to);
      if (a < b) runs.emplace_back(a, b);
    }
    return runs;
  };
  auto length = [](const Runs& runs) {
    long n = 0;
    for (const auto& r : runs) n += r.second - r.first;
    return n;
  };
  constexpr long kPlaces = 2 * kCacheSegments;
  constexpr long kLow = std::numeric_limits<long>::min() / 2, kHigh = std::numeric_limits<long>::max() / 2;
  const long after = end - 1 + kCacheDefeatDistance, before = start - kCacheDefeatDistance + 1;
  // Both sides of the block, `margin` sectors clear of it.
  auto around = [&](long margin) {
    Runs runs = within(kLow, start - margin);
    const Runs ahead = within(end + margin, kHigh);
    runs.insert(runs.end(), ahead.begin(), ahead.end());
    return runs;
  };
  Runs runs = within(after, kHigh);
  if (length(runs) < kPlaces) runs = within(kLow, before);
  // A short disc: as far from the block as its audio allows.
  for (long margin = kCacheDefeatDistance; length(runs) < kPlaces && margin > 0; margin /= 2) runs = around(margin);
  if (length(runs) < kPlaces) runs = around(0);
  const long total = length(runs);
  if (total == 0) return {};
  // kPlaces places spread evenly over the runs; this defeat takes every
  // other one, starting at a place that turns from defeat to defeat.
  auto place = [&](long i) {
    long offset = long((double(i) + 0.5) * double(total) / double(kPlaces));
    for (const auto& [first, past] : runs) {
      if (offset < past - first) return first + offset;
      offset -= past - first;
    }
    return runs.back().second - 1;
  };
  // The last read is the farthest from the block, so that the read of the
  // block that follows comes after a long seek where the disc allows.
  // Between them the head moves from one end of the places to the other
  // and back, as far as they lie apart.
  std::vector<long> targets;
  const long set = defeats_ % 2, turn = (defeats_ / 2) % 2;
  // The farthest place moves by a sector toward the block from defeat to
  // defeat (within its track, 64 in turn), so that the reads that follow
  // two defeats never come after a read of the same sector.
  long far = Far(drive, start, sectors);
  if (far >= 0) {
    for (const auto& [first, past] : audio_)
      if (far >= first && far < past) {
        const long step = defeats_ % 64;
        far = far < start ? std::min(far + step, std::min(past, start) - 1) : std::max(far - step, std::max(first, end));
        break;
      }
  }
  for (long k = 0; k < kCacheSegments; ++k) {
    const long j = k % 2 == turn ? k / 2 : kCacheSegments - 1 - k / 2;
    const long at = place(2 * j + set);
    if (std::abs(at - far) > 1 && std::find(targets.begin(), targets.end(), at) == targets.end())
      targets.push_back(at);
  }
  if (long(targets.size()) >= kCacheSegments) targets.resize(size_t(kCacheSegments - 1));
  if (far >= 0) targets.push_back(far);
  return targets;
}

}  // namespace kel_detail
