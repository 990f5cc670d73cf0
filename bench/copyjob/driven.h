// The real program (and other processes) started, looked at and ended by
// the benches of kel-bench-copy: spawning with a chosen environment, the
// CPU of a process's threads by name, and the program worked by its hand
// (tools/uidriver) through a copy and Kel > Exit.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelbench {

std::string Folder(const std::string& path);
// This program's file.
std::string SelfPath();
// A new folder below /tmp for a home of its own.
std::string ScratchHome();

// Starts argv with this process's environment, `set` lines (NAME=value)
// replacing their names and `unset` names left out; -1 on failure. cwd: the
// folder it starts in (empty: this one's). Its output goes to /dev/null.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& set,
            const std::vector<std::string>& unset, const std::string& cwd = "");
// SIGTERM, then SIGKILL after 5 s; waits for it.
void Stop(pid_t pid);

// The folders /proc/<pid>/task/<tid> of its living threads.
std::vector<std::string> Tasks(pid_t pid);
// CPU seconds of a process's living threads, summed by thread name
// (schedstat: nanoseconds).
std::map<std::string, double> TaskCpu(pid_t pid);
// User and system seconds of the whole process, ended threads included
// (/proc/<pid>/stat, clock ticks); -1 once it is gone.
double ProcessCpuOf(pid_t pid);
// The process's first child (strace's traced program); -1 when none.
pid_t FirstChild(pid_t pid);
// The wall clock (CLOCK_REALTIME) in seconds, as strace -ttt prints it.
double RealSeconds();

// The environment of the driven runs: a home of their own with the stand-in
// drive of home/devices.ini, offscreen.
std::vector<std::string> DrivenEnvironment(const std::string& home);

// Where a run of the program driven by the hand spent its time, seconds
// from its spawn; negative where it did not get there.
struct DrivenRun {
  double window = -1;     // its main window has the keyboard
  double dialog = -1;     // F9 sent: the copy dialog is open
  double dialogOk = -1;   // its OK pressed
  double copied = -1;     // the progress window's button reads "Close"
  double closed = -1;     // Close pressed
  double exitChosen = -1; // Kel > Exit chosen
  double ended = -1;      // the process has ended
  bool clean = false;     // with status 0
  int status = -1;        // of waitpid
  double spawnedReal = 0; // RealSeconds() at the spawn
  double cpu = -1;        // user + system seconds of the whole process (wait4)
  long maxResidentKB = -1;  // its peak resident memory once "Close" is seen (VmHWM)
  double Exit() const { return ended >= 0 && exitChosen >= 0 ? ended - exitChosen : -1; }
};

bool Failed(const DrivenRun& r);

struct DriveOptions {
  bool copy = true;                      // Ctrl+A, F9, OK, the copy, Close
  std::vector<std::string> tracePrefix;  // e.g. strace and its options, before "--" and the program
  std::vector<std::string> env;          // lines that replace those of DrivenEnvironment
  int pauseMs = 2;                       // between the questions to the hand while it waits
  // Called with the program's pid (under strace: strace's child) once the
  // copy dialog's OK is pressed, and once "Close" is seen.
  std::function<void(pid_t)> atCopyStart, atCopyEnd;
};

// One run of argv (the program, or the minimal window) with the hand in it,
// started in cwd, with home's environment: up to its window, then with
// `copy` the copy of every track to its end and Close; then Exit through
// the menu, and the end. Says nothing when the hand was not built (every
// run fails).
DrivenRun DriveRun(const std::vector<std::string>& argv, const std::string& home, const std::string& cwd,
                   const DriveOptions& options);

// A process run to its end: wall seconds, user + system seconds and exit
// status (-1 when it could not start).
struct ProcessCost {
  double wall = 0, cpu = 0;
  int status = -1;
};
ProcessCost RunProcess(const std::vector<std::string>& argv, const std::string& cwd);
// The peak resident memory (KB) of one more run of argv, started by
// /usr/bin/time, whose own memory is small: wait4's ru_maxrss of a process
// started from this one would keep this one's peak (an exec keeps the peak
// of the memory it replaced). -1 without /usr/bin/time or when it failed.
long PeakOfProcess(const std::vector<std::string>& argv, const std::string& cwd);

// The WAVE files below a folder and their bytes in all.
std::pair<int, uintmax_t> WaveFiles(const std::string& folder);

// A home of its own for the driven runs: a sample disc of `minutes` in
// `tracks` tracks of equal length on the stand-in drive (with the extra
// devices.ini lines `drive`), the program's store written by one first run
// that is not counted (a new user's settings: output to the folder it
// started in, the integrated WAVE writer, the default ring, burst mode),
// and the output folder.
struct ProgramHome {
  std::string home, program, cue, out, error;
  int tracks = 0;
  double secondsPerTrack = 0;
  std::string settings;  // in words
};
bool MakeProgramHome(ProgramHome& h, double minutes, int tracks, const std::string& drive);
void RemoveProgramHome(const ProgramHome& h);
// Whether out holds every track whole (a header and the track's audio).
bool WholeCopy(const ProgramHome& h);
// Sets the read mode of the stand-in (drive 0) in the program's store:
// 1 synchronised, 2 burst.
bool SetDriveMode(const ProgramHome& h, int mode);
// The peer's files: its out folder.
std::string PeerFolder(const ProgramHome& h);

// The points of a traced run (strace -f -ttt -T) inside the copy, seconds
// of the wall clock (RealSeconds): the first output file's open, the first
// read of the disc image after it, the syncs (when, how long), the writes
// into output files and the image reads of the stand-in (count, seconds),
// the last rename of an output file and the process's exit_group.
struct CopyTrace {
  double outputOpen = -1, firstRead = -1, lastRename = -1, exitGroup = -1;
  std::vector<std::pair<double, double>> syncs;
  long writes = 0, imageReads = 0;
  double writeSeconds = 0, imageReadSeconds = 0;
};
CopyTrace ReadCopyTrace(const std::string& file);
// One driven copy under strace (files output and the disc's image only);
// extra lines of environment in env.
DrivenRun TracedCopy(const ProgramHome& h, CopyTrace& t, const std::vector<std::string>& env = {});

}  // namespace kelbench
