// The two disc ids of a table of contents. tracks are the N tracks the disc
// has, in order from its first track (which need not be track 1); data
// tracks included.
//
// CD Player id (keys "CDPLAYER.INI" and the batch list): the sum over the
// audio tracks of the packed minute-second-frame start (+150) of each, plus,
// for fewer than three audio tracks, the first track's start mod 75 and the
// end of the last audio track.
//
// freedb id: (digit sum of the start seconds mod 255) << 24 |
// (disc seconds) << 8 | N.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cdrecords.h"

namespace keldisc {

uint32_t CDPlayerIdOf(const std::vector<TTrackList>& tracks, int audioTracks);
// first: the first record of the drive's list (the disc's first track).
uint32_t FreedbIdOf(const std::vector<TTrackList>& tracks, const TTrackList& first);
// "cddb+query+%08X+N" + "+offset" per track + "+seconds".
std::string QueryCommandOf(uint32_t freedbId, const std::vector<TTrackList>& tracks);

}  // namespace keldisc
