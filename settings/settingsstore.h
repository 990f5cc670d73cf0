// Loading and saving the settings record and the drive list in section
// "Settings" of the program's profile key
// (HKEY_CURRENT_USER\Software\Tovel\WinKel32), the keys of that section
// outside the record, and the AutoPlay command of audio CDs that the program
// switches off while it runs.
//
// The application object calls these at the places of its start-up and
// shut-down. Loading never fails: a missing value gives its default; a value
// of the wrong type or out of its range gives its default and adds a message
// to *messages (when given) for the program to show; a damaged store has
// been moved aside by the profile layer, and its message comes first.
// Writes stay in the store's memory until the store is flushed (at exit,
// or kelprofile::Flush()).
#pragma once
#include <string>

#include "settings/profilereader.h"
#include "settings/settings.h"
#include "engine/driveinfo.h"

class CMapDrive;

namespace kelsettings {

inline constexpr char kRegistryKey[] = "Tovel";
inline constexpr char kProfileName[] = "WinKel32";
inline constexpr char kSettingsSection[] = "Settings";

// The public freedb-protocol server that the defaults name.
inline constexpr char kDefaultCDDBServer[] = "gnudb.gnudb.org";
inline constexpr char kDefaultCDDBPath[] = "/~cddb/cddb.cgi";
constexpr int kDefaultCDDBPort = 80;

// BufferSize, in MB: the default derived from the machine's memory is kept in
// [1, kMaxDefaultBufferSize]; a stored value outside [1, kMaxBufferSize]
// (whose byte count would not fit a signed 32-bit size) is refused, and one
// above kMaxRingBufferSize, the largest ring a writer builds, is cut to it;
// both with a message.
constexpr int kMaxDefaultBufferSize = 64;
constexpr int kMaxBufferSize = 2047;
constexpr int kMaxRingBufferSize = 256;

// The BufferSize of a store that holds neither it nor BufferNum: what a new
// user's ring gets from the machine's memory.
int NewUserBufferSize();

// SetRegistryKey("Tovel") with the program's title as profile name.
void UseProgramProfile();

// Start-up, before the language module is chosen: Language, with the
// thread's language as its default.
void LoadLanguage(TSettings& s);

// Every field from section "Settings" except Language, LastPath, PathOpt,
// FileOpt (LoadOutputFolders), AutoPlayVerb (CaptureAutoPlay) and the
// version fields. Messages of the store itself come first.
void LoadSettings(TSettings& s, Messages* messages = nullptr);

// LastPath (default: the current folder), PathOpt and FileOpt, the latter
// two built from the former name options when they are empty.
void LoadOutputFolders(TSettings& s, Messages* messages = nullptr);

// The keys of section "Settings" outside the record.
struct TScriptSetting {
  std::string ScriptFile;
  int UseScript = 0;
};
TScriptSetting LoadScriptSetting(Messages* messages = nullptr);
int LoadDisableSpeed(Messages* messages = nullptr);

// Exit: writes every field except AutoPlayVerb, with ScriptFile and
// UseScript, unless the record was never loaded (Frequency 255). True when
// written.
bool SaveSettings(const TSettings& s, const TScriptSetting& script);

// Stores into target the fields of the record that work changed since
// base was taken (numbers by value, texts up to their terminator), each one
// whole, and takes them into base as well; every other field of target
// keeps what it holds, also when others changed it meanwhile.
void MergeChangedFields(TSettings& target, TSettings& base, const TSettings& work);

// AudioCD\Shell of HKEY_CLASSES_ROOT: at start-up the command is kept in
// AutoPlayVerb and cleared when DisableAutoPlay is set; at exit a non-empty
// AutoPlayVerb is written back.
void CaptureAutoPlay(TSettings& s);
void RestoreAutoPlay(const TSettings& s);

// ---- the drive list ---------------------------------------------------------
// The stored counts, checked: -1 when absent or beyond the fixed tables
// (kDriveSlotCount drives, kMaxAdapterSlots adapters), with a message.
int StoredMaxDrives(Messages* messages = nullptr);
int StoredMaxHostAdapters(Messages* messages = nullptr);

// Brings one drive record into the ranges the engine relies on: Type in the
// drive-type table, MaxSektors 1..27 (else 26), SynchSektors below
// MaxSektors, MaximumTries at least 1, terminated names. Each correction
// adds a message naming drive `index`. True when nothing was changed.
bool CheckDriveInfo(TDriveInfo& info, int index, Messages* messages = nullptr);

// Appends the stored drives to the (empty) list, sets the adapter tables,
// and sets each slot's Visible (Busy cleared). Speed becomes 0 when
// disableSpeed is set. Nothing is loaded when StoredMaxDrives is -1.
void LoadDriveList(CMapDrive& drives, TDriveSlot (&slots)[kDriveSlotCount], int disableSpeed,
                   Messages* messages = nullptr);
// Writes the adapter tables and at most kDriveSlotCount drives with their
// visible flags. Keys of higher indexes from an earlier run stay.
void SaveDriveList(CMapDrive& drives, const TDriveSlot (&slots)[kDriveSlotCount]);

}  // namespace kelsettings
