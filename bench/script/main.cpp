// The script list at sizes from 1,000 to 40,000 lines: the script editor's
// fill of its list box, and the walk that the copy job makes after each
// file (every entry expanded for the file, without starting the commands).
// Each size is timed in rounds against 1,000 lines, the two in alternating
// order; a row prints the time per line and its ratio to the time per line
// at 1,000 (1.0 where the cost grows with the lines and no faster).
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/scriptdlg.h"
#include "bench/common/bench_common.h"
#include "copy/scriptlist.h"
#include "platform/path/textfile.h"
#include "platform/ui/winuser.h"

namespace {

using kelbench::Clock;

CScriptList ListOf(int lines) {
  CScriptList list;
  for (int i = 0; i < lines; ++i) {
    TScriptCommand c{};
    std::snprintf(c.Command, sizeof c.Command, "tag --line %d \"%%P%%L\" %%T %%N", i);
    c.WaitForEnd = 1;
    c.UseCommandProcessor = i % 2;
    list.Append(c);
  }
  return list;
}

// Per-line ratios of `lines` against the base over the rounds, and the
// median time per line at `lines`.
struct Row {
  std::vector<double> ratios;
  std::vector<double> perLine;
};

template <class Timed>
Row Measure(int base, int lines, int rounds, Timed timed) {
  Row row;
  for (int r = 0; r < rounds; ++r) {
    double atBase = 0, atLines = 0;
    if (r % 2 == 0) {
      atBase = timed(base);
      atLines = timed(lines);
    } else {
      atLines = timed(lines);
      atBase = timed(base);
    }
    row.ratios.push_back(kelbench::Ratio(atLines / lines, atBase / base));
    row.perLine.push_back(atLines / lines);
  }
  return row;
}

void Print(const char* what, int lines, const Row& row) {
  std::printf("%-5s %6d lines: %.3f us per line; per line / per line at 1000: %s\n", what, lines,
              kelbench::Summarise(row.perLine).median * 1e6, kelbench::SpreadText(kelbench::Summarise(row.ratios)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qargc = 1;
  QApplication app(qargc, argv);
  kelui::AttachUiThread();
  std::string error;
  if (!kelbench::LoadProgramResources(error)) {
    std::fprintf(stderr, "kel-bench-script: %s\n", error.c_str());
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int base = 1000;
  const std::vector<int> sizes = {1000, 2000, 5000, 10000, 20000, 40000};
  std::map<int, CScriptList> lists;
  for (int n : sizes) lists[n] = ListOf(n);

  // The walk: a written file for the expansion to find.
  char folderTemplate[] = "/tmp/kel-bench-script-XXXXXX";
  const char* made = mkdtemp(folderTemplate);
  if (!made) {
    std::perror("kel-bench-script: mkdtemp");
    return 1;
  }
  const std::string folder = std::string(made) + "/";
  kelpath::WriteTextFile(folder + "01 Track.wav", "RIFF", false);
  std::printf("The copy job's walk after each file (each entry expanded, no command started), %d rounds:\n", rounds);
  for (int n : sizes) {
    Row row = Measure(base, n, rounds, [&](int lines) {
      const CScriptList& list = lists[lines];
      char line[260];
      BOOL wait = 0;
      int expanded = 0;
      const auto t0 = Clock::now();
      for (const TScriptCommand& entry : list)
        expanded += CScriptList::ExpandEntry(entry, line, &wait, "01 Track.wav", folder.c_str(), "Title", "Name",
                                             "Artist", "rock", "Disc Artist");
      const double s = kelbench::Seconds(t0);
      if (expanded != lines) std::fprintf(stderr, "kel-bench-script: %d of %d lines expanded\n", expanded, lines);
      return s;
    });
    Print("walk", n, row);
  }
  unlink((folder + "01 Track.wav").c_str());
  rmdir(made);

  // The fill: the editor's list box refilled from the list it edits.
  std::printf("The script editor's fill of its list (offscreen), %d rounds:\n", rounds);
  CScriptList edited;
  std::string file;
  CScriptDlg dlg(edited, file);
  QTimer::singleShot(0, [&] {
    for (int n : sizes) {
      Row row = Measure(base, n, rounds, [&](int lines) {
        edited = lists[lines];
        const auto t0 = Clock::now();
        dlg.FillList(FALSE);
        return kelbench::Seconds(t0);
      });
      Print("fill", n, row);
    }
    dlg.EndDialog(IDCANCEL);
  });
  dlg.DoModal();
  kelbench::UnloadProgramResources();
  return 0;
}
