// The rows of kel-bench-copy that look at whole processes: the program at
// rest against a minimal Qt Widgets window, start to a ready window and
// exit, and the system calls of a copy (counted by strace).
#pragma once
#include <functional>
#include <string>

namespace kelbench {

// The program and the minimal window side by side: CPU share and wake-ups
// (context switches of all threads) a second over `seconds`, once both have
// settled; then `rounds` alternated starts of each to a ready window and
// their exits on SIGTERM. The program starts in a scratch home with the
// stand-in drive and its sample disc.
void ProcessRows(double seconds, int rounds);

// The system calls that this process makes while work runs: strace -f -c
// attaches to this thread (and follows the threads it starts); -1 when
// strace cannot be run.
long CountSystemCalls(const std::function<void()>& work);

}  // namespace kelbench
