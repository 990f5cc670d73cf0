#include "engine/basewavemt.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "engine/cdsector.h"
#include "engine/driveinfo.h"
#include "engine/errors.h"
#include "platform/os/kelos.h"

namespace {

constexpr uint64_t kMaxRingBytes = 256ull << 20;
constexpr uint32_t kSectorBytes = kAudioSectorBytes;
// A filler holds up to two elements at once (one being read while the other
// is handed over), so a ring never has fewer than two.
constexpr int kMinElements = 2;
constexpr int kMaxFade = 1323000;  // 30 s at 44100 Hz
constexpr DWORD kStopWaitMs = 5000;
// The writer is woken once for this many handed-over elements (at most a
// quarter of the ring), and looks by itself at least this often for a
// batch that was begun and not completed. Below about 50x (16 elements of
// 26 sectors in 100 ms) the look comes first: the writer wakes about ten
// times a second and writes what came meanwhile in large pieces.
constexpr int kHandOverBatch = 16;
constexpr DWORD kBatchLookMs = 100;

// One 16-bit half scaled by 1 / divisor, rounded down, as the fades do it.
inline uint32_t ScaleHalf(uint32_t half, double divisor) {
  double s = static_cast<int16_t>(half & 0xFFFF);
  return static_cast<uint16_t>(static_cast<int16_t>(std::floor(s / divisor)));
}

inline DWORD ScaleFrame(DWORD frame, double divisor) {
  return ScaleHalf(frame, divisor) | (ScaleHalf(frame >> 16, divisor) << 16);
}

// Zeroed memory for a ring of `bytes`, or null. A ring of a huge page or
// more lies on huge-page bounds, rounded up to whole ones (bytes is
// updated). It does not ask for huge pages: the filler reuses the memory
// the writer freed last (TakeWarmMemory), so a writer that keeps up touches
// a few elements' small pages, where a huge page would make each of them
// cost 2 MB.
constexpr size_t kHugePage = size_t(2) << 20;

void* MapRing(size_t& bytes) {
  constexpr int kProt = PROT_READ | PROT_WRITE;
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  if (bytes < kHugePage) {
    void* memory = mmap(nullptr, bytes, kProt, kFlags, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
  }
  const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  const size_t reserved = whole + kHugePage;
  void* raw = mmap(nullptr, reserved, kProt, kFlags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* begin = static_cast<uint8_t*>(raw);
  auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1));
  if (aligned > begin) munmap(begin, size_t(aligned - begin));
  uint8_t* end = aligned + whole;
  if (begin + reserved > end) munmap(end, size_t(begin + reserved - end));
  bytes = whole;
  return aligned;
}

}  // namespace

