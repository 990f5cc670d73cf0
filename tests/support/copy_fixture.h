// The copy fixture: the program on the user-interface thread with its main
// frame, a stand-in drive with a sample disc (three audio tracks and a data
// track in a second session), copy settings that write wave files into a
// private output folder, and a user who answers the windows of a copy from a
// timer (so that modal loops inside the copy command are answered too).
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/copytracksdlg.h"
#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "copy/copyjob.h"
#include "copy/copyprogressdlg.h"
#include "copy/plugin.h"
#include "copy/scriptlist.h"
#include "copy/outputname.h"
#include "copy/overwritedlg.h"
#include "pages/settingspage.h"
#include "pages/wavefiletab.h"
#include "devices/cue_image.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "engine/wavesavemt.h"
#include "discinfo/cdinfo.h"
#include "discinfo/nametemplate.h"
#include "engine/scsicd.h"
#include "platform/acm/msacm.h"
#include "platform/path/path.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "platform/scsi/device_table.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/formatpages_ids.h"
#include "resources/pages_ids.h"
#include "resources/resource.h"
#include "tests/copy_script/recording.h"
#include "tests/settings_pages/pages_fixture.h"
#include "tests/platform/sandbox.h"

namespace copytest {

constexpr int kTracks = 3;

// What the user sees and answers while a copy runs.
struct Answers {
  // Message boxes: the button to press (QMessageBox::Ok for plain ones).
  QMessageBox::StandardButton question = QMessageBox::Yes;
  // The overwrite question: the id that ends it (IDYES, IDNO, the All
  // button), or 0 for its cancel (Escape, close box).
  int overwrite = IDYES;
  // The copy dialog: the id that ends it (IDOK, IDCANCEL).
  int copyDialog = IDOK;
  // Called with the progress window while the copy runs.
  std::function<void(CCopyProgressDlg*)> duringCopy;
  // Whether Close is pressed once the window offers it.
  bool pressClose = true;
};

struct Seen {
  std::vector<std::string> boxes;
  std::vector<std::string> overwriteQuestions;
  std::vector<std::string> lines;  // the progress window's last status lines
  std::string caption;
  bool waitedForClose = false;     // the window offered Close and waited
  // The timers of no window on the thread that waited for Close, when Close
  // was pressed (-1: no thread waited).
  long waiterTimers = -1;
  bool timedOut = false;
};

// Answers the windows of a copy from the user-interface thread's timers, so
// that modal loops inside the copy command are answered too.
class User {
 public:
  User(const Answers& answers, Seen& seen) : answers_(answers), seen_(seen) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }

 private:
  void Look() {
    CCopyProgressDlg* running = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        seen_.boxes.push_back(box->text().toStdString());
        QAbstractButton* b = box->button(answers_.question);
        if (!b) b = box->button(QMessageBox::Ok);
        if (b) b->click();
        return;
      }
      CWnd* wnd = CWnd::FromWidget(w);
      if (auto* dialog = dynamic_cast<CCopyTracksDlg*>(wnd)) {
        if (answers_.copyDialog == IDOK)
          dialog->OnOK();
        else
          dialog->OnCancel();
        return;
      }
      if (auto* question = dynamic_cast<COverwriteDlg*>(wnd)) {
        seen_.overwriteQuestions.push_back(question->GetDlgItemText(IDC_OVERWRITE_TEXT));
        if (answers_.overwrite == 0)
          question->OnCancel();
        else
          question->EndDialog(answers_.overwrite);
        return;
      }
      if (auto* progress = dynamic_cast<CCopyProgressDlg*>(wnd)) {
        seen_.lines = progress->GetStatusLines();
        seen_.caption = progress->GetWindowText();
        if (progress->GetControlText(IDCANCEL) == "Close") {
          // Close once every line has arrived: the final line is posted
          // after every other, so the lines are complete once it shows
          // (or, should it never come, once they stopped changing).
          const bool final = !seen_.lines.empty() &&
                             (seen_.lines.back() == "Copy completed." ||
                              seen_.lines.back().find(" synchronisation failures occured!") != std::string::npos);
          if (seen_.lines != lastLines_) stable_ = 0;
          if (answers_.pressClose && !progress->m_bCancel.load() && seen_.lines == lastLines_ &&
              ++stable_ >= (final ? 3 : 400)) {
            seen_.waitedForClose = true;
            if (const DWORD waiter = progress->CancelWaiter())
              seen_.waiterTimers = static_cast<long>(kelui::ThreadTimerCount(waiter));
            progress->OnCancel();
          }
          lastLines_ = seen_.lines;
        } else if (answers_.duringCopy) {
          running = progress;
        }
      }
    }
    // Last, since it may run a modal loop that deletes windows of the list.
    if (running) answers_.duringCopy(running);
  }

  const Answers& answers_;
  Seen& seen_;
  QTimer timer_;
  std::vector<std::string> lastLines_;
  int stable_ = 0;
};

