// Overlap synchronisation: each new block starts S sectors before the end of
// the previous one; the first 512 frames of the new block are looked for in
// the previous block, which is handed over only up to where they begin.
#include <algorithm>
#include <cstring>

#include "engine/errors.h"
#include "engine/kelmt.h"

namespace {
constexpr int kFramesPerSector = 588;
constexpr int kPattern = 512;
DWORD* FramesOf(WAVEBUFFER* element) { return (DWORD*)(element->Data); }
}  // namespace

void CKelMT::MakeTable(const DWORD* pattern, DWORD* table) {
  // Entry i = (i + 1) - b, b the length of the longest proper prefix of
  // pattern[0..i] that is also its suffix: how far a candidate start moves
  // after a mismatch that follows i + 1 matched frames.
  table[0] = 1;
  int b = 0;
  for (int i = 1; i < kPattern; ++i) {
    while (b > 0 && pattern[i] != pattern[b]) b -= static_cast<int>(table[b - 1]);
    if (pattern[i] == pattern[b]) ++b;
    table[i] = static_cast<DWORD>(i + 1 - b);
  }
}

int CKelMT::SynchSearch(const DWORD* pattern, const DWORD* data, const DWORD* table) {
  const int frames = m_Block * kFramesPerSector;
  int start = (m_Block - 2 * m_Synch - m_Extra) * kFramesPerSector;
  if (start <= 0) start = kFramesPerSector / 2;
  const int lastStart = frames - kPattern;
  int candidate = start;
  int matched = 0;
  while (candidate <= lastStart) {
    if (data[candidate + matched] == pattern[matched]) {
      if (++matched == kPattern) {
        m_bFound = 1;
        // A pattern that also matches where the block belongs without
        // jitter (digital silence, a steady tone) is placed there: the first
        // match of such a pattern says nothing about the joint, and taking
        // it would drop the frames in between from every block.
        const int expected = (m_Block - m_Synch - m_Extra) * kFramesPerSector;
        if (candidate < expected && expected <= lastStart &&
            std::equal(pattern, pattern + kPattern, data + expected))
          return expected;
        return candidate;
      }
      continue;
    }
    if (matched == 0) {
      ++candidate;
      continue;
    }
    // Keep the longest prefix that is still matched: move by the table entry.
    int move = static_cast<int>(table[matched - 1]);
    candidate += move;
    matched -= move;
    if (matched < 0) matched = 0;
  }
  m_bFound = 0;
  return (m_Block - m_Synch - m_Extra) * kFramesPerSector;
}

void CKelMT::SynchWave() {
  WAVEBUFFER* previous = m_Buffers[m_Index];
  WAVEBUFFER* fresh = m_Buffers[1 - m_Index];
  m_bFound = 0;
  m_Extra = 0;
  int attempt = 1;
  int position = (m_Block - m_Synch) * kFramesPerSector;
  DWORD table[kPattern];
  while (m_Extra < m_LastBlockLength / 2) {
    WriteSynch();
    MakeTable(FramesOf(fresh), table);
    position = SynchSearch(FramesOf(fresh), FramesOf(previous), table);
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
    ReadCDDA(m_LastBlockStart, m_LastBlockLength, fresh->Data);
    WriteReadingEnd();
    ++attempt;
    if (m_LastError.load()) {
      // The new block could not be read again: this is a read error at its
      // place, never audio to be handed over as good.
      WriteSynchError();
      m_nSynchErrors.fetch_add(1);
      return;
    }
    if (!m_bRunning.load()) return;
  }
  if (!m_bFound) {
    WriteSynchError();
    m_nSynchErrors.fetch_add(1);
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
