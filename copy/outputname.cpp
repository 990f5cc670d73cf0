// Output file names, output folders and the free-space rule of the copies.
#include "copy/outputname.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "copy/acmcodeclist.h"
#include "copy/plugin.h"
#include "copy/waveoutput.h"
#include "engine/basecd.h"
#include "platform/path/path.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/copy_ids.h"
#include "resources/rangecopy_ids.h"

namespace {

// The size of an output name field, terminator included; names are fitted against it.
constexpr size_t kOutputNameSize = 260;
// One CD audio sector holds 2352 bytes (588 stereo 16-bit frames).
constexpr uint64_t kCdAudioSectorBytes = 2352;
constexpr uint64_t kWaveHeaderBytes = 44;

// Set only through SetFreeBytesSourceForTests; null sends AvailableBytes to the file system.
std::atomic<FreeBytesSource> g_freeBytesSource{nullptr};

// The chosen codec format (Driver 1..driver count): its entry and bytes per
// second; false when the driver or format index is outside the lists.
bool ChosenCodecFormat(const TSettings& settings, TAcmFormatEntry* entry, uint32_t* avgBytes) {
  CAcmCodecList* list = ProgramCodecList();
  if (!list || settings.Driver < 1 || settings.Driver > list->m_nDrivers) return false;
  std::vector<BYTE> record;
  // Driver counts from 1 and the list from 0. Bytes 8 to 11 of the wave format record hold the
  // average bytes per second, and memcpy reads them without an aligned load.
  if (!list->CopyFormat(settings.Driver - 1, settings.Mode, &record, entry) || record.size() < 12) return false;
  if (avgBytes) std::memcpy(avgBytes, record.data() + 8, 4);  // nAvgBytesPerSec
  return true;
}

// The chosen plug-in's format information for Mode (Driver above the codec
// driver count); false when the plug-in or the mode cannot be read.
bool ChosenPlugInFormat(const TSettings& settings, TPlugInFormatInfo* format) {
  // Drivers up to the codec count are codecs, so only a larger Driver names a plug-in.
  if (settings.Driver <= ProgramCodecDriverCount()) return false;
  CPlugInEnum finder;
  // The plug-in is found by unique id, not by position. FindById returns a new object or null, and
  // it is deleted once its format has been read.
  CPlugIn* plugIn = finder.FindById(static_cast<uint32_t>(settings.PlugInUniqueID));
  const bool ok = plugIn && plugIn->GetFormatInfo(settings.Mode, format);
  delete plugIn;
  return ok;
}

std::string OutputExtension(const TSettings& settings) {
  const int drivers = ProgramCodecDriverCount();
  // Raw output takes ".mp3" only for a codec format tagged MPEG Layer-3; a plug-in driver with
  // WriteRAWFormat still gets ".raw".
  if (settings.WriteRAWFormat) {
    TAcmFormatEntry entry{};
    if (settings.Driver >= 1 && settings.Driver <= drivers && ChosenCodecFormat(settings, &entry, nullptr) &&
        entry.FormatTag == WAVE_FORMAT_MPEGLAYER3)
      return ".mp3";
    return ".raw";
  }
  TPlugInFormatInfo format;
  std::string extension;
  // A plug-in extension that is empty or has other than letters and digits fails PlugInExtension
  // and falls back to ".wav".
  if (settings.Driver > drivers && ChosenPlugInFormat(settings, &format) && PlugInExtension(format, &extension))
    return extension;
  return ".wav";
}

// 176400 / bytes per second as the sizes use it: the integer quotient; 1 for
// a format that reports 0 bytes a second; the plain ratio (below 1) for one
// that reports more than CD audio.
double RatioOf(uint32_t bytesPerSecond) {
  if (bytesPerSecond == 0) return 1.0;
  // For example, 16000 bytes a second gives 176400 / 16000 = 11 (11.025 truncated), while 352800
  // gives 0.5.
  if (bytesPerSecond > 176400) return 176400.0 / double(bytesPerSecond);
  return double(176400u / bytesPerSecond);
}

bool AvailableBytes(const char* outputFolder, uint64_t* available) {
  if (FreeBytesSource source = g_freeBytesSource.load()) return source(outputFolder, available);
  return kelpath::DiskSpace(outputFolder, available, nullptr, nullptr);
}

}  // namespace

