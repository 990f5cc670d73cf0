// The CD Player database "CDPLAYER.INI" in the per-user data folder: one
// section per disc, named by the CD Player id ("%X"), with the keys
// EntryType, numtracks (audio tracks), artist, title, extd, category, and per
// track index i "i" (name) and "extti" (extended text). The readers and
// writers are CCDInfo::ReadCDPlayerIni and CCDInfo::WriteCDPlayerIni.
#pragma once

namespace keldisc {

constexpr const char* kCDPlayerIni = "CDPLAYER.INI";

}  // namespace keldisc
