// The shell's fixture: the application object and the main frame, started
// as the program starts them, against a stand-in drive holding a sample
// disc (drive one) and an empty one (drive two).
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <memory>
#include <string>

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

  // Closes the main window as the user does, takes the quit message and
  // shuts down. False when the frame refused to close.
  bool Close() {
    if (CMainFrame* f = Frame()) f->SendMessage(WM_CLOSE);
    Pump();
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

  std::unique_ptr<kt::TempDir> config_;
  std::unique_ptr<CWinKel32App> app_;
};

