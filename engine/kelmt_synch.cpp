// Overlap synchronisation: each new block starts S sectors before the end of
// the previous one; the first 512 frames of the new block are looked for in
// the previous block, which is handed over only up to where they begin.
#include <algorithm>
#include <cstring>

#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/kel_shared.h"
#include "engine/kelmt.h"

namespace {
constexpr int kPattern = kel_detail::kSynchPattern;
using kel_detail::FramesOf;
}  // namespace

void CKelMT::MakeTable(const DWORD* pattern, DWORD* table) { kel_detail::MakeSynchTable(pattern, table); }

int CKelMT::SynchSearch(const DWORD* pattern, const DWORD* data, const DWORD* table) {
  return kel_detail::SynchSearch(pattern, data, table, m_Block, m_Synch, m_Extra, true, &m_bFound);
}

void CKelMT::SynchWave() {
  WAVEBUFFER* previous = m_Buffers[m_Index];
  WAVEBUFFER* fresh = m_Buffers[1 - m_Index];
  m_bFound = 0;
  m_Extra = 0;
  int attempt = 1;
  int position = (m_Block - m_Synch) * kFramesPerSector;
  DWORD table[kPattern];
  const kel_detail::SynchCursor cursor{&m_NextAdress, &m_LastBlockStart, &m_LastBlockLength,
                                       &m_SectorsLeft, &m_Extra, &m_Drift, &m_DriftSectors};
  while (m_Extra < m_LastBlockLength / 2) {
    WriteSynch();
    MakeTable(FramesOf(fresh), table);
    position = SynchSearch(FramesOf(fresh), FramesOf(previous), table);
    WriteSynchEnd();
    if (m_bFound) break;
    if (attempt % 3 == 0) kel_detail::MoveBlockBack(cursor, m_Block);
    WriteReading();
    ReadCDDA(m_LastBlockStart, m_LastBlockLength, fresh->Data);
    WriteReadingEnd();
    ++attempt;
    // Stopped: nothing more is handed over (a read cut short by the stop is
    // no synchronisation error).
    if (!m_bRunning.load()) return;
    if (m_LastError.load()) {
      // The new block could not be read again: this is a read error at its
      // place, never audio to be handed over as good.
      WriteSynchError();
      m_nSynchErrors.fetch_add(1);
      return;
    }
  }
  if (!m_bFound) {
    WriteSynchError();
    m_nSynchErrors.fetch_add(1);
  }
  kel_detail::FollowDrift(cursor, position, m_Block, m_Synch);
  FlushSynch(position, previous);
}
