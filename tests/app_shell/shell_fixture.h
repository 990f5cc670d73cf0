// The shell's fixture: the application object and the main frame, started
// as the program starts them, against a stand-in drive holding a sample
// disc (drive one) and an empty one (drive two).
#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "platform/scsi/device_table.h"
#include "tests/platform/sandbox.h"

inline void Pump(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

class Shell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static kt::TempDir discs;
    keldev::SampleDiscOptions options;
    options.folder = discs.path();
    options.tracks = 2;
    options.seconds = {4, 4};
    std::string cue, error;
    ASSERT_TRUE(keldev::WriteSampleDisc(options, cue, error)) << error;
    std::string config = "[drive one]\nroute = aspi 0:0:0\nimage = " + cue +
                         "\n[drive two]\nroute = aspi 0:1:0\nimage = none\n";
    ASSERT_TRUE(keldev::Registry::Instance().LoadText(config, discs.path()))
        << keldev::Registry::Instance().LastError();
    kelscsi::DeviceTable::Instance().Rescan();
  }

  void SetUp() override { FreshRegistry(); }
  void TearDown() override {
    if (app_) Stop();
  }

  void FreshRegistry() {
    config_ = std::make_unique<kt::TempDir>();
    kt::SetEnv("XDG_CONFIG_HOME", config_->path());
    kelprofile::ResetForTests();
  }

  BOOL Start(const std::string& commandLine = "") {
    app_ = std::make_unique<CWinKel32App>();
    app_->m_lpCmdLine = commandLine;
    BOOL ok = app_->InitInstance();
    Pump();
    return ok;
  }

  CMainFrame* Frame() const { return app_ ? dynamic_cast<CMainFrame*>(app_->m_pMainWnd) : nullptr; }

  size_t DriveWindows() const {
    return Frame() ? Frame()->GetMdiArea()->subWindowList().size() : 0;
  }

  // Closes the main window as the user does with its close box, answers
  // each message box with OK (keeping its text in closeBoxes_), takes the
  // quit message and shuts down. False when the frame refused to close.
  bool Close() {
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          closeBoxes_.push_back({box->text().toStdString(), box->icon()});
          if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
          else box->reject();
        }
    });
    answer.start(10);
    if (CMainFrame* f = Frame()) {
      // What the window system delivers for a click on the close box.
      QCloseEvent closeBox;
      if (QWindow* window = f->GetWidget()->windowHandle())
        QApplication::sendEvent(window, &closeBox);
      else
        f->SendMessage(WM_CLOSE);
    }
    Pump();
    answer.stop();
    if (app_->m_pMainWnd) return false;
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
      if (msg.message == WM_QUIT) break;
    return true;
  }

  void Stop() {
    for (int i = 0; i < kDriveSlotCount; ++i) app_->SetDriveBusy(i, FALSE);
    if (app_->m_pMainWnd) Close();
    app_->ExitInstance();
    app_.reset();
  }

  struct Box {
    std::string text;
    QMessageBox::Icon icon;
  };
  std::vector<Box> closeBoxes_;
  std::unique_ptr<kt::TempDir> config_;
  std::unique_ptr<CWinKel32App> app_;
};

