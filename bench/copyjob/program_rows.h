// The rows of kel-bench-copy that time the real program (winkel32) as a
// whole process, worked by its hand (tools/uidriver) with a new user's
// settings, against a peer doing the same work.
#pragma once
#include <string>
#include <vector>

namespace kelbench {

// The program copying a 5-minute disc from a stand-in drive limited to 40x
// on the X display `display` (offscreen when empty), burst and synchronised
// in rounds of turning order: the share of a core of its own threads (the
// window thread apart) and of the stand-in drive's request thread
// "kel-aspi"; under strace, its system calls per sector with and without
// that thread's and the window thread's poll calls a second; its peak
// memory against cd-paranoia's on the same disc.
void Program40xRows(int rounds, const std::string& display);

// Whole runs (start, the copy of every track, Exit) of discs of each length
// in `minutes`: burst against `cd-paranoia -Z`, synchronised against
// cd-paranoia's default mode, each side's files synced, in rounds of
// turning order; then where a burst run spends its time (one run under
// strace) against cd-paranoia -Z's run and its sync.
void WholeRunRows(int rounds, const std::vector<int>& minutes, const std::string& display);

// The program's start (to its window) and exit (Kel > Exit to its end) with
// a "CDPLAYER.INI" of 1,000, 10,000 and 50,000 other discs against an empty
// file, in rounds of turning order.
void CDPlayerRows(int rounds);

}  // namespace kelbench
