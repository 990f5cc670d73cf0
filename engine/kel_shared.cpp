/*
 * Shared pieces of both extraction engines: the progress figure, a timed spin-up loop, seek and
 * abort helpers that act only on SCSI drives, the table-of-contents walk that finds where a run of
 * audio ends, the block loop, the shift table for the overlap search, the silence rule and the
 * audio-read test with its probe. CopyBlocks moves the copy forward only through the engine-held
 * pointers in BlockState, fills buffers 0 and 1 by turns, and calls WriteDone on every path out.
 * ApplySilenceRule keeps its progress between blocks in the SilenceState counters.
 */
#include "engine/kel_shared.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/cdrecords.h"
#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/scsicd.h"

namespace kel_detail {

namespace {
constexpr size_t kSpinUpBytes = 65536;
}

float Percent(long total, long left) {
  // An empty or negative range counts as done, which also keeps the division below from dividing
  // by zero.
  if (total <= 0) return 100.0f;
  // The product is taken in 64 bits so that it cannot overflow a 32-bit long. For example, total
  // 1000 and left 250 give 75.0.
  return static_cast<float>(static_cast<double>(int64_t(total - left) * 100) / static_cast<double>(total));
}

void SpinUp(CBaseCD* drive, CCDAdress start, long sectors, int block, uint32_t seconds,
            const std::atomic<int>& running, const std::function<void(CCDAdress at, long n, void* buffer)>& read) {
  std::vector<uint8_t> spin(kSpinUpBytes);
  const DWORD begin = GetTickCount();
  CCDAdress at = start;
  long left = sectors;
  // Each read fits the 64 KB spin buffer and is never longer than a block.
  const long perRead = std::min<long>(block, long(kSpinUpBytes / kAudioSectorBytes));
  // The unsigned tick difference stays correct across a counter wrap. The `sectors > 0` test keeps
  // an empty range from looping until the time runs out.
  while (running.load() && GetTickCount() - begin < seconds * 1000u && sectors > 0) {
    if (left <= 0) {
      at = start;
      left = sectors;
    }
    long n = std::min(perRead, left);
    read(at, n, spin.data());
    at + n;
    left -= n;
  }
  // A spin-up read that failed must not fail the first read of the copy.
  drive->Lasterror();
}

void AbortRead(CBaseCD* drive) {
  // Other drive types are left alone, so their read runs on until its own time-out.
  if (auto* scsi = dynamic_cast<CSCSICD*>(drive)) scsi->AbortCDDA();
}

void SeekTo(CBaseCD* drive, CCDAdress at) {
  if (auto* scsi = dynamic_cast<CSCSICD*>(drive)) scsi->SeekTo(at);
  drive->Lasterror();  // a drive without SEEK reads all the same
}

long AudioRunEnd(CBaseCD* drive, long rangeEnd) {
  TTrackList track{};
  // Finds the audio track that holds the range's last sector, then extends the run through audio
  // tracks that start exactly where the one before ends. For example, with tracks [0,1000) and
  // [1000,2500) and rangeEnd 800, it returns 2500. The result is never below rangeEnd.
  if (!drive->ReadFirstTrackInfo(track)) return rangeEnd;
  long runEnd = -1;
  do {
    const long start = track.Start, end = track.Start + track.Length;
    if (track.DataTrack) {
      if (runEnd >= 0) break;
      continue;
    }
    if (runEnd >= 0) {
      if (start != runEnd) break;  // a gap: the run ends
      runEnd = end;
    } else if (start < rangeEnd && rangeEnd <= end) {
      runEnd = end;
    }
  } while (drive->ReadNextTrackInfo(track));
  return std::max(rangeEnd, runEnd);
}

void CopyBlocks(BlockBuffers& e, const BlockState& s, bool synchronise) {
  *s.lastBlockStart = *s.next;
  const long rangeStart = s.next->GetHSG();
  // Take fails when the copy was stopped.
  if (!e.Take(*s.index) || *s.sectorsLeft <= 0) {
    e.WriteDone();
    return;
  }
  // The first read of a synchronised copy is its reference: it lands as
  // after a seek, wherever the audio test or the spin-up left the head.
  if (synchronise) SeekTo(e.drive, *s.next);
  long readLength = 0;
  // The first read: a first sector that does not read is left out.
  for (int attempt = 1;; ++attempt) {
    // Each failed try drops the range's first sector; those sectors are reported later as one
    // skipped run.
    readLength = std::min<long>(s.block, *s.sectorsLeft);
    if (e.Read(*s.next, readLength, *s.index, false)) break;
    if (!e.Running()) {
      e.WriteDone();
      return;
    }
    *s.next + 1;
    *s.sectorsLeft -= 1;
    // A firstReadAttempts of 0 leaves the number of sectors as the only limit.
    if (*s.sectorsLeft <= 0 || (s.firstReadAttempts > 0 && attempt >= s.firstReadAttempts)) {
      // Nothing readable at the start of the range: the copy fails here.
      e.SetError(ERR_READ_FAILED);
      e.WriteDone();
      return;
    }
    // Clears the failed try's error so that a later good read does not end as a failure.
    e.SetError(0);
    if (synchronise) SeekTo(e.drive, *s.next);
  }
  e.WritePercent(Percent(s.total, *s.sectorsLeft));
  *s.sectorsLeft -= readLength;
  if (s.next->GetHSG() != rangeStart) {
    CCDAdress first;
    first.SetHSG(rangeStart);
    e.WriteSektorsSkipped(first, s.next->GetHSG() - rangeStart);
  }
  *s.lastBlockStart = *s.next;
  *s.lastBlockLength = readLength;
  *s.next + readLength;
  *s.index = 1 - *s.index;
  if (synchronise) {
    SynchWave(e, s, readLength);
    return;
  }

  while (*s.sectorsLeft > 0 && e.Running()) {
    readLength = std::min<long>(s.block, *s.sectorsLeft);
    *s.sectorsLeft -= readLength;
    if (!e.Take(*s.index)) break;
    if (!e.Read(*s.next, readLength, *s.index, false)) {
      e.SetError(ERR_READ_FAILED);
      e.WriteDone();
      return;
    }
    *s.lastBlockStart = *s.next;
    *s.lastBlockLength = readLength;
    *s.next + readLength;
    *s.index = 1 - *s.index;
    // Index 0 after a read means buffer 1 was just filled, so both buffers are handed over as a
    // pair.
    if (*s.index == 0 && e.Running()) e.FlushWave(2);
    if (int code = e.WriterError()) {
      e.SetError(code);
      e.WriteDone();
      return;
    }
    e.WritePercent(Percent(s.total, *s.sectorsLeft));
  }
  *s.readLength = readLength;
  // A last block left alone in buffer 0 is handed over by itself.
  if (*s.index == 1 && e.Running()) e.FlushWave(1);
  if (int code = e.WriterError()) e.SetError(code);
  e.WriteDone();
}

void MakeSynchTable(const DWORD* pattern, DWORD* table) {
  // table[b-1] is b minus the border of pattern[0..b-1], so subtracting it falls back to the next
  // shorter border.
  table[0] = 1;
  int b = 0;
  for (int i = 1; i < kSynchPattern; ++i) {
    while (b > 0 && pattern[i] != pattern[b]) b -= static_cast<int>(table[b - 1]);
    if (pattern[i] == pattern[b]) ++b;
    table[i] = static_cast<DWORD>(i + 1 - b);
  }
}

SilenceCut ApplySilenceRule(const SilenceState& state, const DWORD* data, int frames) {
  SilenceCut cut;
  // Leading zeros are dropped; a block of nothing but zeros writes nothing and stays before the
  // first sound.
  if (*state.beforeSound) {
    int j = 0;
    while (j < frames && data[j] == 0) ++j;
    if (j == frames) return cut;  // still nothing to write
    cut.first = j;
    cut.samples = frames - j;
    *state.beforeSound = 0;
    *state.inSound = 1;
    *state.held = 0;
    return cut;
  }
  // Trailing zeros are held back and written as silenceBefore only once sound follows. For
  // example, held 100 and a 588-frame block whose last 88 are zero give samples 500, silenceBefore
  // 100 and held 88.
  int k = frames - 1;
  while (k >= 0 && data[k] == 0) --k;
  cut.samples = k + 1;
  if (k >= 0) {
    cut.silenceBefore = *state.held;
    *state.held = 0;
  }
  *state.held += frames - k - 1;
  return cut;
}

int32_t ProbeTestLength(CBaseCD* drive, CCDAdress start, long sectors) {
  const long first = start.GetHSG();
  const long last = first + sectors - 1;
  int maxTrack = drive->ReadMaxTracks();
  TTrackList track{};
  int found = 0;
  // Searches from the highest track down for the last track that starts at or before the range's
  // last sector.
  for (int n = maxTrack; n >= 1; --n) {
    track.TrackNumber = static_cast<uint8_t>(n);
    if (drive->ReadTrackInfo(track) && track.Start <= last) {
      found = n;
      break;
    }
  }
  if (!found) return static_cast<int32_t>(sectors);
  TTrackList next{};
  next.TrackNumber = static_cast<uint8_t>(found + 1);
  // Probes only when that track is the disc's last, or is followed by a data track.
  bool probe = found == maxTrack || (drive->ReadTrackInfo(next) && next.DataTrack);
  if (!probe) return static_cast<int32_t>(sectors);
  // Asks for the readable end from 60%, then 30%, into the range. For example, with first 0,
  // sectors 1000 and an answer of 900 at the 600 query, it returns 901.
  for (long part : {6L, 3L}) {
    CCDAdress at = start;
    at + sectors * part / 10;
    long answer = drive->GetLastReadableAddress(at).GetHSG();
    if (answer > at.GetHSG() && answer - first + 1 < sectors) return static_cast<int32_t>(answer - first + 1);
    if (answer > at.GetHSG()) break;
  }
  return static_cast<int32_t>(sectors);
}

int AudioReadTest(const std::function<bool(CCDAdress, long, void*)>& read, CCDAdress start,
                  int32_t testLength, int sectorsPerRead, uint8_t* buffer) {
  std::vector<uint8_t> own;
  if (!buffer) {
    try {
      own.assign(9408, 0);
    } catch (const std::bad_alloc&) {
      return ERR_NO_READ_MEMORY;
    }
    buffer = own.data();
  }
  std::memset(buffer, 0, 7056);
  CCDAdress at = start;
  // The test reads start two sectors before the middle of the tested length, but never before
  // start.
  at + std::max<long>(0, testLength / 2 - 2);
  const DWORD* frames = reinterpret_cast<const DWORD*>(buffer);
  const long perRead = std::clamp<long>(sectorsPerRead, 1, 3);
  auto readThree = [&] {
    for (long done = 0; done < 3; done += perRead) {
      CCDAdress piece = at;
      piece += done;
      if (!read(piece, std::min(perRead, 3 - done), buffer + done * kAudioSectorBytes)) return false;
    }
    return true;
  };
  if (!readThree()) return ERR_NO_AUDIO_READ;
  DWORD remembered = frames[1763];
  // The fill shows whether the second read wrote the buffer: a zero that became a fill pattern
  // means it did not.
  std::memset(buffer, 0x7F, 7056);
  if (!readThree() || (remembered == 0 && frames[1763] == 0x7F7F7F7Fu)) return ERR_NO_AUDIO_READ;
  return 0;
}

}  // namespace kel_detail
