// Output file names, output folders and the free-space rule of the copies.
#include "copy/outputname.h"

#include <atomic>
#include <cstring>
#include <string>

#include "engine/basecd.h"
#include "platform/path/path.h"
#include "platform/ui/winapp.h"

namespace {

constexpr UINT IDS_COPY_NO_DISKSPACE = 206;
constexpr size_t kOutputNameSize = 260;
constexpr uint64_t kCdAudioSectorBytes = 2352;
constexpr uint64_t kWaveHeaderBytes = 44;

std::atomic<FreeBytesSource> g_freeBytesSource{nullptr};

const char* OutputExtension(const TSettings& settings) {
  // The codec (".mp3" for an MPEG Layer-3 format) and plug-in extensions
  // join here with their writers; until then every writer is the wave writer.
  return settings.WriteRAWFormat ? ".raw" : ".wav";
}

// How many times smaller than CD audio the output of the settings is.
uint64_t OutputDivisor(const TSettings& settings) {
  if (settings.Driver != 0) return 1;  // codec and plug-in rates join with their writers
  uint64_t d = 1;
  if (settings.Channels != 2) d = 2;
  if (settings.Bits == 8) d *= 2;
  if (settings.Frequency == 1)
    d *= 4;
  else if (settings.Frequency == 2)
    d *= 2;
  return d;
}

bool AvailableBytes(const char* outputFolder, uint64_t* available) {
  if (FreeBytesSource source = g_freeBytesSource.load()) return source(outputFolder, available);
  return kelpath::DiskSpace(outputFolder, available, nullptr, nullptr);
}

}  // namespace

void BuildOutputFileName(const char* folder, const char* fileName, TSettings settings, char* out) {
  std::string name = folder ? folder : "";
  name += fileName ? fileName : "";
  name += OutputExtension(settings);
  kelapp::CopyTextField(out, kOutputNameSize, name);
}

BOOL CreateDirectoryRecursive(const char* path) {
  if (!path || !*path) return FALSE;
  return kelpath::CreateDirectoryRecursive(path) ? TRUE : FALSE;
}

uint64_t NeededOutputBytes(int64_t sectors, int trackCount, const TSettings& settings) {
  const uint64_t audio = sectors > 0 ? uint64_t(sectors) * kCdAudioSectorBytes : 0;
  const uint64_t headers = trackCount > 0 ? uint64_t(trackCount) * kWaveHeaderBytes : 0;
  return audio / OutputDivisor(settings) + headers;
}

BOOL CheckFreeSpace(const char* outputFolder, CBaseCD* drive, const int* tracks, int count,
                    const TSettings& settings) {
  uint64_t available = 0;
  if (!AvailableBytes(outputFolder ? outputFolder : "", &available)) return TRUE;
  int64_t sectors = 0;
  for (int i = 0; drive && tracks && i < count; ++i) {
    TTrackList track;
    std::memset(&track, 0, sizeof track);
    track.TrackNumber = static_cast<uint8_t>(tracks[i] + 1);
    if (drive->ReadTrackInfo(track) && track.Length > 0) sectors += track.Length;
  }
  if (NeededOutputBytes(sectors, count, settings) <= available) return TRUE;
  return AfxMessageBox(IDS_COPY_NO_DISKSPACE, MB_YESNO | MB_ICONEXCLAMATION) == IDYES ? FALSE : TRUE;
}

void SetFreeBytesSourceForTests(FreeBytesSource source) { g_freeBytesSource.store(source); }