CBaseWaveMT::CBaseWaveMT(uint32_t ringBytes, int highPriority, int sectorsPerElement,
                         uint32_t extraPerSector)
    : m_bHighPriority(highPriority) {
  std::memset(m_Zero, 0, sizeof m_Zero);
  m_nSectors = SektorsPerBlock(sectorsPerElement);
  uint64_t elementBytes = uint64_t(m_nSectors) * (kSectorBytes + uint64_t(extraPerSector));
  elementBytes = (elementBytes + 3) / 4 * 4;
  m_nElementBytes = static_cast<uint32_t>(elementBytes);
  // The ring holds at least two elements (the filler keeps two at once) and
  // at most kMaxRingBytes, whatever size the caller computed.
  uint64_t count = std::min<uint64_t>(ringBytes, kMaxRingBytes) / elementBytes;
  if (count < kMinElements) count = kMinElements;

  // The elements' memory comes zeroed from the system on first touch;
  // without so much address space the ring takes fewer elements, and a
  // ring of fewer than two is refused by StartThread.
  for (; count >= kMinElements; count /= 2) {
    size_t bytes = static_cast<size_t>(count * elementBytes);
    void* memory = MapRing(bytes);
    if (!memory) continue;
    m_pRing = new (std::nothrow) WAVEBUFFER[count];
    if (!m_pRing) {
      munmap(memory, bytes);
      continue;
    }
    m_pRingMemory = memory;
    m_nRingMemoryBytes = bytes;
    m_pWarm.reset(new (std::nothrow) int[count]);
    m_pWarmMark.reset(new (std::nothrow) uint8_t[count]());
    if (!m_pWarm || !m_pWarmMark) {
      m_pWarm.reset();
      m_pWarmMark.reset();
      delete[] m_pRing;
      m_pRing = nullptr;
      munmap(memory, bytes);
      continue;
    }
    m_nElements = static_cast<int>(count);
    m_nBatch = std::clamp(m_nElements / 4, 1, kHandOverBatch);
    for (int i = 0; i < m_nElements; i++)
      m_pRing[i].Data = reinterpret_cast<DWORD*>(static_cast<uint8_t*>(memory) + uint64_t(i) * elementBytes);
    break;
  }

  char name[64];
  std::snprintf(name, sizeof name, "WaveEvent %" PRIXPTR, reinterpret_cast<uintptr_t>(this));
  m_hWaveEvent = CreateEventA(nullptr, TRUE, FALSE, name);
  m_hFreeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CBaseWaveMT::~CBaseWaveMT() {
  // The ring is never freed under a running writer thread.
  if (m_hThread) StopThread(1);
  if (m_hWaveEvent) CloseHandle(m_hWaveEvent);
  if (m_hFreeEvent) CloseHandle(m_hFreeEvent);
  delete[] m_pRing;
  if (m_pRingMemory) munmap(m_pRingMemory, m_nRingMemoryBytes);
}

void CBaseWaveMT::SetFadeInOut(int totalFrames, int fadeFrames) {
  int fade = fadeFrames > kMaxFade ? kMaxFade : fadeFrames;
  if (totalFrames < 2 * fade) fade = (totalFrames - 1) / 2;
  if (fade < 0) fade = 0;
  m_nFadeTotal = totalFrames;
  m_nFadeLength = fade;
}

WAVEBUFFER* CBaseWaveMT::GetBuffer() {
  int fill = m_nFillIndex.load();
  if (fill < 0 || m_nElements == 0) return nullptr;
  WAVEBUFFER& b = m_pRing[fill];
  if (b.InUse.load()) return nullptr;
  b.InUse = 1;
  TakeWarmMemory(fill);
  m_nFillIndex = (fill + 1 == m_nElements) ? 0 : fill + 1;
  return &b;
}

void CBaseWaveMT::TakeWarmMemory(int element) {
  std::lock_guard<std::mutex> lock(m_warmLock);
  while (m_nWarm > 0) {
    const int warm = m_pWarm[--m_nWarm];
    m_pWarmMark[warm] = 0;
    if (warm == element) return;  // its own memory is the warm one
    // Handed out again since it was written: its memory is in use.
    if (m_pRing[warm].InUse.load()) continue;
    // A free element's memory is no one's: the two elements trade.
    std::swap(m_pRing[element].Data, m_pRing[warm].Data);
    return;
  }
}

void CBaseWaveMT::NoteWarm(int element) {
  std::lock_guard<std::mutex> lock(m_warmLock);
  if (m_pWarmMark[element]) return;
  m_pWarmMark[element] = 1;
  m_pWarm[m_nWarm++] = element;
}

void CBaseWaveMT::SignalBuffer() {
  if (m_nUnsignalled.fetch_add(1) + 1 < m_nBatch) return;
  WakeWriter();
}

void CBaseWaveMT::WakeWriter() {
  // Cleared before the signal: an element handed over after it counts
  // towards the next batch, and the writer takes it in this wake-up or
  // within its own bound.
  m_nUnsignalled = 0;
  SetEvent(m_hWaveEvent);
}

BOOL CBaseWaveMT::WaitForFreeBuffer(DWORD ms) {
  int fill = m_nFillIndex.load();
  if (fill < 0 || m_nElements == 0 || !m_hFreeEvent) return FALSE;
  // The flag is raised before the look, and the writer clears InUse before
  // it reads the flag: one of the two always sees the other.
  m_bFillerWaiting = 1;
  BOOL free = m_pRing[fill].InUse.load() ? FALSE : TRUE;
  // The writer may be waiting for the rest of a batch that cannot come.
  if (!free && m_nUnsignalled.load() > 0) WakeWriter();
  if (!free) free = WaitForSingleObject(m_hFreeEvent, ms) == WAIT_OBJECT_0 && !m_pRing[fill].InUse.load();
  m_bFillerWaiting = 0;
  return free;
}

BOOL CBaseWaveMT::WaitForEmpty(DWORD ms) {
  if (m_nElements == 0 || !m_hFreeEvent) return GetBufferFullRatio() < 0.01 ? TRUE : FALSE;
  const DWORD begin = GetTickCount();
  BOOL empty = FALSE;
  for (;;) {
    // As in WaitForFreeBuffer: the flag is up before the look, and the
    // writer moves its index before it reads the flag.
    m_bFillerWaiting = 1;
    if (GetBufferFullRatio() < 0.01) {
      empty = TRUE;
      break;
    }
    const DWORD spent = GetTickCount() - begin;
    if (spent >= ms) break;
    // The last elements may be a batch begun: they go now.
    if (m_nUnsignalled.load() > 0) WakeWriter();
    WaitForSingleObject(m_hFreeEvent, ms - spent);
  }
  m_bFillerWaiting = 0;
  return empty;
}

int CBaseWaveMT::Lasterror() { return m_LastError.exchange(0); }

int CBaseWaveMT::CountInBuffer() const {
  int fill = m_nFillIndex.load();
  int write = m_nWriteIndex.load();
  if (fill < 0 || m_nElements == 0) return 0;
  if (write < 0) write = 0;  // the writer has not looked yet: it starts at the head
  int n = fill - write;
  if (n < 0) n += m_nElements;
  if (n == 0 && m_pRing[fill].InUse.load()) n = m_nElements;
  return n;
}

double CBaseWaveMT::GetBufferFullRatio() {
  if (m_nElements == 0) return 0.0;
  return CountInBuffer() * 100.0 / m_nElements;
}

uint32_t CBaseWaveMT::GetBytesInBuffer() {
  return static_cast<uint32_t>(CountInBuffer()) * static_cast<uint32_t>(m_nSectors) * kSectorBytes;
}

BOOL CBaseWaveMT::StartThread() {
  if (m_hThread) StopThread(1);  // one writer thread per object at a time
  if (m_nElements < kMinElements || !m_hWaveEvent) return FALSE;
  m_bStop = 0;
  m_bAbort = 0;
  m_nWritten = 0;
  m_nUnsignalled = 0;
  if (m_nFillIndex.load() < 0) m_nFillIndex = 0;
  ResetEvent(m_hWaveEvent);
  m_hThread = CreateThread(nullptr, 0, WaveThreadProc, this, CREATE_SUSPENDED, nullptr);
  if (!m_hThread) return FALSE;
  ResumeThread(m_hThread);
  m_LastError = 0;
  return TRUE;
}

DWORD CBaseWaveMT::WaveThreadProc(LPVOID param) {
  auto* self = static_cast<CBaseWaveMT*>(param);
  kelos::SetThreadName("kel-write");
  for (;;) {
    // A time-out is a look for a batch begun and not completed.
    const DWORD r = WaitForSingleObject(self->m_hWaveEvent, self->m_nBatch > 1 ? kBatchLookMs : INFINITE);
    if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT) Sleep(10);
    if (self->WriteData()) break;
  }
  return 0;
}