void RangeCopyFilter(const TSettings& settings, std::string* filter, std::string* extension) {
  const int drivers = ProgramCodecDriverCount();
  // Either output pointer may be null; only the wanted ones are written.
  auto set = [&](const std::string& f, const std::string& e) {
    if (filter) *filter = f;
    if (extension) *extension = e;
  };
  if (settings.WriteRAWFormat) {
    TAcmFormatEntry entry{};
    if (settings.Driver >= 1 && settings.Driver <= drivers && ChosenCodecFormat(settings, &entry, nullptr) &&
        entry.FormatTag == WAVE_FORMAT_MPEGLAYER3)
      return set(AfxLoadString(IDS_FILTER_MP3), ".mp3");
    // The cases follow OutputExtension, so the dialog's default extension matches the name that
    // BuildOutputFileName builds.
    return set(AfxLoadString(IDS_FILTER_RAW), ".raw");
  }
  if (settings.Driver > drivers) {
    CPlugInEnum finder;
    CPlugIn* plugIn = finder.FindById(static_cast<uint32_t>(settings.PlugInUniqueID));
    TPlugInFormatInfo format;
    TPlugInInfo info;
    std::memset(&info, 0, sizeof info);
    std::string dotted;
    const bool ok = plugIn && plugIn->GetFormatInfo(settings.Mode, &format) && PlugInExtension(format, &dotted) &&
                    plugIn->GetPlugInInfo(&info);
    delete plugIn;
    if (ok) {
      // strnlen keeps the file type within its field.
      const std::string type(info.FileType, strnlen(info.FileType, sizeof info.FileType));
      // PlugInExtension succeeded, so dotted begins with the dot that is dropped here.
      const std::string bare = dotted.substr(1);
      return set(AfxFormatString(IDS_FILTER_PLUGIN, type.c_str(), bare.c_str(), bare.c_str()), dotted);
    }
  }
  set(AfxLoadString(IDS_FILTER_WAVE), ".wav");
}

namespace {

// A name too long for the buffer loses the end of its file name, never its
// extension: a file without one is not taken for audio by anything.
std::string FittedFileName(const std::string& folder, std::string file, const std::string& extension) {
  // A name is cut only when the folder and extension leave room. For example, with a 200-byte
  // folder, ".mp3" and an 80-byte name, 284 reaches 260, so FitUtf8 fits the name within 260 - 200
  // - 4 = 56. When the folder and extension alone reach 260, the name is left whole and the final
  // copy cuts the whole string.
  if (folder.size() + extension.size() < kOutputNameSize &&
      folder.size() + file.size() + extension.size() >= kOutputNameSize)
    file.resize(kelsettings::FitUtf8(file, kOutputNameSize - folder.size() - extension.size()));
  return file;
}

}  // namespace

void BuildOutputFileName(const char* folder, const char* fileName, TSettings settings, char* out) {
  const std::string name = folder ? folder : "";
  const std::string extension = OutputExtension(settings);
  // CopyTextField cuts the joined name to the field.
  kelsettings::CopyTextField(out, kOutputNameSize, name + FittedFileName(name, fileName ? fileName : "", extension) + extension);
}

std::string OutputFileTitle(const char* folder, const char* fileName, const TSettings& settings) {
  const std::string name = folder ? folder : "";
  const std::string extension = OutputExtension(settings);
  const std::string file = FittedFileName(name, fileName ? fileName : "", extension);
  // As far as the field holds it after the folder.
  return file.substr(0, kelsettings::FitUtf8(file, name.size() < kOutputNameSize ? kOutputNameSize - name.size() : 1));
}

void FillOutputParams(const char* path, const TSettings& settings, TPlugInTagInfo* tag,
                      TWaveOutputParams* params) {
  // Zeroing first leaves every field not set here at 0.
  std::memset(params, 0, sizeof *params);
  kelsettings::CopyTextField(params->FileName, path);
  params->Frequency = settings.Frequency;
  params->Channels = settings.Channels;
  params->Bits = settings.Bits;
  // Raw output is written without a wave header.
  params->WriteHeader = settings.WriteRAWFormat ? 0 : 1;
  params->PlugInUniqueID = settings.PlugInUniqueID;
  params->Mode = settings.Mode;
  params->MaxInstances = settings.MaxInstances;
  params->Quality = settings.Quality;
  params->MaxLevel = settings.MaxLevel;
  // Only the pointer is stored, so the tag must outlive every use of params.
  params->TagInfo = tag;
}

BOOL CreateDirectoryRecursive(const char* path) {
  // A null or empty path is refused before the path layer is asked.
  if (!path || !*path) return FALSE;
  return kelpath::CreateDirectoryRecursive(path) ? TRUE : FALSE;
}

