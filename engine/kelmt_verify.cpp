// Verified reading: rereads after a failed read or C2-flagged data, the read
// speed lowered step by step, and the repeated-read vote of paranoid mode.
#include <algorithm>
#include <cstring>

#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/kelmt.h"
#include "engine/scsicd.h"

namespace {
constexpr int kRereadsPerSpeed = 5;
constexpr size_t kAudio = kAudioSectorBytes, kWithC2 = kSectorBytesWithC2, kC2 = kC2SectorBytes;
}  // namespace

int CKelMT::ReadCDDAInternal(CCDAdress start, long sectors, void* buffer) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  int notedSpeed = 0;
  bool noted = false;
  int rereads = 0;
  bool failed = false;
  bool stopped = false;
  // The first sector that did not read, over all attempts.
  CCDAdress firstBad = start;
  firstBad + sectors;
  for (;;) {
    WriteReading();
    m_pDrive->ReadCDDA(start, sectors, buffer, m_bC2);
    WaitForDrive();
    WriteReadingEnd();
    CCDAdress badAt = m_pDrive->GetErrorAdress();  // only while the drive's code is set
    bool bad = m_pDrive->Lasterror() != 0;
    if (bad && (badAt.GetHSG() < start.GetHSG() || badAt.GetHSG() >= start.GetHSG() + sectors)) badAt = start;
    if (!bad && m_bC2) {
      for (long s = 0; s < sectors && !bad; ++s) {
        const uint8_t* c2 = bytes + size_t(s) * kWithC2 + kAudio;
        bad = std::any_of(c2, c2 + kC2, [](uint8_t b) { return b != 0; });
        if (bad) badAt.SetHSG(start.GetHSG() + s);
      }
    }
    if (!bad) break;
    // Stopped: no read follows, and a read cut short by the stop is not
    // noted as one that failed.
    if (!m_bRunning.load()) {
      stopped = true;
      break;
    }
    if (badAt.GetHSG() < firstBad.GetHSG()) firstBad = badAt;
    if (rereads < kRereadsPerSpeed) {
      ++rereads;
      WriteReRead(start, sectors);
      if (!m_bRunning.load()) {
        stopped = true;
        break;
      }
      continue;
    }
    if (!m_bSpeedReduction) {
      failed = true;
      break;
    }
    int current = m_pDrive->GetCurrentSpeed();
    m_pDrive->Lasterror();  // a failed query leaves nothing behind
    if (!noted) {
      notedSpeed = current;
      noted = true;
    }
    int index = -1;
    for (int i = int(m_pDrive->GetSupportedSpeeds()) - 1; i >= 0; --i)
      if (m_pDrive->GetSpeed(static_cast<unsigned char>(i)) == current) {
        index = i;
        break;
      }
    if (index <= 0 || current == 0) {
      failed = true;
      break;
    }
    m_pDrive->SetCurrentSpeed(m_pDrive->GetSpeed(static_cast<unsigned char>(index - 1)));
    if (m_pDrive->Lasterror()) {
      failed = true;
      break;
    }
    rereads = 0;
  }
  if (stopped) {
    failed = true;
    m_LastError.store(ERR_READ_FAILED);
  } else if (failed) {
    NoteFailedRead(firstBad, start, sectors);
    m_LastError.store(ERR_READ_FAILED);
  } else if (m_bC2) {
    for (long s = 1; s < sectors; ++s) std::memmove(bytes + size_t(s) * kAudio, bytes + size_t(s) * kWithC2, kAudio);
  }
  if (noted && notedSpeed != 0) {
    m_pDrive->SetCurrentSpeed(notedSpeed);
    m_pDrive->Lasterror();
  }
  return failed ? ERR_READ_FAILED : 0;
}

int CKelMT::ReadCDDA(CCDAdress start, long sectors, void* buffer) {
  if (m_Slots.empty()) return ReadCDDAInternal(start, sectors, buffer);
  CSCSICD* scsi = dynamic_cast<CSCSICD*>(m_pDrive);
  const int minimum = scsi ? scsi->GetInfo().MinimumTries : 5;
  const size_t bytes = size_t(sectors) * kAudio;
  std::fill(m_SlotCounts.begin(), m_SlotCounts.end(), 0u);
  // Attempt a reads into slot d, and d <= a, so the slots always suffice.
  size_t distinct = 0;
  int accepted = -1;
  for (size_t attempt = 0; attempt < m_Slots.size() && accepted < 0; ++attempt) {
    // Stopped: the block is not delivered, whatever was read of it.
    if (attempt > 0 && !m_bRunning.load()) {
      m_LastError.store(ERR_READ_FAILED);
      return ERR_READ_FAILED;
    }
    m_LastError.store(0);
    if (ReadCDDAInternal(start, sectors, m_Slots[distinct].data()) != 0) continue;
    size_t k = 0;
    while (k < distinct && std::memcmp(m_Slots[k].data(), m_Slots[distinct].data(), bytes) != 0) ++k;
    if (k < distinct) {
      if (static_cast<int>(++m_SlotCounts[k]) >= minimum) accepted = static_cast<int>(k);
    } else {
      m_SlotCounts[distinct++] = 1;
    }
  }
  if (accepted < 0) {
    if (distinct == 0) {
      m_LastError.store(ERR_READ_FAILED);
      return ERR_READ_FAILED;
    }
    size_t best = 0;
    for (size_t k = 1; k < distinct; ++k)
      if (m_SlotCounts[k] > m_SlotCounts[best]) best = k;
    WriteMinimumSektorsNotReached(start, sectors, m_SlotCounts[best]);
    accepted = static_cast<int>(best);
  }
  std::memcpy(buffer, m_Slots[size_t(accepted)].data(), bytes);
  m_LastError.store(0);
  return 0;
}
