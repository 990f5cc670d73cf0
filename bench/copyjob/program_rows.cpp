#include "bench/copyjob/program_rows.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/bench_common.h"
#include "bench/common/cdplayer_discs.h"
#include "bench/copyjob/driven.h"

namespace kelbench {
namespace {

// The environment lines of the display: the toolkit's X11 platform on it,
// else offscreen.
std::vector<std::string> DisplayEnv(const std::string& display) {
  // Lines are "NAME=value" for the child's environment: with no display the toolkit renders
  // offscreen, otherwise it uses its xcb platform on that DISPLAY.
  if (display.empty()) return {"QT_QPA_PLATFORM=offscreen"};
  return {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display};
}

std::string DisplayName(const std::string& display) {
  return display.empty() ? std::string("offscreen") : "under X on " + display;
}

std::string Range(const std::vector<double>& v, const char* format) {
  const Spread s = Summarise(v);
  char b[128], f[64];
  std::snprintf(f, sizeof f, "%s (%s..%s)", format, format, format);
  std::snprintf(b, sizeof b, f, s.median, s.low, s.high);
  return b;
}

// cd-paranoia in the peer's folder, a file per track, then its files and
// the folder synced as the program syncs its own; `disable` adds -Z (no
// verification, as burst mode). The wall time covers both; the peak
// memory is cd-paranoia's.
struct PeerRun {
  // Exit status, wall time and CPU of the cd-paranoia run itself; the sync has a separate timing.
  ProcessCost paranoia;
  double syncWall = 0;
  bool ok = false;
  double Wall() const { return paranoia.wall + syncWall; }
};

// A run is ok only when both cd-paranoia and sync exit with status 0, the folder holds exactly one
// file per track, and the total size matches to the byte.
PeerRun Paranoia(const ProgramHome& h, bool disable) {
  PeerRun p;
  const std::string dir = PeerFolder(h);
  FreshFolder(dir);
  std::vector<std::string> argv = {"cd-paranoia", "-q", "-d", h.cue, "-B"};
  if (disable) argv.push_back("-Z");
  argv.insert(argv.end(), {"--", "1-"});
  p.paranoia = RunProcess(argv, dir);
  std::vector<std::string> sync = {"sync"};
  // "%.2d" zero-pads, so the names run track01.cdda.wav, track02.cdda.wav and so on; the "." added
  // after them also syncs the folder itself.
  for (int n = 1; n <= h.tracks; ++n) {
    char b[32];
    std::snprintf(b, sizeof b, "track%.2d.cdda.wav", n);
    sync.push_back(b);
  }
  sync.push_back(".");
  const ProcessCost s = RunProcess(sync, dir);
  p.syncWall = s.wall;
  const auto [files, bytes] = WaveFiles(dir);
  // Each track is whole sectors of 2352 bytes at 75 a second, plus a 44-byte WAV header. For
  // example, a 75 s track gives 5625 sectors, so 5625 * 2352 + 44 = 13,230,044 bytes.
  const uintmax_t track = uintmax_t(h.secondsPerTrack * 75 + 0.5) * 2352 + 44;
  p.ok = p.paranoia.status == 0 && s.status == 0 && files == h.tracks && bytes == uintmax_t(h.tracks) * track;
  return p;
}

// cd-paranoia's peak memory in MB on the home's disc (one more run); -1
// when it cannot be measured.
double ParanoiaPeakMB(const ProgramHome& h, bool disable) {
  // The folder is cleared before the run so the files start fresh, and cleared again after it so
  // no files remain.
  const std::string dir = PeerFolder(h);
  FreshFolder(dir);
  std::vector<std::string> argv = {"cd-paranoia", "-q", "-d", h.cue, "-B"};
  if (disable) argv.push_back("-Z");
  argv.insert(argv.end(), {"--", "1-"});
  const long kb = PeakOfProcess(argv, dir);
  FreshFolder(dir);
  // For example, 20,480 kB gives 20.0 MB; a zero or negative reading gives -1.
  return kb > 0 ? double(kb) / 1024 : -1;
}

// CPU seconds of the threads named `name` among the sample.
double Named(const std::map<std::string, double>& t, const char* name) {
  // A name with no threads in the sample counts as 0 s.
  const auto it = t.find(name);
  return it == t.end() ? 0 : it->second;
}

// The main thread's id equals the pid, so this reads that one thread's entry. Its first schedstat
// field is time on the CPU in nanoseconds; the result is 0 when the file cannot be read, for
// instance after the process has ended.
double MainThreadCpuOf(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  return sched >> ns ? ns / 1e9 : 0;
}

// What a copy of the program cost from its OK to "Close": the process's CPU,
// its first thread's (the window's), the stand-in drive's request thread's.
struct CopySpan {
  // process, window and drive hold differences: the hooks subtract a sample at OK and add one at
  // "Close".
  double wall = 0, process = 0, window = 0, drive = 0;
  double before = 0, atEnd = 0;       // the process's CPU at OK and at "Close"
  double startReal = 0, endReal = 0;  // RealSeconds
  std::vector<long> driveThreads;     // the request threads' ids
  // The process's CPU without kel-aspi's, which stands in for drive and kernel work.
  double Program() const { return process - drive; }
};

// The span is captured by reference, so it must outlive the DriveRun that uses these options. Both
// hooks hold copies of `sample`, which itself refers to the same span.
DriveOptions SpanOptions(const std::string& display, CopySpan& span, int pauseMs) {
  DriveOptions o;
  o.env = DisplayEnv(display);
  o.pauseMs = pauseMs;
  // A sign of -1 at the start and +1 at the end leaves each field holding end minus start.
  auto sample = [&span](pid_t pid, double sign) {
    span.process += sign * ProcessCpuOf(pid);
    span.window += sign * MainThreadCpuOf(pid);
    span.drive += sign * Named(TaskCpu(pid), "kel-aspi");
  };
  // At OK this records the real time and total CPU, subtracts a sample, and keeps the ids of
  // threads whose comm is "kel-aspi". Each id is taken from the last path component of its task
  // folder.
  o.atCopyStart = [&span, sample](pid_t pid) {
    span.startReal = RealSeconds();
    span.before = ProcessCpuOf(pid);
    sample(pid, -1);
    for (const std::string& t : Tasks(pid)) {
      std::ifstream comm(t + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "kel-aspi")
        span.driveThreads.push_back(std::atol(t.c_str() + t.rfind('/') + 1));
    }
  };
  // atEnd is kept so that WholeRunRows can take the CPU spent after "Close" as the total minus
  // this.
  o.atCopyEnd = [&span, sample](pid_t pid) {
    span.endReal = RealSeconds();
    span.atEnd = ProcessCpuOf(pid);
    sample(pid, +1);
    span.wall = span.endReal - span.startReal;
  };
  return o;
}

// The calls of a trace (strace -f -ttt, one line per call with its thread's
// id) between two moments: all, those of the threads `drive`, and the poll
// calls of thread `window` (all and those with a zero time-out).
struct CallCount {
  long all = 0, drive = 0, polls = 0, zeroPolls = 0;
};

// Each line starts with a thread id and a time in seconds; lines outside [from, to] are skipped.
CallCount CountCalls(const std::string& file, double from, double to, const std::vector<long>& drive, long window) {
  CallCount c;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    long tid = 0;
    double at = 0;
    std::string rest;
    if (!(words >> tid >> at) || at < from || at > to) continue;
    std::getline(words >> std::ws, rest);
    // Resumed ("<..."), exit ("+++") and signal ("---") lines are not counted, so a call that
    // strace split into two lines counts once.
    if (rest.rfind("<...", 0) == 0 || rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0) continue;
    // Lines with no parenthesis are not calls.
    if (rest.find('(') == std::string::npos) continue;
    ++c.all;
    if (std::find(drive.begin(), drive.end(), tid) != drive.end()) ++c.drive;
    if (tid == window && (rest.rfind("poll(", 0) == 0 || rest.rfind("ppoll(", 0) == 0)) {
      ++c.polls;
      // If ") = " is missing, end is npos and substr keeps the whole line.
      const size_t end = rest.find(") = ");
      const std::string args = rest.substr(0, end);
      // "po" tells poll from ppoll. A poll with a zero time-out ends its arguments in ", 0", while
      // a ppoll with one carries a zeroed timespec.
      if ((rest[0] == 'p' && rest[1] == 'o' && args.size() > 3 && args.compare(args.size() - 3, 3, ", 0") == 0) ||
          args.find("{tv_sec=0, tv_nsec=0}") != std::string::npos)
        ++c.zeroPolls;
    }
  }
  return c;
}

}  // namespace

