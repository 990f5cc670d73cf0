// Copies one track of the sample disc, synchronised, three ways and prints
// what each cost: the range copy of Copy range (on this thread, with its
// progress window, the drain and the final status, Close pressed at once),
// the copy job (on a thread of its own, its window served by this thread),
// and cd-paranoia on the same span.
//
// The range copy and the job run in paired rounds after one round of each
// that warms both up: each round copies with both, in turns first, and
// gives the range copy's wall and CPU time divided by the job's; the
// medians of these ratios and their spread are printed. The last line gives
// the median range/job wall ratio, the range copy's median wall time
// divided by cd-paranoia's, and whether every file held the track exactly.
//
//   kel-bench-range [--minutes N] [--folder DIR] [--keep] [--only NAME] [--no-verify] [--rounds N]
//
// --only runs one row ("range", "job" or "cd-paranoia"); --rounds sets the
// paired rounds (15).
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/winkel32doc.h"
#include "bench/common/bench_common.h"
#include "bench/common/bench_disc.h"
#include "copy/copyprogressdlg.h"
#include "copy/plugintag.h"
#include "devices/registry.h"
#include "engine/aspi.h"
#include "engine/scsicd.h"
#include "platform/scsi/device_table.h"
#include "platform/ui/winuser.h"

namespace {

using kelbench::Clock;
using kelbench::Cost;

// The range copy as Copy range runs it after its dialog, from a document of
// the drive, until its window offers Close (the file is whole and the final
// line shows then); a timer presses Close at once.
Cost RangeCopy(CSCSICD& drive, int32_t start, int32_t length, const std::string& file) {
  CWinKel32Doc doc;
  doc.m_pCD = &drive;
  doc.m_nDrive = 0;
  QTimer close;
  close.setInterval(1);
  Cost offered;
  bool seen = false;
  Clock::time_point t0;
  double cpu0 = 0;
  // The look reads the button's widget itself: the window's own getters
  // would first show every change it holds back for the next frame, a
  // repaint per look that the copy would pay for.
  auto offersClose = [](CCopyProgressDlg* p) {
    CWnd* button = p->GetDlgItem(IDCANCEL);
    auto* b = button ? qobject_cast<QAbstractButton*>(button->GetWidget()) : nullptr;
    return b && b->text() == "Close";
  };
  QObject::connect(&close, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = dynamic_cast<CCopyProgressDlg*>(CWnd::FromWidget(w)))
        if (offersClose(p) && !p->GetStatusLines().empty() && p->GetStatusLines().back() == "Copy completed.") {
          if (!seen) offered = Cost{kelbench::Seconds(t0), kelbench::ProcessCpu() - cpu0};
          seen = true;
          p->OnCancel();
        }
  });
  close.start();
  TPlugInTagInfo tag{};
  tag.Size = sizeof tag;
  t0 = Clock::now();
  cpu0 = kelbench::ProcessCpu();
  doc.RunRangeCopy(file.c_str(), start, length, kelbench::BenchSettings("/tmp"), tag, nullptr);
  if (!seen) offered = Cost{kelbench::Seconds(t0), kelbench::ProcessCpu() - cpu0};
  doc.m_pCD = nullptr;  // the bench's drive
  return offered;
}

// The samples of one way of copying: per run its cost, and whether every
// file held the track.
struct Runs {
  std::vector<double> wall, cpu;
  bool exact = true;
  void Add(const Cost& c, bool ok) {
    wall.push_back(c.wall);
    cpu.push_back(c.cpu);
    exact = exact && ok;
  }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kelbench::Arguments args;
  if (!kelbench::ParseArguments(argc, argv, "kel-bench-range", args)) return 2;
  int qargc = 1;
  QApplication app(qargc, argv);
  kelui::AttachUiThread();
  std::string cue;
  keldev::DiscImage image;
  if (!kelbench::SetUpBench("kel-bench-range", args, cue, image)) return 1;
  const std::string& folder = args.folder;
  const std::string disc = args.verify ? kelbench::ReadAll(cue.substr(0, cue.size() - 4) + ".bin") : std::string();
  TDriveInfo info = kelbench::BenchDrive();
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
  auto holds = [&](const std::string& file) { return disc.empty() || kelbench::FileHolds(file, disc, 44, t.Start, t.Length); };