double OutputDivisor(const TSettings& settings) {
  const int drivers = ProgramCodecDriverCount();
  if (settings.Driver >= 1 && settings.Driver <= drivers) {
    uint32_t avg = 0;
    // A codec format that cannot be read counts as uncompressed, 1.0.
    return ChosenCodecFormat(settings, nullptr, &avg) ? RatioOf(avg) : 1.0;
  }
  if (settings.Driver > drivers) {
    TPlugInFormatInfo format;
    return ChosenPlugInFormat(settings, &format) ? RatioOf(format.BytesPerSecond) : 1.0;
  }
  double d = 1.0;
  // For the wave writer, a channel count other than 2 halves the size, 8 bits halves it again, and
  // Frequency code 1 quarters it while code 2 halves it. For example, mono 8-bit at code 1 gives 2
  // * 2 * 4 = 16. A Driver of 0 or below takes this case.
  if (settings.Channels != 2) d = 2.0;
  if (settings.Bits == 8) d *= 2.0;
  if (settings.Frequency == 1)
    d *= 4.0;
  else if (settings.Frequency == 2)
    d *= 2.0;
  return d;
}

uint64_t NeededOutputBytes(int64_t sectors, int trackCount, const TSettings& settings) {
  const uint64_t audio = sectors > 0 ? uint64_t(sectors) * kCdAudioSectorBytes : 0;
  const uint64_t headers = trackCount > 0 ? uint64_t(trackCount) * kWaveHeaderBytes : 0;
  // For example, 1000 sectors in 2 tracks with divisor 11: 2352000 / 11 truncates to 213818, plus
  // 88 header bytes gives 213906. Negative sectors or tracks add nothing.
  return static_cast<uint64_t>(double(audio) / OutputDivisor(settings)) + headers;
}

BOOL CheckFreeSpace(const char* outputFolder, CBaseCD* drive, const int* tracks, int count,
                    const TSettings& settings) {
  uint64_t available = 0;
  // Space that cannot be read lets the copy go on.
  if (!AvailableBytes(outputFolder ? outputFolder : "", &available)) return TRUE;
  int64_t sectors = 0;
  // A track whose info cannot be read, or whose length is not positive, adds no sectors. Its
  // header still counts, because count is passed on unchanged.
  for (int i = 0; drive && tracks && i < count; ++i) {
    TTrackList track;
    std::memset(&track, 0, sizeof track);
    // The number read at the index is narrowed to 8 bits.
    track.TrackNumber = static_cast<uint8_t>(drive->ReadTrackNumberAt(tracks[i]));
    if (drive->ReadTrackInfo(track) && track.Length > 0) sectors += track.Length;
  }
  if (NeededOutputBytes(sectors, count, settings) <= available) return TRUE;
  // Only No copies: a box ended otherwise (its close box, a termination
  // signal, a closing program) leaves the command undone.
  return AfxMessageBox(IDS_COPY_NO_DISKSPACE, MB_YESNO | MB_ICONEXCLAMATION) == IDNO ? TRUE : FALSE;
}

BOOL RangeFitsCurrentFolder(int64_t sectors, const TSettings& settings) {
  uint64_t available = 0;
  // "." is the current folder, into which a range copy writes.
  if (!AvailableBytes(".", &available)) return TRUE;
  return NeededOutputBytes(sectors, 1, settings) <= available ? TRUE : FALSE;
}

void SetFreeBytesSourceForTests(FreeBytesSource source) { g_freeBytesSource.store(source); }

BOOL AnchorOutputFolders(TSettings& settings) {
  const std::string start = kelpath::StartFolder();
  std::string folder(kelsettings::FieldText(settings.LastPath));
  // An empty LastPath is not absolute, so it becomes the start folder itself.
  if (!kelpath::IsAbsolute(folder)) folder = kelpath::Join(start, folder);
  if (folder.empty() || !kelpath::IsSeparator(folder.back())) folder += '/';
  std::string playlist(kelsettings::FieldText(settings.GlobalPlaylistName));
  // A playlist path with a drive letter is kept as it stands even when it is not absolute.
  if (!playlist.empty() && !kelpath::HasDriveLetter(playlist) && !kelpath::IsAbsolute(playlist))
    playlist = kelpath::Join(start, playlist);
  // Both results are checked before either field is written, so a FALSE leaves the settings
  // untouched. A size equal to the field is refused because the terminator needs room.
  if (folder.size() >= sizeof settings.LastPath || playlist.size() >= sizeof settings.GlobalPlaylistName)
    return FALSE;
  kelsettings::CopyTextField(settings.LastPath, folder);
  kelsettings::CopyTextField(settings.GlobalPlaylistName, playlist);
  return TRUE;
}