void Program40xRows(int rounds, const std::string& display) {
  // With SIGPIPE ignored, a write to a pipe whose reader has gone returns an error instead of
  // ending the bench.
  signal(SIGPIPE, SIG_IGN);
  ProgramHome h;
  if (!MakeProgramHome(h, 5, 4, "slow = 40\n")) {
    std::printf("the program at a 40x drive: %s\n", h.error.c_str());
    RemoveProgramHome(h);
    return;
  }
  // For example, 4 tracks of 75 s give 4 * 75 * 75 = 22,500 sectors.
  const double sectors = h.tracks * h.secondsPerTrack * 75;
  std::printf("the real program at a stand-in drive limited to 40x, %s: the copy of a 5-minute disc of 4 tracks "
              "from the copy dialog's OK to \"Close\" (%s; the hand asked every 100 ms); load %s\n",
              DisplayName(display).c_str(), h.settings.c_str(), LoadText().c_str());
  const char* names[2] = {"burst", "synchronised"};
  // The mode numbers pair with names by index: 2 is burst and 1 is synchronised.
  const int modes[2] = {2, 1};
  std::vector<double> program[2], window[2], others[2], drive[2], speed[2], calls[2], own[2], polls[2], zero[2],
      memory[2];
  const std::string trace = h.home + "/calls.txt";
  for (int round = 0; round < rounds; ++round)
    for (int k = 0; k < 2; ++k) {
      // Round 0 runs burst then synchronised, round 1 the reverse, and so on.
      const int m = (k + round) % 2;
      if (!SetDriveMode(h, modes[m])) {
        std::printf("the program's store has no read mode for its drive\n");
        RemoveProgramHome(h);
        return;
      }
      FreshFolder(h.out);
      CopySpan span;
      const DrivenRun r = DriveRun({h.program}, h.home, h.out, SpanOptions(display, span, 100));
      // A failed run is skipped for its mode only, so the two modes can end up with different
      // sample counts.
      if (Failed(r) || !WholeCopy(h) || span.wall <= 0) {
        std::printf("round %d, %s: the run failed\n", round, names[m]);
        continue;
      }
      // Percent of one core: for example, 1.5 s of CPU over 60 s of wall time gives 2.5 %.
      program[m].push_back(100 * span.Program() / span.wall);
      window[m].push_back(100 * span.window / span.wall);
      others[m].push_back(100 * (span.Program() - span.window) / span.wall);
      drive[m].push_back(100 * span.drive / span.wall);
      // sectors / 75 is the seconds of audio, so 300 s copied in 10 s gives 30x.
      speed[m].push_back(sectors / 75 / span.wall);
      memory[m].push_back(double(r.maxResidentKB) / 1024);
      // The same copy under strace for its system calls.
      if (access("/usr/bin/strace", X_OK) != 0) continue;
      SetDriveMode(h, modes[m]);
      FreshFolder(h.out);
      CopySpan traced;
      DriveOptions o = SpanOptions(display, traced, 100);
      o.tracePrefix = {"/usr/bin/strace", "-f", "-qq", "-ttt", "-o", trace};
      pid_t programPid = -1;
      const auto start = o.atCopyStart;
      // The original hook is copied into the wrapper before o.atCopyStart is replaced; the wrapper
      // keeps the pid for CountCalls.
      o.atCopyStart = [&, start](pid_t pid) {
        programPid = pid;
        start(pid);
      };
      const DrivenRun t = DriveRun({h.program}, h.home, h.out, o);
      if (Failed(t) || traced.wall <= 0 || programPid <= 0) {
        std::printf("round %d, %s: the run under strace failed\n", round, names[m]);
        continue;
      }
      // The pid serves as the window thread's id, since the main thread's id equals the pid.
      const CallCount c = CountCalls(trace, traced.startReal, traced.endReal, traced.driveThreads, programPid);
      calls[m].push_back(double(c.all) / sectors);
      own[m].push_back(double(c.all - c.drive) / sectors);
      polls[m].push_back(double(c.polls) / traced.wall);
      zero[m].push_back(double(c.zeroPolls) / traced.wall);
      // The trace is removed each round, so the next strace run writes a fresh file.
      std::remove(trace.c_str());
    }
  // cd-paranoia's peak memory on the same disc (its reads are not paced).
  const double peer = ParanoiaPeakMB(h, true);
  for (int m = 0; m < 2; ++m) {
    if (program[m].empty()) continue;
    std::printf("program at a 40x drive, %s, %s, medians (ranges) of %zu rounds:\n", names[m],
                DisplayName(display).c_str(), program[m].size());
    std::printf("  share of a core: the program's own threads %s %% (goal <= 3 %%): the window thread %s %%, the "
                "others (reader, writer, job, the toolkit's) %s %%; the stand-in drive's request thread kel-aspi "
                "%s %% apart\n",
                Range(program[m], "%.2f").c_str(), Range(window[m], "%.2f").c_str(), Range(others[m], "%.2f").c_str(),
                Range(drive[m], "%.2f").c_str());
    std::printf("  x-speed from OK to \"Close\" %s\n", Range(speed[m], "%.1f").c_str());
    if (!calls[m].empty())
      std::printf("  under strace: system calls per sector without kel-aspi's %s (goal < 0.3), with them %s; the "
                  "window thread's poll calls a second %s, %s of them with a zero time-out\n",
                  Range(own[m], "%.3f").c_str(), Range(calls[m], "%.3f").c_str(), Range(polls[m], "%.0f").c_str(),
                  Range(zero[m], "%.0f").c_str());
    std::printf("  peak memory (VmHWM once \"Close\" is seen) %s MB against cd-paranoia -Z's %.1f MB on the same "
                "disc (/usr/bin/time): %.2fx (goal <= 2)\n",
                Range(memory[m], "%.1f").c_str(), peer, Ratio(Summarise(memory[m]).median, peer));
  }
  RemoveProgramHome(h);
}

