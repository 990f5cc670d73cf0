/*
 * Loads and saves the TSettings record in section "Settings", along with the output folders, the
 * script setting, the drive list and the AutoPlay verb. Most fields go through tables of name,
 * byte offset, width and default, read by ReadField and written by WriteField. A compile-time
 * check makes the three tables together cover every byte of the packed record exactly once. Fields
 * with rules of their own (buffer size, query positions stored + 1, CDDB server, proxy password)
 * are handled beside the table in LoadSettings and SaveSettings. MergeChangedFields uses the same
 * tables to carry a working copy's changes back, and the drive list goes into CMapDrive under
 * "Drive%d..." and "Adapter%d..." keys, each entry checked by CheckDriveInfo.
 */
#include "settings/settingsstore.h"

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "settings/proxysecret.h"
#include "engine/mapdrive.h"
#include "engine/mapinfo.h"
#include "platform/os/kelos.h"
#include "platform/path/path.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"

namespace kelsettings {

namespace {


// The plain fields of the record: read with their default, written as they
// are. Fields with rules of their own are handled beside the table.
enum class Width { U8, U16, I32, U32, Text };
// One record field: its value name, where it sits in the packed record and its width. defaultValue
// serves the number widths, defaultText the Text width.
struct Field {
  const char* name;
  size_t offset;
  Width width;
  int defaultValue;             // numbers
  const char* defaultText;      // texts
};

// #name makes the stored value's name equal to the field's name, so renaming a field renames its
// value in the store.
#define NUM(name, width, def) Field{#name, offsetof(TSettings, name), Width::width, def, nullptr}
#define TEXT(name, def) Field{#name, offsetof(TSettings, name), Width::Text, 0, def}

// In the order of the record. UseCDPlayer, BufferSize, UseCDDB, UseCDText,
// DefaultCDDBServer, ProxyPassword, the version fields, Language, LastPath,
// PathOpt, FileOpt, AutoPlayVerb and GlobalPlaylistName have rules of
// their own.
constexpr Field kFields[] = {
    NUM(Frequency, U8, 4),
    NUM(Bits, U8, 16),
    NUM(Channels, U8, 2),
    NUM(KillZero, I32, 1),
    TEXT(Wavefile, "Track"),
    NUM(Driver, I32, 0),
    NUM(Mode, I32, 0),
    NUM(MaxInstances, I32, 0),
    NUM(Quality, I32, 1),
    NUM(DisableAutoPlay, I32, 1),
    NUM(ReportBufferUnderruns, I32, 0),
    NUM(UpdateCDPlayer, I32, 1),
    NUM(ReplaceSpace, I32, 0),
    NUM(DisplayCopyDlg, I32, 1),
    NUM(WarnOverwrite, I32, 1),
    NUM(WriteRAWFormat, I32, 0),
    NUM(UseHighPriority, I32, 0),
    NUM(CopyComplete, I32, 1),
    NUM(SelectionLength, I32, 30),
    NUM(SelectionOffset, I32, 30),
    NUM(FadeInOutTime, I32, 0),
    NUM(DisplayOverallPerformance, I32, 1),
    NUM(PlaySound, I32, 1),
    NUM(PlugInUniqueID, I32, 0),
    NUM(DefaultCDDBPort, U16, kDefaultCDDBPort),
    TEXT(CDDBPath, kDefaultCDDBPath),
    NUM(CDDBQueryMode, I32, 3),
    NUM(CDDBAllowSubmission, I32, 1),
    NUM(CDDBBatchMode, I32, 1),
    TEXT(CDDBEmail, ""),
    NUM(UseHTTPProxy, I32, 0),
    TEXT(ProxyName, ""),
    NUM(ProxyPort, U16, 80),
    NUM(ProxyAuthentification, I32, 0),
    TEXT(ProxyUserName, ""),
    NUM(AutoUpdate, I32, 1),
    NUM(LastUpdate, I32, 0),
    NUM(UpdateIntervall, I32, 7),
    NUM(ExecuteCommand, I32, 0),
    TEXT(JukeCommand, ""),
    NUM(JukeUseSingleDrive, I32, 0),
    NUM(Normalize, I32, 0),
    NUM(MaxLevel, U16, 32000),
    NUM(AutoCopy, I32, 0),
    NUM(DisableScreenSaver, I32, 0),
    NUM(IgnoreErrors, I32, 0),
    NUM(WriteLocalPlaylist, I32, 0),
    TEXT(LocalPlaylistName, "Playlist.m3u"),
    NUM(WriteGlobalPlaylist, I32, 0),
    NUM(SkipCD, I32, 0),
    NUM(SkipTime, I32, 420),
};

// Numbers of the record that are written with the table's fields.
constexpr Field kWrittenOnly[] = {
    NUM(VersionInfoMS, U32, 0),
    NUM(VersionInfoLS, U32, 0),
    NUM(Language, U16, 0),
    NUM(BufferSize, I32, 0),
    TEXT(LastPath, ""),
    TEXT(PathOpt, ""),
    TEXT(FileOpt, ""),
    TEXT(DefaultCDDBServer, ""),
    TEXT(GlobalPlaylistName, ""),
};

// The fields stored under other rules (query positions stored + 1, the
// proxy password in the secret service) or not at all (AutoPlayVerb).
constexpr Field kOwnRules[] = {
    NUM(UseCDPlayer, I32, 0),
    NUM(UseCDDB, I32, 0),
    NUM(UseCDText, I32, 0),
    TEXT(AutoPlayVerb, ""),
    TEXT(ProxyPassword, ""),
};

#undef NUM
#undef TEXT

// I32 and U32 both span four bytes; these counts drive the coverage check, the comparison and the
// merge copy.
constexpr size_t Bytes(Width w) {
  switch (w) {
    case Width::U8: return 1;
    case Width::U16: return 2;
    case Width::Text: return kSettingsTextField;
    default: return 4;
  }
}

// The three tables together name every byte of the record once, so that
// a merge by them leaves nothing out.
template <size_t... N>
constexpr bool CoverTheRecordOnce(const Field (&... tables)[N]) {
  // One flag per record byte. A byte named twice, or one past the record's end, clears once, and
  // so does any byte still unnamed at the end.
  unsigned char seen[sizeof(TSettings)] = {};
  bool once = true;
  auto mark = [&](const Field* table, size_t count) {
    for (size_t i = 0; i < count; ++i)
      for (size_t b = table[i].offset; b < table[i].offset + Bytes(table[i].width); ++b) {
        if (b >= sizeof(TSettings) || seen[b]) once = false;
        else seen[b] = 1;
      }
  };
  (mark(tables, N), ...);
  for (unsigned char s : seen) once = once && s;
  return once;
}
static_assert(CoverTheRecordOnce(kFields, kWrittenOnly, kOwnRules),
              "every field of TSettings is in exactly one of the field tables");

// Byte pointers into the packed record; the number fields are then accessed through memcpy, as a
// field may sit at any byte, e.g. KillZero at offset 3.
char* At(TSettings& s, const Field& f) { return reinterpret_cast<char*>(&s) + f.offset; }
const char* At(const TSettings& s, const Field& f) { return reinterpret_cast<const char*>(&s) + f.offset; }

void ReadField(ProfileReader& r, TSettings& s, const Field& f) {
  char* p = At(s, f);
  if (f.width == Width::Text) {
    r.Text(f.name, f.defaultText, p, kSettingsTextField);
    return;
  }
  // Every number is read as int and cut to its field's width: a stored 260 in a U8 field keeps its
  // low 8 bits, 4.
  const uint32_t v = uint32_t(r.Int(f.name, f.defaultValue));
  switch (f.width) {
    case Width::U8: *reinterpret_cast<uint8_t*>(p) = uint8_t(v); break;  // the low 8 bits
    case Width::U16: { uint16_t w = uint16_t(v); std::memcpy(p, &w, 2); break; }
    default: std::memcpy(p, &v, 4); break;
  }
}

void WriteField(const TSettings& s, const Field& f) {
  const char* p = At(s, f);
  switch (f.width) {
    case Width::Text: {
      char text[kSettingsTextField];
      // strnlen caps the read at 260 bytes even when the record's field has no terminator, and the
      // copy gives the profile a terminated text.
      CopyTextField(text, std::string_view(p, strnlen(p, kSettingsTextField)));
      kelprofile::WriteProfileString(kSettingsSection, f.name, text);
      return;
    }
    case Width::U8: kelprofile::WriteProfileInt(kSettingsSection, f.name, *reinterpret_cast<const uint8_t*>(p)); return;
    case Width::U16: { uint16_t w; std::memcpy(&w, p, 2); kelprofile::WriteProfileInt(kSettingsSection, f.name, w); return; }
    default: { int32_t v; std::memcpy(&v, p, 4); kelprofile::WriteProfileInt(kSettingsSection, f.name, v); return; }
  }
}

// Whether a field differs between two records: numbers by value, texts up
// to their terminator.
bool FieldDiffers(const TSettings& a, const TSettings& b, const Field& f) {
  const char* x = At(a, f);
  const char* y = At(b, f);
  // Numbers compare every byte. Texts stop at the terminator, so bytes left behind after it do not
  // count as a change.
  if (f.width != Width::Text) return std::memcmp(x, y, Bytes(f.width)) != 0;
  return std::string_view(x, strnlen(x, kSettingsTextField)) != std::string_view(y, strnlen(y, kSettingsTextField));
}

// The ring size of a count of 256 KB blocks, kept in [1, kMaxDefaultBufferSize].
int BufferSizeOfBlocks(int bufferNum) {
  // A block is 256 KB, so 16 blocks are 4 MB and the result is the memory in MB divided by four:
  // 2048 blocks (512 MB) give 128. A negative count turns into a large unsigned one and so gives
  // the maximum.
  uint32_t mb = uint32_t(bufferNum) / 16u;
  if (mb < 1) mb = 1;
  if (mb > uint32_t(kMaxDefaultBufferSize)) mb = kMaxDefaultBufferSize;
  return int(mb);
}

// The machine's memory in 256 KB blocks.
int MemoryBlocks() {
  MEMORYSTATUS ms{};
  ms.dwLength = sizeof ms;
  GlobalMemoryStatus(&ms);
  // Whole 256 KB blocks of physical memory.
  return int(ms.dwTotalPhys / 262144u);
}

// The ring-buffer default from the machine's memory (and the former
// BufferNum, which counted 256 KB blocks).
int DefaultBufferSize(ProfileReader& r) { return BufferSizeOfBlocks(r.Int("BufferNum", MemoryBlocks())); }

std::string CurrentFolder() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  // An error from current_path gives an empty folder instead of an exception.
  return ec ? std::string() : cwd;
}

// PathOpt and FileOpt from the former options: a = artist, t = title.
std::string FormerPathOption(int a, int t) {
  // a = 1 with t = 2 gives "%I\%T\", a = 2 with t = 1 gives "%T\%I\", and an a outside 0 to 2
  // gives no folder part.
  switch (a) {
    case 0: return t == 1 ? "%T\\" : "";
    case 1: return t == 2 ? "%I\\%T\\" : "%I\\";
    case 2: return t == 1 ? "%T\\%I\\" : "%I\\";
    default: return "";
  }
}

std::string FormerFileOption(int a, int t) {
  switch (a) {
    // The same choice as FormerPathOption, ending in %N: a = 0 with t = 0 gives "%N", a = 1 with t
    // = 1 gives "%I %N".
    case 0: return t == 1 ? "%T %N" : "%N";
    case 1: return t == 2 ? "%I %T %N" : "%I %N";
    case 2: return t == 1 ? "%T %I %N" : "%I %N";
    default: return "%N";
  }
}

std::string DriveKey(int i, const char* field) { return "Drive" + std::to_string(i) + field; }
std::string AdapterKey(int i, const char* field) { return "Adapter" + std::to_string(i) + field; }

}  // namespace

