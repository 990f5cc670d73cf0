/*
 * Shared helpers for the copy benchmarks: CPU and wall meters from getrusage and /proc, checks of
 * written files against the raw disc image, the bench drive and settings records, the program's
 * resources, and timed runs of a copy job or a shell command. SetUpBench loads the resources,
 * prepares the disc, mounts the drive and loads ASPI, in that order. TearDownBench undoes these
 * steps, freeing the resources last. The resource table and its source object are file-level
 * state, created together once and freed together. RunCopyJob starts the job on a platform thread
 * and pumps messages on the calling thread until the job reports it is done.
 */
#include "bench/common/bench_common.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "copy/copyjob.h"
#include "devices/registry.h"
#include "discinfo/cdinfo.h"
#include "engine/aspi.h"
#include "engine/scsicd.h"
#include "platform/os/kelos.h"
#include "platform/res/restable.h"
#include "platform/scsi/device_table.h"
#include "platform/ui/resources.h"
#include "platform/ui/winuser.h"
#include "settings/settingsstore.h"

namespace kelbench {

namespace {

// Adds user and system time; the microsecond parts are summed before dividing, so 700000 + 600000
// gives 1.3 seconds.
double Both(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts only children that have been waited for, which std::system does before RunCommand reads
// this a second time.
double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return Both(u);
}

std::string Quoted(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Both(u);
}

std::string LoadText() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  // Reads the first three fields of /proc/loadavg; if any is missing, the result is "unknown".
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + ", " + five + ", " + fifteen;
}

// Starts from the times of threads that have ended, then adds each living thread's first schedstat
// field (nanoseconds on the CPU). Threads that share a name are summed under that name.
ThreadTimes ThreadCpu() {
  ThreadTimes times = kelos::EndedThreadCpu();
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = std::string("/proc/self/task/") + e->d_name;
      std::ifstream sched(task + "/schedstat"), comm(task + "/comm");
      double ns = 0;
      std::string name;
      if (sched >> ns && std::getline(comm, name)) times[name] += ns / 1e9;
    }
    closedir(d);
  }
  return times;
}

ThreadTimes ThreadCpuSince(const ThreadTimes& before) {
  ThreadTimes d = ThreadCpu();
  for (const auto& [name, seconds] : before) d[name] -= seconds;
  return d;
}

// Opens at the end so tellg gives the size. A missing file gives an empty string, the same as an
// empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(size_t(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), std::streamsize(bytes.size()));
  return bytes;
}

bool FileHolds(const std::string& file, const std::string& disc, size_t header, int32_t start, int32_t length) {
  const std::string f = ReadAll(file);
  // Uses 2352 bytes per sector. With start 10, length 2 and header 44, the file must be exactly
  // 4748 bytes, and its bytes from 44 on must equal disc bytes 23520 to 28223.
  const size_t at = size_t(start) * 2352, n = size_t(length) * 2352;
  return f.size() == header + n && disc.size() >= at + n && f.compare(header, n, disc, at, n) == 0;
}

std::string TrackFile(const std::string& folder, int number, const char* ext) {
  char b[32];
  // %.2d pads to two digits, so track 5 gives "/05" + ext; 123 stays three digits.
  std::snprintf(b, sizeof b, "/%.2d%s", number, ext);
  return folder + b;
}

TDriveInfo BenchDrive() {
  TDriveInfo info{};
  info.ID = 1;
  info.Type = 21;
  info.MaxSektors = 26;
  info.SynchSektors = 3;
  info.Mode = 1;
  info.MaximumTries = 20;
  info.MinimumTries = 2;
  info.CDTextMode = 1;
  info.PerformDATest = 2;
  info.SpinUpMode = 2;
  std::snprintf(info.VendorID, sizeof info.VendorID, "KEL");
  std::snprintf(info.ProductID, sizeof info.ProductID, "BENCH");
  return info;
}

TSettings BenchSettings(const std::string& folder) {
  TSettings s{};
  kelsettings::CopyTextField(s.LastPath, folder + "/");
  kelsettings::CopyTextField(s.FileOpt, "%U");
  s.Frequency = 4;
  s.Channels = 2;
  s.Bits = 16;
  // The ring and the codec's quality that a new user gets.
  s.BufferSize = kelsettings::NewUserBufferSize();
  s.Quality = 1;
  return s;
}

std::string SettingsText(const TSettings& s) {
  const TDriveInfo d = BenchDrive();
  char b[160];
  // Reads only the ring size from s; the drive mode comes from BenchDrive, and the format words
  // are fixed text.
  std::snprintf(b, sizeof b, "%s, %d sectors per read, %d MB ring (a new user's), WAVE %s", d.Mode == 1 ? "synchronised" : "burst",
                int(d.MaxSektors), int(s.BufferSize), "44100 Hz 16 bits stereo");
  return b;
}

