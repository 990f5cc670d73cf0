#include "engine/kel_cache.h"

#include <algorithm>

#include "engine/cdrecords.h"

namespace kel_detail {

long CacheDefeat::Target(CBaseCD* drive, long start, long sectors) {
  if (!loaded_) {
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

}  // namespace kel_detail