inline void PumpUiThread() {
  QApplication::processEvents();
  MSG msg;
  for (int i = 0; i < 100000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string s = kt::ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class CopyJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    discs_ = new kt::TempDir;
    keldev::SampleDiscOptions options;
    options.folder = discs_->path();
    options.tracks = kTracks;
    options.seconds = {3.0, 4.0, 2.0};
    options.dataTrack = true;
    options.sessions = 2;  // an enhanced CD: the data track in a session of its own
    std::string cue, error;
    ASSERT_TRUE(keldev::WriteSampleDisc(options, cue, error)) << error;
    image_ = std::make_shared<keldev::DiscImage>();
    ASSERT_TRUE(keldev::LoadCueImage(cue, *image_, error)) << error;
    // The same tracks with the data track in the audio's session.
    options.name = "single";
    options.sessions = 1;
    std::string singleCue;
    ASSERT_TRUE(keldev::WriteSampleDisc(options, singleCue, error)) << error;
    single_ = std::make_shared<keldev::DiscImage>();
    ASSERT_TRUE(keldev::LoadCueImage(singleCue, *single_, error)) << error;
    std::string config = "[drive one]\nroute = aspi 0:0:0\nimage = " + cue + "\n";
    ASSERT_TRUE(keldev::Registry::Instance().LoadText(config, discs_->path()))
        << keldev::Registry::Instance().LastError();
    kelscsi::DeviceTable::Instance().Rescan();
  }
  static void TearDownTestSuite() {
    delete discs_;
    discs_ = nullptr;
    image_.reset();
    single_.reset();
  }

  void SetUp() override {
    config_ = std::make_unique<kt::TempDir>();
    out_ = std::make_unique<kt::TempDir>();
    kt::SetEnv("XDG_CONFIG_HOME", config_->path());
    kt::SetEnv("XDG_DATA_HOME", config_->path() + "/data");
    kelprofile::ResetForTests();
    Drive()->SetFaults({});
    if (Drive()->TrayOpen() || !Drive()->Disc()) {
      Drive()->InsertDisc(image_);
      Drive()->CloseTray();
    }
    app_ = std::make_unique<CWinKel32App>();
    ASSERT_TRUE(app_->InitInstance());
    frame_ = dynamic_cast<CMainFrame*>(app_->m_pMainWnd);
    ASSERT_NE(frame_, nullptr);
    frame_->GetWidget()->resize(1000, 700);
    frame_->GetWidget()->show();
    PumpUiThread();

    TSettings& s = app_->m_settings;
    kelsettings::CopyTextField(s.LastPath, out_->path() + "/");
    kelsettings::CopyTextField(s.PathOpt, "%I");
    kelsettings::CopyTextField(s.FileOpt, "%U %N");
    s.ReplaceSpace = 0;
    s.WarnOverwrite = 1;
    s.DisplayCopyDlg = 1;  // every copy by command passes the copy dialog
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
    TDriveInfo& info = Doc()->m_pCD->GetInfo();
    info.Mode = 1;  // synchronised
    info.MaxSektors = 26;
    info.SynchSektors = 3;
    info.MaximumTries = 3;
    info.PerformDATest = 2;
    info.SpinUpMode = 2;
  }

  void TearDown() override {
    SetFreeBytesSourceForTests(nullptr);
    WaitForJobs(nullptr);
    if (app_->m_pMainWnd) frame_->SendMessage(WM_CLOSE);
    PumpUiThread();
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
      if (msg.message == WM_QUIT) break;
    if (!ranLoop_) app_->ExitInstance();
    app_.reset();
  }

  static std::shared_ptr<keldev::StandInDrive> Drive() { return keldev::Registry::Instance().FindDrive("one"); }

  CWinKel32Doc* Doc() const {
    for (CDocTemplate* t : app_->GetDocTemplates())
      for (CDocument* d : t->GetDocuments())
        if (auto* doc = dynamic_cast<CWinKel32Doc*>(d); doc && doc->m_nDrive == 0) return doc;
    return nullptr;
  }
  CWinKel32View* View() const {
    CWinKel32Doc* doc = Doc();
    return doc && !doc->GetViews().empty() ? dynamic_cast<CWinKel32View*>(doc->GetViews()[0]) : nullptr;
  }

  // The file a track is copied to: folder = disc artist, name = number and title.
  std::string OutputName(int track) const {
    char number[8];
    std::snprintf(number, sizeof number, "%.2d", track);
    return out_->path() + "/" + keldisc::SafeName(keldev::SampleDiscPerformer()) + "/" +
           keldisc::SafeName(std::string(number) + " " + keldev::SampleTrackTitle(track)) + ".wav";
  }

  // The audio of a track as the drive's table of contents bounds it (up to
  // the next track's pregap included).
  std::vector<uint8_t> TrackAudio(int track) const {
    TTrackList t{};
    t.TrackNumber = uint8_t(track);
    EXPECT_TRUE(Doc()->m_pCD->ReadTrackInfo(t));
    std::vector<uint8_t> audio(size_t(t.Length) * 2352);
    EXPECT_TRUE(image_->ReadSectors(t.Start, t.Length, audio.data()));
    return audio;
  }

  void WaitForJobs(Seen* seen) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (RunningCopyJobs() > 0) {
      PumpUiThread();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (std::chrono::steady_clock::now() > deadline) {
        if (seen) seen->timedOut = true;
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* p = dynamic_cast<CCopyProgressDlg*>(CWnd::FromWidget(w))) p->OnCancel();
        deadline += std::chrono::seconds(30);
      }
    }
    PumpUiThread();
  }

  // Selects the rows (track indexes) and chooses Copy track(s); returns what
  // the user saw until the job's thread ended.
  Seen Copy(const std::vector<int>& rows, const Answers& answers = {}) {
    Seen seen;
    User user(answers, seen);
    CListCtrl& list = View()->GetListCtrl();
    for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, 0, LVIS_SELECTED);
    for (int row : rows) list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    app_->m_bCopyJobDone.store(0);
    View()->OnCopyTracks();
    WaitForJobs(&seen);
    EXPECT_FALSE(seen.timedOut);
    return seen;
  }

  void ExpectDriveReleased() {
    EXPECT_FALSE(app_->IsDriveBusy(0));
    EXPECT_FALSE(Drive()->RemovalPrevented()) << "the door is unlocked again";
    EXPECT_EQ(app_->m_bCopyJobDone.load(), 1);
  }

  // Every file below the output folder, relative to it.
  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> files;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                            const std::string& rel) {
      for (const std::string& n : kt::ListDir(dir)) {
        std::string path = dir + "/" + n;
        if (kelpath::IsFolder(path))
          walk(path, rel + n + "/");
        else
          files.push_back(rel + n);
      }
    };
    walk(out_->path(), "");
    return files;
  }

  static bool LooksFinished(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0 &&
           name.find(".incomplete") == std::string::npos;
  }

  // Changes the drive's disc and lets the document see the change.
  void UseDisc(const std::shared_ptr<const keldev::DiscImage>& disc) {
    CWinKel32Doc* doc = Doc();
    Drive()->RemoveDisc();
    for (int i = 0; i < 3; ++i) {
      doc->m_dwLastPoll = GetTickCount() - 10000;
      doc->OnIdle();
    }
    Drive()->InsertDisc(disc);
    for (int i = 0; i < 3; ++i) {
      doc->m_dwLastPoll = GetTickCount() - 10000;
      doc->OnIdle();
    }
    PumpUiThread();
  }

  inline static kt::TempDir* discs_ = nullptr;
  inline static std::shared_ptr<keldev::DiscImage> image_, single_;
  std::unique_ptr<kt::TempDir> config_, out_;
  std::unique_ptr<CWinKel32App> app_;
  CMainFrame* frame_ = nullptr;
  bool ranLoop_ = false;  // the program's own loop ran (and ended with ExitInstance)
};

inline bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// ---- helpers of the codec and plug-in copies ---------------------------------

inline std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::string WithExtension(const std::string& wav, const std::string& ext) { return wav.substr(0, wav.size() - 4) + ext; }

constexpr uint32_t kFlacId = 0x464C4143u;
constexpr uint32_t kFaultyId = 0x7E57u;

// The index of the codec driver of a tag in the program's list (or -1) and
// the first format of it at 44100 Hz stereo.
inline int CodecDriver(CWinKel32App& app, WORD tag, int* format) {
  for (int d = 0; d < app.m_acmCodecs.m_nDrivers; ++d) {
    app.m_acmCodecs.EnumFormats(d);
    if (app.m_acmCodecs.m_nFormats == 0 || app.m_acmCodecs.m_formats[0].FormatTag != tag) continue;
    for (int f = 0; f < app.m_acmCodecs.m_nFormats; ++f)
      if (app.m_acmCodecs.m_formats[f].Format->nSamplesPerSec == 44100 &&
          app.m_acmCodecs.m_formats[f].Format->nChannels == 2) {
        *format = f;
        return d;
      }
  }
  return -1;
}

}  // namespace copytest
