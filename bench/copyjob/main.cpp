// Copies every track of one sample disc into WAVE files in several ways,
// side by side in one run, and prints how fast each was, its CPU time and
// whether the files hold the disc's tracks: a plain copy of the image into
// files of the same sizes, written the same way (the limit), cd-paranoia on
// the same cue sheet (one file per track), the extraction engine straight
// into the WAVE writer, and the program's copy job (progress window, output
// writer, drain, final status) from the same stand-in drive in synchronised
// mode. Then, at a stand-in drive limited to 40x, how much of the drive's
// speed the engine delivers in burst and synchronised mode and at what share
// of one core; and, with a writer slower than the drive, the reader's CPU
// while the ring is full. What a writer's ring costs to set up and take
// down, against a zeroed allocation of the same size. Then the real program
// (winkel32) as a whole process, worked by its hand with a new user's
// settings: at a 40x drive under a real X server, burst and synchronised
// (its own threads' share of a core, the stand-in drive's request thread
// apart, system calls per sector, poll calls a second, peak memory); whole
// runs against cd-paranoia in the same mode with both sides' files synced;
// at rest, start and exit beside a minimal Qt Widgets window; through a copy
// and Kel > Exit; and its start and exit with a large "CDPLAYER.INI".
//
//   kel-bench-copy [--minutes N] [--folder DIR] [--keep] [--only NAME[,NAME]] [--no-verify] [--rounds N]
//                  [--lengths M,M]
//
// With --folder, a disc already there is used again; --only runs one row
// ("plain", "cd-paranoia", "engine", "job", "40x", "slow", "ring",
// "program40x", "whole", "process", "copyexit" or "cdplayer") or several,
// separated by commas. The four copies of the whole disc run in --rounds
// rounds (5) of changing order after one not counted; their ratios are taken
// round by round; the rows of the real program run --rounds rounds of
// turning order too. --lengths gives the minutes of the discs of the whole
// runs (5,20; 74 when asked). "program40x" and "whole" run under the display
// the bench was started on, else an Xvfb with openbox that it starts, else
// offscreen. With the environment variable KEL_BENCH_KEEP_TRACE naming a
// file, the strace output of the last traced copy of the program is moved
// there.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_common.h"
#include "bench/common/bench_disc.h"
#include "bench/copyjob/process_rows.h"
#include "bench/copyjob/program_rows.h"
#include "copy/copyjob.h"
#include "devices/cue_image.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "discinfo/cdinfo.h"
#include "engine/aspi.h"
#include "engine/kelmt.h"
#include "engine/scsicd.h"
#include "engine/wavesavemt.h"
#include "platform/os/kelos.h"
#include "platform/scsi/device_table.h"
#include "platform/ui/winuser.h"

