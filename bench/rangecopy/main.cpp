// Copies one track of the sample disc, synchronised, three ways and prints
// how long each took: the range copy of Copy range (on this thread, with its
// progress window, the drain and the final status, Close pressed at once),
// the copy job (on a thread of its own, its window served by this thread),
// and cd-paranoia on the same span. The last line gives the range copy's
// time divided by the job's and by cd-paranoia's, and whether the range
// copy's file and the job's hold the track exactly.
//
//   kel-bench-range [--minutes N] [--folder DIR] [--keep] [--only NAME] [--no-verify]
//
// --only runs one row ("range", "job" or "cd-paranoia").
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/winkel32doc.h"
#include "bench/common/bench_disc.h"
#include "copy/copyjob.h"
#include "copy/copyprogressdlg.h"
#include "copy/plugintag.h"
#include "devices/registry.h"
#include "discinfo/cdinfo.h"
#include "engine/aspi.h"
#include "engine/scsicd.h"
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

// Whether the file holds the track's audio after a 44-byte header.
bool Holds(const std::string& file, const std::string& disc, int32_t start, int32_t length) {
  const std::string f = ReadAll(file);
  const size_t at = size_t(start) * 2352, n = size_t(length) * 2352;
  return f.size() == 44 + n && disc.size() >= at + n && f.compare(44, n, disc, at, n) == 0;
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
  kelapp::CopyTextField(s.LastPath, folder + "/");
  kelapp::CopyTextField(s.FileOpt, "%U");
  s.Frequency = 4;
  s.Channels = 2;
  s.Bits = 16;
  s.BufferSize = 4;
  return s;
}

// The range copy as Copy range runs it after its dialog, from a document of
// the drive, until its window offers Close (the file is whole and the final
// line shows then); a timer presses Close at once.
double RangeCopy(CSCSICD& drive, int32_t start, int32_t length, const std::string& file) {
  CWinKel32Doc doc;
  doc.m_pCD = &drive;
  doc.m_nDrive = 0;
  QTimer close;
  close.setInterval(1);
  Clock::time_point t0, offered;
  bool seen = false;
  QObject::connect(&close, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = dynamic_cast<CCopyProgressDlg*>(CWnd::FromWidget(w)))
        if (p->GetControlText(IDCANCEL) == "Close" && !p->GetStatusLines().empty() &&
            p->GetStatusLines().back() == "Copy completed.") {
          if (!seen) offered = Clock::now();
          seen = true;
          p->OnCancel();
        }
  });
  close.start();
  TPlugInTagInfo tag{};
  tag.Size = sizeof tag;
  t0 = Clock::now();
  doc.RunRangeCopy(file.c_str(), start, length, BenchSettings("/tmp"), tag, nullptr);
  const double wall = std::chrono::duration<double>((seen ? offered : Clock::now()) - t0).count();
  doc.m_pCD = nullptr;  // the bench's drive
  return wall;
}