void WholeRunRows(int rounds, const std::vector<int>& minutes, const std::string& display) {
  signal(SIGPIPE, SIG_IGN);
  for (const int length : minutes) {
    // Discs of up to 5 minutes get 4 tracks, those up to 20 minutes get 8, and longer ones get 18.
    const int tracks = length <= 5 ? 4 : length <= 20 ? 8 : 18;
    ProgramHome h;
    if (!MakeProgramHome(h, length, tracks, "")) {
      std::printf("whole runs of a %d-minute disc: %s\n", length, h.error.c_str());
      RemoveProgramHome(h);
      continue;
    }
    std::printf("whole runs of a %d-minute disc of %d tracks at the unlimited stand-in drive, %s: the program from "
                "its spawn to its end (start, Ctrl+A, F9, OK, the copy, Close, Kel > Exit; %s) against cd-paranoia "
                "(-B, a file per track, followed by a sync of its files and folder; the program syncs each file "
                "and its folder), %d rounds of turning order; load %s\n",
                length, tracks, DisplayName(display).c_str(), h.settings.c_str(), rounds, LoadText().c_str());
    // 0 program burst, 1 cd-paranoia -Z, 2 program synchronised, 3 cd-paranoia.
    std::vector<double> whole[4], span[4], memory[4], cpu[4], ratio[2], spanRatio[2], memoryRatio[2];
    std::vector<double> drive, window, dialog, setUpToClose, closeToExit, exitTime, sync;
    std::vector<double> cpuBefore, cpuWindow, cpuOthers, cpuAfter;  // of the burst runs
    for (int round = 0; round < rounds; ++round) {
      // -1 marks a variant that failed or did not run this round.
      double got[4] = {-1, -1, -1, -1}, gotSpan[4] = {-1, -1, -1, -1}, gotMemory[4] = {-1, -1, -1, -1};
      for (int k = 0; k < 4; ++k) {
        const int i = (k + round) % 4;
        if (i == 0 || i == 2) {
          // When the mode cannot be set, got stays -1 and the pairs that need this run are dropped
          // for the round.
          if (!SetDriveMode(h, i == 0 ? 2 : 1)) {
            std::printf("  the program's store has no read mode for its drive\n");
            continue;
          }
          FreshFolder(h.out);
          CopySpan s;
          // The hand asks every 2 ms here, against 100 ms in the 40x row, so that polling adds
          // little to whole-run times.
          DriveOptions o = SpanOptions(display, s, 2);
          const DrivenRun r = DriveRun({h.program}, h.home, h.out, o);
          if (Failed(r) || !WholeCopy(h)) continue;
          got[i] = r.ended;
          gotSpan[i] = r.copied - r.dialogOk;
          gotMemory[i] = double(r.maxResidentKB) / 1024;
          cpu[i].push_back(r.cpu);
          if (i == 0) {
            drive.push_back(s.drive);
            cpuBefore.push_back(s.before);
            cpuWindow.push_back(s.window);
            cpuOthers.push_back(s.Program() - s.window);
            // CPU after "Close" is the run's total minus the process's CPU that was sampled at
            // "Close".
            cpuAfter.push_back(r.cpu - s.atEnd);
            window.push_back(r.window);
            dialog.push_back(r.dialogOk - r.window);
            setUpToClose.push_back(r.copied - r.dialogOk);
            closeToExit.push_back(r.exitChosen - r.copied);
            exitTime.push_back(r.Exit());
          }
        } else {
          const PeerRun p = Paranoia(h, i == 1);
          if (!p.ok) continue;
          got[i] = p.Wall();
          // For the peer, whole and span are the same time: cd-paranoia plus its sync.
          gotSpan[i] = p.Wall();
          cpu[i].push_back(p.paranoia.cpu);
          if (i == 1) sync.push_back(p.syncWall);
        }
      }
      // Only variants that succeeded this round add their whole time, span and memory.
      for (int i = 0; i < 4; ++i)
        if (got[i] > 0) {
          whole[i].push_back(got[i]);
          span[i].push_back(gotSpan[i]);
          memory[i].push_back(gotMemory[i]);
        }
      // Pairs are (0, 1) and (2, 3). A ratio is taken only when both sides succeeded in the same
      // round, so each ratio compares runs made close together.
      for (int p = 0; p < 2; ++p)
        if (got[2 * p] > 0 && got[2 * p + 1] > 0) {
          ratio[p].push_back(got[2 * p] / got[2 * p + 1]);
          spanRatio[p].push_back(gotSpan[2 * p] / gotSpan[2 * p + 1]);
        }
    }
    // Peak memory: the program's VmHWM once "Close" is seen, cd-paranoia's
    // from one more run of each mode.
    const double peerPeak[2] = {ParanoiaPeakMB(h, true), ParanoiaPeakMB(h, false)};
    for (int p = 0; p < 2; ++p)
      for (double m : memory[2 * p]) memoryRatio[p].push_back(Ratio(m, peerPeak[p]));
    const char* pairs[2] = {"burst against cd-paranoia -Z (no verification)",
                            "synchronised against cd-paranoia's default mode (full verification)"};
    for (int p = 0; p < 2; ++p) {
      if (ratio[p].empty()) {
        std::printf("  %s: every run failed\n", pairs[p]);
        continue;
      }
      std::printf("  %s, %d minutes: program %s s whole, %s s from OK to \"Close\", CPU %s s; cd-paranoia %s s "
                  "with its sync, CPU %s s\n",
                  pairs[p], length, Range(whole[2 * p], "%.3f").c_str(), Range(span[2 * p], "%.3f").c_str(),
                  Range(cpu[2 * p], "%.3f").c_str(), Range(whole[2 * p + 1], "%.3f").c_str(),
                  Range(cpu[2 * p + 1], "%.3f").c_str());
      std::printf("    whole program / cd-paranoia %s; its copy (OK to \"Close\") / cd-paranoia %s\n",
                  SpreadText(Summarise(ratio[p])).c_str(), SpreadText(Summarise(spanRatio[p])).c_str());
      std::printf("    peak memory: program %s MB, cd-paranoia %.1f MB; program / cd-paranoia %s (goal <= 2)\n",
                  Range(memory[2 * p], "%.1f").c_str(), peerPeak[p], SpreadText(Summarise(memoryRatio[p])).c_str());
    }
    // Where a burst run spends its time.
    if (!whole[0].empty() && !whole[1].empty()) {
      std::printf("  where a burst run goes, medians (s): start to window %.3f, window to the copy dialog's OK "
                  "(Ctrl+A, F9, the hand) %.3f, OK to \"Close\" %.3f, \"Close\" to Exit chosen %.3f, exit %.3f; "
                  "whole %.3f against cd-paranoia -Z %.3f (of it its sync %.3f); the stand-in drive's request "
                  "thread kel-aspi %.3f s of CPU (what a drive and the kernel do), the rest of the process %.3f s\n",
                  Summarise(window).median, Summarise(dialog).median, Summarise(setUpToClose).median,
                  Summarise(closeToExit).median, Summarise(exitTime).median, Summarise(whole[0]).median,
                  Summarise(whole[1]).median, Summarise(sync).median, Summarise(drive).median,
                  Summarise(cpu[0]).median - Summarise(drive).median);
      std::printf("  the burst run's CPU (s, medians; clock ticks): up to OK (start, window, dialog) %.3f; OK to "
                  "\"Close\" the window thread %.3f, the other threads of the program (reader, writer, job, the "
                  "toolkit's) %.3f, kel-aspi %.3f; after \"Close\" (the exit) %.3f; cd-paranoia -Z %.3f in all\n",
                  Summarise(cpuBefore).median, Summarise(cpuWindow).median, Summarise(cpuOthers).median,
                  Summarise(drive).median, Summarise(cpuAfter).median, Summarise(cpu[1]).median);
      // The breakdown under strace is taken from a burst run.
      SetDriveMode(h, 2);
      CopyTrace t;
      std::vector<std::string> env = DisplayEnv(display);
      const DrivenRun traced = TracedCopy(h, t, env);
      // A trace time of -1 means that event was not seen.
      if (Failed(traced) || t.outputOpen < 0 || t.firstRead < 0 || t.lastRename < 0) {
        std::printf("  burst run under strace: incomplete\n");
      } else {
        // Trace times are on the real clock while the DrivenRun times count from the spawn; adding
        // o converts the former to the latter.
        const double o = -traced.spawnedReal;
        double syncs = 0;
        // Only syncs that began before Exit was chosen are summed.
        for (const auto& s : t.syncs)
          if (s.first + o < traced.exitChosen) syncs += s.second;
        std::printf("  one burst run under strace (slower): OK to the first output file's open (job set-up) %.3f, "
                    "to the first image read %.3f more, the copy to the last rename %.3f (in it %zu syncs %.3f, "
                    "%ld writes into the files %.3f, %ld image reads of the stand-in %.3f), the last rename to "
                    "\"Close\" seen %.3f\n",
                    t.outputOpen + o - traced.dialogOk, t.firstRead - t.outputOpen, t.lastRename - t.firstRead,
                    t.syncs.size(), syncs, t.writes, t.writeSeconds, t.imageReads, t.imageReadSeconds,
                    traced.copied - (t.lastRename + o));
      }
    }
    std::fflush(stdout);
    RemoveProgramHome(h);
  }
}

