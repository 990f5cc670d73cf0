// The progress message of a copy: posted from the copy threads to the
// progress window with a kind in wParam and, for most kinds, a heap record
// in lParam that the window frees.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui/winuser.h"

#define WM_COPYPROGRESS (WM_USER + 0x1FA)

enum {
  COPYPROGRESS_TEXT = 0,
  COPYPROGRESS_PERCENT = 1,
  COPYPROGRESS_READING = 2,
  COPYPROGRESS_SYNCH = 4,
  COPYPROGRESS_SYNCHEND = 5,
  COPYPROGRESS_FLUSHING = 6,
  COPYPROGRESS_FLUSHINGEND = 7,
  COPYPROGRESS_SYNCHERROR = 8,
  COPYPROGRESS_UNDERRUN = 9,
  COPYPROGRESS_REREAD = 10,
  COPYPROGRESS_SKIPPED = 11,
  COPYPROGRESS_BUFFERUSAGE = 13,
  COPYPROGRESS_MINCOPIES = 15,
};

// Allocated with new by the sender; only the fields its kind reads are set.
struct TCopyProgress {
  float Percent;
  std::string Text;
  int32_t Sector;
  int32_t Count;
  int32_t JobBytes;
  int32_t BytesBefore;
  int32_t ItemBytes;
  uint32_t ItemMilliseconds;
  uint32_t JobMilliseconds;  // kind 15: the number of identical copies
  double BufferUsage;
};
