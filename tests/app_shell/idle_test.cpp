// What the program costs while nothing happens and at start: the idle work
// (the command states and every drive window's poll) comes back again and
// again, from the program's message loop and from the modal loop of an open
// dialog alike, and never twice within 90 ms; a start with the integrated
// wave writer loads no codec library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <fstream>
#include <string>
#include <vector>

#include "app/mainfrm.h"
#include "app/winkel32app.h"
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
};

TEST_F(ShellIdle, ComesBackPacedInTheMessageLoopAndInsideAModalDialog) {
  struct Case {
    const char* where;
    bool modal;
  } const cases[] = {{"message box", true}, {"message loop", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    constexpr size_t kRuns = 5;
    std::vector<DWORD> runs;  // m_dwLastIdle after each run of the idle work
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
      if (runs.empty() || runs.back() != app_->m_dwLastIdle) runs.push_back(app_->m_dwLastIdle);
      if (runs.size() <= kRuns) return;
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
    ASSERT_GT(runs.size(), kRuns);
    for (size_t i = 1; i < runs.size(); ++i) EXPECT_GE(runs[i] - runs[i - 1], 90u) << i;
  }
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