// For a new user only the memory decides; a former BufferNum is not consulted.
int NewUserBufferSize() { return BufferSizeOfBlocks(MemoryBlocks()); }

void UseProgramProfile() {
  kelprofile::SetRegistryKey(kRegistryKey);
  kelprofile::SetProfileName(kProfileName);
}

void LoadLanguage(TSettings& s) {
  // Read without ProfileReader's type check. The default is the low 16 bits of the thread locale,
  // its LANGID.
  s.Language = uint16_t(kelprofile::GetProfileInt(kSettingsSection, "Language", int(GetThreadLocale() & 0xFFFF)));
}

void LoadSettings(TSettings& s, Messages* messages) {
  // A message from loading the store itself goes first, before the messages about fields.
  if (messages) {
    std::string storeMessage = kelprofile::LastLoadMessage();
    if (!storeMessage.empty()) messages->push_back(storeMessage);
  }
  ProfileReader r(kSettingsSection, messages);
  for (const Field& f : kFields) ReadField(r, s, f);

  // Stored as position + 1: a missing value gives 1 - 1 = 0, and a stored 0 gives -1, not asked.
  s.UseCDPlayer = r.Int("UseCDPlayer", 1) - 1;

  // Computed before BufferSize is read, as it serves both as the default of a missing value and as
  // the fallback for one out of range.
  const int bufferDefault = DefaultBufferSize(r);
  s.BufferSize = r.Int("BufferSize", bufferDefault);
  if (s.BufferSize < 1 || s.BufferSize > kMaxBufferSize) {
    r.Report("The ring buffer size " + std::to_string(s.BufferSize) + " MB is outside 1 to " +
             std::to_string(kMaxBufferSize) + " MB; " + std::to_string(bufferDefault) + " MB is used.");
    s.BufferSize = bufferDefault;
  } else if (s.BufferSize > kMaxRingBufferSize) {
    r.Report("The ring buffer size " + std::to_string(s.BufferSize) + " MB is above the largest ring of " +
             std::to_string(kMaxRingBufferSize) + " MB; " + std::to_string(kMaxRingBufferSize) + " MB is used.");
    s.BufferSize = kMaxRingBufferSize;
  }

  // The output format that every copy is made with: a value that the
  // writers refuse would fail every copy.
  if (s.Frequency != 1 && s.Frequency != 2 && s.Frequency != 4) {
    r.Report("The frequency " + std::to_string(s.Frequency) +
             " is none of 1, 2 and 4 (11025, 22050 and 44100 Hz); 4 (44100 Hz) is used.");
    s.Frequency = 4;
  }
  if (s.Bits != 8 && s.Bits != 16) {
    r.Report("The bits per sample " + std::to_string(s.Bits) + " are neither 8 nor 16; 16 are used.");
    s.Bits = 16;
  }
  if (s.Channels < 1 || s.Channels > 4) {
    r.Report("The channels " + std::to_string(s.Channels) + " are outside 1 to 4; 2 (stereo) are used.");
    s.Channels = 2;
  }

  // The defaults follow UseCDPlayer: with UseCDPlayer 0, CD-Text defaults to position 1 and CDDB
  // to position 2.
  s.UseCDText = r.Int("UseCDText", s.UseCDPlayer + 2) - 1;
  s.UseCDDB = r.Int("UseCDDB", s.UseCDPlayer + 3) - 1;
  // Two queries at one position are moved apart: CD-Text 1 and CDDB 1 give CDDB 2. An unused
  // CD-Text (-1) leaves CDDB as it is.
  if (s.UseCDText >= 0 && s.UseCDDB == s.UseCDText) ++s.UseCDDB;

  // Names of the retired cddb.com servers give way to the default.
  r.Text("DefaultCDDBServer", kDefaultCDDBServer, s.DefaultCDDBServer);
  // Any server name containing "cddb" is replaced, whether it came from the store or from the
  // default.
  if (std::strstr(s.DefaultCDDBServer, "cddb")) CopyTextField(s.DefaultCDDBServer, kDefaultCDDBServer);

  r.Text("GlobalPlaylistName", kelpath::MapDefaultPath("c:\\Playlist.m3u"), s.GlobalPlaylistName);

  // Read last, from the store or from the secret service, with its own messages.
  LoadProxyPassword(s, messages);
}

