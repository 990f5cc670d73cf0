// What the copy benchmarks share besides the disc: wall and CPU meters, the
// median and spread of paired rounds, the stand-in drive they copy from,
// the program's English resources, cd-paranoia timed as a child, and the
// copy job run as the program runs it (on a thread of its own, this thread
// serving its progress window).
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/common/bench_disc.h"
#include "bench/common/bench_spread.h"
#include "engine/driveinfo.h"
#include "settings/settings.h"

class CSCSICD;

namespace kelbench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since);
// User and system time of the whole process so far (every thread).
double ProcessCpu();

// CPU seconds of this process's threads, summed by thread name: the living
// threads as the system lists them and those that ended (started by the
// platform's CreateThread).
using ThreadTimes = std::map<std::string, double>;
ThreadTimes ThreadCpu();
// after - before, name by name.
ThreadTimes ThreadCpuSince(const ThreadTimes& before);

// The machine's load averages over 1, 5 and 15 minutes, as uptime shows them.
std::string LoadText();

// Wall and CPU time of one run.
struct Cost {
  double wall = 0, cpu = 0;
};

class Meter {
 public:
  Meter() : t0_(Clock::now()), cpu0_(ProcessCpu()) {}
  Cost Stop() const { return Cost{Seconds(t0_), ProcessCpu() - cpu0_}; }

 private:
  Clock::time_point t0_;
  double cpu0_;
};

std::string ReadAll(const std::string& path);
// Whether the file holds the sectors [start, start + length) of the disc's
// raw image after a header of `header` bytes, and nothing else.
bool FileHolds(const std::string& file, const std::string& disc, size_t header, int32_t start, int32_t length);
// folder + "/NN" + ext for track number NN.
std::string TrackFile(const std::string& folder, int number, const char* ext);

// The benchmarks' drive record (synchronised reads, no audio test, no
// spin-up) and the settings of their copies into `folder`: the integrated
// WAVE writer with the ring size and quality of a new user.
TDriveInfo BenchDrive();
TSettings BenchSettings(const std::string& folder);
// Those settings in words, for the line above a bench's rows.
std::string SettingsText(const TSettings& s);

// Makes the program's own English resources the active resource source;
// false with a message.
bool LoadProgramResources(std::string& error);
void UnloadProgramResources();

// Puts the stand-in drive "bench" on adapter 0, ID 1, with the disc of
// `folder` (its disc.cue) and the extra lines `faults`, and scans the bus
// again; false with a message.
bool MountBenchDrive(const std::string& folder, const std::string& faults, std::string& error);

// What every copy benchmark does first, after its QApplication: the
// program's resources, no physical drives, the sample disc (cue = its cue
// sheet), the stand-in drive with it and the ASPI layer. False after
// printing "program: reason".
bool SetUpBench(const char* program, Arguments& a, std::string& cue, keldev::DiscImage& image);
// And last: ASPI and the stand-in drives go, the disc's folder too unless
// it is kept, and the resources.
void TearDownBench(const Arguments& a);

// The tracks (0-based indexes) copied by the program's copy job with the
// settings s, as an automatic copy that closes its window by itself; it
// runs on a thread of its own while this thread serves its window.
Cost RunCopyJob(CSCSICD& drive, const std::vector<int32_t>& indexes, const TSettings& s);

// A shell command run to its end: its wall time and its children's CPU
// time; status = the command's exit status.
Cost RunCommand(const std::string& command, int* status);

// Removes a folder tree and makes an empty folder there.
void FreshFolder(const std::string& folder);
void RemoveFolder(const std::string& folder);

}  // namespace kelbench
