// The progress posts that the track copy job and the range copy send to
// their progress window, written once: the record posts, the read
// animation, the write indicator's blink, the percent with the ring's
// usage, and the message pump that keeps the window alive and turns its
// Cancel into a stop.
//
// The reporter holds no state of its own: it works on the counters of the
// object that reports (each keeps them as its own members) and on its
// progress window, so it is made where it is used.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "copy/copyprogress.h"
#include "engine/cdadress.h"
#include "platform/ui/winuser.h"

class CBaseWaveMT;
class CCopyProgressDlg;

class CCopyProgressReporter {
 public:
  // The write indicator's off phase; the low bits count the steps left.
  static constexpr uint32_t kFlushOff = 256;

  CCopyProgressReporter(CCopyProgressDlg* dlg, uint32_t& readingCalls, uint32_t& flushState, uint32_t& lastTenths)
      : m_pDlg(dlg), m_rReadingCalls(readingCalls), m_rFlushState(flushState), m_rLastTenths(lastTenths) {}

  // Posts kind to the window; the window frees the record. Without a window,
  // or when the post fails, the record is freed here.
  void Post(int kind, std::unique_ptr<TCopyProgress> record = nullptr) const;
  void PostText(const std::string& text) const;

  // The start of a track or a range: animation, blink and percent from 0.
  void Restart() const;
  // The read animation advances on every second read.
  void Reading() const;
  // The write indicator is switched on by at most three flushes and off by
  // as many flush ends, then starts over.
  void Flushing() const;
  void FlushingEnd() const;
  void SynchError() const { Post(COPYPROGRESS_SYNCHERROR); }
  void Underrun(CCDAdress at) const;
  void ReRead(CCDAdress start, long sectors) const { PostSectors(COPYPROGRESS_REREAD, start, sectors); }
  void Skipped(CCDAdress first, long count) const { PostSectors(COPYPROGRESS_SKIPPED, first, count); }
  void MinimumNotReached(CCDAdress start, long sectors, unsigned long copies) const;

  // What a percent post tells about the job and the current item (a track,
  // or the range, which is then the whole job).
  struct TPercentFigures {
    int64_t JobBytes = 0;
    int64_t BytesBefore = 0;
    int64_t ItemBytes = 0;
    uint32_t ItemStart = 0;  // GetTickCount stamps
    uint32_t JobStart = 0;
  };
  // percent: of the item read. overall: the part of the item still waiting
  // in writer's ring is taken off. usageFirstAtFull: without overall, a
  // percent of 100 or more posts the ring's usage before the percent too.
  void Percent(float percent, bool overall, CBaseWaveMT* writer, const TPercentFigures& figures,
               bool usageFirstAtFull) const;

 private:
  void PostSectors(int kind, CCDAdress start, long count) const;
  void PostUsage(double usage) const;

  CCopyProgressDlg* m_pDlg;
  uint32_t& m_rReadingCalls;
  uint32_t& m_rFlushState;
  uint32_t& m_rLastTenths;
};

// What a copy may have written differently from the disc, counted from the
// engine's callbacks on its reader thread over the whole copy (every track
// of a job): blocks whose joint could not be placed, sectors left out, and
// sectors whose repeated reads ended below the minimum of identical ones.
// The thread that ends the copy makes its closing line from it.
class CCopyDifferences {
 public:
  // The sectors of the engine's blocks in a copy of rangeSectors: the
  // drive's sectors per read (fewer with C2 bytes, and as its transfer
  // limit of maxTransfer bytes allows), as many as fit into a ring element
  // of elementBytes, at most the range.
  static long BlockSectors(int maxSektors, bool c2, uint32_t maxTransfer, uint32_t elementBytes, long rangeSectors);
  // A synchronisation failure in a block of that many sectors.
  void SynchFailure(long blockSectors);
  void Skipped(CCDAdress first, long count);
  void BelowMinimum(CCDAdress start, long sectors);

  // Nothing counted: the file is the disc's audio as far as the copy knows.
  bool Clean() const;
  // "Copy completed." for a clean copy; the synchronisation failures' line
  // when they are all there is; otherwise the line that says how many of
  // the copy's sectors may differ and names each count that occurred. The
  // skipped and the below-minimum sectors count each sector once (a block
  // voted again, an overlap read twice); the sum adds the blocks of the
  // synchronisation failures and is at most copySectors.
  std::string ClosingLine(long copySectors) const;

 private:
  // Sector ranges as first -> end, merged where they meet.
  using Ranges = std::map<long, long>;
  static void Add(Ranges& ranges, long first, long count);
  static long Size(const Ranges& ranges);

  mutable std::mutex m_lock;
  long m_nSynchFailures = 0;
  long m_nSynchSectors = 0;
  Ranges m_skipped;
  Ranges m_belowMinimum;
};

namespace kelcopy {

// The calling thread's messages. waiting nonzero: one message; 0: every
// waiting one, none when none waits, at above-normal priority with
// highPriority. cancelCheck runs after each message and at the end.
// yieldEveryMs nonzero: the messages of a backlog are taken without a round
// of the toolkit's events each, except once every yieldEveryMs.
template <class CancelCheck>
void PumpProgressMessages(int waiting, bool highPriority, DWORD yieldEveryMs, CancelCheck&& cancelCheck) {
  MSG msg;
  if (waiting) {
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
    cancelCheck();
    return;
  }
  // The window's Cancel reaches the copy only as its flag, which may have
  // been set by an event that this look let the toolkit handle: look at it
  // on every call.
  if (!PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    cancelCheck();
    return;
  }
  HANDLE self = GetCurrentThread();
  const int priority = GetThreadPriority(self);
  if (highPriority) SetThreadPriority(self, THREAD_PRIORITY_ABOVE_NORMAL);
  DWORD yielded = GetTickCount();
  for (;;) {
    UINT how = PM_REMOVE;
    if (GetTickCount() - yielded < yieldEveryMs)
      how |= PM_NOYIELD;
    else
      yielded = GetTickCount();
    if (!PeekMessage(&msg, nullptr, 0, 0, how)) break;
    TranslateMessage(&msg);
    SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    cancelCheck();
  }
  if (highPriority) SetThreadPriority(self, priority);
  cancelCheck();
}

}  // namespace kelcopy
