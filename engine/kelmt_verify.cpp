// Verified reading: rereads after a failed read or C2-flagged data, the read
// speed lowered step by step, and the repeated-read vote of paranoid mode.
// Every reread first reads far away from the block, so that it reaches the
// disc instead of the drive's cache.
#include <algorithm>
#include <cstring>

#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/kelmt.h"
#include "engine/scsicd.h"

namespace {
constexpr size_t kAudio = kAudioSectorBytes, kWithC2 = kSectorBytesWithC2, kC2 = kC2SectorBytes;
// The vote reads a block at most MaximumTries times; all its verified reads
// together, rereads included, make at most this many drive reads per try.
constexpr long kVoteReadsPerTry = 3;
}  // namespace

void CKelMT::DefeatCache(CCDAdress start, long sectors) {
  m_Cache.Defeat(m_pDrive, start.GetHSG(), sectors, [this] { WaitForDrive(); });
}

int CKelMT::ReadCDDAInternal(CCDAdress start, long sectors, void* buffer, bool reread, long* readsLeft) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  int notedSpeed = 0;
  bool noted = false;
  kel_detail::RereadBudget budget(sectors);
  bool failed = false;
  bool stopped = false;
  // The first sector that did not read, over all attempts.
  CCDAdress firstBad = start;
  firstBad + sectors;
  for (bool again = reread;; again = true) {
    if (readsLeft && *readsLeft <= 0) {
      failed = true;
      break;
    }
    if (again) {
      DefeatCache(start, sectors);
      // Stopped: no read follows.
      if (!m_bRunning.load()) {
        stopped = true;
        break;
      }
    }
    if (readsLeft) --*readsLeft;
    WriteReading();
    m_pDrive->ReadCDDA(start, sectors, buffer, m_bC2);
    WaitForDrive();
    WriteReadingEnd();
    CCDAdress badAt = m_pDrive->GetErrorAdress();  // only while the drive's code is set
    bool bad = m_pDrive->Lasterror() != 0;
    if (bad) {
      const long at = badAt.GetHSG() - start.GetHSG();
      if (at >= 0 && at < sectors) {
        budget.Fail(at);
      } else {
        budget.FailAll();
        badAt = start;
      }
    } else if (m_bC2) {
      for (long s = 0; s < sectors; ++s) {
        const uint8_t* c2 = bytes + size_t(s) * kWithC2 + kAudio;
        if (std::none_of(c2, c2 + kC2, [](uint8_t b) { return b != 0; })) continue;
        if (!bad) badAt.SetHSG(start.GetHSG() + s);
        bad = true;
        budget.Fail(s);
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
    if (!budget.Spent()) {
      if (readsLeft && *readsLeft <= 0) {
        failed = true;
        break;
      }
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
    budget.Reset();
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

int CKelMT::ReadCDDA(CCDAdress start, long sectors, void* buffer, bool fromDisc) {
  // A block read again (the synchronisation's reread, the audio test's
  // second read) may come from the drive's cache as well.
  const bool repeats = m_Cache.Repeats(start.GetHSG(), sectors) || fromDisc;
  if (m_Slots.empty()) return ReadCDDAInternal(start, sectors, buffer, repeats);
  CSCSICD* scsi = dynamic_cast<CSCSICD*>(m_pDrive);
  const int minimum = scsi ? scsi->GetInfo().MinimumTries : 5;
  const size_t bytes = size_t(sectors) * kAudio;
  std::fill(m_SlotCounts.begin(), m_SlotCounts.end(), 0u);
  long readsLeft = long(m_Slots.size()) * kVoteReadsPerTry;
  // Attempt a reads into slot d, and d <= a, so the slots always suffice.
  size_t distinct = 0;
  int accepted = -1;
  for (size_t attempt = 0; attempt < m_Slots.size() && accepted < 0 && readsLeft > 0; ++attempt) {
    // Stopped: the block is not delivered, whatever was read of it.
    if (attempt > 0 && !m_bRunning.load()) {
      m_LastError.store(ERR_READ_FAILED);
      return ERR_READ_FAILED;
    }
    m_LastError.store(0);
    // Every read after the first must reach the disc: a drive's cache would
    // give back the first read's data, and the vote would agree with it.
    if (ReadCDDAInternal(start, sectors, m_Slots[distinct].data(), repeats || attempt > 0, &readsLeft) != 0)
      continue;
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
