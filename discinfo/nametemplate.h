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
//
// A whole output path (folder, file name, extension) holds at most 259
// bytes. A folder path may take kMaxFolderBytes of them, so that every
// file name in it keeps kFileNameRoom: when it would be longer, the levels
// below the base folder are cut, the longest first, each at a character
// boundary and to no less than one character, until it fits; every level
// the template names stays. The base folder is never cut: a base that
// leaves no room for the levels makes the folder fail. The file name is cut
// to what the folder leaves when the extension is added (BuildOutputFileName).
#pragma once
#include <string>

namespace keldisc {

// Leaves room in a name of 255 bytes for the extension that the copy adds.
constexpr size_t kMaxNameBytes = 240;
// The bytes of an output path that a file name with its extension keeps,
// and what that leaves the folder.
constexpr size_t kMaxPathBytes = 259;
constexpr size_t kFileNameRoom = 64;
constexpr size_t kMaxFolderBytes = kMaxPathBytes - kFileNameRoom;

// out: 260 bytes; the expansion is cut at 259 bytes at a character boundary.
void ExpandNameTemplate(const char* pattern, const char* title, const char* discArtist,
                        const char* trackName, const char* trackArtist, const char* number,
                        const char* cdPlayerId, const char* freedbId, const char* sValue,
                        const char* category, const char* isrc, char* out);

// The same expansion, whole (a folder path cuts each of its levels).
std::string ExpandNameTemplateText(const char* pattern, const char* title, const char* discArtist,
                                   const char* trackName, const char* trackArtist, const char* number,
                                   const char* cdPlayerId, const char* freedbId, const char* sValue,
                                   const char* category, const char* isrc);

// One file or folder name by the rules above.
std::string SafeName(std::string name);

}  // namespace keldisc
