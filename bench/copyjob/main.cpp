// Copies every track of one sample disc into WAVE files in three ways, side
// by side in one run, and prints how fast each was and whether the files
// hold the disc's tracks: a plain read of the image (the limit), cd-paranoia
// on the same cue sheet (one file per track), the extraction engine straight
// into the WAVE writer, and the program's copy job (progress window,
// output writer, drain, final status) from the same stand-in drive in
// synchronised mode.
//
//   kel-bench-copy [--minutes N] [--folder DIR] [--keep] [--only NAME]
//
// With --folder, a disc already there is used again; --only runs one row
// ("plain", "cd-paranoia", "engine" or "job"), for timing whole processes
// side by side.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_disc.h"
#include "copy/copyjob.h"
#include "devices/cue_image.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "discinfo/cdinfo.h"
#include "engine/aspi.h"
#include "engine/kelmt.h"
#include "engine/scsicd.h"
#include "engine/wavesavemt.h"
#include "platform/res/restable.h"
#include "platform/scsi/device_table.h"
#include "platform/ui/resources.h"
#include "platform/ui/winuser.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(size_t(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), std::streamsize(bytes.size()));
  return bytes;
}

struct Track {
  int number;
  int32_t start, length;
};

// Whether every file holds its track's audio (after a header of `header` bytes).
std::string Verdict(const std::vector<std::string>& files, const std::vector<Track>& tracks,
                    const std::string& disc, size_t header) {
  for (size_t i = 0; i < tracks.size(); ++i) {
    std::string f = ReadAll(files[i]);
    const size_t at = size_t(tracks[i].start) * 2352, n = size_t(tracks[i].length) * 2352;
    if (f.size() != header + n || f.compare(header, n, disc, at, n) != 0) return "differs (track " + std::to_string(tracks[i].number) + ")";
  }
  return "identical";
}

std::string Name(const std::string& folder, int number, const char* ext) {
  char b[32];
  std::snprintf(b, sizeof b, "/%.2d%s", number, ext);
  return folder + b;
}

