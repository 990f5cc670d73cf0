// The threaded extraction engine: copies one sector range of an audio CD
// from a drive object into a wave writer, on a reader thread of its own, in
// burst, normal or sector-synchronising mode, and reports every step through
// callbacks with empty default bodies.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/basecd.h"
#include "engine/basewavemt.h"
#include "engine/kel_cache.h"
#include "engine/kel32api.h"
#include "platform/os/win32.h"

class KEL_API CKelMT {
 public:
  CKelMT(CBaseCD* drive, CBaseWaveMT* writer, CCDAdress start, int32_t sectors, int skipSilence,
         int audioTest, uint32_t spinUpSeconds, int highPriority, int c2, int speedReduction,
         int readableEndProbe);

  // Callbacks, in this order.
  virtual void WriteInit() {}
  virtual void WritePercent(float percent) { (void)percent; }
  virtual void WriteReading() {}
  virtual void WriteReadingEnd() {}
  virtual void WriteSynch() {}
  virtual void WriteSynchEnd() {}
  virtual void WriteFlushing() {}
  virtual void WriteFlushingEnd() {}
  virtual void WriteSynchError() {}
  virtual void WriteBufferUnderrun(CCDAdress at) { (void)at; }
  virtual void WriteReRead(CCDAdress start, long sectors) { (void)start, (void)sectors; }
  virtual void WriteSektorsSkipped(CCDAdress first, long count) { (void)first, (void)count; }
  virtual void WriteMinimumSektorsNotReached(CCDAdress start, long sectors, unsigned long copies) {
    (void)start, (void)sectors, (void)copies;
  }
  virtual void WriteDone() {}
  virtual void OnIdle(int waiting) { (void)waiting; }

  // Virtual, after the callbacks: a copy deleted through this class is
  // destroyed whole. Ends a reader thread that was never started.
  virtual ~CKelMT();
  CKelMT(const CKelMT&) = delete;
  CKelMT& operator=(const CKelMT&) = delete;

  void Copy();          // runs the reader thread to its end
  int Lasterror();      // the copy's error code, then 0
  int Errors() const { return m_nSynchErrors.load(); }  // blocks whose synchronisation failed
  void StopCopy() { m_bRunning.store(0); }
  // The first sector that could not be read, once the copy has ended with a
  // read error (11, or 259 in burst mode): the sector the drive named when it
  // lies in the failed read, else that read's first sector. -1 before.
  CCDAdress GetFailedAdress() const;

 protected:
  void CopyMT();
  std::atomic<int> m_LastError{0};

 private:
  static DWORD CopyThreadProc(LPVOID self);
  void CopyBurst();
  void CopyBlocks(bool synchronise);
  // A free ring element, sleeping on the ring (with OnIdle(1) between
  // sleeps) while none is; null when the copy was stopped meanwhile. Notes in *underrun that it had to wait.
  WAVEBUFFER* TakeBuffer(bool* underrun);
  void WaitForDrive();
  // `fromDisc`: the drive's cache may hold the block, and is emptied of it
  // before the first read too.
  int ReadCDDA(CCDAdress start, long sectors, void* buffer, bool fromDisc = false);
  // One verified read. `first`: the drive may hold the block in its cache
  // already, so the first read defeats it too (every reread does, fully). `readsLeft`: a budget of
  // drive reads shared by several verified reads (null: none).
  int ReadCDDAInternal(CCDAdress start, long sectors, void* buffer, kel_detail::Defeat first = kel_detail::Defeat::None,
                       long* readsLeft = nullptr);
  // A verified read as the first after a seek (`elsewhere`: after a read
  // far from it too) into frames of its own.
  bool ReadAfterSeek(CCDAdress at, long sectors, bool elsewhere, std::vector<DWORD>& frames);
  // A vote's read into `slot` of `span` sectors from `offset` sectors
  // before the block: placed by its content against the results before it
  // and cut to the block's frames where they stand.
  void PlaceVoteRead(size_t slot, long offset, long span, long sectors);
  // Makes the drive's cache forget the block before it is read again.
  void DefeatCache(CCDAdress start, long sectors, bool full);
  void FlushWave(int count);
  void FlushSynch(int frames, WAVEBUFFER* element);
  // Sorts, applies the silence rule and hands the element to the writer.
  void HandOver(WAVEBUFFER* element, int frames);
  void ApplySilence(WAVEBUFFER* element, int frames);
  void AudioTest(int32_t testLength);
  int32_t ProbeTestLength();
  void Fail(int code);
  // Notes the failed read of `sectors` from `start`, with the sector the
  // drive reported (taken before the drive's error code was read).
  void NoteFailedRead(CCDAdress reported, CCDAdress start, long sectors);
  class Blocks;  // the block loop's view of this engine

  CCDAdress m_NextAdress;
  CCDAdress m_LastBlockStart;
  std::atomic<int> m_nSynchErrors{0};
  long m_ReadLength = 0;
  long m_LastBlockLength = 0;
  long m_SectorsLeft = 0;
  CBaseCD* m_pDrive;
  std::atomic<int> m_bRunning{1};
  int m_bBeforeSound = 1;
  int m_bInSound = 0;
  int m_bSkipSilence;
  int m_bFound = 0;
  uint32_t m_SpinUpSeconds;
  CBaseWaveMT* m_pWriter;
  int m_bC2 = 0;
  int m_bSpeedReduction;
  long m_TotalSectors;
  int m_Drift = 0;
  int m_HeldSilence = 0;
  WAVEBUFFER* m_Buffers[2] = {nullptr, nullptr};
  int m_Index = 0;
  int m_Extra = 0;
  int m_SavedSpeed = 0;
  int m_Block = 0;
  int m_Synch = 0;
  HANDLE m_hThread = nullptr;
  int m_bHighPriority;
  std::vector<std::vector<uint8_t>> m_Slots;  // repeated-read results
  std::vector<uint32_t> m_SlotCounts;
  std::vector<DWORD> m_VoteScratch;
  std::vector<uint8_t> m_SeekRead;
  bool m_bAfterSeek = false;  // the read is to land as the first after a seek
  std::atomic<int> m_bStarted{0};
  std::atomic<int> m_bCancelled{0};
  std::atomic<long> m_FailedSector{-1};
  kel_detail::CacheDefeat m_Cache;  // reader thread (and the audio test before it) only
};
