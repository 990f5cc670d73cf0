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
#include "devices/sample_disc.h"
#ifdef UIDRIVER_PATH
#include "tools/uidriver/hand.h"
#endif

extern char** environ;

namespace kelbench {
namespace {

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string SelfPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Starts argv with this process's environment, `set` lines (NAME=value)
// replacing their names and `unset` names left out; -1 on failure.
// cwd: the folder it starts in (empty: this one's).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& set,
            const std::vector<std::string>& unset, const std::string& cwd = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string line = *e;
    const std::string name = line.substr(0, line.find('='));
    bool drop = std::find(unset.begin(), unset.end(), name) != unset.end();
    for (const std::string& s : set) drop = drop || s.substr(0, s.find('=')) == name;
    if (!drop) env.push_back(line);
  }
  env.insert(env.end(), set.begin(), set.end());
  std::vector<char*> a, e;
  for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::vector<std::string> Tasks(pid_t pid) {
  std::vector<std::string> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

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

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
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

std::string ScratchHome() {
  char tmpl[] = "/tmp/kel-bench-home-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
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
namespace {

constexpr unsigned kExitCommand = 57665;  // Kel > Exit
constexpr int kIdOk = 1, kIdCancel = 2;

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
  double Exit() const { return ended >= 0 && exitChosen >= 0 ? ended - exitChosen : -1; }
};

bool Failed(const DrivenRun& r) { return !r.clean || r.ended < 0; }

// The environment of the driven runs: a home of their own with the stand-in
// drive of devices.ini there.
std::vector<std::string> DrivenEnvironment(const std::string& home) {
  return {"QT_QPA_PLATFORM=offscreen",
          "HOME=" + home,
          "XDG_CONFIG_HOME=" + home + "/.config",
          "XDG_DATA_HOME=" + home + "/.local/share",
          "XDG_RUNTIME_DIR=" + home,
          "KEL_HIDE_PHYSICAL=1",
          "KEL_DEVICES=" + home + "/devices.ini"};
}

// One run of argv (the program, or the minimal window) with the hand in it,
// started in cwd: up to its window, then with `copy` F9, the copy dialog's
// OK, the copy of every track to its end and Close; then Exit through the menu, and the
// end. The hand is asked every 2 ms while the bench waits for a state.
DrivenRun DriveRun(const std::vector<std::string>& argv, const std::string& home, const std::string& cwd,
                   bool copy, const std::vector<std::string>& tracePrefix = {}) {
  DrivenRun r;
  kelhand::Hand hand(UIDRIVER_PATH);
  std::vector<std::string> set = DrivenEnvironment(home);
  const std::vector<std::string> handEnv = hand.Prepare();
  std::vector<std::string> command = argv;
  if (!tracePrefix.empty()) {
    // The hand goes to the traced program alone, not to strace.
    command = tracePrefix;
    for (const std::string& e : handEnv) command.insert(command.end(), {"-E", e});
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
  } else {
    set.insert(set.end(), handEnv.begin(), handEnv.end());
  }
  const auto t0 = Clock::now();
  const pid_t pid = Spawn(command, set, {"LD_PRELOAD"}, cwd);
  hand.Started();
  if (pid <= 0) return r;
  auto until = [&](const std::string& ask, auto pred) {
    return pred(hand.AskUntil(ask, pred, 10000, 2));
  };
  auto is = [](const char* want) { return [want](const std::string& a) { return a == want; }; };
  bool ok = until("active", is("main"));
  r.window = ok ? Seconds(t0) : -1;
  if (ok && copy) {
    // Every track, as a user copies a whole disc.
    ok = hand.Ask("key Ctrl+A") == "sent" && hand.Ask("key F9") == "sent" && until("modal", [](const std::string& a) { return a != "none" && !a.empty(); });
    r.dialog = ok ? Seconds(t0) : -1;
    ok = ok && hand.Ask("answer " + std::to_string(kIdOk)) == "pressed";
    r.dialogOk = ok ? Seconds(t0) : -1;
    ok = ok && until("text " + std::to_string(kIdCancel), is("Close"));
    r.copied = ok ? Seconds(t0) : -1;
    ok = ok && hand.Ask("press " + std::to_string(kIdCancel)) == "pressed";
    r.closed = ok ? Seconds(t0) : -1;
  }
  // Exit is greyed until the copy has let go of the drive.
  ok = ok && until("menu mouse 0 " + std::to_string(kExitCommand), is("chosen"));
  r.exitChosen = ok ? Seconds(t0) : -1;
  int status = 0;
  if (!ok) {
    Stop(pid);
    return r;
  }
  waitpid(pid, &status, 0);
  r.ended = Seconds(t0);
  r.clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.status = status;
  return r;
}

// The points of a traced run (strace -ttt -T) inside the copy, seconds of
// the trace's own clock: the output file's open, the first read of the
// disc image after it, the syncs (their count and time) and the end.
struct CopyTrace {
  double outputOpen = -1, firstRead = -1, lastRename = -1, exitGroup = -1;
  std::vector<std::pair<double, double>> syncs;  // from the output's open on: when, how long
};

CopyTrace ReadCopyTrace(const std::string& file) {
  CopyTrace t;
  std::ifstream in(file);
  std::string line;
  long imageFd = -1;
  while (std::getline(in, line)) {
    // "PID SECONDS.MICROS call(args) = result <duration>"
    std::istringstream words(line);
    long pid = 0;
    double at = 0;
    std::string rest;
    if (!(words >> pid >> at)) continue;
    std::getline(words >> std::ws, rest);
    const auto result = [&] {
      const size_t eq = rest.rfind(") = ");
      return eq == std::string::npos ? -1L : std::atol(rest.c_str() + eq + 4);
    };
    const auto duration = [&] {
      const size_t lt = rest.rfind('<');
      return lt == std::string::npos ? 0.0 : std::atof(rest.c_str() + lt + 1);
    };
    if (rest.rfind("openat(", 0) == 0) {
      if (rest.find(".bin\"") != std::string::npos) imageFd = result();
      if (t.outputOpen < 0 && rest.find(".incomplete.") != std::string::npos) t.outputOpen = at;
    } else if (rest.rfind("pread64(", 0) == 0) {
      if (t.outputOpen >= 0 && t.firstRead < 0 && imageFd >= 0 && std::atol(rest.c_str() + 8) == imageFd)
        t.firstRead = at;
    } else if (rest.rfind("fsync(", 0) == 0 || rest.rfind("fdatasync(", 0) == 0) {
      if (t.outputOpen >= 0) t.syncs.push_back({at, duration()});
    } else if (rest.rfind("rename", 0) == 0) {
      if (rest.find(".incomplete.") != std::string::npos) t.lastRename = at;
    } else if (rest.rfind("exit_group(", 0) == 0) {
      t.exitGroup = at;
    }
  }
  return t;
}

double Median(const std::vector<double>& v) { return Summarise(v).median; }

// The WAVE files under a folder and their bytes in all.
std::pair<int, uintmax_t> WaveFiles(const std::string& folder) {
  std::pair<int, uintmax_t> n{0, 0};
  std::error_code e;
  for (const auto& f : std::filesystem::recursive_directory_iterator(folder, e))
    if (f.is_regular_file(e) && f.path().extension() == ".wav") {
      ++n.first;
      n.second += f.file_size(e);
    }
  return n;
}

}  // namespace

void CopyAndExitRows(int rounds) {
  signal(SIGPIPE, SIG_IGN);  // a program that ended before its answer
  const std::string self = SelfPath();
  const std::string program = Folder(self) + "/winkel32";
  const std::string minimal = Folder(self) + "/kel-bench-minimal-window";
  if (access(program.c_str(), X_OK) != 0) {
    std::printf("copy and exit rows: %s not built\n", program.c_str());
    return;
  }
  const std::string home = ScratchHome();
  keldev::SampleDiscOptions options;
  options.folder = home + "/disc";
  options.tracks = 4;
  options.seconds.assign(4, 75);
  options.pregapTracks = {};
  std::string cue, error;
  if (!keldev::WriteSampleDisc(options, cue, error)) {
    std::printf("copy and exit rows: %s\n", error.c_str());
    return;
  }
  std::ofstream(home + "/devices.ini") << "[drive bench]\nroute = aspi 0:0:0\nimage = " << cue << "\n";
  const std::string out = home + "/out", paranoiaOut = home + "/paranoia";
  FreshFolder(out);
  FreshFolder(paranoiaOut);
  char paranoia[PATH_MAX] = {};
  if (FILE* p = popen("command -v cd-paranoia", "r")) {
    if (!std::fgets(paranoia, sizeof paranoia, p)) paranoia[0] = 0;
    pclose(p);
    paranoia[std::strcspn(paranoia, "\n")] = 0;
  }
  // A first run that is not counted writes the store of a new user (its
  // output folder is the folder it started in) and pays for the caches.
  DrivenRun first = DriveRun({program}, home, out, true);
  // Each track whole: 75 s of audio and a header.
  const auto whole = [&] {
    const auto [files, bytes] = WaveFiles(out);
    return files == 4 && bytes == 4 * (75u * 176400u + 44u);
  };
  if (Failed(first) || !whole()) {
    const auto [files, bytes] = WaveFiles(out);
    std::printf("copy and exit rows: the program could not be driven through a copy (window %.2f s, copy dialog "
                "%.2f s, copy %.2f s, exit %.2f s, end %.2f s, %s; %d files of %ju bytes)\n",
                first.window, first.dialog, first.copied, first.exitChosen, first.ended,
                first.clean ? "status 0" : ("wait status " + std::to_string(first.status)).c_str(), files, bytes);
    std::system(("rm -rf '" + home + "'").c_str());
    return;
  }
  std::printf("whole program driven by its hand (start, F9, the copy dialog's OK, the copy of a 5-minute disc of 4 "
              "tracks into WAVE files, Close, Kel > Exit) with the settings of a new user (the store of one first "
              "run: output to the folder it started in, the integrated WAVE writer, the default ring, a dialog "
              "before the copy); load %s\n",
              LoadText().c_str());
  // In turns: the program with a copy, without one, the minimal window,
  // cd-paranoia on the same disc, each round in another order.
  std::vector<DrivenRun> withCopy, withoutCopy, window;
  std::vector<double> paranoiaWall, exitRatio, idleExitRatio, afterCopyRatio, wholeRatio;
  for (int round = 0; round < rounds; ++round) {
    DrivenRun got[3];
    double paranoiaTime = -1;
    for (int k = 0; k < 4; ++k) {
      switch ((k + round) % 4) {
        case 0:
          FreshFolder(out);
          got[0] = DriveRun({program}, home, out, true);
          if (!whole()) got[0].clean = false;
          break;
        case 1: got[1] = DriveRun({program}, home, out, false); break;
        case 2: got[2] = DriveRun({minimal}, home, out, false); break;
        default:
          if (paranoia[0]) {
            FreshFolder(paranoiaOut);
            int status = 0;
            const Cost c = RunCommand("cd '" + paranoiaOut + "' && '" + paranoia + "' -q -d '" + cue +
                                          "' -B -- 1- >/dev/null 2>&1",
                                      &status);
            if (status == 0) paranoiaTime = c.wall;
          }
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
    if (paranoiaTime > 0) {
      paranoiaWall.push_back(paranoiaTime);
      wholeRatio.push_back(Ratio(got[0].ended, paranoiaTime));
    }
  }
  auto med = [](const std::vector<DrivenRun>& runs, auto part) {
    std::vector<double> v;
    for (const DrivenRun& r : runs) v.push_back(part(r));
    return Median(v);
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
  if (wholeRatio.empty())
    std::printf("whole program / cd-paranoia: skipped (%s)\n", paranoia[0] ? "cd-paranoia failed" : "no cd-paranoia");
  else
    std::printf("whole program with a copy / cd-paranoia (%.3f s, a file per track) over %zu alternating rounds "
                "(goal <= 0.5): %s\n",
                Median(paranoiaWall), wholeRatio.size(), SpreadText(Summarise(wholeRatio)).c_str());
  // One more run under strace for the points inside the copy.
  if (access("/usr/bin/strace", X_OK) == 0) {
    const std::string trace = home + "/trace.txt";
    FreshFolder(out);
    const DrivenRun traced =
        DriveRun({program}, home, out, true,
                 {"/usr/bin/strace", "-f", "-qq", "--seccomp-bpf", "-ttt", "-T", "-o", trace, "-e",
                  "trace=openat,pread64,fsync,fdatasync,rename,renameat,renameat2,exit_group"});
    const CopyTrace t = ReadCopyTrace(trace);
    if (Failed(traced) || t.outputOpen < 0 || t.firstRead < 0 || t.exitGroup < 0) {
      std::printf("traced run: incomplete\n");
    } else {
      // The trace's clock against the bench's: the process ends just
      // after its exit_group.
      const double offset = traced.ended - t.exitGroup;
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
  }
  std::system(("rm -rf '" + home + "'").c_str());
}
#else
void CopyAndExitRows(int) { std::printf("copy and exit rows: skipped (the hand of tools/uidriver is not built)\n"); }
#endif

long CountSystemCalls(const std::function<void()>& work, long* polls, const char* thread, long* ofThread) {
  if (polls) *polls = -1;
  if (ofThread) *ofThread = -1;
  char tmpl[] = "/tmp/kel-bench-strace-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return -1;
  close(fd);
  const std::string out = tmpl;
  // The thread's id, when it lives already.
  std::string tid;
  if (thread)
    if (DIR* d = opendir("/proc/self/task")) {
      while (dirent* e = readdir(d)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (e->d_name[0] != '.' && std::getline(comm, name) && name == thread) tid = e->d_name;
      }
      closedir(d);
    }
  // One line per call, each with its thread's id: -f attaches to every
  // thread of the process and follows those it starts.
  const pid_t tracer = Spawn({"/usr/bin/strace", "-f", "-qq", "-o", out, "-p", std::to_string(getpid())}, {}, {});
  if (tracer <= 0 || access("/usr/bin/strace", X_OK) != 0) {
    unlink(out.c_str());
    return -1;
  }
  // Attached once this process names a tracer.
  for (int i = 0; i < 500; ++i) {
    std::ifstream status("/proc/self/status");
    std::string line;
    long tracerPid = 0;
    while (std::getline(status, line))
      if (line.rfind("TracerPid:", 0) == 0) tracerPid = std::atol(line.c_str() + 10);
    if (tracerPid != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  work();
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  // "TID name(args) = result", or "TID name(args <unfinished ...>" and
  // later "TID <... name resumed>...": the call is counted at its start.
  std::ifstream in(out);
  std::string line;
  long calls = 0, mine = 0, pollCalls = 0;
  std::map<std::string, long> byName;
  bool any = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string who, rest;
    if (!(words >> who) || !std::getline(words, rest)) continue;
    any = true;
    const size_t at = rest.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    rest = rest.substr(at);
    if (rest.rfind("<...", 0) == 0 || rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0) continue;
    const size_t open = rest.find('(');
    if (open == std::string::npos) continue;
    const std::string name = rest.substr(0, open);
    ++calls;
    ++byName[name];
    if (!tid.empty() && who == tid) ++mine;
    if (name == "poll" || name == "ppoll") ++pollCalls;
  }
  if (const char* keep = std::getenv("KEL_STRACE_KEEP")) {
    std::ofstream table(keep, std::ios::binary | std::ios::app);
    for (const auto& [name, n] : byName) table << n << ' ' << name << '\n';
    table << calls << " in all\n";
  }
  unlink(out.c_str());
  if (!any) return -1;
  if (polls) *polls = pollCalls;
  if (ofThread && !tid.empty()) *ofThread = mine;
  return calls;
}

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
}

XServer::~XServer() {
  if (pid_ > 0) Stop(pid_);
}

void RunUnderX(const std::string& display, const std::vector<std::string>& args,
               const std::vector<std::string>& prefixes) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {SelfPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a;
  for (std::string& x : argv) a.push_back(x.data());
  a.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.push_back(*e);
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_QPA_PLATFORM=xcb");
  std::vector<char*> e;
  for (std::string& x : env) e.push_back(x.data());
  e.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string line;
  char c;
  auto flush = [&] {
    for (const std::string& prefix : prefixes)
      if (line.rfind(prefix, 0) == 0) {
        std::printf("%s\n", line.c_str());
        break;
      }
    line.clear();
  };
  while (pid > 0 && read(fds[0], &c, 1) == 1)
    if (c == '\n')
      flush();
    else
      line += c;
  flush();
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  std::fflush(stdout);
}

}  // namespace kelbench