namespace {
kelres::ResourceTable* g_table = nullptr;
CTableResources<kelres::ResourceTable>* g_resources = nullptr;
}  // namespace

bool LoadProgramResources(std::string& error) {
  // Returns early if already loaded. On a parse failure the new table is deleted, the globals stay
  // null and the error gets a "resources: " prefix.
  if (g_resources) return true;
  auto* table = new kelres::ResourceTable;
  if (!table->Parse(KelProgramResources.data, KelProgramResources.size, &error)) {
    delete table;
    error = "resources: " + error;
    return false;
  }
  g_table = table;
  g_resources = new CTableResources<kelres::ResourceTable>(g_table);
  AfxSetResourceSource(g_resources);
  return true;
}

void UnloadProgramResources() {
  // Clears the active source first, then frees the objects it pointed to.
  AfxSetResourceSource(nullptr);
  delete g_resources;
  delete g_table;
  g_resources = nullptr;
  g_table = nullptr;
}

bool MountBenchDrive(const std::string& folder, const std::string& faults, std::string& error) {
  // The `faults` lines are appended after the bench drive's own lines.
  const std::string config = "[adapter 0]\nmax-transfer = 131072\n[drive bench]\nroute = aspi 0:1:0\n"
                             "personality = mmc\nimage = disc.cue\n" + faults;
  if (!keldev::Registry::Instance().LoadText(config, folder)) {
    error = keldev::Registry::Instance().LastError();
    return false;
  }
  // Rescans so the device table lists the drive that was just loaded.
  kelscsi::DeviceTable::Instance().Rescan();
  return true;
}

bool SetUpBench(const char* program, Arguments& a, std::string& cue, keldev::DiscImage& image) {
  std::string error;
  kelscsi::DeviceTable::SetHidePhysical(true);
  // The steps short-circuit, so a failure skips the later ones. ASPI is loaded only after all
  // three succeed.
  if (!LoadProgramResources(error) || !PrepareDisc(a, cue, image, error) || !MountBenchDrive(a.folder, "", error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return false;
  }
  LoadASPI();
  return true;
}

void TearDownBench(const Arguments& a) {
  FreeASPI();
  keldev::Registry::Instance().Clear();
  if (!a.keep) RemoveFolder(a.folder);
  UnloadProgramResources();
}

Cost RunCopyJob(CSCSICD& drive, const std::vector<int32_t>& indexes, const TSettings& s) {
  CCDInfo info(&drive);
  info.Reload("", FALSE, -1, -1, -1);
  // A copy, because the job takes a non-const pointer to the indexes.
  std::vector<int32_t> tracks = indexes;
  std::atomic<bool> done{false};
  const DWORD ui = GetCurrentThreadId();
  struct Job {
    CSCSICD& drive;
    std::vector<int32_t>& tracks;
    CCDInfo& info;
    const TSettings& s;
    std::atomic<bool>& done;
    DWORD ui;
  } run{drive, tracks, info, s, done, ui};
  // Started before the thread is created, so the thread's start-up counts in the cost.
  Meter meter;
  // A thread of the platform's, as the program's copy job has, named as
  // its is.
  HANDLE job = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto& r = *static_cast<Job*>(p);
        kelos::SetThreadName("kel-copy-job");
        { CTrackCopyJob copy(&r.drive, r.tracks.data(), int32_t(r.tracks.size()), &r.info, r.s, nullptr, TRUE); }
        r.done = true;  // after the job closed its window
        // Wakes the GetMessage below, so the loop checks `done` again.
        PostThreadMessage(r.ui, WM_NULL, 0, 0);
        return 0;
      },
      &run, 0, nullptr);
  MSG msg;
  // If CreateThread fails, `job` is null, the loop is skipped and the cost is almost zero.
  while (job && !run.done.load())
    if (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
  if (job) {
    WaitForSingleObject(job, INFINITE);
    CloseHandle(job);
  }
  const Cost cost = meter.Stop();
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  return cost;
}

Cost RunCommand(const std::string& command, int* status) {
  const double cpu0 = ChildrenCpu();
  const auto t0 = Clock::now();
  const int s = std::system(command.c_str());
  Cost c{Seconds(t0), ChildrenCpu() - cpu0};
  // `status` may be null when the caller needs only the cost.
  if (status) *status = s;
  return c;
}

void FreshFolder(const std::string& folder) {
  // mkdir runs only if rm succeeds. Quoted escapes single quotes, so O'x becomes 'O'\''x'.
  std::system(("rm -rf " + Quoted(folder) + " && mkdir -p " + Quoted(folder)).c_str());
}

void RemoveFolder(const std::string& folder) { std::system(("rm -rf " + Quoted(folder)).c_str()); }

}  // namespace kelbench