  auto wanted = [&](const char* name) { return args.only.empty() || args.only == name; };
  const std::string rangeFile = folder + "/range.wav", jobDir = folder + "/job";
  auto runRange = [&](Runs* into) {
    const Cost c = RangeCopy(drive, t.Start, t.Length, rangeFile);
    const bool ok = holds(rangeFile);
    unlink(rangeFile.c_str());
    if (into) into->Add(c, ok);
    return c;
  };
  auto runJob = [&](Runs* into) {
    kelbench::FreshFolder(jobDir);
    const Cost c = kelbench::RunCopyJob(drive, {number - 1}, kelbench::BenchSettings(jobDir));
    const bool ok = holds(kelbench::TrackFile(jobDir, number, ".wav"));
    kelbench::RemoveFolder(jobDir);
    if (into) into->Add(c, ok);
    return c;
  };

  std::printf("sample disc: track %d of %d, %.1f s of audio, %s\n", number, drive.ReadMaxTracks(), audio, cue.c_str());
  Runs range, job, paranoia;
  std::vector<double> wallRatio, cpuRatio;
  // One run of each first, so that both start their rounds warm (the
  // window's first creation, the writer's first ring, the page cache).
  if (wanted("range")) runRange(nullptr);
  if (wanted("job")) runJob(nullptr);
  for (int round = 0; round < args.rounds; ++round) {
    // In turns first, so that a drift of the machine's load falls on both.
    Cost r, j;
    if (round % 2 == 0) {
      if (wanted("range")) r = runRange(&range);
      if (wanted("job")) j = runJob(&job);
    } else {
      if (wanted("job")) j = runJob(&job);
      if (wanted("range")) r = runRange(&range);
    }
    if (wanted("range") && wanted("job")) {
      wallRatio.push_back(kelbench::Ratio(r.wall, j.wall));
      cpuRatio.push_back(kelbench::Ratio(r.cpu, j.cpu));
    }
  }
  if (wanted("cd-paranoia")) {
    const std::string dir = folder + "/paranoia";
    const std::string cmd = "cd '" + dir + "' && cd-paranoia -q -d '" + cue + "' -w -- " + std::to_string(number) +
                            " track.wav >/dev/null 2>&1";
    for (int i = 0; i < std::min(3, args.rounds); ++i) {
      kelbench::FreshFolder(dir);
      int status = 0;
      const Cost c = kelbench::RunCommand(cmd, &status);
      paranoia.Add(c, status == 0 && holds(dir + "/track.wav"));
    }
    kelbench::RemoveFolder(dir);
  }

  std::printf("%-40s %4s %9s %9s %9s   %s\n", "copy of one track, synchronised", "runs", "x-speed", "wall", "CPU",
              "files");
  auto verdict = [&](bool ok) { return disc.empty() ? std::string("not compared") : ok ? "identical" : "differs"; };
  auto print = [&](const char* name, const Runs& r) {
    if (r.wall.empty()) return;
    const double wall = kelbench::Summarise(r.wall).median, cpu = kelbench::Summarise(r.cpu).median;
    std::printf("%-40s %4zu %8.1fx %8.3fs %8.3fs   %s\n", name, r.wall.size(), wall > 0 ? audio / wall : 0.0, wall,
                cpu, verdict(r.exact).c_str());
  };
  print("range copy (Copy range's path), median", range);
  print("copy job, median", job);
  print("cd-paranoia (the same span), median", paranoia);
  if (!wallRatio.empty())
    std::printf("range copy / copy job over %zu paired rounds, median:\n  wall %s\n  CPU  %s\n", wallRatio.size(),
                kelbench::SpreadText(kelbench::Summarise(wallRatio)).c_str(),
                kelbench::SpreadText(kelbench::Summarise(cpuRatio)).c_str());
  std::fflush(stdout);

  kelbench::TearDownBench(args);
  const double rangeWall = kelbench::Summarise(range.wall).median;
  std::printf("range copy / copy job %.3f (goal <= 1.10), range copy / cd-paranoia %.3f  identical=%s\n",
              kelbench::Summarise(wallRatio).median, kelbench::Ratio(rangeWall, kelbench::Summarise(paranoia.wall).median),
              disc.empty()                                                           ? "unchecked"
              : range.exact && job.exact && !range.wall.empty() && !job.wall.empty() ? "yes"
                                                                                     : "no");
  return 0;
}
