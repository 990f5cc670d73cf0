// Verified reading: rereads after a failed read or C2-flagged data, the read
// speed lowered step by step, and the repeated-read vote of paranoid mode.
// Every reread first reads far away from the block, so that it reaches the
// disc instead of the drive's cache.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/kel_shared.h"
#include "engine/kelmt.h"
#include "engine/scsicd.h"

namespace {
constexpr size_t kAudio = kAudioSectorBytes, kWithC2 = kSectorBytesWithC2, kC2 = kC2SectorBytes;
// The vote reads a block at most MaximumTries times; all its verified reads
// together, rereads included, make at most this many drive reads per try.
constexpr long kVoteReadsPerTry = 3;
}  // namespace

void CKelMT::DefeatCache(CCDAdress start, long sectors, bool full) {
  m_Cache.Defeat(m_pDrive, start.GetHSG(), sectors, [this] { WaitForDrive(); }, full);
}

int CKelMT::ReadCDDAInternal(CCDAdress start, long sectors, void* buffer, kel_detail::Defeat first, long* readsLeft) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  int notedSpeed = 0;
  bool noted = false;
  kel_detail::RereadBudget budget(sectors);
  // The audio of each sector's last C2-flagged read, and the sectors whose
  // clean reads so far all equalled it.
  std::map<long, std::vector<uint8_t>> flagged;
  std::set<long> unconfirmed;
  bool failed = false;
  bool stopped = false;
  // The first sector that did not read, over all attempts.
  CCDAdress firstBad = start;
  firstBad + sectors;
  for (kel_detail::Defeat defeat = first;; defeat = kel_detail::Defeat::Full) {
    if (readsLeft && *readsLeft <= 0) {
      failed = true;
      break;
    }
    if (defeat != kel_detail::Defeat::None) {
      DefeatCache(start, sectors, defeat == kel_detail::Defeat::Full);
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
    bool flaggedNow = false, onlyUnconfirmed = false;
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
        const uint8_t* sector = bytes + size_t(s) * kWithC2;
        const uint8_t* c2 = sector + kAudio;
        auto seen = flagged.find(s);
        if (std::none_of(c2, c2 + kC2, [](uint8_t b) { return b != 0; })) {
          // A clean sector equal byte for byte to a flagged read of it may
          // come from the drive's cache, or the flags named no damage: read
          // it again while its budget lasts, and report it if no read from
          // the disc ever differs.
          if (seen == flagged.end() || !std::equal(sector, sector + kAudio, seen->second.begin())) {
            unconfirmed.erase(s);
            continue;
          }
          unconfirmed.insert(s);
        } else {
          flaggedNow = true;
          if (seen == flagged.end()) seen = flagged.emplace(s, std::vector<uint8_t>(kAudio)).first;
          std::copy(sector, sector + kAudio, seen->second.begin());
          unconfirmed.erase(s);
        }
        if (!bad) badAt.SetHSG(start.GetHSG() + s);
        bad = true;
        budget.Fail(s);
      }
      onlyUnconfirmed = bad && !flaggedNow;
    }
    if (onlyUnconfirmed &&
        std::all_of(unconfirmed.begin(), unconfirmed.end(), [&](long s) { return budget.SpentAt(s); })) {
      // Nothing more to learn from the disc: the sectors are delivered as
      // read, and reported.
      for (long s : unconfirmed) {
        CCDAdress at = start;
        at + s;
        WriteMinimumSektorsNotReached(at, 1, 1);
      }
      bad = false;
    }
    if (!bad) break;
    // Stopped: no read follows, and a read cut short by the stop is not
    // noted as one that failed.
    if (!m_bRunning.load()) {
      stopped = true;
      break;
    }
    if (badAt.GetHSG() < firstBad.GetHSG()) firstBad = badAt;
    if (!budget.Spent() || onlyUnconfirmed) {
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
  using kel_detail::Defeat;
  const bool repeats = m_Cache.Repeats(start.GetHSG(), sectors);
  // A read after a seek that was asked for lands as such: nothing before it.
  const Defeat first = m_bAfterSeek ? Defeat::None : fromDisc ? Defeat::Full : repeats ? Defeat::Light : Defeat::None;
  if (m_Slots.empty()) return ReadCDDAInternal(start, sectors, buffer, first);
  CSCSICD* scsi = dynamic_cast<CSCSICD*>(m_pDrive);
  const int minimum = scsi ? scsi->GetInfo().MinimumTries : 5;
  const size_t bytes = size_t(sectors) * kAudio;
  std::fill(m_SlotCounts.begin(), m_SlotCounts.end(), 0u);
  long readsLeft = long(m_Slots.size()) * kVoteReadsPerTry;
  // Attempt a reads into slot d, and d <= a, so the slots always suffice.
  size_t distinct = 0;
  int accepted = -1;
  // The reads after the first that gave a result take a sector more on
  // each side, within the disc's audio, and are placed by their content
  // against the results before them, whose frames stand where the first
  // one's do: the vote decides what the block holds, and the first read
  // where it stands.
  const auto [audioFirst, audioPast] = m_Cache.AudioAround(m_pDrive, start.GetHSG());
  for (size_t attempt = 0; attempt < m_Slots.size() && accepted < 0 && readsLeft > 0; ++attempt) {
    // Stopped: the block is not delivered, whatever was read of it.
    if (attempt > 0 && !m_bRunning.load()) {
      m_LastError.store(ERR_READ_FAILED);
      return ERR_READ_FAILED;
    }
    m_LastError.store(0);
    // Every read after the first must reach the disc: a drive's cache would
    // give back the first read's data, and the vote would agree with it.
    CCDAdress at = start;
    long span = sectors;
    if (distinct > 0) {
      const long from = std::max(audioFirst, long(start.GetHSG()) - 1);
      span = std::min(audioPast, long(start.GetHSG()) + sectors + 1) - from;
      at.SetHSG(int32_t(from));
    }
    // Bytes that a drive leaves out without saying so differ from try to try
    // and so never agree.
    uint8_t* slot = m_Slots[distinct].data();
    const size_t readBytes = size_t(span) * (m_bC2 ? kWithC2 : kAudio);
    for (size_t i = 0; i < readBytes; ++i) slot[i] = uint8_t(attempt * 131 + 17 + i * 7);
    if (ReadCDDAInternal(at, span, slot, attempt > 0 ? Defeat::Full : first, &readsLeft) != 0)
      continue;
    if (distinct > 0) PlaceVoteRead(distinct, long(at.GetHSG()) - long(start.GetHSG()), span, sectors);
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

void CKelMT::PlaceVoteRead(size_t slot, long offset, long span, long sectors) {
  const int frames = int(sectors * kFramesPerSector), readFrames = int(span * kFramesPerSector);
  const DWORD* read = reinterpret_cast<const DWORD*>(m_Slots[slot].data());
  const int expected = int(offset * kFramesPerSector);
  int position = expected;
  for (size_t k = 0; k < slot; ++k) {
    const kel_detail::SynchJoint joint = kel_detail::PlaceBy(reinterpret_cast<const DWORD*>(m_Slots[k].data()), frames,
                                                            read, readFrames, expected, kFramesPerSector - 1);
    if (joint.places == 1 || (joint.places > 1 && joint.expectedMatches)) {
      position = joint.places == 1 ? joint.position : expected;
      break;
    }
  }
  // The block's frames where the first result has them; a frame the read
  // does not hold there cannot agree with any result.
  const DWORD* reference = reinterpret_cast<const DWORD*>(m_Slots[0].data());
  m_VoteScratch.resize(size_t(frames));
  for (int j = 0; j < frames; ++j) {
    const int from = j - position;
    m_VoteScratch[size_t(j)] = from >= 0 && from < readFrames ? read[from] : ~reference[j];
  }
  std::memcpy(m_Slots[slot].data(), m_VoteScratch.data(), size_t(frames) * sizeof(DWORD));
}

bool CKelMT::ReadAfterSeek(CCDAdress at, long sectors, bool elsewhere, std::vector<DWORD>& frames) {
  if (elsewhere) DefeatCache(at, sectors, false);
  kel_detail::SeekTo(m_pDrive, at);
  m_SeekRead.resize(size_t(sectors) * kWithC2);
  m_LastError.store(0);
  m_bAfterSeek = true;
  const bool ok = ReadCDDA(at, sectors, m_SeekRead.data()) == 0 && m_LastError.load() == 0;
  m_bAfterSeek = false;
  m_LastError.store(0);
  if (!ok) return false;
  const DWORD* f = reinterpret_cast<const DWORD*>(m_SeekRead.data());
  frames.assign(f, f + size_t(sectors) * kFramesPerSector);
  return true;
}
