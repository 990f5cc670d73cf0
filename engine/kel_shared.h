// Pieces both extraction engines use: the overlap search, the silence rule
// and the audio-read test with its readable-end probe.
#pragma once
#include <cstdint>
#include <functional>

#include "engine/basecd.h"
#include "engine/cdadress.h"
#include "platform/os/win32.h"

namespace kel_detail {

constexpr int kSynchPattern = 512;  // frames of a new block looked for in the previous one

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
