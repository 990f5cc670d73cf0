// The extraction object of the synchronous copies of one range (a range
// inside a track, or the disc's first run of audio tracks into one file),
// which run on the user-interface thread: its callbacks show the copy in a
// progress window, its idle callback keeps that thread's windows alive and
// turns the window's Cancel into StopCopy, and its destructor shows the
// final line and waits until the user closes the window.
#pragma once
#include <atomic>
#include <cstdint>

#include "copy/progressreporter.h"
#include "engine/kelmt.h"
#include "settings/settings.h"

class CBaseWaveMT;
class CCopyProgressDlg;
class CSCSICD;
class CWnd;
struct TCopyProgress;

class CRangeCopyMT : public CKelMT {
 public:
  CRangeCopyMT(CBaseCD* drive, CBaseWaveMT* writer, CCDAdress start, int32_t sectors, int skipSilence,
               int audioTest, uint32_t spinUpSeconds, int highPriority, int c2, int speedReduction,
               int readableEndProbe);
  // The final status line and the wait for Close, unless the copy was
  // cancelled or failed; then the window is closed and deleted.
  ~CRangeCopyMT() override;

  void WriteInit() override;
  void WritePercent(float percent) override;
  void WriteReading() override;
  void WriteReadingEnd() override;
  void WriteSynch() override;
  void WriteSynchEnd() override;
  void WriteFlushing() override;
  void WriteFlushingEnd() override;
  void WriteSynchError() override;
  void WriteBufferUnderrun(CCDAdress at) override;
  void WriteReRead(CCDAdress start, long sectors) override;
  void WriteSektorsSkipped(CCDAdress first, long count) override;
  void WriteMinimumSektorsNotReached(CCDAdress start, long sectors, unsigned long copies) override;
  void WriteDone() override;
  void OnIdle(int waiting) override;

  // waiting nonzero: one message of the calling thread (the reader thread
  // while the engine waits); 0: every waiting message (the thread in Copy,
  // the drain and the destructor). Both end with the cancel check.
  void PumpMessages(int waiting);

  // The engine's error code without clearing it.
  int PeekEngineError() const { return m_LastError.load(); }
  // The copy failed before or after Copy: the destructor then closes the
  // window without a final line (a failed start, a writer that failed).
  void SetFailed() { m_bFailed.store(1); }

  CCopyProgressDlg* m_pProgressDlg = nullptr;
  CWnd* m_pParent = nullptr;
  uint32_t m_dwStart = 0;
  std::atomic<int> m_bFinishing{0};
  int m_nMode = 0;
  int m_nSectors = 0;
  uint32_t m_nReadingCalls = 0;
  uint32_t m_nFlushState = 0;
  uint32_t m_nLastTenths = 0;
  int m_bHighPriority = 0;
  CBaseWaveMT* m_pFedWriter = nullptr;
  CSCSICD* m_pDrive = nullptr;
  // The application's live settings, which the callbacks read for
  // DisplayOverallPerformance, ReportBufferUnderruns, Normalize and
  // PlaySound (no command that could change them runs during the copy).
  const TSettings* m_pLiveSettings = nullptr;

 private:
  // The progress posts, on this object's counters and window.
  CCopyProgressReporter Reporter();
  void CancelCheck();
  enum class LiveSetting { DisplayOverallPerformance, ReportBufferUnderruns, Normalize, PlaySound };
  // A setting of the live record (packed: each field is read by name).
  bool Live(LiveSetting which) const;
  std::atomic<int> m_bFailed{0};
  // The sectors of the engine's blocks, for its synchronisation failures.
  std::atomic<long> m_nBlockSectors{0};
  // What the file may have that the disc has not.
  CCopyDifferences m_differences;
  // The cancel check stopped the engine (either thread).
  std::atomic<int> m_bStopped{0};
};
