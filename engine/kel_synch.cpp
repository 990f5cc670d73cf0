// Overlap synchronisation of the single-thread engine on its two buffers:
// the search of the threaded engine, with the first candidate raised to
// frame 294 only when it is negative.
#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/kel.h"
#include "engine/kel_shared.h"

void CKel::MakeTable(const DWORD* pattern, DWORD* table) { kel_detail::MakeSynchTable(pattern, table); }

int CKel::SynchSearch(const DWORD* pattern, const DWORD* data, const DWORD* table) {
  return kel_detail::SynchSearch(pattern, data, table, m_Block, m_Synch, m_Extra, false, &m_bFound);
}

void CKel::SynchWave() {
  DWORD* previous = Buffer(m_Index);
  DWORD* fresh = Buffer(1 - m_Index);
  m_bFound = 0;
  m_Extra = 0;
  int attempt = 1;
  int position = (m_Block - m_Synch) * kFramesPerSector;
  DWORD table[kel_detail::kSynchPattern];
  const kel_detail::SynchCursor cursor{&m_NextAdress, &m_LastBlockStart, &m_LastBlockLength,
                                       &m_SectorsLeft, &m_Extra, &m_Drift, &m_DriftSectors};
  while (m_Extra < m_LastBlockLength / 2) {
    WriteSynch();
    MakeTable(fresh, table);
    position = SynchSearch(fresh, previous, table);
    WriteSynchEnd();
    if (m_bFound) break;
    if (attempt % 3 == 0) kel_detail::MoveBlockBack(cursor, m_Block);
    WriteReading();
    bool read = ReadCDDA(m_LastBlockStart, m_LastBlockLength, fresh);
    WriteReadingEnd();
    ++attempt;
    // Stopped: nothing more is handed over (a read cut short by the stop is
    // no synchronisation error).
    if (!m_bRunning.load()) return;
    if (!read) {
      // The new block could not be read again: a read error at its place,
      // never audio to be handed over as good.
      WriteSynchError();
      ++m_nSynchErrors;
      return;
    }
  }
  if (!m_bFound) {
    WriteSynchError();
    ++m_nSynchErrors;
  }
  kel_detail::FollowDrift(cursor, position, m_Block, m_Synch);
  FlushSynch(position, previous);
}