void CBaseWaveMT::ApplyFades(WAVEBUFFER& b, int64_t written) {
  const int64_t fade = m_nFadeLength.load();
  if (fade == 0) return;
  const int64_t total = m_nFadeTotal.load();
  const int32_t samples = b.Samples.load();
  DWORD* data = b.Data;

  if (written < fade) {
    for (int32_t i = 0; i < samples && written + i < fade; i++) {
      int64_t p = written + i;
      data[i] = (p == 0) ? 0 : ScaleFrame(data[i], double(fade) / double(p));
    }
  }
  if (written + samples > total - fade) {
    for (int32_t i = samples - 1; i >= 0; i--) {
      int64_t p = written + i;
      if (p <= total - fade) break;
      // Positions at or past the announced end are silent.
      data[i] = (p >= total - 1) ? 0 : ScaleFrame(data[i], double(fade) / double(total - p));
    }
  }
}

int CBaseWaveMT::WriteData() {
  if (m_nElements == 0) return 1;
  if (m_nWriteIndex.load() < 0) m_nWriteIndex = 0;

  // Reset before looking, not after: an element made ready after the look
  // then finds the event set again, so no hand-over waits for a signal that
  // may never come (a full ring sends none).
  ResetEvent(m_hWaveEvent);
  // The stop flag is read before the drain, so that everything made ready
  // before the stop is written in this pass.
  const int stop = m_bStop.load();

  for (;;) {
    WAVEBUFFER& b = m_pRing[m_nWriteIndex.load()];
    if (!b.InUse.load() || !b.Ready.load() || m_bAbort.load()) break;
    m_bProgress = 1;

    int32_t silence = b.SilenceBefore.load();
    if (silence > 0) {
      for (int32_t k = silence / 256; k > 0; k--) WritePuffer(256, m_Zero);
      if (silence % 256) WritePuffer(silence % 256, m_Zero);
      m_nWritten += silence;
    }
    ApplyFades(b, m_nWritten.load());
    int32_t samples = b.Samples.load();
    WritePuffer(samples, b.Data);
    m_nWritten += samples;

    b.Ready = 0;
    b.Samples = 0;
    b.SilenceBefore = 0;
    b.InUse = 0;
    NoteWarm(m_nWriteIndex.load());
    int next = m_nWriteIndex.load() + 1;
    m_nWriteIndex = (next == m_nElements) ? 0 : next;
    if (m_bFillerWaiting.load()) SetEvent(m_hFreeEvent);
  }
  return (stop || m_bAbort.load()) ? 1 : 0;
}

