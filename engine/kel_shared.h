// Pieces both extraction engines use: the progress figure, the wait for a
// read with its abort on stop, the spin-up, the block loop of normal and
// synchronising mode, the overlap search, the silence rule and the
// audio-read test with its readable-end probe.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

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

// Positions the drive's head at `at` (SEEK), so that the read that follows
// lands as the first read after a seek does.
void SeekTo(CBaseCD* drive, CCDAdress at);

// The sector after the last one a read that goes on past the range's end
// (at `rangeEnd`) may touch: the end of the run of audio tracks that holds
// the range's last sector; rangeEnd when the table of contents says nothing.
long AudioRunEnd(CBaseCD* drive, long rangeEnd);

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
  // Synchronising mode: the drive's offset in frames from where its first
  // read landed, the sectors the current block was moved back, and whether
  // the last search found its joint.
  int* drift = nullptr;
  int* extra = nullptr;
  int* found = nullptr;
  bool voting = false;        // every read is the repeated-read vote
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
  // it was cut short by a stop). `fromDisc`: the drive may hold these
  // sectors in its cache, which must be emptied of them first.
  virtual bool Read(CCDAdress at, long sectors, int index, bool fromDisc) = 0;
  virtual DWORD* Frames(int index) = 0;  // the audio of buffer `index`
  // The verified read of up to a block into memory of its own, as the
  // first read after a seek to `at` (and, with `elsewhere`, after a read
  // far from it); false when it failed.
  virtual bool ReadAfterSeek(CCDAdress at, long sectors, bool elsewhere, std::vector<DWORD>& frames) = 0;
  // The bytes a read of that many sectors puts into a buffer (with C2
  // bytes, before they are squeezed out).
  virtual size_t ReadBytes(long sectors) = 0;
  virtual int Error() = 0;
  virtual void SetError(int code) = 0;
  virtual int WriterError() = 0;  // the writer's Lasterror
  // Normal mode: hands over buffer 0 and, with 2, buffer 1.
  virtual void FlushWave(int count) = 0;
  // Hands over `frames` frames of buffer `index`.
  virtual void FlushSynch(int frames, int index) = 0;
  // Buffer `index` was taken for a read that hands nothing over: it is
  // given back (to the writer as an empty element, in its turn).
  virtual void Release(int index) = 0;
  virtual void WritePercent(float percent) = 0;
  virtual void WriteSynch() = 0;
  virtual void WriteSynchEnd() = 0;
  // A block whose joint could not be placed: counted and reported.
  virtual void SynchError() = 0;
  virtual void WriteSektorsSkipped(CCDAdress first, long count) = 0;
  virtual void WriteDone() = 0;
  CBaseCD* drive = nullptr;

 protected:
  ~BlockBuffers() = default;
};

// Normal (synchronise false) and synchronising mode: a first read that
// leaves out the sectors that do not read at the range's start, then one
// block after the other into the two buffers, handed over in pairs or
// aligned by their overlap; ends with WriteDone.
void CopyBlocks(BlockBuffers& engine, const BlockState& state, bool synchronise);

// Synchronising mode after the first read (which lies in buffer
// 1 - *state.index and is the copy's reference): every new block overlaps
// the one before, is placed by its content (SynchSearch) and the one before
// is handed over up to that place. The copy holds exactly the frames from
// the first read's start to the range's end, reading on past the range's
// end while the drive lands early, as far as the disc's audio goes. The
// range's last sectors are read once more from the disc and compared, as
// every joint compares the sectors two blocks share. A block that cannot be
// placed, an end that cannot be reached or a last sector that no second
// read confirms is a synchronisation failure.
void SynchWave(BlockBuffers& engine, const BlockState& state, long firstLength);

// The Knuth-Morris-Pratt shift table of the pattern's first 512 frames:
// entry i = (i + 1) - b, b the length of the longest proper prefix of
// pattern[0..i] that is also its suffix.
void MakeSynchTable(const DWORD* pattern, DWORD* table);

// Where the new block belongs in the previous one. A place matches when
// the new block's frames equal the previous block's from there to its end
// (at least 512 frames compared, all of them). Only places from
// expected - radius to expected + radius are looked at.
struct SynchJoint {
  int position = 0;              // the place, when `places` is 1
  int places = 0;                // 0: none, 1: one place, 2: more than one
  bool expectedMatches = false;  // `expected` itself is a place
};
SynchJoint SynchSearch(const DWORD* fresh, int freshFrames, const DWORD* previous, int previousFrames,
                       const DWORD* table, int expected, int radius);

// Where read b stands against read a by content: the frame of a at which
// b's first frame belongs (negative: b begins before a). A place counts
// when b agrees with a on every frame they share within a's first aFrames,
// at least 512 of them; places from expected - radius to expected + radius
// are looked at, the nearest first (`position` is the nearest place).
SynchJoint PlaceBy(const DWORD* a, int aFrames, const DWORD* b, int bFrames, int expected, int radius);

// Where `content` (frames of a block read before) lies in a read of
// `sectors` from `sector` as the first read after a seek: its first frame
// at frame `place` of the read, looked for within a sector of `expected`.
// Two reads, the second after a read elsewhere, must agree (three pairs at
// most); false when they never do or the content has no one place.
bool SeekLanding(BlockBuffers& e, long sector, long sectors, const DWORD* content, int contentFrames, int expected,
                 int& place);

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
// `read` returns true when the sectors it was given were read; the 3 go in
// reads of at most sectorsPerRead (what the drive's transfer limit allows).
// `buffer` holds at least 3 sectors; null: a buffer of its own.
int AudioReadTest(const std::function<bool(CCDAdress, long, void*)>& read, CCDAdress start,
                  int32_t testLength, int sectorsPerRead, uint8_t* buffer = nullptr);

}  // namespace kel_detail