// The program is started and exited without a copy, once for each of four "CDPLAYER.INI" sizes per
// round, and each size's added start and exit times are taken against the empty file's from the
// same round.
void CDPlayerRows(int rounds) {
  signal(SIGPIPE, SIG_IGN);
  ProgramHome h;
  if (!MakeProgramHome(h, 5, 4, "")) {
    std::printf("\"CDPLAYER.INI\" rows: %s\n", h.error.c_str());
    RemoveProgramHome(h);
    return;
  }
  // The file is placed in the home's per-user data folder, which is cleared first.
  const std::string data = h.home + "/.local/share/Tovel";
  FreshFolder(data);
  const std::string path = data + "/CDPLAYER.INI";
  const int sizes[] = {0, 1000, 10000, 50000};
  std::vector<std::string> files;
  for (int n : sizes) files.push_back(CDPlayerDiscs(n));
  std::printf("the program's start (to its window) and exit (Kel > Exit to its end) with a \"CDPLAYER.INI\" of "
              "other discs against an empty file, offscreen, the stand-in's disc not in the file, %d rounds of "
              "turning order; load %s\n",
              rounds, LoadText().c_str());
  DriveOptions o;
  // With copy off, a run is only start, window, Kel > Exit and the end.
  o.copy = false;
  std::vector<double> start[4], exits[4], addedStart[4], addedExit[4];
  for (int round = 0; round < rounds; ++round) {
    DrivenRun got[4];
    for (int k = 0; k < 4; ++k) {
      const int i = (k + round) % 4;
      // The file is rewritten before each run, so every run starts from the intended size.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << files[size_t(i)];
      got[i] = DriveRun({h.program}, h.home, h.out, o);
    }
    // A round counts only when all four runs succeeded, since every added value subtracts got[0]
    // from the same round.
    if (std::any_of(got, got + 4, [](const DrivenRun& r) { return Failed(r); })) {
      std::printf("round %d: a run failed\n", round);
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      start[i].push_back(got[i].window);
      exits[i].push_back(got[i].Exit());
      // For i = 0 these differences are always 0.
      addedStart[i].push_back(got[i].window - got[0].window);
      addedExit[i].push_back(got[i].Exit() - got[0].Exit());
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (start[i].empty()) continue;
    char growth[160] = "";
    if (i > 0) {
      // For example, at i = 2 discs = (10000 - 1000) / 1000 = 9; added start medians of 0.020 s
      // and 0.002 s give 1000 * 0.018 / 9 = 2.0 ms per 1,000 discs. At i = 1 the row before is the
      // empty file, so from is 0.
      const double discs = (sizes[i] - sizes[i > 1 ? i - 1 : 0]) / 1000.0;
      const double from = i > 1 ? 1 : 0;
      std::snprintf(growth, sizeof growth, "; per 1,000 discs more than the row before: start %+.1f ms, exit %+.1f ms",
                    1000 * (Summarise(addedStart[i]).median - from * Summarise(addedStart[i - 1]).median) / discs,
                    1000 * (Summarise(addedExit[i]).median - from * Summarise(addedExit[i - 1]).median) / discs);
    }
    // The size in MB is the generated text's length divided by 1e6.
    std::printf("  %6d discs (%5.1f MB): start %s s, exit %s s; added to the empty file's: start %s s, exit %s s "
                "(goal <= 0.1 s each)%s\n",
                sizes[i], double(files[size_t(i)].size()) / 1e6, Range(start[i], "%.3f").c_str(),
                Range(exits[i], "%.3f").c_str(), Range(addedStart[i], "%+.3f").c_str(),
                Range(addedExit[i], "%+.3f").c_str(), growth);
  }
  RemoveProgramHome(h);
}

}  // namespace kelbench
