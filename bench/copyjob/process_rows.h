// The rows of kel-bench-copy that look at whole processes: the program at
// rest against a minimal Qt Widgets window, start to a ready window and
// exit, and the program driven through a copy and its exit.
#pragma once
#include <functional>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kelbench {

// The program and the minimal window side by side: CPU share and wake-ups
// (context switches of all threads) a second over `seconds`, once both have
// settled; then `rounds` alternated starts of each to a ready window and
// their exits on SIGTERM. The program starts in a scratch home with the
// stand-in drive and its sample disc.
void ProcessRows(double seconds, int rounds);

// The program as a user runs it, worked by its hand (tools/uidriver): start,
// F9, the copy dialog's OK, the copy of a 5-minute stand-in disc, Close and
// Kel > Exit, with the settings of a new user; in `rounds` rounds of changing
// order beside the program ended through its menu without a copy and the
// minimal window ended through its menu. Prints the parts of the run, the
// exits and the ratios of the pairs,
// then the points inside the copy from one run under strace. Says so when
// the hand was not built.
void CopyAndExitRows(int rounds);

// A display for the rows that need a real X server: DISPLAY when it is set,
// else an Xvfb started here with openbox on it (both ended with this
// object); display stays empty when there is neither, and why says so.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  std::string display, why;

 private:
  pid_t pid_ = -1, wm_ = -1;
};

}  // namespace kelbench