int CBaseWaveMT::StopThread(int abort) {
  m_bStop = 1;
  m_bProgress = 0;
  // An abort asked by the caller takes effect at once: the writer finishes
  // the element in progress and ends.
  if (abort) m_bAbort = 1;

  if (m_hThread) {
    if (m_bHighPriority) SetThreadPriority(m_hThread, THREAD_PRIORITY_ABOVE_NORMAL);
    SetEvent(m_hWaveEvent);
    DWORD r = WaitForSingleObject(m_hThread, kStopWaitMs);
    // While the writer makes progress it may take its time to drain.
    while (r != WAIT_OBJECT_0 && !abort && m_bProgress.load()) {
      ResetEvent(m_hWaveEvent);
      Sleep(50);
      m_bProgress = 0;
      SetEvent(m_hWaveEvent);
      r = WaitForSingleObject(m_hThread, kStopWaitMs);
    }
    if (r != WAIT_OBJECT_0) {
      // No progress for 5 s: abort after the element in progress. The wait
      // has no limit, since the ring and the object must outlive the thread.
      ResetEvent(m_hWaveEvent);
      Sleep(50);
      m_bAbort = 1;
      SetEvent(m_hWaveEvent);
      WaitForSingleObject(m_hThread, INFINITE);
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }

  int dropped = 0;
  for (int i = 0; i < m_nElements; i++) {
    WAVEBUFFER& b = m_pRing[i];
    if (b.InUse.load() && b.Ready.load()) dropped = 1;
    b.InUse = 0;
    b.Samples = 0;
    b.Ready = 0;
    b.SilenceBefore = 0;
  }
  m_nFadeTotal = 0;
  m_nFadeLength = 0;
  m_nWriteIndex = m_nFillIndex.load();
  if (m_hFreeEvent) SetEvent(m_hFreeEvent);

  if (dropped && !abort) {
    int expected = 0;
    m_LastError.compare_exchange_strong(expected, ERR_FILE_WRITE);
    return 1;
  }
  return 0;
}
