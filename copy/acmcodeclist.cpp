/*
 * Enumerates the installed codec drivers once, at construction, and on demand the formats that one
 * driver can convert the PCM source to, keeping a heap copy of each format record. The two static
 * callbacks get the list back through the instance value and fill fixed arrays of kMaxEntries
 * slots. EnumFormats, CopyFormat and the getters take the recursive lock, so CopyFormat can
 * enumerate and copy under one hold. An atomic pointer publishes the program's list.
 */
#include "copy/acmcodeclist.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/path/path.h"

namespace {

// Only stored and loaded here; nothing in this file creates or deletes the list it points to.
std::atomic<CAcmCodecList*> g_programList{nullptr};

// Cuts a description to at most 79 bytes at a character boundary.
void CopyName(char (&out)[80], const char* text) {
  size_t n = std::strlen(text);
  if (n > 79) {
    // Backs off past continuation bytes (top bits 10) so the cut never splits a character: if byte
    // 79 is the second byte of a two-byte character, n becomes 78 and that whole character is
    // dropped.
    n = 79;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

CAcmCodecList::CAcmCodecList() {
  std::memset(m_drivers, 0, sizeof m_drivers);
  std::memset(m_formats, 0, sizeof m_formats);
  // A failed enumeration also discards drivers the callback had already counted.
  if (acmDriverEnum(DriverCallback, reinterpret_cast<DWORD_PTR>(this), 0) != MMSYSERR_NOERROR) m_nDrivers = 0;
}

CAcmCodecList::~CAcmCodecList() {
  if (m_nFormats) FreeFormats();
}

BOOL CAcmCodecList::DriverCallback(HACMDRIVERID hadid, DWORD_PTR instance, DWORD support) {
  (void)support;
  auto* self = reinterpret_cast<CAcmCodecList*>(instance);
  // The slot is filled before the count grows, so a driver whose details fail is never counted;
  // FALSE stops the enumeration, also once all slots are full.
  TAcmDriverEntry& e = self->m_drivers[self->m_nDrivers];
  e.Details.cbStruct = sizeof(ACMDRIVERDETAILSA);
  if (acmDriverDetailsA(hadid, &e.Details, 0) != MMSYSERR_NOERROR) return FALSE;
  e.DriverId = hadid;
  ++self->m_nDrivers;
  return self->m_nDrivers < kMaxEntries;
}

BOOL CAcmCodecList::FormatCallback(HACMDRIVERID hadid, LPACMFORMATDETAILSA details, DWORD_PTR instance,
                                   DWORD support) {
  (void)hadid;
  (void)support;
  auto* self = reinterpret_cast<CAcmCodecList*>(instance);
  if (self->m_nFormats >= kMaxEntries) return FALSE;
  TAcmFormatEntry& e = self->m_formats[self->m_nFormats];
  // At least a whole zeroed WAVEFORMATEX is allocated, so reading fields past a 16-byte PCM record
  // stays inside the block; only cbwfx bytes are copied.
  auto* copy = static_cast<WAVEFORMATEX*>(std::calloc(1, std::max<size_t>(details->cbwfx, sizeof(WAVEFORMATEX))));
  if (!copy) return FALSE;
  std::memcpy(copy, details->pwfx, details->cbwfx);
  e.FormatTag = details->dwFormatTag;
  e.FormatIndex = details->dwFormatIndex;
  e.Format = copy;
  CopyName(e.Name, details->szFormat);
  e.FormatSize = details->cbwfx;
  ++self->m_nFormats;
  return self->m_nFormats < kMaxEntries;
}

void CAcmCodecList::FreeFormatsLocked() {
  for (int i = 0; i < m_nFormats; ++i) {
    std::free(m_formats[i].Format);
    m_formats[i].Format = nullptr;
  }
  m_nFormats = 0;
}

void CAcmCodecList::FreeFormats() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  FreeFormatsLocked();
}

void CAcmCodecList::EnumFormats(int driverIndex) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  FreeFormatsLocked();
  // Clearing first leaves an empty list, not another driver's formats, when the index or the
  // driver open fails.
  if (driverIndex < 0 || driverIndex >= m_nDrivers) return;
  HACMDRIVER had = nullptr;
  if (acmDriverOpen(&had, m_drivers[driverIndex].DriverId, 0) != MMSYSERR_NOERROR) return;
  DWORD largest = 0;
  if (acmMetrics(had, ACM_METRIC_MAX_SIZE_FORMAT, &largest) != MMSYSERR_NOERROR) {
    acmDriverClose(had, 0);
    return;
  }
  largest = std::max<DWORD>(largest, sizeof(WAVEFORMATEX));
  auto* buffer = static_cast<WAVEFORMATEX*>(std::calloc(1, largest));
  if (!buffer) {
    acmDriverClose(had, 0);
    return;
  }
  *buffer = AcmSourceFormat();
  ACMFORMATDETAILSA details;
  std::memset(&details, 0, sizeof details);
  details.cbStruct = sizeof details;
  details.pwfx = buffer;
  details.cbwfx = largest;
  // A failed enumeration drops the entries collected so far, so the list is either complete or
  // empty.
  if (acmFormatEnumA(had, &details, FormatCallback, reinterpret_cast<DWORD_PTR>(this), ACM_FORMATENUMF_CONVERT) !=
      MMSYSERR_NOERROR)
    FreeFormatsLocked();
  std::free(buffer);
  acmDriverClose(had, 0);
}

bool CAcmCodecList::CopyFormat(int driverIndex, int formatIndex, std::vector<BYTE>* record, TAcmFormatEntry* entry) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // The lock is recursive, so EnumFormats can take it again; no other thread can rebuild the list
  // between the enumeration and the copy.
  EnumFormats(driverIndex);
  if (formatIndex < 0 || formatIndex >= m_nFormats) return false;
  const TAcmFormatEntry& e = m_formats[formatIndex];
  if (record) {
    const BYTE* p = reinterpret_cast<const BYTE*>(e.Format);
    record->assign(p, p + e.FormatSize);
  }
  if (entry) {
    *entry = e;
    entry->Format = nullptr;  // the copy is the caller's record
  }
  return true;
}

uint32_t CAcmCodecList::AvgBytesPerSec(int formatIndex) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (formatIndex < 0 || formatIndex >= m_nFormats) return 0;
  // Format is non-null for every counted entry: the callback counts an entry only after its copy
  // was allocated.
  return m_formats[formatIndex].Format->nAvgBytesPerSec;
}

uint32_t CAcmCodecList::FormatTag(int formatIndex) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (formatIndex < 0 || formatIndex >= m_nFormats) return 0;
  return m_formats[formatIndex].FormatTag;
}

WAVEFORMATEX AcmSourceFormat() {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 2;
  w.nSamplesPerSec = 44100;
  // 44100 frames × 4 bytes (2 channels × 2 bytes), matching nBlockAlign.
  w.nAvgBytesPerSec = 176400;
  w.nBlockAlign = 4;
  w.wBitsPerSample = 16;
  w.cbSize = 0;
  return w;
}

void SetProgramCodecList(CAcmCodecList* list) { g_programList.store(list); }
CAcmCodecList* ProgramCodecList() { return g_programList.load(); }
int ProgramCodecDriverCount() {
  CAcmCodecList* list = ProgramCodecList();
  return list ? list->m_nDrivers : 0;
}
