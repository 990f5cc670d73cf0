// Overlap synchronisation of the single-thread engine on its two buffers:
// the search of the threaded engine, with the first candidate raised to
// frame 294 only when it is negative.
#include "engine/errors.h"
#include "engine/kel.h"
#include "engine/kel_shared.h"

namespace {
constexpr int kFramesPerSector = 588;
}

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
  while (m_Extra < m_LastBlockLength / 2) {
    WriteSynch();
    MakeTable(fresh, table);
    position = SynchSearch(fresh, previous, table);
    WriteSynchEnd();
    if (m_bFound) break;
    if (attempt % 3 == 0) {
      m_LastBlockStart - 1;
      m_NextAdress - 1;
      if (m_LastBlockLength == m_Block)
        m_SectorsLeft += 1;
      else
        m_LastBlockLength += 1;
      m_Extra += 1;
    }
    WriteReading();
    bool read = ReadCDDA(m_LastBlockStart, m_LastBlockLength, fresh);
    WriteReadingEnd();
    ++attempt;
    if (!read) {
      // The new block could not be read again: a read error at its place,
      // never audio to be handed over as good.
      WriteSynchError();
      ++m_nSynchErrors;
      return;
    }
    if (!m_bRunning.load()) return;
  }
  if (!m_bFound) {
    WriteSynchError();
    ++m_nSynchErrors;
  }
  m_Drift += position - (m_Block - m_Synch) * kFramesPerSector;
  if (m_Drift >= kFramesPerSector) {
    m_SectorsLeft -= 1;
    m_NextAdress + 1;
    m_Drift -= kFramesPerSector;
  } else if (m_Drift <= -kFramesPerSector && m_SectorsLeft > 0) {
    m_SectorsLeft += 1;
    m_NextAdress - 1;
    m_Drift += kFramesPerSector;
  }
  FlushSynch(position, previous);
}
