// Pieces both extraction engines use: the progress figure, the wait for a
// read with its abort on stop, the spin-up, the block loop of normal and
// synchronising mode, the overlap search with its sector bookkeeping, the
// silence rule and the audio-read test with its readable-end probe.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/basecd.h"
#include "engine/basewavemt.h"
#include "engine/cdadress.h"
#include "platform/os/win32.h"

namespace kel_detail {

constexpr int kSynchPattern = 512;  // frames of a new block looked for in the previous one

// The stereo frames of a ring element.
inline DWORD* FramesOf(WAVEBUFFER* element) { return reinterpret_cast<DWORD*>(element->Data); }

// Percent of a range of `total` sectors done with `left` still to read;
// 100 for an empty range.
float Percent(long total, long left);

// Asks the drive's transport to end the read in flight (the ASPI abort of
// its request); the drive's WaitCDDA then reports the read ended with an
// error. A drive that ignores the abort ends the read at its time-out.
void AbortRead(CBaseCD* drive);

// Waits for the drive's read in flight, calling idle() between polls of up
// to 100 ms. Once `running` clears, the read is aborted: a stop does not
// wait for a read that the drive holds.
template <class Idle>
void WaitForRead(CBaseCD* drive, const std::atomic<int>& running, Idle&& idle) {
  bool aborted = false;
  while (!drive->WaitCDDA(0)) {
    idle();
    if (!aborted && !running.load()) {
      AbortRead(drive);
      aborted = true;
    }
  }
}

// Reads the range from its start over and over, at most `block` sectors and
// 64 KB at a time, for `seconds` or until `running` clears, so that the
// drive is at speed when the copy begins. `read` starts one read of n
// sectors at `at` into buffer and waits for it. A spin-up read that failed
// leaves no error code behind.
void SpinUp(CBaseCD* drive, CCDAdress start, long sectors, int block, uint32_t seconds,
            const std::atomic<int>& running, const std::function<void(CCDAdress at, long n, void* buffer)>& read);

// The copy state that the block loop moves on, held by the engine.
struct BlockState {
  CCDAdress* next;            // the next read
  CCDAdress* lastBlockStart;  // the block read last
  long* lastBlockLength;
  long* sectorsLeft;
  long* readLength;           // the length of the last read, at the end
  int* index;                 // the buffer (0 or 1) that receives the next read
  int block;
  int synch;
  long total;
  int firstReadAttempts;      // 0: as many as the range has sectors
};

// An engine's two read buffers, its reads and hand-overs, its error code
// and the callbacks of the block loop. The loop asks Running between reads.
class BlockBuffers {
 public:
  virtual bool Running() = 0;
  // Buffer `index` is free for the next read; false when the copy was
  // stopped while it waited for one.
  virtual bool Take(int index) = 0;
  // The verified read into buffer `index`; false when it failed (and when
  // it was cut short by a stop).
  virtual bool Read(CCDAdress at, long sectors, int index) = 0;
  virtual int Error() = 0;
  virtual void SetError(int code) = 0;
  virtual int WriterError() = 0;  // the writer's Lasterror
  // Synchronising mode: aligns the new block and hands over the previous.
  virtual void SynchWave() = 0;
  // Normal mode: hands over buffer 0 and, with 2, buffer 1.
  virtual void FlushWave(int count) = 0;
  // Hands over `frames` frames of buffer `index`.
  virtual void FlushSynch(int frames, int index) = 0;
  virtual void WritePercent(float percent) = 0;
  virtual void WriteSektorsSkipped(CCDAdress first, long count) = 0;
  virtual void WriteDone() = 0;

 protected:
  ~BlockBuffers() = default;
};

// Normal (synchronise false) and synchronising mode: a first read that
// leaves out the sectors that do not read at the range's start, then one
// block after the other into the two buffers, handed over in pairs or
// aligned by their overlap; ends with WriteDone.
void CopyBlocks(BlockBuffers& engine, const BlockState& state, bool synchronise);

// The sector bookkeeping of the overlap synchronisation: the next read, the
// block just read, the sectors still to read, the sectors the block was
// moved back, the drift of the joints in frames and the sectors the drift
// took off the range's end.
struct SynchCursor {
  CCDAdress* next;
  CCDAdress* lastBlockStart;
  long* lastBlockLength;
  long* sectorsLeft;
  int* extra;
  int* drift;
  int* driftSectors;
};
// Every third search without a match: the block is read again one sector
// earlier (and one sector longer while it is shorter than `block`).
void MoveBlockBack(const SynchCursor& cursor, int block);
// The new block belongs at `position` of the previous one: its drift from
// where it belongs without jitter adds up to how far the drive now reads
// from where its first read landed. A drift of a whole sector later ends
// the range a sector sooner; one of a sector earlier gives such a sector
// back, never reading past the range's end.
void FollowDrift(const SynchCursor& cursor, int position, int block, int synch);

// The Knuth-Morris-Pratt shift table of the pattern's first 512 frames:
// entry i = (i + 1) - b, b the length of the longest proper prefix of
// pattern[0..i] that is also its suffix.
void MakeSynchTable(const DWORD* pattern, DWORD* table);

// Where the pattern begins in the previous block of `block` sectors, first
// candidate (block - 2 * synch - extra) * 588. A first candidate below 0 is
// raised to 294; so is one of 0 when `raiseZero` (the threaded engine), the
// single-thread engine searches that one from frame 0. A pattern that also
// matches at the position expected without jitter is placed there. Sets
// *found; when nothing matches, returns that expected position.
int SynchSearch(const DWORD* pattern, const DWORD* data, const DWORD* table, int block, int synch,
                int extra, bool raiseZero, int* found);

// Digital silence before the first and after the last sound of a range is
// dropped; silence between sounds is kept, held back until the next frames
// with sound.
struct SilenceState {
  int* beforeSound;
  int* inSound;
  int* held;
};
struct SilenceCut {
  int first = 0;          // the first frame to write
  int samples = 0;        // how many frames from there
  int silenceBefore = 0;  // zero frames to write before them
};
SilenceCut ApplySilenceRule(const SilenceState& state, const DWORD* data, int frames);

// The length that places the audio-read test: the range's length, or the
// readable part of it when the range ends in the disc's last audio track and
// the drive reports a readable end inside it.
int32_t ProbeTestLength(CBaseCD* drive, CCDAdress start, long sectors);

// Reads 3 sectors in the middle of the tested length twice (the second time
// over a buffer of 7Fh bytes): 0, ERR_NO_READ_MEMORY or ERR_NO_AUDIO_READ.
// `read` returns true when the 3 sectors were read. `buffer` holds at least
// 3 sectors; null: a buffer of its own.
int AudioReadTest(const std::function<bool(CCDAdress, long, void*)>& read, CCDAdress start,
                  int32_t testLength, uint8_t* buffer = nullptr);

}  // namespace kel_detail
