#include "bench/copyjob/process_rows.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/common/bench_common.h"
#include "bench/copyjob/driven.h"
#include "devices/sample_disc.h"
#ifdef UIDRIVER_PATH
#include "tools/uidriver/hand.h"
#endif

extern char** environ;

namespace kelbench {
namespace {

// CPU time (seconds) and wake-ups (voluntary context switches: the thread
// slept and was woken) of every thread the process has.
struct Sample {
  double cpu = 0;
  long switches = 0;
};

Sample Take(pid_t pid) {
  Sample s;
  for (const std::string& t : Tasks(pid)) {
    std::ifstream sched(t + "/schedstat");
    double ns = 0;
    if (sched >> ns) s.cpu += ns / 1e9;
    std::ifstream status(t + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        s.switches += std::atol(line.c_str() + line.find(':') + 1);
  }
  return s;
}

// Run time of the process's first thread, seconds.
double MainThreadCpu(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  return sched >> ns ? ns / 1e9 : -1;
}

struct Subject {
  const char* name;
  std::vector<std::string> argv;
  std::vector<std::string> set;
};

// Whether the process's first thread sits in poll or ppoll (the toolkit's
// wait for events) or in a sleep (an idle handler's pause between turns).
bool InPoll(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return call >> number && (number == 7 || number == 271 || number == 35 || number == 230);
}

// Start to a ready window: from the spawn to the moment the first thread
// goes to wait for events, that is the start of the first 20 ms in which
// it sat in such a wait and ran for less than 0.05 ms (looked at every 2 ms). Then the exit:
// SIGTERM to the end of the process. Seconds both; a negative start when
// the process ended first.
std::pair<double, double> StartAndExit(const Subject& s, const std::vector<std::string>& unset) {
  const auto t0 = Clock::now();
  const pid_t pid = Spawn(s.argv, s.set, unset);
  if (pid <= 0) return {-1, -1};
  double quietSince = 0, quietCpu = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double cpu = MainThreadCpu(pid);
    const double now = Seconds(t0);
    if (cpu < 0 || now > 20) {
      Stop(pid);
      return {-1, -1};
    }
    if (cpu - quietCpu > 0.00005 || !InPoll(pid)) {
      quietSince = now;
      quietCpu = cpu;
    } else if (now - quietSince >= 0.02) {
      break;
    }
  }
  const double ready = quietSince;
  const auto e0 = Clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return {ready, Seconds(e0)};
}

}  // namespace

void ProcessRows(double seconds, int rounds) {
  const std::string self = SelfPath();
  const std::string program = Folder(self) + "/winkel32";
  // Its own home and runtime folder: no other instance of the program is
  // found there.
  const std::string home = ScratchHome();
  const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + home,
                                        "XDG_CONFIG_HOME=" + home + "/.config",
                                        "XDG_DATA_HOME=" + home + "/.local/share", "XDG_RUNTIME_DIR=" + home,
                                        "KEL_HIDE_PHYSICAL=1"};
  const std::vector<std::string> unset = {"KEL_DEVICES"};
  std::vector<Subject> subjects = {{"program", {program}, env}, {"minimal Qt window", {Folder(self) + "/kel-bench-minimal-window"}, env}};
  if (access(program.c_str(), X_OK) != 0) {
    std::printf("process rows: %s not built\n", program.c_str());
    return;
  }
  // A first start makes the sample disc in the scratch home; it is not
  // counted.
  for (const Subject& s : subjects) StartAndExit(s, unset);
  // At rest, side by side.
  std::vector<pid_t> pids;
  for (const Subject& s : subjects) pids.push_back(Spawn(s.argv, s.set, unset));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::vector<Sample> before;
  for (pid_t p : pids) before.push_back(Take(p));
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = Seconds(t0);
  std::vector<Sample> after;
  for (pid_t p : pids) after.push_back(Take(p));
  for (pid_t p : pids) Stop(p);
  double share[2] = {0, 0}, wakes[2] = {0, 0};
  for (size_t i = 0; i < subjects.size(); ++i) {
    share[i] = 100 * (after[i].cpu - before[i].cpu) / wall;
    wakes[i] = double(after[i].switches - before[i].switches) / wall;
    std::printf("%-34s %8.2f %% of a core, %6.1f wake-ups a second over %.0f s\n",
                (std::string(subjects[i].name) + " at rest").c_str(), share[i], wakes[i], wall);
  }
  std::printf("at rest: program %.2f %% of a core and %.1f wake-ups/s (goal <= 0.3 %%, <= 15/s); minimal window "
              "%.2f %%, %.1f/s\n",
              share[0], wakes[0], share[1], wakes[1]);
  // Start and exit, alternated.
  std::vector<double> start[2], exitTime[2], startRatio, exitRatio;
  for (int r = 0; r < rounds; ++r) {
    // In turns first, so that a drift of the machine's load falls on both.
    std::pair<double, double> got[2];
    for (size_t k = 0; k < subjects.size(); ++k) {
      const size_t i = (k + size_t(r)) % subjects.size();
      got[i] = StartAndExit(subjects[i], unset);
      if (got[i].first < 0) continue;
      start[i].push_back(got[i].first);
      exitTime[i].push_back(got[i].second);
    }
    if (got[0].first >= 0 && got[1].first >= 0) {
      startRatio.push_back(Ratio(got[0].first, got[1].first));
      exitRatio.push_back(Ratio(got[0].second, got[1].second));
    }
  }
  for (size_t i = 0; i < subjects.size(); ++i)
    std::printf("%-34s start to window %.3f s, exit %.3f s (medians of %zu)\n", subjects[i].name,
                Summarise(start[i]).median, Summarise(exitTime[i]).median, start[i].size());
  std::printf("start to window / minimal Qt window over %zu alternating pairs (goal <= 2): %s\n", startRatio.size(),
              SpreadText(Summarise(startRatio)).c_str());
  std::printf("exit on SIGTERM %.3f s (goal <= 0.1 s); / minimal Qt window, which cleans up as a program does: %s\n",
              Summarise(exitTime[0]).median, SpreadText(Summarise(exitRatio)).c_str());
  std::system(("rm -rf '" + home + "'").c_str());
}

