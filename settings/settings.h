// The program's general settings record, held once by the application
// object and copied by value into copy jobs and disc lookups, and the record
// of one drive slot. Every TSettings field is stored in section "Settings"
// under a value of its own name (settingsstore.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// Sizes of the fixed text fields: at most 259 bytes of UTF-8 and a terminator.
constexpr size_t kSettingsTextField = 260;

#pragma pack(push, 1)
struct TSettings {
  uint8_t Frequency;  // 11025 Hz times the value; kSettingsNeverLoaded marks a record never loaded
  uint8_t Bits;       // 8 or 16
  uint8_t Channels;   // 2 stereo, 1 mono mixed, 3 left only, 4 right only
  int32_t KillZero;
  char Wavefile[kSettingsTextField];  // prefix of the numbered names of unnamed tracks
  int32_t Driver;  // 0 the wave writer, 1..n ACM driver Driver-1, above n a plug-in
  int32_t Mode;
  int32_t MaxInstances;
  int32_t Quality;
  int32_t DisableAutoPlay;
  char AutoPlayVerb[kSettingsTextField];  // AudioCD\Shell as found at start-up; not stored
  int32_t ReportBufferUnderruns;
  int32_t UseCDPlayer;  // query position, -1 not asked; stored as position + 1
  int32_t UpdateCDPlayer;
  char LastPath[kSettingsTextField];
  char PathOpt[kSettingsTextField];
  char FileOpt[kSettingsTextField];
  int32_t ReplaceSpace;
  int32_t DisplayCopyDlg;
  int32_t WarnOverwrite;
  int32_t WriteRAWFormat;
  int32_t BufferSize;  // ring buffer, MB
  int32_t UseHighPriority;
  int32_t CopyComplete;
  int32_t SelectionLength;
  int32_t SelectionOffset;
  int32_t FadeInOutTime;
  int32_t DisplayOverallPerformance;
  int32_t PlaySound;
  int32_t PlugInUniqueID;
  int32_t UseCDDB;  // query position, -1 not asked; stored as position + 1
  char DefaultCDDBServer[kSettingsTextField];
  uint16_t DefaultCDDBPort;  // port of every HTTP request
  char CDDBPath[kSettingsTextField];
  int32_t CDDBQueryMode;  // 1 on request, 2 automatically, 3 batch list
  int32_t CDDBAllowSubmission;
  int32_t CDDBBatchMode;  // 1 selection list, 2 first match, 3 ignore
  char CDDBEmail[kSettingsTextField];
  int32_t UseHTTPProxy;  // 0 the system's, 1 none, 3 the fields below
  char ProxyName[kSettingsTextField];
  uint16_t ProxyPort;
  int32_t ProxyAuthentification;
  char ProxyUserName[kSettingsTextField];
  char ProxyPassword[kSettingsTextField];  // plain here; never stored plain (proxysecret.h)
  uint32_t VersionInfoMS;  // set at start-up, not read
  uint32_t VersionInfoLS;
  int32_t AutoUpdate;
  int32_t LastUpdate;  // seconds since 1970-01-01 00:00 UTC
  int32_t UpdateIntervall;  // days
  uint16_t Language;  // LANGID
  int32_t ExecuteCommand;
  char JukeCommand[kSettingsTextField];
  int32_t JukeUseSingleDrive;
  int32_t Normalize;
  uint16_t MaxLevel;  // 16-bit sample units
  int32_t UseCDText;  // query position, -1 not used; stored as position + 1
  int32_t AutoCopy;
  int32_t DisableScreenSaver;
  int32_t IgnoreErrors;
  int32_t WriteLocalPlaylist;
  char LocalPlaylistName[kSettingsTextField];
  int32_t WriteGlobalPlaylist;
  char GlobalPlaylistName[kSettingsTextField];
  int32_t SkipCD;
  int32_t SkipTime;
};
#pragma pack(pop)

// A four-byte TSettings field seen through a pointer or a pointer to member:
// the record is packed, so the field may sit at any byte, and an int32_t*
// would promise four-byte alignment to the compiler.
using TPackedInt32 = int32_t __attribute__((aligned(1)));

// Packed, no fixed byte count of its own: 3 u8 fields (3 bytes) + 4 u16
// fields (8) + 44 four-byte fields (176) + 14 text fields of 260 (3640).
static_assert(sizeof(TSettings) == 3 + 4 * 2 + 44 * 4 + 14 * kSettingsTextField,
              "TSettings is packed: 3827 bytes");
static_assert(offsetof(TSettings, KillZero) == 3 && offsetof(TSettings, Wavefile) == 7 &&
                  offsetof(TSettings, DefaultCDDBPort) == 1655 && offsetof(TSettings, Language) == 2999 &&
                  offsetof(TSettings, SkipTime) == 3823,
              "TSettings field offsets");

// The visible and busy flags of one drive index; 60 slots in the
// application object.
struct TDriveSlot {
  uint32_t Visible;  // the drive has a window; stored as Drive%dIsVisible
  uint32_t Busy;     // a copy or query works on the drive
};
constexpr int kDriveSlotCount = 60;

constexpr uint8_t kSettingsNeverLoaded = 255;

namespace kelsettings {

// The constructor's state: every byte 0, Frequency = kSettingsNeverLoaded.
void ClearSettings(TSettings& s);

// The number of leading bytes of text that fit into a field of fieldSize
// bytes with its terminator, never ending inside a UTF-8 sequence.
size_t FitUtf8(std::string_view text, size_t fieldSize);

// Bounded copy into a fixed text field: always terminated, cut at a
// character boundary. True when the whole text fit.
bool CopyTextField(char* field, size_t fieldSize, std::string_view text);
template <size_t N>
bool CopyTextField(char (&field)[N], std::string_view text) {
  return CopyTextField(field, N, text);
}

// The text of a fixed field, up to its terminator (or its end).
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string_view(field, n);
}

}  // namespace kelsettings