void LoadOutputFolders(TSettings& s, Messages* messages) {
  ProfileReader r(kSettingsSection, messages);
  r.Text("LastPath", CurrentFolder(), s.LastPath);
  r.Text("PathOpt", "", s.PathOpt);
  // An empty PathOpt is built from the former ArtistPath and TitlePath numbers, so older stores
  // still give a folder pattern; FileOpt below does the same.
  if (!s.PathOpt[0])
    CopyTextField(s.PathOpt, FormerPathOption(r.Int("ArtistPath", 0), r.Int("TitlePath", 0)));
  r.Text("FileOpt", "", s.FileOpt);
  if (!s.FileOpt[0])
    CopyTextField(s.FileOpt, FormerFileOption(r.Int("ArtistFile", 0), r.Int("TitleFile", 0)));
}

TScriptSetting LoadScriptSetting(Messages* messages) {
  ProfileReader r(kSettingsSection, messages);
  TScriptSetting script;
  script.ScriptFile = r.String("ScriptFile", "");
  script.UseScript = r.Int("UseScript", 0);
  return script;
}

int LoadDisableSpeed(Messages* messages) {
  ProfileReader r(kSettingsSection, messages);
  return r.Int("DisableSpeed", 0);
}

bool SaveSettings(const TSettings& s, const TScriptSetting& script) {
  // A record still in ClearSettings's state (Frequency 255) was never loaded. Nothing is written
  // then, and false tells the caller.
  if (s.Frequency == kSettingsNeverLoaded) return false;
  for (const Field& f : kFields) WriteField(s, f);
  // kWrittenOnly fields are written through the table although they are read by their own rules;
  // kOwnRules fields are not written by any table.
  for (const Field& f : kWrittenOnly) WriteField(s, f);
  // Query positions go back as position + 1, the inverse of LoadSettings: -1 is stored as 0.
  kelprofile::WriteProfileInt(kSettingsSection, "UseCDPlayer", s.UseCDPlayer + 1);
  kelprofile::WriteProfileInt(kSettingsSection, "UseCDDB", s.UseCDDB + 1);
  kelprofile::WriteProfileInt(kSettingsSection, "UseCDText", s.UseCDText + 1);
  SaveProxyPassword(s);
  kelprofile::WriteProfileString(kSettingsSection, "ScriptFile", script.ScriptFile.c_str());
  kelprofile::WriteProfileInt(kSettingsSection, "UseScript", script.UseScript);
  return true;
}