#ifdef UIDRIVER_PATH
void CopyAndExitRows(int rounds) {
  signal(SIGPIPE, SIG_IGN);  // a program that ended before its answer
  const std::string minimal = Folder(SelfPath()) + "/kel-bench-minimal-window";
  ProgramHome h;
  if (!MakeProgramHome(h, 5, 4, "")) {
    std::printf("copy and exit rows: %s\n", h.error.c_str());
    RemoveProgramHome(h);
    return;
  }
  std::printf("whole program driven by its hand (start, F9, the copy dialog's OK, the copy of a 5-minute disc of 4 "
              "tracks into WAVE files, Close, Kel > Exit) with the settings of a new user (%s); offscreen; load %s\n",
              h.settings.c_str(), LoadText().c_str());
  // In turns: the program with a copy, without one, the minimal window,
  // each round in another order.
  const DriveOptions copy, noCopy = [] {
    DriveOptions o;
    o.copy = false;
    return o;
  }();
  std::vector<DrivenRun> withCopy, withoutCopy, window;
  std::vector<double> exitRatio, idleExitRatio, afterCopyRatio;
  for (int round = 0; round < rounds; ++round) {
    DrivenRun got[3];
    for (int k = 0; k < 3; ++k) {
      switch ((k + round) % 3) {
        case 0:
          FreshFolder(h.out);
          got[0] = DriveRun({h.program}, h.home, h.out, copy);
          if (!WholeCopy(h)) got[0].clean = false;
          break;
        case 1: got[1] = DriveRun({h.program}, h.home, h.out, noCopy); break;
        default: got[2] = DriveRun({minimal}, h.home, h.out, noCopy);
      }
    }
    if (Failed(got[0]) || Failed(got[1]) || Failed(got[2])) {
      std::printf("round %d: a run failed (with a copy %s, without %s, minimal window %s)\n", round,
                  Failed(got[0]) ? "failed" : "ok", Failed(got[1]) ? "failed" : "ok", Failed(got[2]) ? "failed" : "ok");
      continue;
    }
    withCopy.push_back(got[0]);
    withoutCopy.push_back(got[1]);
    window.push_back(got[2]);
    exitRatio.push_back(Ratio(got[0].Exit(), got[2].Exit()));
    idleExitRatio.push_back(Ratio(got[1].Exit(), got[2].Exit()));
    afterCopyRatio.push_back(Ratio(got[0].Exit(), got[1].Exit()));
  }
  auto med = [](const std::vector<DrivenRun>& runs, auto part) {
    std::vector<double> v;
    for (const DrivenRun& r : runs) v.push_back(part(r));
    return Summarise(v).median;
  };
  std::printf("parts of the run with a copy, medians of %zu (seconds):\n", withCopy.size());
  std::printf("  start to window %.3f, F9 to the copy dialog %.3f, OK to \"Close\" (job set-up, copy, syncs) %.3f,\n"
              "  Close to Exit chosen %.3f, exit %.3f; whole %.3f\n",
              med(withCopy, [](const DrivenRun& r) { return r.window; }),
              med(withCopy, [](const DrivenRun& r) { return r.dialog - r.window; }),
              med(withCopy, [](const DrivenRun& r) { return r.copied - r.dialogOk; }),
              med(withCopy, [](const DrivenRun& r) { return r.exitChosen - r.closed; }),
              med(withCopy, [](const DrivenRun& r) { return r.Exit(); }),
              med(withCopy, [](const DrivenRun& r) { return r.ended; }));
  std::printf("exit through Kel > Exit: after a copy %.3f s, without one %.3f s, minimal Qt window %.3f s (goal "
              "<= 0.1 s after a copy)\n",
              med(withCopy, [](const DrivenRun& r) { return r.Exit(); }),
              med(withoutCopy, [](const DrivenRun& r) { return r.Exit(); }),
              med(window, [](const DrivenRun& r) { return r.Exit(); }));
  std::printf("exit after a copy / minimal Qt window over %zu alternating rounds: %s\n", exitRatio.size(),
              SpreadText(Summarise(exitRatio)).c_str());
  std::printf("exit without a copy / minimal Qt window: %s\n", SpreadText(Summarise(idleExitRatio)).c_str());
  std::printf("exit after a copy / without one: %s\n", SpreadText(Summarise(afterCopyRatio)).c_str());
  // One more run under strace for the points inside the copy.
  CopyTrace t;
  const DrivenRun traced = TracedCopy(h, t);
  if (Failed(traced) || t.outputOpen < 0 || t.firstRead < 0 || t.exitGroup < 0) {
    std::printf("traced run: incomplete\n");
  } else {
    // The trace's clock against the bench's.
    const double offset = -traced.spawnedReal;
    int copySyncs = 0, exitSyncs = 0;
    double copySync = 0, exitSync = 0;
    for (const auto& [at, took] : t.syncs) {
      if (at + offset < traced.exitChosen) {
        ++copySyncs;
        copySync += took;
      } else {
        ++exitSyncs;
        exitSync += took;
      }
    }
    std::printf("one run under strace (slower): OK %.3f s -> output file open %.3f s (job set-up %.3f), first "
                "read %.3f s later, %d syncs of the copy %.3f s in all, last file renamed %.3f s before "
                "\"Close\" was seen; exit_group %.3f s after Exit chosen, %d syncs there %.3f s\n",
                traced.dialogOk, t.outputOpen + offset, t.outputOpen + offset - traced.dialogOk,
                t.firstRead - t.outputOpen, copySyncs, copySync, traced.copied - (t.lastRename + offset),
                t.exitGroup + offset - traced.exitChosen, exitSyncs, exitSync);
  }
  RemoveProgramHome(h);
}
#else
void CopyAndExitRows(int) { std::printf("copy and exit rows: skipped (the hand of tools/uidriver is not built)\n"); }
#endif

XServer::XServer() {
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    display = d;
    return;
  }
  if (access("/usr/bin/Xvfb", X_OK) != 0) {
    why = "DISPLAY is not set and Xvfb is not installed";
    return;
  }
  // Xvfb names the display it took on the pipe.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                   "1280x1024x24"};
  std::vector<char*> a;
  for (std::string& x : argv) a.push_back(x.data());
  a.push_back(nullptr);
  if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string number;
  char c;
  while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    why = "Xvfb did not start";
    return;
  }
  display = ":" + number;
  // A window manager gives the program's window the keyboard, as on a
  // desktop; the hand waits for that.
  if (access("/usr/bin/openbox", X_OK) == 0) {
    wm_ = Spawn({"/usr/bin/openbox"}, {"DISPLAY=" + display}, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

XServer::~XServer() {
  if (wm_ > 0) Stop(wm_);
  if (pid_ > 0) Stop(pid_);
}

}  // namespace kelbench