void Print(const char* name, double seconds, double audioSeconds, const std::string& verdict) {
  std::printf("%-34s %9.1fx   %s\n", name, seconds > 0 ? audioSeconds / seconds : 0.0, verdict.c_str());
  std::fflush(stdout);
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

// The engine alone: per track a WAVE writer and an extraction object.
double EngineCopy(CSCSICD& drive, const std::vector<Track>& tracks, const std::string& out) {
  auto t0 = Clock::now();
  CWaveSaveMT writer(4u << 20, 0, 26, 0);
  for (const Track& t : tracks) {
    writer.Init(Name(out, t.number, ".wav").c_str(), 4, 2, 16, 1);
    CCDAdress start;
    start.SetHSG(t.start);
    {
      CKelMT copy(&drive, &writer, start, t.length, 0, 0, 0, 0, 0, 0, 0);
      if (copy.Lasterror() == 0) copy.Copy();
      copy.Lasterror();
    }
    while (writer.GetBufferFullRatio() >= 0.01) Sleep(1);
    writer.Done(0);
    writer.Lasterror();
  }
  return Seconds(t0);
}

// The program's copy job on a thread of its own, the user-interface thread
// serving its progress window meanwhile.
double JobCopy(CSCSICD& drive, const std::vector<Track>& tracks, const std::string& out) {
  CCDInfo info(&drive);
  info.Reload("", FALSE, -1, -1, -1);
  TSettings s{};
  kelapp::CopyTextField(s.LastPath, out + "/");
  kelapp::CopyTextField(s.FileOpt, "%U");
  s.Frequency = 4;
  s.Channels = 2;
  s.Bits = 16;
  s.BufferSize = 4;
  std::vector<int32_t> indexes;
  for (const Track& t : tracks) indexes.push_back(t.number - 1);
  std::atomic<bool> done{false};
  auto t0 = Clock::now();
  std::thread job([&] {
    { CTrackCopyJob copy(&drive, indexes.data(), int32_t(indexes.size()), &info, s, nullptr, TRUE); }
    done = true;  // after the job closed its window
  });
  MSG msg;
  while (!done) {
    QApplication::processEvents();
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    Sleep(1);
  }
  job.join();
  return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kelbench::Arguments args;
  if (!kelbench::ParseArguments(argc, argv, "kel-bench-copy", args)) return 2;
  int qargc = 1;
  QApplication app(qargc, argv);
  kelui::AttachUiThread();
  static kelres::ResourceTable table;
  std::string error;
  if (!table.Parse(KelProgramResources.data, KelProgramResources.size, &error)) {
    std::fprintf(stderr, "kel-bench-copy: resources: %s\n", error.c_str());
    return 1;
  }
  static CTableResources<kelres::ResourceTable> resources(&table);
  AfxSetResourceSource(&resources);

  kelscsi::DeviceTable::SetHidePhysical(true);
  std::string cue;
  keldev::DiscImage image;
  if (!kelbench::PrepareDisc(args, cue, image, error)) {
    std::fprintf(stderr, "kel-bench-copy: %s\n", error.c_str());
    return 1;
  }
  const std::string& folder = args.folder;
  const std::string& only = args.only;
  const std::string bin = cue.substr(0, cue.size() - 4) + ".bin";
  const std::string disc = ReadAll(bin);
  const double audioSeconds = double(image.Leadout()) / 75.0;

  std::string config = "[adapter 0]\nmax-transfer = 131072\n[drive bench]\nroute = aspi 0:1:0\n"
                       "personality = mmc\nimage = disc.cue\n";
  if (!keldev::Registry::Instance().LoadText(config, folder)) {
    std::fprintf(stderr, "kel-bench-copy: %s\n", keldev::Registry::Instance().LastError().c_str());
    return 1;
  }
  kelscsi::DeviceTable::Instance().Rescan();
  LoadASPI();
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
  std::printf("%-34s %10s   %s\n", "copy of every track", "x-speed", "files");

  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  double plain = 0, paranoia = 0, engine = 0, job = 0;
  std::string jobVerdict;
  if (wanted("plain")) {
    auto t0 = Clock::now();
    FILE* f = std::fopen(bin.c_str(), "rb");
    std::vector<char> chunk(1 << 20);
    while (f && std::fread(chunk.data(), 1, chunk.size(), f) > 0) {
    }
    if (f) std::fclose(f);
    plain = Seconds(t0);
    Print("plain read of the image", plain, audioSeconds, "n/a");
  }
  if (wanted("cd-paranoia")) {
    const std::string paranoiaDir = folder + "/paranoia";
    std::system(("mkdir -p '" + paranoiaDir + "'").c_str());
    auto t0 = Clock::now();
    const std::string cmd = "cd '" + paranoiaDir + "' && cd-paranoia -q -d '" + cue + "' -B -- 1- >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    paranoia = Seconds(t0);
    std::vector<std::string> files;
    for (const Track& t : tracks) {
      char b[48];
      std::snprintf(b, sizeof b, "/track%.2d.cdda.wav", t.number);
      files.push_back(paranoiaDir + b);
    }
    Print("cd-paranoia (a file per track)", paranoia, audioSeconds,
          status == 0 ? Verdict(files, tracks, disc, 44) : "cd-paranoia failed");
    std::system(("rm -rf '" + paranoiaDir + "'").c_str());
  }
  if (wanted("engine")) {
    const std::string dir = folder + "/engine";
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::vector<std::string> files;
    for (const Track& t : tracks) files.push_back(Name(dir, t.number, ".wav"));
    engine = EngineCopy(drive, tracks, dir);
    Print("engine into the WAVE writer", engine, audioSeconds, Verdict(files, tracks, disc, 44));
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  if (wanted("job")) {
    const std::string dir = folder + "/job";
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::vector<std::string> files;
    for (const Track& t : tracks) files.push_back(Name(dir, t.number, ".wav"));
    job = JobCopy(drive, tracks, dir);
    jobVerdict = Verdict(files, tracks, disc, 44);
    Print("copy job (synchronised)", job, audioSeconds, jobVerdict);
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  FreeASPI();
  keldev::Registry::Instance().Clear();
  if (!args.keep) std::system(("rm -rf '" + folder + "'").c_str());
  if (!only.empty()) return 0;
  std::printf("copy job/engine time %.3f  copy job/plain read time %.1f  copy job/cd-paranoia time %.3f  identical=%s\n",
              engine > 0 ? job / engine : 0.0, plain > 0 ? job / plain : 0.0, paranoia > 0 ? job / paranoia : 0.0,
              jobVerdict == "identical" ? "yes" : "no");
  AfxSetResourceSource(nullptr);
  return 0;
}