// Only fields that work changed relative to base are copied, into both target and base. base then
// matches work there, so a second call copies nothing, and fields work left alone keep whatever
// target holds. Whole widths are copied, text bytes after the terminator included.
void MergeChangedFields(TSettings& target, TSettings& base, const TSettings& work) {
  auto merge = [&](const Field* table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const Field& f = table[i];
      if (!FieldDiffers(work, base, f)) continue;
      std::memcpy(At(target, f), At(work, f), Bytes(f.width));
      std::memcpy(At(base, f), At(work, f), Bytes(f.width));
    }
  };
  merge(kFields, std::size(kFields));
  merge(kWrittenOnly, std::size(kWrittenOnly));
  // kOwnRules is merged too, so changes to AutoPlayVerb, ProxyPassword and the query positions
  // carry over like any other field.
  merge(kOwnRules, std::size(kOwnRules));
}

void CaptureAutoPlay(TSettings& s) {
  // Emptied first, so a missing key or value leaves no verb for RestoreAutoPlay to write back.
  s.AutoPlayVerb[0] = '\0';
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, "AudioCD\\Shell", &key) != ERROR_SUCCESS) return;
  char verb[kSettingsTextField] = {};
  LONG size = sizeof verb;
  if (RegQueryValueA(key, nullptr, verb, &size) == ERROR_SUCCESS) {
    CopyTextField(s.AutoPlayVerb, std::string_view(verb, strnlen(verb, sizeof verb)));
    // With DisableAutoPlay the default verb becomes an empty string (one byte, its terminator),
    // after the old verb was kept above.
    if (s.DisableAutoPlay) RegSetValueA(key, nullptr, REG_SZ, "", 1);
  }
  RegCloseKey(key);
}

