// What the program costs while nothing happens and at start: the idle work
// (the command states and every drive window's poll) comes back again and
// again, from the program's message loop and from the modal loop of an open
// dialog alike, never twice within 90 ms, and at rest only when a drive's
// poll is due; a drive's busy flag cleared by another thread brings it back;
// a start with the integrated wave writer loads no codec library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "tests/app_shell/shell_fixture.h"

namespace {

class ShellIdle : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    ASSERT_TRUE(Start());
    ASSERT_NE(Frame(), nullptr);
    Frame()->GetWidget()->show();
    Pump();
  }

  std::vector<CWinKel32Doc*> Docs() const {
    std::vector<CWinKel32Doc*> out;
    for (CDocument* d : app_->GetDriveTemplate()->GetDocuments())
      if (auto* doc = dynamic_cast<CWinKel32Doc*>(d)) out.push_back(doc);
    return out;
  }
  // Changes whenever a drive window polls its drive.
  std::vector<DWORD> Polls() const {
    std::vector<DWORD> out;
    for (CWinKel32Doc* doc : Docs()) out.push_back(doc->m_dwLastPoll);
    return out;
  }
};

TEST_F(ShellIdle, ComesBackPacedInTheMessageLoopAndInsideAModalDialog) {
  struct Case {
    const char* where;
    bool modal;
  } const cases[] = {{"message box", true}, {"message loop", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    constexpr size_t kRuns = 5;
    // The first runs may follow the input of the start or of the box's
    // opening; the later ones follow nothing but their own wake-up.
    constexpr size_t kSettle = 2;
    std::vector<DWORD> runs;  // m_dwLastIdle after each run of the idle work
    std::vector<bool> polled;  // whether a drive window polled in that run
    std::vector<DWORD> polls = Polls();
    bool boxOpen = false, gaveUp = false;
    // Looks often; only the idle work changes m_dwLastIdle, and these
    // timer events do not count as input that would start idle time again.
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (c.modal && !QApplication::activeModalWidget()) return;
      if (c.modal && !boxOpen) {
        boxOpen = true;
        runs.clear();  // from the box's opening on
      }
      if (runs.empty() || runs.back() != app_->m_dwLastIdle) {
        runs.push_back(app_->m_dwLastIdle);
        polled.push_back(Polls() != polls);
        polls = Polls();
      }
      if (runs.size() <= kSettle + kRuns) return;
      look.stop();
      if (c.modal)
        QApplication::activeModalWidget()->close();
      else
        PostQuitMessage(0);
    });
    // Only for a loop that never comes back to its idle work.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
      gaveUp = true;
      look.stop();
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
      if (!c.modal) PostQuitMessage(0);
    });
    look.start();
    giveUp.start(60000);
    if (c.modal)
      AfxMessageBox("Idle", MB_OK);
    else
      app_->Run();
    giveUp.stop();
    look.stop();
    EXPECT_FALSE(gaveUp);
    ASSERT_GT(runs.size(), kSettle + kRuns);
    for (size_t i = 1; i < runs.size(); ++i) EXPECT_GE(runs[i] - runs[i - 1], 90u) << i;
    // Nothing plays and nothing happens: a run comes only for a poll.
    for (size_t i = kSettle + 1; i < runs.size(); ++i)
      EXPECT_TRUE(polled[i]) << "run " << i << " polled no drive, " << runs[i] - runs[i - 1] << " ms after the one before";
  }
}

// While every drive is busy no poll is due and the idle work waits; a copy
// thread that clears a busy flag brings it back at once, so that the
// command states and the drive's poll follow without any input.
TEST_F(ShellIdle, ABusyFlagClearedOnAnotherThreadBringsTheIdleWorkBack) {
  ASSERT_FALSE(Docs().empty());
  std::vector<int> drives;
  for (CWinKel32Doc* doc : Docs()) drives.push_back(doc->m_nDrive);
  enum { kBusy, kWaitForTurn, kCleared, kDone } phase = kBusy;
  DWORD lastIdle = 0;
  std::vector<DWORD> polls;
  bool gaveUp = false;
  std::thread clearer;
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, [&] {
    switch (phase) {
      case kBusy:
        for (int d : drives) app_->SetDriveBusy(d, TRUE);
        lastIdle = app_->m_dwLastIdle;
        phase = kWaitForTurn;
        break;
      case kWaitForTurn:
        // A turn with every drive busy: it polls nothing and asks for no
        // further turn.
        if (app_->m_dwLastIdle == lastIdle) break;
        polls = Polls();
        phase = kCleared;
        clearer = std::thread([&] {
          for (int d : drives) app_->SetDriveBusy(d, FALSE);
        });
        break;
      case kCleared:
        if (Polls() == polls) break;
        phase = kDone;
        look.stop();
        PostQuitMessage(0);
        break;
      case kDone: break;
    }
  });
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [&] {
    gaveUp = true;
    look.stop();
    PostQuitMessage(0);
  });
  look.start();
  giveUp.start(20000);
  app_->Run();
  giveUp.stop();
  look.stop();
  if (clearer.joinable()) clearer.join();
  EXPECT_FALSE(gaveUp) << "phase " << phase;
  EXPECT_EQ(phase, kDone);
}

bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

TEST_F(ShellIdle, StartsWithoutTheCodecLibraries) {
  ASSERT_EQ(+app_->m_settings.Driver, 0);
  for (const char* library : {"libavcodec.so", "libswresample.so", "libavutil.so"})
    EXPECT_FALSE(Mapped(library)) << library;
}

}  // namespace
