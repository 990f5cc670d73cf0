// CUE/BIN disc images: a cue sheet and its data files become a DiscImage.
//
// Accepted: FILE (BINARY, MOTOROLA, WAVE), TRACK (AUDIO, MODE1/2048,
// MODE1/2352, MODE2/2352), INDEX, PREGAP, POSTGAP, FLAGS, ISRC, CATALOG,
// CD-Text texts (TITLE, PERFORMER, SONGWRITER, COMPOSER, ARRANGER, MESSAGE)
// on disc and track level, CDTEXTFILE, and REM lines (REM SESSION nn starts
// a session; the others are ignored). LBA 0 begins track 1's pregap (its
// PREGAP, then the first FILE from its first sector), so track 1's INDEX 01
// lies after the pregap; each further session's first track starts
// kSessionGap sectors after the previous session's lead-out.
#pragma once
#include <string>

#include "devices/disc_image.h"

namespace keldev {

// Reads the cue sheet and checks its data files. On failure returns false
// with a message that names the cue sheet and the line, and leaves `out`
// empty.
bool LoadCueImage(const std::string& cuePath, DiscImage& out, std::string& error);

// The same from the bytes of a cue sheet: UTF-8, UTF-16 with its byte-order
// mark, or else Windows-1252 (cue_text.h). File names may use '/' or '\' as
// separators; relative ones are taken from baseFolder. Messages start with
// "line N: ".
bool ParseCueText(const std::string& text, const std::string& baseFolder, DiscImage& out,
                  std::string& error);

}  // namespace keldev