void RestoreAutoPlay(const TSettings& s) {
  // Nothing captured means nothing to put back, and the key is not touched.
  if (!s.AutoPlayVerb[0]) return;
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, "AudioCD\\Shell", &key) != ERROR_SUCCESS) return;
  char verb[kSettingsTextField];
  CopyTextField(verb, FieldText(s.AutoPlayVerb));
  RegSetValueA(key, nullptr, REG_SZ, verb, DWORD(std::strlen(verb) + 1));
  RegCloseKey(key);
}

// ---- the drive list -----------------------------------------------------------

namespace {

// A stored count of the drive list: -1 when missing or beyond its table (the
// drives are then detected again).
int StoredCount(const char* name, int limit, const char* what, Messages* messages) {
  ProfileReader r(kSettingsSection, messages);
  // A missing count gives -1. Anything below -1 or above limit is reported and also gives -1, e.g.
  // MaxDrives 61 against 60 slots.
  const int n = r.Int(name, -1);
  if (n < -1 || n > limit) {
    r.Report("The stored drive list claims " + std::to_string(n) + " " + what + ", outside 0 to " +
             std::to_string(limit) + "; it is not used, and the drives are detected again.");
    return -1;
  }
  return n;
}

}  // namespace

int StoredMaxDrives(Messages* messages) { return StoredCount("MaxDrives", kDriveSlotCount, "drives", messages); }

