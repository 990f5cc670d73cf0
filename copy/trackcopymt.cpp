/*
 * Hands each engine callback for one track straight to the copy job's member of the same name,
 * with its arguments unchanged. No state of its own is kept beyond the owner pointer, so the job
 * alone tracks the track's reading, synchronizing, flushing, underruns, re-reads, skipped sectors
 * and idle waits.
 */
#include "copy/trackcopymt.h"

#include "copy/copyjob.h"

// Every reading setting goes to CKelMT unchanged. Only owner is kept here, and each callback
// dereferences it, so the job must outlive every callback this object can make.
CTrackCopyMT::CTrackCopyMT(CTrackCopyJob* owner, CBaseCD* drive, CBaseWaveMT* writer, CCDAdress start,
                           int32_t sectors, int skipSilence, int audioTest, uint32_t spinUpSeconds,
                           int highPriority, int c2, int speedReduction, int readableEndProbe)
    : CKelMT(drive, writer, start, sectors, skipSilence, audioTest, spinUpSeconds, highPriority, c2,
             speedReduction, readableEndProbe),
      m_pOwner(owner) {}

void CTrackCopyMT::WriteInit() { m_pOwner->WriteInit(); }
void CTrackCopyMT::WritePercent(float percent) { m_pOwner->WritePercent(percent); }
void CTrackCopyMT::WriteReading() { m_pOwner->WriteReading(); }
void CTrackCopyMT::WriteReadingEnd() { m_pOwner->WriteReadingEnd(); }
void CTrackCopyMT::WriteSynch() { m_pOwner->WriteSynch(); }
void CTrackCopyMT::WriteSynchEnd() { m_pOwner->WriteSynchEnd(); }
void CTrackCopyMT::WriteFlushing() { m_pOwner->WriteFlushing(); }
void CTrackCopyMT::WriteFlushingEnd() { m_pOwner->WriteFlushingEnd(); }
void CTrackCopyMT::WriteSynchError() { m_pOwner->WriteSynchError(); }
void CTrackCopyMT::WriteBufferUnderrun(CCDAdress at) { m_pOwner->WriteBufferUnderrun(at); }
void CTrackCopyMT::WriteReRead(CCDAdress start, long sectors) { m_pOwner->WriteReRead(start, sectors); }
void CTrackCopyMT::WriteSektorsSkipped(CCDAdress first, long count) { m_pOwner->WriteSektorsSkipped(first, count); }
void CTrackCopyMT::WriteMinimumSektorsNotReached(CCDAdress start, long sectors, unsigned long copies) {
  m_pOwner->WriteMinimumSektorsNotReached(start, sectors, copies);
}
void CTrackCopyMT::WriteDone() { m_pOwner->WriteDone(); }
void CTrackCopyMT::OnIdle(int waiting) { m_pOwner->OnIdle(waiting); }
