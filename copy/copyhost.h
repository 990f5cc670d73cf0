// What a copy job needs from the program around it: the busy flag of the
// drive it copies from, the flags of a copy from several drives, the flag
// that tells a waiting caller the job is done, and the text of a failed
// drive command's sense data. The shell installs one host for the process
// at start-up; without one a job keeps no flags and explains a failed drive
// command by its error code alone.
#pragma once
#include "platform/os/win32.h"

class CSCSICD;

class ICopyHost {
 public:
  virtual ~ICopyHost() = default;
  // Keeps polling and queries away from the drive while it copies.
  virtual void SetDriveBusy(int drive, BOOL busy) = 0;
  // TRUE while a copy from several drives runs (the disc is not ejected
  // after each job then).
  virtual BOOL BatchCopyRunning() = 0;
  // The flag that stops a copy from several drives: set when a job starts,
  // cleared after a clean automatic copy.
  virtual void SetStopBatch(BOOL stop) = 0;
  // Set once the job's thread has finished (or could not start).
  virtual void SetCopyJobDone() = 0;
  // Shows the drive's sense data as a message unless quiet; returns the id
  // of the string that explains it.
  virtual UINT ReportSenseError(CSCSICD* drive, BOOL quiet) = 0;
};

namespace kelcopy {
void SetCopyHost(ICopyHost* host);  // null: none
ICopyHost* GetCopyHost();

// A copy that runs on the user-interface thread (and pumps its messages
// there) holds one of these for its whole run; work that must not run in
// the middle of such a copy waits while UiThreadCopies() is above 0.
class UiThreadCopyScope {
 public:
  UiThreadCopyScope();
  ~UiThreadCopyScope();
  UiThreadCopyScope(const UiThreadCopyScope&) = delete;
  UiThreadCopyScope& operator=(const UiThreadCopyScope&) = delete;
};
int UiThreadCopies();
}  // namespace kelcopy