int StoredMaxHostAdapters(Messages* messages) {
  return StoredCount("MaxHostAdapters", kMaxAdapterSlots, "host adapters", messages);
}

bool CheckDriveInfo(TDriveInfo& info, int index, Messages* messages) {
  bool clean = true;
  auto report = [&](const std::string& what) {
    clean = false;
    if (messages) messages->push_back("Drive " + std::to_string(index) + ": " + what);
  };
  if (!CMapInfo::IsValidType(info.Type)) {
    report("the drive type " + std::to_string(info.Type) + " is not in the table of " +
           std::to_string(kDriveTypeCount) + " types; type 1 is used.");
    info.Type = 1;
  }
  // Sector synchronisation needs a block of at least 2 sectors, as the
  // drive page allows it.
  const int fewestSectors = info.Mode == 1 ? 2 : 1;
  if (!IsValidMaxSektors(info.MaxSektors) || info.MaxSektors < fewestSectors) {
    report("sectors per read " + std::to_string(info.MaxSektors) + " is outside " + std::to_string(fewestSectors) +
           " to " + std::to_string(kMaxSektorsLimit) + "; 26 is used.");
    info.MaxSektors = 26;
  }
  if (!IsValidSynchSektors(info.SynchSektors, info.MaxSektors)) {
    // 3 when it stays below MaxSektors, else one less than MaxSektors: MaxSektors 2 gives 1.
    const int fallback = 3 < info.MaxSektors ? 3 : info.MaxSektors - 1;
    report("synchronisation sectors " + std::to_string(info.SynchSektors) + " must be below the " +
           std::to_string(info.MaxSektors) + " sectors per read; " + std::to_string(fallback) + " is used.");
    info.SynchSektors = fallback;
  }
  if (!IsValidMaximumTries(info.MaximumTries)) {
    report("the most reads of one block " + std::to_string(info.MaximumTries) + " is below 1; 20 is used.");
    info.MaximumTries = 20;
  }
  // The ID fields are forced to end in a terminator, whatever was read into them.
  info.VendorID[sizeof info.VendorID - 1] = '\0';
  info.ProductID[sizeof info.ProductID - 1] = '\0';
  return clean;
}

void LoadDriveList(CMapDrive& drives, TDriveSlot (&slots)[kDriveSlotCount], int disableSpeed, Messages* messages) {
  const int adapters = StoredMaxHostAdapters(messages);
  const int count = StoredMaxDrives(messages);
  // Without a usable drive count nothing is read, and drives and slots keep their contents.
  if (count < 0) return;
  ProfileReader r(kSettingsSection, messages);
  // A missing or rejected adapter count (-1) runs this loop zero times.
  for (int i = 0; i < adapters; ++i) {
    drives.SetSupportedHostAdapterMemory(i, r.Int(AdapterKey(i, "Memory").c_str(), 65536));
    drives.SetMaximumHostAdapterTargets(i, r.Int(AdapterKey(i, "MaxTargets").c_str(), 8));
  }
  for (int i = 0; i < count; ++i) {
    TDriveInfo info;
    // Zeroed first, so every TDriveInfo field not read below is 0.
    std::memset(&info, 0, sizeof info);
    auto num = [&](const char* field, int def) { return r.Int(DriveKey(i, field).c_str(), def); };
    r.Text(DriveKey(i, "ProductID").c_str(), "", info.ProductID);
    r.Text(DriveKey(i, "VendorID").c_str(), "", info.VendorID);
    info.HostadapterNumber = num("HostadapterNumber", 0);
    info.ID = num("ID", 0);
    info.LUN = num("LUN", 0);
    info.Mode = num("Mode", 2);
    info.MaxSektors = num("MaxSektors", 27);
    info.SynchSektors = num("SynchSektors", 3);
    info.Type = num("Type", 1);
    info.Speed = num("Speed", 0);
    info.PerformDATest = num("PerformDATest", 1);
    info.SpinUpMode = num("SpinUpMode", 2);
    info.SpinUpTime = num("SpinUpTime", 5);
    info.UseC2ErrorInfo = num("UseC2ErrorInfo", 0);
    info.SpinDown = num("SpinDown", 0);
    info.SwapChannels = num("SwapChannels", 0);
    info.UseParanoidMode = num("UseParanoidMode", 0);
    info.MaximumTries = num("MaximumTries", 20);
    info.MinimumTries = num("MinimumTries", 5);
    info.CDTextMode = num("CDTextMode", 1);
    info.ReadStandardTOC = num("ReadStandardTOC", 1);
    info.ExtendedTOCFormat = num("ExtendedTOCFormat", 0);
    // Out-of-range values are replaced before the entry is appended; the messages go to the list.
    CheckDriveInfo(info, i, messages);
    // DisableSpeed overrides the stored speed, after the checks.
    if (disableSpeed) info.Speed = 0;
    drives.AppendInfo(info);
    // i stays below count, which is at most kDriveSlotCount, so slots has room. Busy always starts
    // at 0.
    slots[i].Visible = uint32_t(num("IsVisible", 1));
    slots[i].Busy = 0;
  }
}

