// The single-thread extraction engine: copies one sector range of an audio
// CD from a drive object into a single-thread sink (CBaseWave), entirely on
// the thread that calls Copy, through two read buffers of its own. The same
// three read modes, spin-up, audio-read test, overlap synchronisation and
// silence skipping as CKelMT, without C2 reading, speed reduction or the
// repeated-read vote.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/basecd.h"
#include "engine/kel_cache.h"
#include "engine/kel32api.h"
#include "engine/wavesavemt.h"
#include "platform/os/win32.h"

class KEL_API CKel {
 public:
  // The sink is open already; its owner finishes it after Copy. Lasterror
  // afterwards: 0, or ERR_NO_READ_MEMORY / ERR_NO_AUDIO_READ, and then Copy
  // does nothing.
  CKel(CBaseCD* drive, CBaseWave* sink, CCDAdress start, long sectors, int skipSilence, int audioTest,
       uint32_t spinUpSeconds, int readableEndProbe);

  // Callbacks, in this order; all run on the thread that calls Copy.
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
  virtual void WriteDone() {}
  // While a drive read is pending, about every 100 ms: the place to keep an
  // interface alive and to call StopCopy.
  virtual void OnIdle() {}

  // Virtual, after the callbacks: a copy deleted through this class is
  // destroyed whole. Waits for a read still in flight.
  virtual ~CKel();
  CKel(const CKel&) = delete;
  CKel& operator=(const CKel&) = delete;

  void Copy();
  int Lasterror();  // the copy's error code, then 0
  int Errors() const { return m_nSynchErrors; }  // blocks whose synchronisation failed
  void StopCopy() { m_bRunning.store(0); }

 protected:
  int m_LastError = 0;

 private:
  // Rereads until the block reads, each sector failing at most 6 reads;
  // false (and m_LastError 11) when one failed them all.
  // `fromDisc`: the drive's cache may hold the block, and is emptied of it
  // before the first read too.
  bool ReadCDDA(CCDAdress start, long sectors, void* buffer, bool fromDisc = false);
  void WaitForDrive();
  void SpinUp();
  void CopyBurst();
  void CopyBlocks(bool synchronise);
  void FlushWave(int count);
  void FlushSynch(int frames, DWORD* buffer);
  void HandOver(DWORD* buffer, int frames);
  void WriteZeros(int frames);
  DWORD* Buffer(int index) { return index == 0 ? m_BufferA.data() : m_BufferB.data(); }
  class Blocks;  // the block loop's view of this engine

  CCDAdress m_NextAdress;
  CCDAdress m_LastBlockStart;
  int m_nSynchErrors = 0;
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
  CBaseWave* m_pSink;
  long m_TotalSectors;
  int m_Drift = 0;
  int m_HeldSilence = 0;
  std::vector<DWORD> m_BufferA;  // max(3, block) sectors
  std::vector<DWORD> m_BufferB;  // block sectors
  int m_Index = 0;
  int m_Extra = 0;
  int m_SavedSpeed = 0;
  DWORD m_Zero[256] = {};
  // Block and synchronisation sectors, fixed for the whole copy at its start
  // so that every read fits the buffers allocated at construction.
  int m_BufferBlock = 1;
  int m_Block = 1;
  int m_Synch = 0;
  bool m_bReady = false;  // construction succeeded
  bool m_bInFlight = false;  // a drive read into one of the buffers is pending
  bool m_bAfterSeek = false;  // the read is to land as the first after a seek
  kel_detail::CacheDefeat m_Cache;
};
