// Name templates: '%' and one letter (either case) stand for a value:
//   T disc title, I disc artist, N track name, A track artist (disc artist
//   when empty), U track number ("%.2d"), Z U less one ("%.2d"; U itself
//   when negative), D CD Player id ("%X"), B freedb id ("%X"), S the
//   caller's second number ("%.2d"), C category, R the track's ISRC.
// Any other character after '%' stays with the '%' ("%%" stays "%%"); a '%'
// at the end is dropped. Values are inserted as they are.
//
// Output names (CCDInfo::BuildFileName, CCDInfo::BuildPathName) are data,
// never paths of their own: every value has '"' '*' '/' ':' '<' '>' '?' '\'
// '|' replaced by '_'; a file name holds no separator at all; a folder path
// has separators only where the path template puts them. Each name below
// the base folder then follows Windows' naming rules, so that it is valid on
// FAT and NTFS media too and cannot leave the base folder:
//   - control characters become '_';
//   - a name is cut to kMaxNameBytes bytes at a character boundary;
//   - trailing dots and blanks become '_' (so "." and ".." cannot occur);
//   - a device name (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, before any
//     dot, any case) gets a '_' after it;
//   - an empty file name becomes "_"; an empty folder level is dropped.
// Folder paths are written with '/' and end in '/'.
#pragma once
#include <string>

namespace keldisc {

// Leaves room in a name of 255 bytes for the extension that the copy adds.
constexpr size_t kMaxNameBytes = 240;

// out: 260 bytes; the expansion is cut at 259 bytes at a character boundary.
void ExpandNameTemplate(const char* pattern, const char* title, const char* discArtist,
                        const char* trackName, const char* trackArtist, const char* number,
                        const char* cdPlayerId, const char* freedbId, const char* sValue,
                        const char* category, const char* isrc, char* out);

// One file or folder name by the rules above.
std::string SafeName(std::string name);

}  // namespace keldisc
