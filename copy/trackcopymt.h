// The extraction object of one track of a copy job: every callback goes to
// the job's member of the same name.
#pragma once
#include "engine/kelmt.h"

class CTrackCopyJob;

class CTrackCopyMT : public CKelMT {
 public:
  CTrackCopyMT(CTrackCopyJob* owner, CBaseCD* drive, CBaseWaveMT* writer, CCDAdress start, int32_t sectors,
               int skipSilence, int audioTest, uint32_t spinUpSeconds, int highPriority, int c2,
               int speedReduction, int readableEndProbe);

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

  CTrackCopyJob* m_pOwner;
};