void SaveDriveList(CMapDrive& drives, const TDriveSlot (&slots)[kDriveSlotCount]) {
  int adapters = drives.GetMaxHostAdapters();
  // Counts are capped at the limits StoredCount accepts, so what is written here passes its check
  // on reading.
  if (adapters > kMaxAdapterSlots) adapters = kMaxAdapterSlots;
  kelprofile::WriteProfileInt(kSettingsSection, "MaxHostAdapters", adapters);
  for (int i = 0; i < adapters; ++i) {
    kelprofile::WriteProfileInt(kSettingsSection, AdapterKey(i, "Memory").c_str(), drives.GetSupportedHostAdapterMemory(i));
    kelprofile::WriteProfileInt(kSettingsSection, AdapterKey(i, "MaxTargets").c_str(), drives.GetMaximumHostAdapterTargets(i));
  }
  int count = drives.GetMaxDrives();
  if (count > kDriveSlotCount) count = kDriveSlotCount;
  kelprofile::WriteProfileInt(kSettingsSection, "MaxDrives", count);
  for (int i = 0; i < count; ++i) {
    const TDriveInfo& info = drives.GetInfo(i);
    auto num = [&](const char* field, int value) { kelprofile::WriteProfileInt(kSettingsSection, DriveKey(i, field).c_str(), value); };
    auto text = [&](const char* field, const char* value, size_t size) {
      // Each ID is read up to its field's size and written as a terminated text.
      char bounded[sizeof info.ProductID];
      CopyTextField(bounded, sizeof bounded, std::string_view(value, strnlen(value, size)));
      kelprofile::WriteProfileString(kSettingsSection, DriveKey(i, field).c_str(), bounded);
    };
    text("ProductID", info.ProductID, sizeof info.ProductID);
    text("VendorID", info.VendorID, sizeof info.VendorID);
    num("HostadapterNumber", info.HostadapterNumber);
    num("ID", info.ID);
    num("LUN", info.LUN);
    num("Mode", info.Mode);
    num("MaxSektors", info.MaxSektors);
    num("SynchSektors", info.SynchSektors);
    num("Type", info.Type);
    num("Speed", info.Speed);
    num("PerformDATest", info.PerformDATest);
    num("SpinUpMode", info.SpinUpMode);
    num("SpinUpTime", info.SpinUpTime);
    num("UseC2ErrorInfo", info.UseC2ErrorInfo);
    num("SpinDown", info.SpinDown);
    num("SwapChannels", info.SwapChannels);
    num("UseParanoidMode", info.UseParanoidMode);
    num("MaximumTries", info.MaximumTries);
    num("MinimumTries", info.MinimumTries);
    num("CDTextMode", info.CDTextMode);
    num("ReadStandardTOC", info.ReadStandardTOC);
    num("ExtendedTOCFormat", info.ExtendedTOCFormat);
    num("IsVisible", int(slots[i].Visible));
  }
}

}  // namespace kelsettings