namespace {

using namespace kelbench;

double ClockSeconds(clockid_t c) {
  timespec t{};
  clock_gettime(c, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Track {
  int number;
  int32_t start, length;
};

// Whether every file holds its track's audio (after a header of `header` bytes).
std::string Verdict(const std::vector<std::string>& files, const std::vector<Track>& tracks,
                    const std::string& disc, size_t header) {
  if (disc.empty()) return "not compared";
  for (size_t i = 0; i < tracks.size(); ++i)
    if (!FileHolds(files[i], disc, header, tracks[i].start, tracks[i].length))
      return "differs (track " + std::to_string(tracks[i].number) + ")";
  return "identical";
}

void Print(const char* name, const Cost& c, double audioSeconds, const std::string& verdict) {
  std::printf("%-34s %9.1fx %8.2fs %8.2fs   %s\n", name, c.wall > 0 ? audioSeconds / c.wall : 0.0, c.wall, c.cpu,
              verdict.c_str());
  std::fflush(stdout);
}

void CopyWithEngine(CSCSICD& drive, const std::vector<Track>& tracks, const std::string& out, uint32_t ringBytes) {
  CWaveSaveMT writer(ringBytes, 0, 26, 0);
  for (const Track& t : tracks) {
    writer.Init(TrackFile(out, t.number, ".wav").c_str(), 4, 2, 16, 1);
    CCDAdress start;
    start.SetHSG(t.start);
    {
      CKelMT copy(&drive, &writer, start, t.length, 0, 0, 0, 0, 0, 0, 0);
      if (copy.Lasterror() == 0) copy.Copy();
      copy.Lasterror();
    }
    // Drained as the copy job drains it: the last elements of a track may be
    // fewer than the writer is woken for.
    while (!writer.WaitForEmpty(1000)) {
    }
    writer.Done(0);
    writer.Lasterror();
  }
}

// The engine alone: per track a WAVE writer and an extraction object, on a
// thread of its own ("kel-engine") as the copy job's engine is: Copy's wait
// on the user-interface thread would look at the toolkit's events every few
// milliseconds, which the job does not pay.
Cost EngineCopy(CSCSICD& drive, const std::vector<Track>& tracks, const std::string& out, uint32_t ringBytes) {
  struct Run {
    CSCSICD& drive;
    const std::vector<Track>& tracks;
    const std::string& out;
    uint32_t ringBytes;
  } run{drive, tracks, out, ringBytes};
  Meter meter;
  // A thread of the platform's, so that what it cost is kept when it ends.
  HANDLE engine = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto& r = *static_cast<Run*>(p);
        kelos::SetThreadName("kel-engine");
        CopyWithEngine(r.drive, r.tracks, r.out, r.ringBytes);
        return 0;
      },
      &run, 0, nullptr);
  if (engine) {
    WaitForSingleObject(engine, INFINITE);
    CloseHandle(engine);
  }
  return meter.Stop();
}

// The program's copy job on a thread of its own, the user-interface thread
// serving its progress window meanwhile as the program's message loop does.
Cost JobCopy(CSCSICD& drive, const std::vector<Track>& tracks, const std::string& out) {
  std::vector<int32_t> indexes;
  for (const Track& t : tracks) indexes.push_back(t.number - 1);
  return RunCopyJob(drive, indexes, BenchSettings(out));
}

// The image's tracks copied into files of the same sizes as the copies
// make (a 44-byte header, then the track), in 64 KB writes, each file
// synced and closed as the WAVE writer does it.
Cost PlainCopy(const std::string& disc, const std::vector<Track>& tracks, const std::string& out) {
  Meter meter;
  std::vector<char> header(44, 0);
  for (const Track& t : tracks) {
    int fd = ::open(TrackFile(out, t.number, ".wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    bool ok = ::write(fd, header.data(), header.size()) == ssize_t(header.size());
    const size_t at = size_t(t.start) * 2352, n = size_t(t.length) * 2352;
    for (size_t done = 0; ok && done < n;) {
      const size_t chunk = std::min<size_t>(65536, n - done);
      ok = ::write(fd, disc.data() + at + done, chunk) == ssize_t(chunk);
      done += chunk;
    }
    ::fsync(fd);
    ::close(fd);
  }
  return meter.Stop();
}

// A writer that keeps nothing, at the drive's pace or slower: with a limit
// it takes as long for each element as writing at that x-speed would.
class PacedWriter : public CBaseWaveMT {
 public:
  PacedWriter(int sectors, double x) : CBaseWaveMT(4u << 20, 0, sectors, 0), x_(x) {}
  ~PacedWriter() override { StopThread(1); }
  bool Init() { return StartThread() != FALSE; }
  void Done() { StopThread(0); }
  void WritePuffer(int32_t frames, const DWORD*) override {
    frames_ += frames;
    if (x_ > 0 && frames > 0) Sleep(DWORD(double(frames) * 1000.0 / (44100.0 * x_)));
  }
  long Frames() const { return frames_.load(); }

 private:
  double x_;
  std::atomic<long> frames_{0};
};

// An engine copy that notes its reader thread's CPU clock and, on the
// copying thread's OnIdle, samples how much CPU the reader uses while the
// ring stays full. Without `sample` it looks at nothing: reading the clocks
// every 5 ms would add to the process's CPU that the row measures.
class SampledCopy : public CKelMT {
 public:
  SampledCopy(CSCSICD* drive, CBaseWaveMT* writer, long sectors, bool sample)
      : CKelMT(drive, writer, Start(), int32_t(sectors), 0, 0, 0, 0, 0, 0, 0), writer_(writer), sample_(sample) {}
  void WriteInit() override {
    clockid_t c;
    if (pthread_getcpuclockid(pthread_self(), &c) == 0) {
      clock_ = c;
      haveClock_ = true;
    }
  }
  void OnIdle(int waiting) override {
    if (!sample_ || waiting != 0 || !haveClock_.load()) return;
    const bool full = writer_->GetBufferFullRatio() >= 100.0;
    const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    const double cpu = ClockSeconds(clock_.load());
    // The reader's clock reads 0 once its thread has ended.
    if (full && wasFull_ && cpu >= lastCpu_) {
      fullWall += now - lastWall_;
      fullCpu += cpu - lastCpu_;
    }
    wasFull_ = full;
    lastWall_ = now;
    lastCpu_ = cpu;
  }
  double fullWall = 0, fullCpu = 0;  // the copying thread only

 private:
  static CCDAdress Start() {
    CCDAdress a;
    a.SetHSG(0);
    return a;
  }
  CBaseWaveMT* writer_;
  const bool sample_;
  std::atomic<clockid_t> clock_{0};
  std::atomic<bool> haveClock_{false};
  bool wasFull_ = false;
  double lastWall_ = 0, lastCpu_ = 0;
};

struct PacedResult {
  Cost cost;
  double audioSeconds = 0;
  double readPerDelivered = 0;
  double fullWall = 0, fullCpu = 0;
  int error = 0;
};

// The engine alone over the disc's first `sectors`, from the stand-in drive
// as `faults` configure it, into a paced writer.
PacedResult PacedCopy(const std::string& folder, const std::string& faults, int mode, long sectors, double writerX) {
  PacedResult r;
  std::string error;
  if (!MountBenchDrive(folder, faults, error)) {
    r.error = -1;
    return r;
  }
  FreeASPI();
  LoadASPI();
  auto standIn = keldev::Registry::Instance().FindDrive("bench");
  TDriveInfo info = BenchDrive();
  info.Mode = mode;
  CSCSICD drive(info);
  drive.Lasterror();
  if (standIn) standIn->ClearRecorded();
  PacedWriter writer(26, writerX);
  writer.Init();
  Meter meter;
  {
    SampledCopy copy(&drive, &writer, sectors, writerX > 0);
    r.error = copy.Lasterror();
    if (r.error == 0) {
      copy.Copy();
      r.error = copy.Lasterror();
    }
    r.cost = meter.Stop();  // the reads are done; the drain below is the writer's
    writer.Done();
    r.fullWall = copy.fullWall;
    r.fullCpu = copy.fullCpu;
  }
  long read = 0;
  if (standIn) {
    for (const auto& cmd : standIn->RecordedCommands())
      if (cmd.Opcode() == 0xBE) read += long(cmd.cdb[6]) << 16 | long(cmd.cdb[7]) << 8 | cmd.cdb[8];
    standIn->ClearRecorded();
  }
  r.audioSeconds = double(writer.Frames()) / 44100.0;
  r.readPerDelivered = writer.Frames() ? double(read) * 588.0 / double(writer.Frames()) : 0;
  return r;
}

// What the threads of one run at a 40x drive cost, in seconds of CPU: the
// stand-in drive's request thread (the ASPI layer's queue, and in it what a
// drive and the kernel do: the image read and copied, the transfer paced),
// and the program's own: reader, writer, the thread that drives the copy
// (the copy job's, or the engine's when it runs alone), the thread that serves
// the window (this one) with the toolkit's threads beside it.
struct ThreadSplit {
  double drive = 0, reader = 0, writer = 0, job = 0, window = 0;
  double Program() const { return reader + writer + job + window; }
};

ThreadSplit Split(const ThreadTimes& t) {
  ThreadSplit s;
  for (const auto& [name, seconds] : t) {
    if (name == "kel-aspi")
      s.drive += seconds;
    else if (name == "kel-read")
      s.reader += seconds;
    else if (name == "kel-write")
      s.writer += seconds;
    else if (name == "kel-copy-job" || name == "kel-engine")
      s.job += seconds;  // the thread that drives the copy
    else
      s.window += seconds;  // this thread and the toolkit's
  }
  return s;
}

struct RingCost {
  double cpu = 0;       // seconds: construction, Init, Done and destruction
  double residentMB = 0;  // resident growth from construction to after Init
};

double ResidentMB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// A WAVE writer with a ring of `bytes` for an empty file, `rounds` times;
// with `zeroed`, a zeroed allocation of that size instead (what a ring that
// is zeroed when it is made costs).
RingCost RingSetUp(const std::string& file, uint32_t bytes, bool zeroed, int rounds) {
  RingCost r;
  for (int i = 0; i < rounds; ++i) {
    const double cpu0 = ProcessCpu();
    const double rss0 = ResidentMB();
    if (zeroed) {
      std::vector<char> memory(bytes);
      r.residentMB += ResidentMB() - rss0;
    } else {
      CWaveSaveMT writer(bytes, 0, 26, 0);
      writer.Init(file.c_str(), 4, 2, 16, 1);
      r.residentMB += ResidentMB() - rss0;
      writer.Done(0);
      writer.Lasterror();
    }
    r.cpu += ProcessCpu() - cpu0;
  }
  r.cpu /= rounds;
  r.residentMB /= rounds;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kelbench::Arguments args;
  args.rounds = 5;  // of the four copies of the whole disc
  if (!kelbench::ParseArguments(argc, argv, "kel-bench-copy", args)) return 2;
  int qargc = 1;
  QApplication app(qargc, argv);
  kelui::AttachUiThread();
  std::string cue;
  keldev::DiscImage image;
  if (!SetUpBench("kel-bench-copy", args, cue, image)) return 1;
  const std::string& folder = args.folder;
  const std::string& only = args.only;
  const std::string bin = cue.substr(0, cue.size() - 4) + ".bin";
  // Without --no-verify the outputs are compared with the image; a process
  // timed whole leaves that out (and the image's load with it).
  const std::string disc = args.verify ? ReadAll(bin) : std::string();
  const double audioSeconds = double(image.Leadout()) / 75.0;

  TDriveInfo info = BenchDrive();
  CSCSICD drive(info);
  drive.Lasterror();
  std::vector<Track> tracks;
  for (int n = 1; n <= drive.ReadMaxTracks(); ++n) {
    TTrackList t{};
    t.TrackNumber = uint8_t(n);
    if (drive.ReadTrackInfo(t) && !t.DataTrack) tracks.push_back({n, t.Start, t.Length});
  }
  std::printf("sample disc: %zu tracks, %.1f minutes of audio, %s\n", tracks.size(), audioSeconds / 60, cue.c_str());
  std::printf("settings: %s; %d rounds after one not counted\n", SettingsText(BenchSettings(folder)).c_str(),
              args.rounds);
  std::printf("machine load at the start: %s\n", LoadText().c_str());
  std::printf("%-34s %10s %9s %9s   %s\n", "copy of every track", "x-speed", "wall", "CPU", "files");

  auto wanted = [&](const char* name) {
    return only.empty() || ("," + only + ",").find("," + std::string(name) + ",") != std::string::npos;
  };
  // The four copies of the whole disc in rounds, each round in another
  // order, so that a drift of the machine's load falls on all of them; the
  // ratios are taken round by round.
  struct Way {
    Way(const char* r, const char* n) : row(r), name(n) {}
    const char* row;   // --only name
    const char* name;  // printed
    std::vector<double> wall, cpu;
    std::vector<ThreadSplit> threads;
    bool exact = true;
    Cost last;
  };
  Way plainWay{"plain", "plain copy of the image into files"}, paranoiaWay{"cd-paranoia", "cd-paranoia (a file per track)"},
      engineWay{"engine", "engine into the WAVE writer"}, jobWay{"job", "copy job (synchronised)"};
  Way* ways[] = {&plainWay, &paranoiaWay, &engineWay, &jobWay};
  std::string jobVerdict = disc.empty() ? "not compared" : "identical";
  const std::string plainSource = (wanted("plain") && disc.empty()) ? ReadAll(bin) : std::string();
  auto runWay = [&](Way& w) {
    const std::string dir = folder + "/" + w.row;
    FreshFolder(dir);
    std::vector<std::string> files;
    for (const Track& t : tracks)
      if (&w == &paranoiaWay) {
        char b[48];
        std::snprintf(b, sizeof b, "/track%.2d.cdda.wav", t.number);
        files.push_back(dir + b);
      } else {
        files.push_back(TrackFile(dir, t.number, ".wav"));
      }
    int status = 0;
    const ThreadTimes before = ThreadCpu();
    if (&w == &plainWay)
      w.last = PlainCopy(disc.empty() ? plainSource : disc, tracks, dir);
    else if (&w == &paranoiaWay)
      w.last = RunCommand("cd '" + dir + "' && cd-paranoia -q -d '" + cue + "' -B -- 1- >/dev/null 2>&1", &status);
    else if (&w == &engineWay)
      w.last = EngineCopy(drive, tracks, dir, uint32_t(BenchSettings(dir).BufferSize) << 20);
    else
      w.last = JobCopy(drive, tracks, dir);
    w.threads.push_back(Split(ThreadCpuSince(before)));
    const std::string v = status != 0 ? "cd-paranoia failed" : Verdict(files, tracks, disc, 44);
    if (v != "identical" && v != "not compared") {
      w.exact = false;
      if (&w == &jobWay) jobVerdict = v;
    }
    w.wall.push_back(w.last.wall);
    w.cpu.push_back(w.last.cpu);
    RemoveFolder(dir);
  };
  std::vector<double> jobEngineWall, jobEngineCpu, jobParanoiaWall, jobParanoiaCpu, jobPlainWall;
  const bool anyCopy = wanted("plain") || wanted("cd-paranoia") || wanted("engine") || wanted("job");
  // A first round that is not counted: the window's first creation, the
  // writer's first ring and the page cache are paid before the rounds.
  for (int round = anyCopy ? -1 : args.rounds; round < args.rounds; ++round) {
    for (int k = 0; k < 4; ++k) {
      Way& w = *ways[(k + std::max(round, 0)) % 4];
      if (!wanted(w.row)) continue;
      if (round < 0 && &w != &engineWay && &w != &jobWay) continue;
      runWay(w);
      if (round < 0) {
        w.wall.clear();
        w.cpu.clear();
        w.threads.clear();
      }
    }
    if (round < 0) continue;
    if (wanted("job") && wanted("engine")) {
      jobEngineWall.push_back(Ratio(jobWay.last.wall, engineWay.last.wall));
      jobEngineCpu.push_back(Ratio(jobWay.last.cpu, engineWay.last.cpu));
    }
    if (wanted("job") && wanted("cd-paranoia")) {
      jobParanoiaWall.push_back(Ratio(jobWay.last.wall, paranoiaWay.last.wall));
      jobParanoiaCpu.push_back(Ratio(jobWay.last.cpu, paranoiaWay.last.cpu));
    }
    if (wanted("job") && wanted("plain")) jobPlainWall.push_back(Ratio(jobWay.last.wall, plainWay.last.wall));
  }
  for (Way* w : ways) {
    if (w->wall.empty()) continue;
    const Cost median{Summarise(w->wall).median, Summarise(w->cpu).median};
    const std::string verdict = disc.empty() ? "not compared" : w->exact ? "identical" : "differs";
    Print(w->name, median, audioSeconds, verdict + " (median of " + std::to_string(w->wall.size()) + ")");
    if (w == &engineWay || w == &jobWay) {
      auto of = [&](double ThreadSplit::*part) {
        std::vector<double> v;
        for (const ThreadSplit& t : w->threads) v.push_back(t.*part);
        return Summarise(v).median;
      };
      std::printf("  CPU by thread (medians): reader %.3fs, writer %.3fs, the thread that drives the copy (the "
                  "job's or the engine's) %.3fs, this thread "
                  "(the window's) and the toolkit's %.3fs, the stand-in drive's request thread %.3fs\n",
                  of(&ThreadSplit::reader), of(&ThreadSplit::writer), of(&ThreadSplit::job), of(&ThreadSplit::window),
                  of(&ThreadSplit::drive));
    }
  }
  // Two minutes of the disc at a drive limited to 40x (3 s each).
  const long pacedSectors = std::min<long>(image.Leadout(), 2 * 60 * 75);
  PacedResult burst40, synch40, slow;
  if (wanted("40x")) {
    burst40 = PacedCopy(folder, "slow = 40\n", 2, pacedSectors, 0);
    synch40 = PacedCopy(folder, "slow = 40\n", 1, pacedSectors, 0);
    for (const auto* r : {&burst40, &synch40}) {
      const double delivered = r->cost.wall > 0 ? r->audioSeconds / r->cost.wall : 0;
      std::printf("%-34s %9.1fx %8.2fs %8.2fs   read/delivered %.3f%s\n",
                  r == &burst40 ? "engine at a 40x drive, burst" : "engine at a 40x drive, synchronised", delivered,
                  r->cost.wall, r->cost.cpu, r->readPerDelivered, r->error ? "  FAILED" : "");
    }
  }
  // A writer at 10x behind an unlimited drive: the ring stays full.
  if (wanted("slow")) {
    slow = PacedCopy(folder, "", 1, std::min<long>(image.Leadout(), 45 * 75), 10);
    std::printf("%-34s %9.1fx %8.2fs %8.2fs   ring full for %.2fs%s\n", "engine into a 10x writer", 
                slow.cost.wall > 0 ? slow.audioSeconds / slow.cost.wall : 0, slow.cost.wall, slow.cost.cpu,
                slow.fullWall, slow.error ? "  FAILED" : "");
  }
  // The real program at a 40x drive under a real display, and whole runs
  // of it against cd-paranoia: the display the bench was started on, else
  // an Xvfb of its own, else offscreen.
  if (wanted("program40x") || wanted("whole")) {
    XServer x;
    if (x.display.empty()) std::printf("no X display (%s): the program runs offscreen\n", x.why.c_str());
    if (wanted("program40x")) Program40xRows(args.rounds, x.display);
    if (wanted("whole")) {
      std::vector<int> lengths;
      std::stringstream list(args.lengths);
      for (std::string m; std::getline(list, m, ',');)
        if (std::atoi(m.c_str()) > 0) lengths.push_back(std::atoi(m.c_str()));
      WholeRunRows(args.rounds, lengths, x.display);
    }
  }
  RingCost ring4, ring64, zeroed64;
  if (wanted("ring")) {
    const std::string file = folder + "/ring.wav";
    ring4 = RingSetUp(file, 4u << 20, false, 5);
    ring64 = RingSetUp(file, 64u << 20, false, 5);
    zeroed64 = RingSetUp(file, 64u << 20, true, 5);
    std::remove(file.c_str());
    for (const auto* r : {&ring4, &ring64, &zeroed64})
      std::printf("%-34s %8.2f ms CPU, %6.1f MB resident after Init\n",
                  r == &ring4 ? "writer with a 4 MB ring" : r == &ring64 ? "writer with a 64 MB ring"
                                                                           : "zeroed 64 MB (a ring made zeroed)",
                  1000 * r->cpu, r->residentMB);
  }
  std::fflush(stdout);
  if (wanted("process")) ProcessRows(10, 5);
  if (wanted("copyexit")) CopyAndExitRows(args.rounds);
  if (wanted("cdplayer")) CDPlayerRows(args.rounds);

  TearDownBench(args);
  std::printf("machine load at the end: %s\n", LoadText().c_str());
  if (!jobEngineWall.empty())
    std::printf("copy job / engine alone over %zu paired rounds (goal <= 1.05 both):\n  wall %s\n  CPU  %s\n",
                jobEngineWall.size(), SpreadText(Summarise(jobEngineWall)).c_str(),
                SpreadText(Summarise(jobEngineCpu)).c_str());
  if (!jobParanoiaWall.empty())
    std::printf("copy job in this process (synchronised, its files synced) / cd-paranoia as a process (default "
                "mode, a file per track, not synced) over %zu paired rounds, not the same shape (the \"whole\" rows "
                "time the program against cd-paranoia in the same mode, both sides synced):\n  wall %s\n  CPU  %s\n",
                jobParanoiaWall.size(), SpreadText(Summarise(jobParanoiaWall)).c_str(),
                SpreadText(Summarise(jobParanoiaCpu)).c_str());
  if (!jobPlainWall.empty())
    std::printf("copy job / plain copy over %zu paired rounds: wall %s  identical=%s\n", jobPlainWall.size(),
                SpreadText(Summarise(jobPlainWall)).c_str(), jobVerdict == "identical" ? "yes" : "no");
  if (wanted("40x")) {
    std::printf("engine at a 40x drive: process CPU burst %.1f %%, synchronised %.1f %% of one core\n",
                100 * Ratio(burst40.cost.cpu, burst40.cost.wall), 100 * Ratio(synch40.cost.cpu, synch40.cost.wall));
  }
  if (wanted("ring"))
    std::printf("ring set-up and take-down: 64 MB / 4 MB ring CPU %.2f, 64 MB ring / zeroed 64 MB CPU %.2f; resident "
                "after Init %.1f MB against %.1f MB zeroed\n",
                Ratio(ring64.cpu, ring4.cpu), Ratio(ring64.cpu, zeroed64.cpu), ring64.residentMB, zeroed64.residentMB);
  if (wanted("slow"))
    std::printf("slow output: reader CPU while the ring is full %.2f %% of one core over %.1f s (goal <= 1 %%)\n",
                100 * Ratio(slow.fullCpu, slow.fullWall), slow.fullWall);
  return 0;
}
