#include "copy/rangerule.h"

#include <cstring>

#include "engine/basecd.h"

namespace {

bool ReadTrack(CBaseCD* drive, int number, TTrackList& track) {
  std::memset(&track, 0, sizeof track);
  track.TrackNumber = static_cast<uint8_t>(number);
  return drive->ReadTrackInfo(track) != 0;
}

}  // namespace

int64_t DiscEndSector(CBaseCD* drive) {
  if (!drive) return 0;
  const int n = drive->ReadMaxTracks();
  TTrackList last;
  if (n < 1 || n > 99 || !ReadTrack(drive, n, last)) return 0;
  return int64_t(last.Start) + int64_t(last.Length);
}

BOOL RangeIsCopyable(CBaseCD* drive, int64_t start, int64_t length) {
  if (!drive || start < 0 || length < 1) return FALSE;
  const int64_t end = start + length;  // both below 2^32: no overflow
  if (end > DiscEndSector(drive)) return FALSE;
  // Every sector on an audio track: none of a data track, nor of a gap no
  // track's length covers (the data-mode pregap before a data track, the
  // gap between two sessions). Every track's record must read; a disc's
  // first track need not be track 1.
  const int n = drive->ReadTrackCount();
  int64_t covered = start;  // the sectors before it lie on audio tracks
  for (int i = 0; i < n && i < 99; ++i) {
    TTrackList t;
    if (!ReadTrack(drive, drive->ReadTrackNumberAt(i), t)) return FALSE;
    const int64_t trackEnd = int64_t(t.Start) + int64_t(t.Length);
    if (covered >= end || covered < int64_t(t.Start) || covered >= trackEnd) continue;
    if (t.DataTrack) return FALSE;
    covered = trackEnd;
  }
  return covered >= end ? TRUE : FALSE;
}
