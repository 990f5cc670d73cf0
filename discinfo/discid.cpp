#include "discinfo/discid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "settings/settings.h"
#include "discinfo/cdinfo.h"
#include "engine/basecd.h"

namespace keldisc {

uint32_t CDPlayerIdOf(const std::vector<TTrackList>& tracks, int audioTracks) {
  if (tracks.empty()) return 0;
  const int a = std::min<int>(audioTracks, int(tracks.size()));
  uint32_t sum = 0;
  for (int t = 0; t < a; ++t) {
    const int64_t x = int64_t(tracks[size_t(t)].Start) + 150;
    sum += uint32_t(x / 4500) << 16;
    sum += uint32_t((x / 75) % 60) << 8;
    sum += uint32_t(x % 75);
  }
  if (a < 3) {
    // A disc whose only track is a data track: track 1 stands in for the
    // last audio track.
    const TTrackList& last = tracks[size_t(a > 0 ? a - 1 : 0)];
    sum += uint32_t(tracks[0].Start % 75);
    sum += uint32_t(int64_t(last.Start) + last.Length);
  }
  return sum;
}

uint32_t FreedbIdOf(const std::vector<TTrackList>& tracks, const TTrackList& first) {
  const int n = int(tracks.size());
  if (n == 0) return 0;
  // Sums of addresses are taken in 64 bits: a table of contents may hold
  // any 32-bit values.
  int64_t s = 0;
  for (const TTrackList& t : tracks) s += DigitSum(int((int64_t(t.Start) + 150) / 75));
  const TTrackList& last = tracks.back();
  const int64_t lead = (int64_t(last.Start) + last.Length + 150) / 75;
  const int64_t start = (int64_t(first.Start) + 150) / 75;
  return uint32_t(s % 255) << 24 | uint32_t(lead - start) << 8 | uint32_t(n);
}

std::string QueryCommandOf(uint32_t freedbId, const std::vector<TTrackList>& tracks) {
  char part[32];
  std::snprintf(part, sizeof part, "cddb+query+%08X+%d", freedbId, int(tracks.size()));
  std::string command = part;
  for (const TTrackList& t : tracks) {
    std::snprintf(part, sizeof part, "+%lld", static_cast<long long>(int64_t(t.Start) + 150));
    command += part;
  }
  if (!tracks.empty()) {
    std::snprintf(part, sizeof part, "+%lld",
                  static_cast<long long>((int64_t(tracks.back().Start) + tracks.back().Length + 150) / 75));
    command += part;
  }
  return command;
}

}  // namespace keldisc

namespace {

// The first n records of the drive's list: the tracks the disc has, from
// its first track on (which need not be track 1). A record that is no
// longer there reads as zeros.
std::vector<TTrackList> TracksOf(CBaseCD* cd, int n) {
  std::vector<TTrackList> tracks;
  if (!cd) return tracks;
  for (int i = 0; i < n; ++i) {
    TTrackList rec{};
    rec.TrackNumber = uint8_t(cd->ReadTrackNumberAt(i));
    if (!cd->ReadTrackInfo(rec)) std::memset(&rec, 0, sizeof rec);
    tracks.push_back(rec);
  }
  return tracks;
}

}  // namespace

uint32_t CCDInfo::GetCDPlayerId() const {
  if (m_nTracks <= 0 || !m_pCD) return 0;
  return keldisc::CDPlayerIdOf(TracksOf(m_pCD, m_nTracks), m_nAudioTracks);
}

uint32_t CCDInfo::GetFreedbId() const {
  if (m_nTracks <= 0 || !m_pCD) return 0;
  TTrackList first{};
  m_pCD->ReadFirstTrackInfo(first);
  return keldisc::FreedbIdOf(TracksOf(m_pCD, m_nTracks), first);
}

void CCDInfo::BuildQueryCommand(uint32_t id, char* out) const {
  if (!out) return;
  kelsettings::CopyTextField(out, 1040, keldisc::QueryCommandOf(id, TracksOf(m_pCD, m_nTracks)));
}
