/*
 * Starts, measures and ends the bench's child processes. Spawn builds a child environment from
 * this one's, replacing and dropping names and sending output to /dev/null, and Stop ends what it
 * started. The /proc readers measure a live process by thread, by whole process or by peak memory.
 * DriveRun runs the program with the hand in it and asks the hand, step by step, for the window,
 * the copy dialog, the progress window and Exit, timing each step from the spawn. MakeProgramHome
 * must come first, because it writes the disc, devices.ini and the store that WholeCopy,
 * SetDriveMode and TracedCopy use; TracedCopy runs DriveRun under strace, and ReadCopyTrace parses
 * the log.
 */
#include "bench/copyjob/driven.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/common/bench_common.h"
#include "devices/sample_disc.h"
#ifdef UIDRIVER_PATH
#include "tools/uidriver/hand.h"
#endif

extern char** environ;

namespace kelbench {

// Everything before the last slash, for example "/a/b/winkel32" gives "/a/b"; a name without a
// slash gives ".".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string SelfPath() {
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so the returned length builds the string; on failure
  // the result is empty and MakeProgramHome then looks for "/winkel32".
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string ScratchHome() {
  char tmpl[] = "/tmp/kel-bench-home-XXXXXX";
  const char* d = mkdtemp(tmpl);
  // Falls back to "/tmp" itself when mkdtemp fails; RemoveProgramHome checks for exactly that
  // value, so /tmp is never removed.
  return d ? d : "/tmp";
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& set,
            const std::vector<std::string>& unset, const std::string& cwd) {
  std::vector<std::string> env;
  // An inherited variable is dropped when its name is in unset or when a set line has the same
  // name, and set lines are appended after, so each name appears once: with set {"HOME=/tmp/h"},
  // the old HOME goes and HOME=/tmp/h is added.
  for (char** e = environ; *e; ++e) {
    const std::string line = *e;
    const std::string name = line.substr(0, line.find('='));
    bool drop = std::find(unset.begin(), unset.end(), name) != unset.end();
    for (const std::string& s : set) drop = drop || s.substr(0, s.find('=')) == name;
    if (!drop) env.push_back(line);
  }
  env.insert(env.end(), set.begin(), set.end());
  // The pointer arrays point into the strings of argv and env, which live until posix_spawnp
  // returns; both end with nullptr, as exec requires.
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
  // A nonzero return means no child exists; pid is forced to -1 so callers can test pid <= 0.
  if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // 500 polls of 10 ms give the 5 s grace before SIGKILL; waitpid with WNOHANG also reaps the
  // child, so it does not stay a zombie.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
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

std::map<std::string, double> TaskCpu(pid_t pid) {
  std::map<std::string, double> times;
  for (const std::string& t : Tasks(pid)) {
    std::ifstream sched(t + "/schedstat"), comm(t + "/comm");
    double ns = 0;
    std::string name;
    // Only the first number of schedstat, the nanoseconds on CPU, is read. Threads that share a
    // name add up, so two "kel-read" threads of 0.4 s and 0.1 s give 0.5. A thread that ends
    // between listing and reading is skipped.
    if (sched >> ns && std::getline(comm, name)) times[name] += ns / 1e9;
  }
  return times;
}

double ProcessCpuOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return -1;
  // After "pid (name) ": state is field 3; utime and stime are 14 and 15.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  // i counts fields from 3; ticks become seconds through the clock-tick rate, so 250 + 50 ticks at
  // 100 per second give 3.0 s.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atof(f.c_str());
    if (i == 15) stime = std::atof(f.c_str());
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

pid_t FirstChild(pid_t pid) {
  // Reads the children list of the main thread and takes its first entry; under strace -f that is
  // the traced program.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  long child = -1;
  return in >> child ? pid_t(child) : -1;
}

double RealSeconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Its peak memory, from /proc: VmHWM of the process's own memory, which a
// process started from a larger one does not inherit (wait4's ru_maxrss
// does: an exec keeps the peak of the memory it replaced). -1 when gone.
long PeakResidentKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::vector<std::string> DrivenEnvironment(const std::string& home) {
  // HOME, the XDG folders and the runtime folder all point into the scratch home, so the program's
  // store stays apart from the user's; KEL_DEVICES names the devices.ini that MakeProgramHome
  // writes.
  return {"QT_QPA_PLATFORM=offscreen",
          "HOME=" + home,
          "XDG_CONFIG_HOME=" + home + "/.config",
          "XDG_DATA_HOME=" + home + "/.local/share",
          "XDG_RUNTIME_DIR=" + home,
          "KEL_HIDE_PHYSICAL=1",
          "KEL_DEVICES=" + home + "/devices.ini"};
}

// Failed also when the end was never reached (ended stays -1), even if clean were set.
bool Failed(const DrivenRun& r) { return !r.clean || r.ended < 0; }

namespace {
constexpr unsigned kExitCommand = 57665;  // Kel > Exit
constexpr int kIdOk = 1, kIdCancel = 2;

double Both(const rusage& u) {
  // User and system seconds and microseconds are summed separately and then joined: 1 s 600000 µs
  // + 0 s 500000 µs gives 2.1 s.
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

#ifdef UIDRIVER_PATH
DrivenRun DriveRun(const std::vector<std::string>& argv, const std::string& home, const std::string& cwd,
                   const DriveOptions& o) {
  DrivenRun r;
  kelhand::Hand hand(UIDRIVER_PATH);
  std::vector<std::string> set;
  for (const std::string& line : DrivenEnvironment(home)) {
    // The name keeps its '=', so an env line "HOMEDIR=..." does not displace "HOME=". A default
    // line survives only when no line of o.env starts with its name; all of o.env is then
    // appended.
    const std::string name = line.substr(0, line.find('=') + 1);
    if (std::none_of(o.env.begin(), o.env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
      set.push_back(line);
  }
  set.insert(set.end(), o.env.begin(), o.env.end());
  // Lines the program needs to meet the hand; they go into the environment directly, or through
  // strace's -E so that strace itself runs without them.
  const std::vector<std::string> handEnv = hand.Prepare();
  std::vector<std::string> command = argv;
  if (!o.tracePrefix.empty()) {
    // The hand goes to the traced program alone, not to strace.
    command = o.tracePrefix;
    for (const std::string& e : handEnv) command.insert(command.end(), {"-E", e});
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
  } else {
    set.insert(set.end(), handEnv.begin(), handEnv.end());
  }
  const auto t0 = Clock::now();
  r.spawnedReal = RealSeconds();
  // An inherited LD_PRELOAD is left out; set lines are still appended after the drop.
  const pid_t pid = Spawn(command, set, {"LD_PRELOAD"}, cwd);
  hand.Started();
  // With no child, every step time stays -1 and clean stays false, so Failed reports the run.
  if (pid <= 0) return r;
  // The program itself: under strace, strace's child.
  auto program = [&] {
    if (o.tracePrefix.empty()) return pid;
    const pid_t child = FirstChild(pid);
    return child > 0 ? child : pid;
  };
  // Asks until the answer is taken, for at most 4 minutes; false at once
  // when the program has ended.
  int status = 0;
  rusage usage{};
  bool gone = false;
  // Each pass asks the hand and then reaps the child with WNOHANG. Once it has ended, gone stays
  // true, every later until returns false at once, and status and usage hold its end.
  auto until = [&](const std::string& ask, auto pred) {
    const auto begun = Clock::now();
    while (!gone && Seconds(begun) < 240) {
      if (pred(hand.Ask(ask, 10000))) return true;
      if (wait4(pid, &status, WNOHANG, &usage) == pid) gone = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
    }
    return false;
  };
  auto is = [](const char* want) { return [want](const std::string& a) { return a == want; }; };
  bool ok = until("active", is("main"));
  r.window = ok ? Seconds(t0) : -1;
  if (ok && o.copy) {
    // Every track, as a user copies a whole disc.
    ok = hand.Ask("key Ctrl+A") == "sent" && hand.Ask("key F9") == "sent" &&
         until("modal", [](const std::string& a) { return a != "none" && !a.empty(); });
    r.dialog = ok ? Seconds(t0) : -1;
    ok = ok && hand.Ask("answer " + std::to_string(kIdOk)) == "pressed";
    r.dialogOk = ok ? Seconds(t0) : -1;
    // program() looks the pid up at each call, so under strace the child is found only when it is
    // needed.
    if (ok && o.atCopyStart) o.atCopyStart(program());
    ok = ok && until("text " + std::to_string(kIdCancel), is("Close"));
    r.copied = ok ? Seconds(t0) : -1;
    // Read before the exit, while /proc still holds the process.
    if (ok) r.maxResidentKB = PeakResidentKB(program());
    if (ok && o.atCopyEnd) o.atCopyEnd(program());
    ok = ok && hand.Ask("press " + std::to_string(kIdCancel)) == "pressed";
    r.closed = ok ? Seconds(t0) : -1;
  }
  // Exit is greyed until the copy has let go of the drive.
  ok = ok && until("menu mouse 0 " + std::to_string(kExitCommand), is("chosen"));
  r.exitChosen = ok ? Seconds(t0) : -1;
  if (!ok) {
    // A program that ended on its own keeps its wait status; one still running is stopped, so no
    // process outlives a failed run, and ended stays -1.
    if (gone) r.status = status;
    else Stop(pid);
    return r;
  }
  // The blocking wait reaps the process and collects the usage of all its threads.
  wait4(pid, &status, 0, &usage);
  r.ended = Seconds(t0);
  r.clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.status = status;
  // Under strace the waited process is strace, whose usage is not the program's alone, so cpu
  // stays -1.
  if (o.tracePrefix.empty()) r.cpu = Both(usage);
  return r;
}
#else
// Every field keeps its default (ended -1, clean false), so Failed is true for each run.
DrivenRun DriveRun(const std::vector<std::string>&, const std::string&, const std::string&, const DriveOptions&) {
  return {};
}
#endif

ProcessCost RunProcess(const std::vector<std::string>& argv, const std::string& cwd) {
  ProcessCost c;
  const auto t0 = Clock::now();
  const pid_t pid = Spawn(argv, {}, {}, cwd);
  if (pid <= 0) return c;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  c.wall = Seconds(t0);
  c.cpu = Both(usage);
  // A death by signal maps to 128 plus the signal, as shells report it: SIGKILL (9) gives 137.
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return c;
}

long PeakOfProcess(const std::vector<std::string>& argv, const std::string& cwd) {
  // time writes the peak resident set in kilobytes (%M) into the temporary file named by -o; the
  // file is closed here so that time can write it by name.
  if (access("/usr/bin/time", X_OK) != 0) return -1;
  char tmpl[] = "/tmp/kel-bench-peak-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return -1;
  close(fd);
  std::vector<std::string> command = {"/usr/bin/time", "-q", "-f", "%M", "-o", tmpl};
  command.insert(command.end(), argv.begin(), argv.end());
  const ProcessCost c = RunProcess(command, cwd);
  long kb = -1;
  std::ifstream in(tmpl);
  // A nonzero status or a file that holds no number gives -1; the file is removed either way.
  if (c.status != 0 || !(in >> kb)) kb = -1;
  std::remove(tmpl);
  return kb;
}

std::pair<int, uintmax_t> WaveFiles(const std::string& folder) {
  std::pair<int, uintmax_t> n{0, 0};
  std::error_code e;
  // The error_code forms end the walk quietly on an unreadable or missing folder, which then gives
  // {0, 0}.
  for (const auto& f : std::filesystem::recursive_directory_iterator(folder, e))
    if (f.is_regular_file(e) && f.path().extension() == ".wav") {
      ++n.first;
      n.second += f.file_size(e);
    }
  return n;
}

bool MakeProgramHome(ProgramHome& h, double minutes, int tracks, const std::string& drive) {
  // The program is looked for beside this bench's own executable.
  h.program = Folder(SelfPath()) + "/winkel32";
  if (access(h.program.c_str(), X_OK) != 0) {
    h.error = h.program + " not built";
    return false;
  }
#ifndef UIDRIVER_PATH
  // Returns before making any folder, so without the hand no home is left behind.
  h.error = "skipped (the hand of tools/uidriver is not built)";
  return false;
#endif
  h.home = ScratchHome();
  h.tracks = tracks;
  h.secondsPerTrack = minutes * 60 / tracks;
  keldev::SampleDiscOptions options;
  options.folder = h.home + "/disc";
  options.tracks = tracks;
  options.seconds.assign(size_t(tracks), h.secondsPerTrack);
  options.pregapTracks = {};
  if (!keldev::WriteSampleDisc(options, h.cue, h.error)) return false;
  // A drive section routed through ASPI onto the cue image, followed by the caller's extra lines
  // as given; the temporary stream closes the file at the end of the statement.
  std::ofstream(h.home + "/devices.ini") << "[drive bench]\nroute = aspi 0:0:0\nimage = " << h.cue << "\n" << drive;
  h.out = h.home + "/out";
  FreshFolder(h.out);
  FreshFolder(PeerFolder(h));
  // The first run writes the store of a new user and pays for the caches.
  const DrivenRun first = DriveRun({h.program}, h.home, h.out, {});
  if (Failed(first) || !WholeCopy(h)) {
    const auto [files, bytes] = WaveFiles(h.out);
    char b[256];
    std::snprintf(b, sizeof b,
                  "the program could not be driven through a copy (window %.2f s, copy dialog %.2f s, copy %.2f s, "
                  "exit %.2f s, end %.2f s, wait status %d; %d files of %ju bytes)",
                  first.window, first.dialog, first.copied, first.exitChosen, first.ended, first.status, files, bytes);
    h.error = b;
    return false;
  }
  h.settings = "the store of one first run: output to the folder it started in, the integrated WAVE writer, the "
               "default ring, burst mode";
  return true;
}

void RemoveProgramHome(const ProgramHome& h) {
  // An empty home means the setup never made one, and "/tmp" is the fallback of ScratchHome.
  if (!h.home.empty() && h.home != "/tmp") RemoveFolder(h.home);
}

std::string PeerFolder(const ProgramHome& h) { return h.home + "/peer"; }

bool WholeCopy(const ProgramHome& h) {
  const auto [files, bytes] = WaveFiles(h.out);
  // Each track is secondsPerTrack × 75 sectors, rounded, of 2352 bytes, plus a 44-byte header. For
  // 20 minutes in 8 tracks: 150 s, 11250 sectors, 26460044 bytes per track and 211680352 in all.
  const uintmax_t track = uintmax_t(h.secondsPerTrack * 75 + 0.5) * 2352 + 44;
  // Count and total must both match exactly, so an extra or partial .wav file fails.
  return files == h.tracks && bytes == uintmax_t(h.tracks) * track;
}

bool SetDriveMode(const ProgramHome& h, int mode) {
  const std::string path = h.home + "/.config/Tovel/registry.txt";
  std::string text = ReadAll(path);
  const std::string key = "\"Drive0Mode\"=dword:";
  const size_t at = text.find(key);
  // Needs the key followed by eight hex digits; without them the file is left unchanged and the
  // result is false.
  if (at == std::string::npos || at + key.size() + 8 > text.size()) return false;
  char value[16];
  // Written as eight hex digits over the old ones: 2 becomes "00000002".
  std::snprintf(value, sizeof value, "%08x", unsigned(mode));
  text.replace(at + key.size(), 8, value);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return true;
}

CopyTrace ReadCopyTrace(const std::string& file) {
  CopyTrace t;
  std::ifstream in(file);
  std::string line;
  long imageFd = -1;
  std::vector<long> outputs;  // open output files
  std::map<long, std::pair<double, std::string>> pending;  // by thread: an unfinished call's start
  while (std::getline(in, line)) {
    // "PID SECONDS.MICROS call(args) = result <duration>"
    std::istringstream words(line);
    long pid = 0;
    double at = 0;
    std::string rest;
    // Lines that do not start with a pid and a time are skipped.
    if (!(words >> pid >> at)) continue;
    std::getline(words >> std::ws, rest);
    // A call that another thread's interrupted: its start, then its end.
    const std::string unfinished = " <unfinished ...>";
    // With several threads, strace splits a call into a start ending " <unfinished ...>" and a
    // later "<... name resumed>" line from the same pid. The start's time and text are kept per
    // pid and joined with the resumed text, so the call counts at its start.
    if (rest.size() > unfinished.size() && rest.compare(rest.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
      pending[pid] = {at, rest.substr(0, rest.size() - unfinished.size())};
      continue;
    }
    if (rest.rfind("<... ", 0) == 0) {
      const size_t resumed = rest.find("resumed>");
      const auto it = pending.find(pid);
      if (resumed == std::string::npos || it == pending.end()) continue;
      at = it->second.first;
      rest = it->second.second + rest.substr(resumed + 8);
      pending.erase(it);
    }
    const auto result = [&] {
      const size_t eq = rest.rfind(") = ");
      // The number after the last ") = ", for example 5 from "openat(..., \"a.bin\", O_RDONLY) = 5
      // <0.000010>"; -1 when there is none.
      return eq == std::string::npos ? -1L : std::atol(rest.c_str() + eq + 4);
    };
    const auto duration = [&] {
      const size_t lt = rest.rfind('<');
      // -T appends the call's seconds in angle brackets after the last '<'.
      return lt == std::string::npos ? 0.0 : std::atof(rest.c_str() + lt + 1);
    };
    const auto fd = [&] {
      const size_t open = rest.find('(');
      // The first argument, for example 7 from "close(7)".
      return std::atol(rest.c_str() + open + 1);
    };
    const auto isOutput = [&](long f) { return std::find(outputs.begin(), outputs.end(), f) != outputs.end(); };
    if (rest.rfind("openat(", 0) == 0) {
      // The latest open of a .bin file sets the image descriptor, which is -1 when that open
      // failed.
      if (rest.find(".bin\"") != std::string::npos) imageFd = result();
      if (rest.find(".incomplete.") != std::string::npos) {
        // Only the first open of an output file sets outputOpen; firstRead is taken only after it.
        if (t.outputOpen < 0) t.outputOpen = at;
        if (result() >= 0) outputs.push_back(result());
      }
    } else if (rest.rfind("close(", 0) == 0) {
      // Closed descriptors leave the list, so a reused number is not taken for an output.
      outputs.erase(std::remove(outputs.begin(), outputs.end(), fd()), outputs.end());
    } else if (rest.rfind("pread64(", 0) == 0) {
      if (imageFd >= 0 && fd() == imageFd) {
        if (t.outputOpen >= 0 && t.firstRead < 0) t.firstRead = at;
        ++t.imageReads;
        t.imageReadSeconds += duration();
      } else if (isOutput(fd())) {
        ++t.writes;  // the header's read back
        t.writeSeconds += duration();
      }
    } else if (rest.rfind("write(", 0) == 0 || rest.rfind("pwrite64(", 0) == 0 || rest.rfind("writev(", 0) == 0) {
      if (isOutput(fd())) {
        ++t.writes;
        t.writeSeconds += duration();
      }
    } else if (rest.rfind("fsync(", 0) == 0 || rest.rfind("fdatasync(", 0) == 0) {
      // Syncs of any descriptor count once an output has been opened.
      if (t.outputOpen >= 0) t.syncs.push_back({at, duration()});
    } else if (rest.rfind("rename", 0) == 0) {
      // rename, renameat and renameat2 all match the prefix; the last one naming an .incomplete.
      // file wins.
      if (rest.find(".incomplete.") != std::string::npos) t.lastRename = at;
    } else if (rest.rfind("exit_group(", 0) == 0) {
      t.exitGroup = at;
    }
  }
  return t;
}

DrivenRun TracedCopy(const ProgramHome& h, CopyTrace& t, const std::vector<std::string>& env) {
  t = CopyTrace{};
  // Without strace, a default DrivenRun (which Failed reports) and an empty trace.
  if (access("/usr/bin/strace", X_OK) != 0) return {};
  const std::string trace = h.home + "/trace.txt";
  FreshFolder(h.out);
  DriveOptions o;
  o.env = env;
  // -f follows threads and children, -ttt gives the wall-clock seconds that RealSeconds uses, -T
  // gives durations, and -e limits the trace to the calls ReadCopyTrace reads.
  o.tracePrefix = {"/usr/bin/strace", "-f", "-qq", "--seccomp-bpf", "-ttt", "-T", "-o", trace, "-e",
                   "trace=openat,close,pread64,write,pwrite64,writev,fsync,fdatasync,rename,renameat,renameat2,"
                   "exit_group"};
  DrivenRun r = DriveRun({h.program}, h.home, h.out, o);
  // A run that did not leave every track whole counts as unclean, even after exit status 0.
  if (!WholeCopy(h)) r.clean = false;
  t = ReadCopyTrace(trace);
  // When the rename succeeds, the remove below finds nothing left.
  if (const char* keep = std::getenv("KEL_BENCH_KEEP_TRACE")) std::rename(trace.c_str(), keep);
  std::remove(trace.c_str());
  return r;
}

}  // namespace kelbench
