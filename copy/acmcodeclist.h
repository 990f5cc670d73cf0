// The installed codec drivers and, for one driver at a time, the formats that
// 44100 Hz 16-bit stereo PCM can be converted to.
//
// The driver list is made once by the constructor and never changes. The
// format list changes with every EnumFormats, which the format pages (user
// interface thread) and a codec writer's Init (a copy's thread) both call:
// every reader and writer of the format list holds m_Lock, so a reader that
// copies an entry under the lock never sees it freed underneath.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/acm/msacm.h"

struct TAcmDriverEntry {
  HACMDRIVERID DriverId;
  ACMDRIVERDETAILSA Details;
};

struct TAcmFormatEntry {
  uint32_t FormatTag;
  uint32_t FormatIndex;       // within the driver
  WAVEFORMATEX* Format;       // heap copy, owned by the list
  char Name[80];              // the format's description, at most 79 bytes
  uint32_t FormatSize;        // bytes of the copy
};

class CAcmCodecList {
 public:
  static constexpr int kMaxEntries = 128;

  CAcmCodecList();
  ~CAcmCodecList();
  CAcmCodecList(const CAcmCodecList&) = delete;
  CAcmCodecList& operator=(const CAcmCodecList&) = delete;

  // Replaces the format list by the destination formats of that driver; an
  // index outside the driver list leaves the list empty.
  void EnumFormats(int driverIndex);
  void FreeFormats();

  // EnumFormats, then a copy of format formatIndex (record, tag and name)
  // taken under the same lock. False when either index is outside its list.
  bool CopyFormat(int driverIndex, int formatIndex, std::vector<BYTE>* record, TAcmFormatEntry* entry = nullptr);
  // The average bytes per second of format formatIndex in the current list;
  // 0 when there is none.
  uint32_t AvgBytesPerSec(int formatIndex);
  // Tag of format formatIndex in the current list; 0 when there is none.
  uint32_t FormatTag(int formatIndex);

  int m_nFormats = 0;
  int m_nDrivers = 0;
  TAcmDriverEntry m_drivers[kMaxEntries];
  TAcmFormatEntry m_formats[kMaxEntries];
  // Guards m_nFormats and m_formats.
  std::recursive_mutex m_Lock;

 private:
  static BOOL DriverCallback(HACMDRIVERID hadid, DWORD_PTR instance, DWORD support);
  static BOOL FormatCallback(HACMDRIVERID hadid, LPACMFORMATDETAILSA details, DWORD_PTR instance, DWORD support);
  void FreeFormatsLocked();
};

// The source of every conversion: 44100 Hz 16-bit stereo PCM.
WAVEFORMATEX AcmSourceFormat();

// The application's list, which the output writer hands to the codec writer
// and the output names and size estimates read; set by the application at
// start-up (null: no codec drivers).
void SetProgramCodecList(CAcmCodecList* list);
CAcmCodecList* ProgramCodecList();
// The driver count of the program's list (0 without one).
int ProgramCodecDriverCount();
