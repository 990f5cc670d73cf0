// The threaded wave sink: a ring of fixed-size buffers between one filling
// thread and one writer thread. The filler takes the next free element with
// GetBuffer, fills Data in place, sets Samples and SilenceBefore, then Ready,
// and calls SignalBuffer; the writer thread hands every ready element, in
// ring order, to the subclass's WritePuffer and frees it again. The base also
// writes the leading silence the filler asks for, applies optional fades and
// reports how full the ring is.
//
// Every field that both threads touch is atomic: the element flags order the
// hand-over (the filler stores Data, Samples and SilenceBefore before Ready;
// the writer clears InUse last), the cursors are read by the progress
// callbacks of any thread, and m_LastError is set on the writer thread and
// read on the filler's.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/kel32api.h"
#include "platform/os/win32.h"

// One element of the ring.
struct WAVEBUFFER {
  std::atomic<int32_t> InUse{0};          // 1 from GetBuffer until written
  std::atomic<int32_t> Ready{0};          // set by the filler when Data holds Samples frames
  std::atomic<int32_t> Samples{0};        // stereo frames (4 bytes each) in Data
  std::atomic<int32_t> SilenceBefore{0};  // zero frames to write before Data
  DWORD* Data = nullptr;                  // the element's memory, owned by the ring
};

class KEL_API CBaseWaveMT {
 public:
  // ringBytes: the ring's size; sectorsPerElement outside 1..27 gives 24;
  // extraPerSector: 294 when the filler reads C2 bytes with each sector.
  CBaseWaveMT(uint32_t ringBytes, int highPriority, int sectorsPerElement,
              uint32_t extraPerSector);

  // Slot 0: called on the writer thread only, with 0 or more frames. The data
  // may be the shared block of zero frames, so it is read-only here.
  virtual void WritePuffer(int32_t frames, const DWORD* data) = 0;

  // Virtual, after WritePuffer: a writer deleted through this base is
  // destroyed whole. A writer thread still running at destruction is stopped
  // with the abort flag before the ring is freed; subclasses stop it in their
  // own destructor (their Done) so that WritePuffer never outlives them.
  virtual ~CBaseWaveMT();
  CBaseWaveMT(const CBaseWaveMT&) = delete;
  CBaseWaveMT& operator=(const CBaseWaveMT&) = delete;

  // Fade-in and fade-out for the next stream: total is the number of frames
  // the stream hands to WritePuffer, leading silence included.
  void SetFadeInOut(int totalFrames, int fadeFrames);

  // The element at the fill cursor, marked in use; null before StartThread
  // or when that element is still in use (ring full). Filler only.
  WAVEBUFFER* GetBuffer();
  // Hands the element made ready over to the writer thread, which is woken
  // once for a batch of such elements (up to 4, at most a quarter of the
  // ring); the rest of a batch is written at once when the filler waits for
  // a free element or for the ring to empty, at the stop, and otherwise
  // within 100 ms.
  void SignalBuffer();
  // Waits up to ms for the writer to free the element at the fill cursor
  // (a full ring); TRUE when it is free. Filler only: a filler that finds
  // the ring full sleeps here instead of looking again at once.
  BOOL WaitForFreeBuffer(DWORD ms);
  // Waits up to ms for the writer to write every element handed out; TRUE
  // when the ring is empty. Filler only, once it hands over no more: a
  // drain wakes as each element is written instead of looking on a clock.
  BOOL WaitForEmpty(DWORD ms);

  // The writer's error code, then 0.
  int Lasterror();
  // The writer's error code, left as it is.
  int PeekError() const { return m_LastError.load(); }
  // The system's reason (errno) of the current file's first failure, kept
  // until the writer's next Init; 0 when the system gave none.
  int SystemError() const { return m_nSystemError.load(); }
  // The file that the current file's failure concerns when it is not the
  // output itself (a link at its incomplete name); empty otherwise. Set by
  // Init and Done, read on the same thread.
  const std::string& FailedFile() const { return m_FailedFile; }

  // Percentage (0..100) of the elements handed out and not yet written.
  double GetBufferFullRatio();
  // Those elements x sectors per element x 2352.
  uint32_t GetBytesInBuffer();

  // The bytes of one element's Data: a filler never puts more into it.
  uint32_t ElementBytes() const { return m_nElementBytes; }

 protected:
  // Called at the end of a subclass's Init once its output is open. Returns
  // FALSE when the writer thread could not be created (or the ring holds no
  // element); the subclass then fails its Init.
  BOOL StartThread();
  // One writer pass; nonzero when the writer thread is to end.
  int WriteData();
  // Called at the start of a subclass's Done. Without abort the writer
  // drains every ready element; with abort it ends after the element in
  // progress. Returns only when the writer thread has ended. The result is
  // nonzero when ready audio was left unwritten although no abort was asked
  // (the writer made no progress for 5 s and was aborted); m_LastError is
  // then ERR_FILE_WRITE unless it holds a code already.
  int StopThread(int abort);

  std::atomic<int> m_LastError{0};
  // Keeps the first reason of a file; Init sets m_nSystemError to 0.
  void NoteSystemError(int error) {
    int none = 0;
    if (error) m_nSystemError.compare_exchange_strong(none, error);
  }
  std::atomic<int> m_nSystemError{0};
  std::string m_FailedFile;

  // Set by StopThread; a WritePuffer that may block for long can look at
  // m_bAbort and give up early.
  std::atomic<int> m_bStop{0};
  std::atomic<int> m_bAbort{0};
  std::atomic<int> m_bProgress{0};

 private:
  static DWORD WaveThreadProc(LPVOID param);
  void WakeWriter();
  void ApplyFades(WAVEBUFFER& b, int64_t written);
  int CountInBuffer() const;
  // Element memory in the order it was last written: the filler's next
  // element takes the memory the writer freed last, so that a writer that
  // keeps up leaves the rest of the ring's pages untouched.
  void TakeWarmMemory(int element);
  void NoteWarm(int element);

  DWORD m_Zero[256];

  WAVEBUFFER* m_pRing = nullptr;
  int m_nElements = 0;
  // The elements' memory: one anonymous mapping, whose pages cost only once
  // the filler first writes them, and go back to the system with the writer.
  void* m_pRingMemory = nullptr;
  size_t m_nRingMemoryBytes = 0;
  // Free elements whose memory the writer has written, most recent last,
  // each at most once (m_pWarmMark). Filler and writer, under m_warmLock.
  std::mutex m_warmLock;
  std::unique_ptr<int[]> m_pWarm;
  std::unique_ptr<uint8_t[]> m_pWarmMark;
  int m_nWarm = 0;
  std::atomic<int> m_nFillIndex{-1};   // -1: no cursor yet (before StartThread)
  std::atomic<int> m_nWriteIndex{-1};

  HANDLE m_hWaveEvent = nullptr;
  int m_nBatch = 1;                       // set at construction
  std::atomic<int> m_nUnsignalled{0};     // handed over since the writer was last woken
  // Set by the writer when it frees an element while the filler waits in
  // WaitForFreeBuffer (auto reset).
  HANDLE m_hFreeEvent = nullptr;
  std::atomic<int> m_bFillerWaiting{0};
  HANDLE m_hThread = nullptr;           // owner thread only
  int m_bHighPriority = 0;

  std::atomic<int> m_nFadeTotal{0};
  std::atomic<int> m_nFadeLength{0};
  std::atomic<int64_t> m_nWritten{0};   // frames of the current stream

  int m_nSectors = 24;
  uint32_t m_nElementBytes = 0;
};
