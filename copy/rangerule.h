// Which sector ranges of a disc a copy of one range may read (and the range
// dialog may play): the range lies on the disc (start 0 or more, at least
// one sector, its end not past the end of the last track) and every sector
// of it on an audio track, so none of a data track or of the data-mode
// pregap before one. Sums are 64-bit, so no input wraps around into an
// accepted range.
#pragma once
#include <cstdint>

#include "platform/os/win32.h"

class CBaseCD;

// The sector after the last track (its start plus its length); 0 without tracks.
int64_t DiscEndSector(CBaseCD* drive);
BOOL RangeIsCopyable(CBaseCD* drive, int64_t start, int64_t length);
