// The program fixture: the program on the user-interface thread with its
// main frame and a drive window for each stand-in drive, in a fresh profile
// for every test. The stand-ins are named "one", "two", ... at target 0, 1,
// ... of adapter 0; each holds the same disc at the start of every test.
// Tests that copy take the copy settings: wave files into a private output
// folder, synchronised reads.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "copy/copyjob.h"
#include "copy/copyprogressdlg.h"
#include "copy/outputname.h"
#include "copy/plugin.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "engine/scsicd.h"
#include "platform/profile/registry.h"
#include "platform/scsi/device_table.h"
#include "platform/ui/frame.h"
#include "settings/settings.h"
#include "tests/platform/sandbox.h"
#include "tests/support/copy_user.h"
#include "tests/support/drive_fixture.h"

namespace progtest {

// Qt's events and then every message posted to the user-interface thread.
inline void PumpUiThread() {
  QApplication::processEvents();
  MSG msg;
  for (int i = 0; i < 100000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
}

// Qt's events alone: what the program posted waits for its own loop.
inline void PumpEvents(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string s = kt::ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A stand-in drive of the fixture.
struct StandIn {
  std::string cue;  // the disc's cue sheet; empty: the drive is empty
  // The disc it holds at the start of every test; null: the one read from
  // the cue sheet.
  std::shared_ptr<const keldev::DiscImage> disc;
};

class ProgramFixture : public ::testing::Test {
 protected:
  struct Options {
    int width = 1000, height = 700;  // of the main frame
    // The fixture's pumps dispatch what the program posted; false: they
    // run Qt's events alone.
    bool dispatchPosted = true;
  };
  ProgramFixture() = default;
  explicit ProgramFixture(const Options& options) : options_(options) {}

  static constexpr const char* kDriveNames[] = {"one", "two", "three", "four"};

  // ---- for SetUpTestSuite: the discs and the drives ------------------------

  // The suite's folder of disc images, made at the first call.
  static const std::string& DiscFolder() {
    if (!discs_) discs_ = std::make_unique<kt::TempDir>();
    return discs_->path();
  }
  // Writes a sample disc (into the suite's folder unless options name one)
  // and loads it.
  static std::shared_ptr<keldev::DiscImage> WriteDisc(keldev::SampleDiscOptions options, std::string* cue = nullptr) {
    if (options.folder.empty()) options.folder = DiscFolder();
    return kelt::MakeDisc(options, cue);
  }
  static void InstallDrives(const std::vector<StandIn>& drives) {
    ASSERT_LE(drives.size(), std::size(kDriveNames));
    std::string config;
    for (size_t d = 0; d < drives.size(); ++d)
      config += std::string("[drive ") + kDriveNames[d] + "]\nroute = aspi 0:" + std::to_string(d) +
                ":0\nimage = " + (drives[d].cue.empty() ? "none" : drives[d].cue) + "\n";
    ASSERT_TRUE(keldev::Registry::Instance().LoadText(config, DiscFolder()))
        << keldev::Registry::Instance().LastError();
    kelscsi::DeviceTable::Instance().Rescan();
    home_.clear();
    for (size_t d = 0; d < drives.size(); ++d)
      home_.push_back(drives[d].disc || drives[d].cue.empty() ? drives[d].disc : Drive(int(d))->Disc());
  }
  static void TearDownTestSuite() {
    home_.clear();
    discs_.reset();
  }

  static std::shared_ptr<keldev::StandInDrive> Drive(int d = 0) {
    return keldev::Registry::Instance().FindDrive(kDriveNames[d]);
  }
  static std::shared_ptr<keldev::StandInDrive> Drive(const char* name) {
    return keldev::Registry::Instance().FindDrive(name);
  }
  static int Drives() { return int(home_.size()); }

  // Puts the disc into the drive (none: takes it out), closes the tray and
  // lets the drive report the change once, so that the program finds it
  // ready (and so picks the drive's type by reading it).
  static void LoadDisc(keldev::StandInDrive& drive, std::shared_ptr<const keldev::DiscImage> disc) {
    if (disc)
      drive.InsertDisc(std::move(disc));
    else
      drive.RemoveDisc();
    drive.CloseTray();
    for (int i = 0; i < 3; ++i) {
      kelscsi::ScsiCommand ready;
      ready.cdbLength = 6;  // TEST UNIT READY
      drive.Execute(ready, nullptr);
    }
  }

  // ---- every test ------------------------------------------------------------

  void SetUp() override {
    savedFolder_ = std::filesystem::current_path();
    config_ = std::make_unique<kt::TempDir>();
    kt::SetEnv("XDG_CONFIG_HOME", config_->path());
    kt::SetEnv("XDG_DATA_HOME", config_->path() + "/data");
    kelprofile::ResetForTests();
    for (int d = 0; d < Drives(); ++d) {
      auto drive = Drive(d);
      drive->SetFaults({});
      if (drive->TrayOpen() || drive->Disc() != home_[size_t(d)]) LoadDisc(*drive, home_[size_t(d)]);
    }
    app_ = std::make_unique<CWinKel32App>();
    ASSERT_TRUE(app_->InitInstance());
    frame_ = dynamic_cast<CMainFrame*>(app_->m_pMainWnd);
    ASSERT_NE(frame_, nullptr);
    frame_->GetWidget()->resize(options_.width, options_.height);
    frame_->GetWidget()->show();
    Pump();
    for (int d = 0; d < Drives(); ++d) ASSERT_NE(View(d), nullptr) << "the window of drive " << kDriveNames[d];
  }

  void TearDown() override {
    WaitForJobs();
    SetFreeBytesSourceForTests(nullptr);
    CPlugInEnum::SetFolderForTests("");
    if (!ranLoop_ && app_->m_pMainWnd) {
      for (int i = 0; i < kDriveSlotCount; ++i) app_->SetDriveBusy(i, FALSE);
      for (int d = 0; d < Drives(); ++d)
        if (CWinKel32Doc* doc = Doc(d); doc && doc->m_pCD && doc->m_bCDPresent) {
          doc->m_pCD->Stop_Audio();
          doc->m_pCD->Lasterror();
        }
      frame_->SendMessage(WM_CLOSE);
    }
    Pump();
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
      if (msg.message == WM_QUIT) break;
    if (!ranLoop_) app_->ExitInstance();
    app_.reset();
    std::filesystem::current_path(savedFolder_);
  }

  // The fixture's pump (see Options::dispatchPosted).
  void Pump() const {
    if (options_.dispatchPosted)
      PumpUiThread();
    else
      PumpEvents();
  }

  CWinKel32Doc* Doc(int d = 0) const {
    for (CDocTemplate* t : app_->GetDocTemplates())
      for (CDocument* doc : t->GetDocuments())
        if (auto* k = dynamic_cast<CWinKel32Doc*>(doc); k && k->m_nDrive == d) return k;
    return nullptr;
  }
  CWinKel32View* View(int d = 0) const {
    CWinKel32Doc* doc = Doc(d);
    return doc && !doc->GetViews().empty() ? dynamic_cast<CWinKel32View*>(doc->GetViews()[0]) : nullptr;
  }
  // Polls now, whatever the pacing says, a few times as idle time does (a
  // new disc first answers with a unit attention, then as ready).
  void Poll(int d = 0) {
    CWinKel32Doc* doc = Doc(d);
    for (int i = 0; i < 3; ++i) {
      doc->m_dwLastPoll = GetTickCount() - 10000;
      doc->OnIdle();
    }
  }
  // Selects exactly these rows (track indexes) of the drive's track list.
  void SelectRows(const std::vector<int>& rows, int d = 0) {
    CListCtrl& list = View(d)->GetListCtrl();
    for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, 0, LVIS_SELECTED);
    for (int row : rows) list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  }
  // Changes the drive's disc and lets the document see the change.
  void UseDisc(const std::shared_ptr<const keldev::DiscImage>& disc, int d = 0) {
    Drive(d)->RemoveDisc();
    Poll(d);
    Drive(d)->InsertDisc(disc);
    Poll(d);
    PumpUiThread();
  }
  TTrackList Track(int number, int d = 0) const {
    TTrackList t{};
    t.TrackNumber = uint8_t(number);
    EXPECT_TRUE(Doc(d)->m_pCD->ReadTrackInfo(t)) << "track " << number;
    return t;
  }

  // The copy settings: wave files of 44100 Hz, 16 bits, stereo below a
  // private output folder, in a folder named by the disc artist and named
  // by number and title; every copy by command passes the copy dialog and
  // asks before it overwrites; nothing is copied on its own, no playlists;
  // every drive reads synchronised.
  void UseCopySettings() {
    out_ = std::make_unique<kt::TempDir>();
    TSettings& s = app_->m_settings;
    kelsettings::CopyTextField(s.LastPath, out_->path() + "/");
    kelsettings::CopyTextField(s.PathOpt, "%I");
    kelsettings::CopyTextField(s.FileOpt, "%U %N");
    s.ReplaceSpace = 0;
    s.WarnOverwrite = 1;
    s.DisplayCopyDlg = 1;
    s.KillZero = 0;
    s.Normalize = 0;
    s.WriteRAWFormat = 0;
    s.Driver = 0;
    s.Frequency = 4;
    s.Channels = 2;
    s.Bits = 16;
    s.AutoCopy = 0;
    s.WriteLocalPlaylist = 0;
    s.WriteGlobalPlaylist = 0;
    for (int d = 0; d < Drives(); ++d) {
      TDriveInfo& info = Doc(d)->m_pCD->GetInfo();
      info.Mode = 1;  // synchronised
      info.MaxSektors = 26;
      info.SynchSektors = 3;
      info.MaximumTries = 3;
      info.PerformDATest = 2;
      info.SpinUpMode = 2;
    }
    app_->m_bCopyJobDone.store(0);
  }

  // Pumps until every copy job's thread has ended. A copy still running
  // after a minute is cancelled from its window (and waited for again):
  // seen records it, else it fails the test.
  void WaitForJobs(Seen* seen = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (RunningCopyJobs() > 0) {
      PumpUiThread();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (std::chrono::steady_clock::now() > deadline) {
        if (seen)
          seen->timedOut = true;
        else
          ADD_FAILURE() << "the copy never ended";
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* p = dynamic_cast<CCopyProgressDlg*>(CWnd::FromWidget(w))) p->OnCancel();
        deadline += std::chrono::seconds(30);
      }
    }
    PumpUiThread();
  }

  // Every file below the output folder, relative to it, sorted.
  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out_->path()))
      if (e.is_regular_file() || e.is_symlink())
        files.push_back(std::filesystem::relative(e.path(), out_->path()).string());
    std::sort(files.begin(), files.end());
    return files;
  }

  inline static std::unique_ptr<kt::TempDir> discs_;
  // The disc each drive holds at the start of a test.
  inline static std::vector<std::shared_ptr<const keldev::DiscImage>> home_;
  std::unique_ptr<kt::TempDir> config_, out_;
  std::unique_ptr<CWinKel32App> app_;
  CMainFrame* frame_ = nullptr;
  bool ranLoop_ = false;  // the program's own loop ran (and ended with ExitInstance)
  Options options_;
  std::filesystem::path savedFolder_;
};

}  // namespace progtest