// The copy job of the track on its own thread; it closes its window by
// itself (an automatic copy).
double JobCopy(CSCSICD& drive, int number, const std::string& folder) {
  CCDInfo info(&drive);
  info.Reload("", FALSE, -1, -1, -1);
  const TSettings s = BenchSettings(folder);
  int32_t index = number - 1;
  std::atomic<bool> done{false};
  const DWORD ui = GetCurrentThreadId();
  const auto t0 = Clock::now();
  std::thread job([&] {
    { CTrackCopyJob copy(&drive, &index, 1, &info, s, nullptr, TRUE); }
    done = true;
    PostThreadMessage(ui, WM_NULL, 0, 0);
  });
  MSG msg;
  while (!done.load())
    if (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
  job.join();
  const double wall = Seconds(t0);
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kelbench::Arguments args;
  if (!kelbench::ParseArguments(argc, argv, "kel-bench-range", args)) return 2;
  int qargc = 1;
  QApplication app(qargc, argv);
  kelui::AttachUiThread();
  static kelres::ResourceTable table;
  std::string error;
  if (!table.Parse(KelProgramResources.data, KelProgramResources.size, &error)) {
    std::fprintf(stderr, "kel-bench-range: resources: %s\n", error.c_str());
    return 1;
  }
  static CTableResources<kelres::ResourceTable> resources(&table);
  AfxSetResourceSource(&resources);

  kelscsi::DeviceTable::SetHidePhysical(true);
  std::string cue;
  keldev::DiscImage image;
  if (!kelbench::PrepareDisc(args, cue, image, error)) {
    std::fprintf(stderr, "kel-bench-range: %s\n", error.c_str());
    return 1;
  }
  const std::string& folder = args.folder;
  const std::string disc = args.verify ? ReadAll(cue.substr(0, cue.size() - 4) + ".bin") : std::string();
  std::string config = "[adapter 0]\nmax-transfer = 131072\n[drive bench]\nroute = aspi 0:1:0\n"
                       "personality = mmc\nimage = disc.cue\n";
  if (!keldev::Registry::Instance().LoadText(config, folder)) {
    std::fprintf(stderr, "kel-bench-range: %s\n", keldev::Registry::Instance().LastError().c_str());
    return 1;
  }
  kelscsi::DeviceTable::Instance().Rescan();
  LoadASPI();
  TDriveInfo info = BenchDrive();
  CSCSICD drive(info);
  drive.Lasterror();
  // The fourth track, in the middle of the disc.
  const int number = std::min(4, drive.ReadMaxTracks());
  TTrackList t{};
  t.TrackNumber = uint8_t(number);
  if (!drive.ReadTrackInfo(t) || t.DataTrack) {
    std::fprintf(stderr, "kel-bench-range: no audio track %d\n", number);
    return 1;
  }
  const double audio = double(t.Length) / 75.0;
  std::printf("sample disc: track %d of %d, %.1f s of audio, %s\n", number, drive.ReadMaxTracks(), audio, cue.c_str());
  std::printf("%-44s %9s %9s   %s\n", "copy of one track, synchronised", "x-speed", "wall", "file");
  auto wanted = [&](const char* name) { return args.only.empty() || args.only == name; };
  auto print = [&](const char* name, double wall, const std::string& verdict) {
    std::printf("%-44s %8.1fx %8.2fs   %s\n", name, wall > 0 ? audio / wall : 0.0, wall, verdict.c_str());
    std::fflush(stdout);
  };
  auto verdict = [&](bool ok) { return disc.empty() ? std::string("not compared") : ok ? "identical" : "differs"; };

  double range = 0, job = 0, paranoia = 0;
  bool rangeOk = false, jobOk = false;
  // Three rounds of both, alternating, so that neither gets the cold
  // caches alone; the best time of each counts.
  for (int round = 0; round < 3; ++round) {
    if (wanted("range")) {
      const std::string file = folder + "/range.wav";
      const double wall = RangeCopy(drive, t.Start, t.Length, file);
      const bool ok = Holds(file, disc, t.Start, t.Length);
      rangeOk = round == 0 ? ok : rangeOk && ok;
      if (round == 0 || wall < range) range = wall;
      unlink(file.c_str());
    }
    if (wanted("job")) {
      const std::string dir = folder + "/job";
      std::system(("mkdir -p '" + dir + "'").c_str());
      const double wall = JobCopy(drive, number, dir);
      char name[32];
      std::snprintf(name, sizeof name, "/%.2d.wav", number);
      const bool ok = Holds(dir + name, disc, t.Start, t.Length);
      jobOk = round == 0 ? ok : jobOk && ok;
      if (round == 0 || wall < job) job = wall;
      std::system(("rm -rf '" + dir + "'").c_str());
    }
  }
  if (wanted("range")) print("range copy (Copy range's path), best of 3", range, verdict(rangeOk));
  if (wanted("job")) print("copy job, best of 3", job, verdict(jobOk));
  if (wanted("cd-paranoia")) {
    const std::string dir = folder + "/paranoia";
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string cmd = "cd '" + dir + "' && cd-paranoia -q -d '" + cue + "' -w -- " + std::to_string(number) +
                            " track.wav >/dev/null 2>&1";
    const auto t0 = Clock::now();
    const int status = std::system(cmd.c_str());
    paranoia = Seconds(t0);
    print("cd-paranoia (the same span)", paranoia,
          status == 0 ? verdict(Holds(dir + "/track.wav", disc, t.Start, t.Length)) : "cd-paranoia failed");
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  FreeASPI();
  keldev::Registry::Instance().Clear();
  if (!args.keep) std::system(("rm -rf '" + folder + "'").c_str());
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("range copy / copy job %.3f (goal <= 1.10), range copy / cd-paranoia %.3f  identical=%s\n",
              ratio(range, job), ratio(range, paranoia), rangeOk && jobOk ? "yes" : "no");
  AfxSetResourceSource(nullptr);
  return 0;
}
