// Copying tracks end to end: the track list's copy command, the checks
// before the copy, the copy job on its own thread with its progress window,
// and the files it leaves, against a stand-in drive.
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

namespace {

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

void PumpUiThread() {
  QApplication::processEvents();
  MSG msg;
  for (int i = 0; i < 100000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string s = kt::ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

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
    kelapp::CopyTextField(s.LastPath, out_->path() + "/");
    kelapp::CopyTextField(s.PathOpt, "%I");
    kelapp::CopyTextField(s.FileOpt, "%U %N");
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

  static kt::TempDir* discs_;
  static std::shared_ptr<keldev::DiscImage> image_, single_;
  std::unique_ptr<kt::TempDir> config_, out_;
  std::unique_ptr<CWinKel32App> app_;
  CMainFrame* frame_ = nullptr;
  bool ranLoop_ = false;  // the program's own loop ran (and ended with ExitInstance)
};

kt::TempDir* CopyJob::discs_ = nullptr;
std::shared_ptr<keldev::DiscImage> CopyJob::image_, CopyJob::single_;

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(CopyJob, SelectedTracksBecomeExactWaveFilesNamedByTheTemplates) {
  app_->m_settings.PlaySound = 1;
  const uint64_t beeps = kelui::MessageBeepCount();
  Seen seen = Copy({0, 2});
  EXPECT_EQ(kelui::MessageBeepCount(), beeps + 1);
  EXPECT_EQ(kelui::LastMessageBeep(), MB_OK) << "the sound of a clean copy";
  ExpectDriveReleased();
  EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
  for (int track : {1, 3}) {
    SCOPED_TRACE(track);
    std::vector<uint8_t> file = ReadBytes(OutputName(track));
    ASSERT_GT(file.size(), 44u);
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    const std::vector<uint8_t> audio = TrackAudio(track);
    EXPECT_EQ(file.size() - 44, audio.size());
    auto diff = std::mismatch(file.begin() + 44, file.end(), audio.begin(), audio.end());
    EXPECT_TRUE(diff.first == file.end() && diff.second == audio.end())
        << "the audio is the image's track, sample for sample; first difference at byte "
        << (diff.first - file.begin() - 44);
  }
  EXPECT_FALSE(FileExists(OutputName(2)));
  EXPECT_EQ(OutputFiles().size(), 2u);
  EXPECT_TRUE(seen.waitedForClose) << "a copy by command waits for Close";
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  EXPECT_TRUE(Contains(seen.lines, "Copying Track '" + keldev::SampleTrackTitle(3) + "'"));
  EXPECT_EQ(seen.caption.rfind("Copying from ", 0), 0u) << seen.caption;
  EXPECT_EQ(app_->m_bStopBatch.load(), 1) << "only a clean automatic copy clears it";
  EXPECT_FALSE(Drive()->TrayOpen());
}

TEST_F(CopyJob, NormalizedTracksPeakAtTheWantedLevel) {
  app_->m_settings.Normalize = 1;
  app_->m_settings.MaxLevel = 16384;
  const std::string tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  auto temporaries = [&] {
    int n = 0;
    for (const auto& name : kt::ListDir(tmp)) n += name.rfind("KEL", 0) == 0;
    return n;
  };
  const int before = temporaries();
  Seen seen = Copy({0, 1});
  ExpectDriveReleased();
  EXPECT_TRUE(Contains(seen.lines, "Normalizing"));
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  for (int track : {1, 2}) {
    SCOPED_TRACE(track);
    std::vector<uint8_t> file = ReadBytes(OutputName(track));
    ASSERT_EQ(file.size(), 44 + TrackAudio(track).size());
    int peak = 0;
    for (size_t at = 44; at + 2 <= file.size(); at += 2)
      peak = std::max(peak, std::abs(int(int16_t(file[at] | file[at + 1] << 8))));
    EXPECT_GE(peak, 16383);
    EXPECT_LE(peak, 16384);
  }
  EXPECT_EQ(temporaries(), before) << "the temporary files are gone";
}

// The command as the menu or F9 gives it, served by the program's own
// message loop: the update handler lets it run, the progress messages and
// the final status arrive through the loop.
TEST_F(CopyJob, TheCommandCopiesInsideTheProgramsOwnLoop) {
  CListCtrl& list = View()->GetListCtrl();
  for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, 0, LVIS_SELECTED);
  list.SetItemState(1, LVIS_FOCUSED, LVIS_FOCUSED);
  Seen seen;
  Answers answers;
  User user(answers, seen);
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = frame_->ExecuteCommand(ID_COPY_TRACKS); });
  QTimer watch;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (std::chrono::steady_clock::now() > deadline) {
      seen.timedOut = true;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = dynamic_cast<CCopyProgressDlg*>(CWnd::FromWidget(w))) p->OnCancel();
    }
    if (ran && RunningCopyJobs() == 0) PostQuitMessage(0);
  });
  watch.start(10);
  ranLoop_ = true;
  app_->Run();
  ASSERT_TRUE(ran) << "Copy track(s) is enabled on an audio row and runs";
  EXPECT_FALSE(seen.timedOut);
  EXPECT_TRUE(Contains(seen.lines, "Copy completed."));
  std::vector<uint8_t> file = ReadBytes(OutputName(2));
  EXPECT_EQ(file.size(), 44 + TrackAudio(2).size());
  EXPECT_EQ(OutputFiles().size(), 1u) << "the focused row alone";
}

// A termination signal during a copy: the copy is stopped as by its Cancel
// button, then the program closes as by Exit, inside its own loop, and the
// settings and the layout are written.
TEST_F(CopyJob, ATerminationSignalStopsTheCopyAndClosesTheProgram) {
  keldev::DriveFaults faults;
  faults.slowX = 1;  // a copy that lasts seconds
  Drive()->SetFaults(faults);
  CListCtrl& list = View()->GetListCtrl();
  for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, 0, LVIS_SELECTED);
  list.SetItemState(1, LVIS_FOCUSED, LVIS_FOCUSED);
  Seen seen;
  Answers answers;
  User user(answers, seen);
  kelui::InstallTerminationSignals();
  bool ran = false, signalled = false;
  QTimer::singleShot(0, [&] { ran = frame_->ExecuteCommand(ID_COPY_TRACKS); });
  QTimer watch;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!signalled && ran && RunningCopyJobs() > 0) {
      signalled = true;
      kill(getpid(), SIGTERM);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      seen.timedOut = true;
      PostQuitMessage(1);
    }
  });
  watch.start(10);
  ranLoop_ = true;
  const int code = app_->Run();  // ends with ExitInstance
  EXPECT_FALSE(seen.timedOut);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(RunningCopyJobs(), 0);
  EXPECT_EQ(app_->m_pMainWnd, nullptr) << "the main window closed";
  for (const std::string& box : seen.boxes) EXPECT_EQ(box, "Copyprocess terminated by user!") << "as by Cancel";
  EXPECT_FALSE(FileExists(OutputName(2))) << "the stopped copy left no finished file";
  const std::string store = kt::ReadFile(config_->path() + "/Tovel/registry.txt");
  for (const char* written : {"\"Frequency\"=dword:00000004", "\"MainWndCX\"=", "\"MaxDrives\"="})
    EXPECT_NE(store.find(written), std::string::npos) << written;
}

TEST_F(CopyJob, UnderJitterEachFileIsOneContiguousSliceOfItsTrack) {
  keldev::DriveFaults faults;
  faults.jitter = 30;
  faults.seed = 11;
  Drive()->SetFaults(faults);
  Seen seen = Copy({0, 1, 2});
  ExpectDriveReleased();
  // The disc's audio with silence around it (what a drive reads outside it).
  const int margin = 588 * 4;
  std::vector<uint8_t> disc(size_t(margin) * 4, 0);
  std::vector<uint8_t> sector(2352);
  for (int32_t s = 0; s < image_->Leadout(); ++s) {
    if (!image_->ReadSector(s, sector.data())) std::fill(sector.begin(), sector.end(), 0);
    disc.insert(disc.end(), sector.begin(), sector.end());
  }
  disc.insert(disc.end(), size_t(margin) * 4, 0);
  for (int track = 1; track <= kTracks; ++track) {
    SCOPED_TRACE(track);
    std::vector<uint8_t> file = ReadBytes(OutputName(track));
    ASSERT_GT(file.size(), 44u);
    TTrackList t{};
    t.TrackNumber = uint8_t(track);
    ASSERT_TRUE(Doc()->m_pCD->ReadTrackInfo(t));
    // Nothing dropped or doubled: the length differs from the track's only
    // by where the last read landed.
    EXPECT_LE(std::abs(long(file.size() - 44) / 4 - long(t.Length) * 588), long(faults.jitter) + 588);
    std::optional<int> shift;
    for (int d = -faults.jitter; d <= faults.jitter && !shift; ++d) {
      size_t at = size_t((long(margin) + long(t.Start) * 588 + d) * 4);
      if (at + file.size() - 44 <= disc.size() && std::equal(file.begin() + 44, file.end(), disc.begin() + long(at)))
        shift = d;
    }
    EXPECT_TRUE(shift.has_value()) << "one contiguous slice within the jitter";
  }
}

// Jitter beyond what the overlap can align: the copy goes on, counts the
// failures, names them in the final line, and an automatic copy keeps its
// window and the disc.
TEST_F(CopyJob, SynchronisationFailuresKeepAnAutomaticCopyOpen) {
  keldev::DriveFaults faults;
  faults.jitter = 40000;
  faults.seed = 2;
  Drive()->SetFaults(faults);
  Seen seen;
  {
    Answers answers;
    User user(answers, seen);
    Doc()->CopyAllTracks(View());
    WaitForJobs(&seen);
  }
  ExpectDriveReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_NE(seen.lines.back().find(" synchronisation failures occured!"), std::string::npos) << seen.lines.back();
  EXPECT_TRUE(seen.waitedForClose) << "the window stays open";
  EXPECT_EQ(app_->m_bStopBatch.load(), 1);
  EXPECT_FALSE(Drive()->TrayOpen()) << "the disc stays in";
  for (int track = 1; track <= kTracks; ++track) EXPECT_TRUE(FileExists(OutputName(track))) << track;
}

// The failure line names the first sector that did not read, as the disc
// time the track list shows and as a sector number, in every read mode.
TEST_F(CopyJob, AnUnreadableSectorFailsItsTrackAndSaysWhich) {
  const keldev::ImageTrack* second = image_->FindTrack(2);
  const long bad = second->start + 100;
  keldev::DriveFaults faults;
  faults.readErrors = {{int32_t(bad), int32_t(bad)}};
  Drive()->SetFaults(faults);
  const long frames = bad + 150;
  char at[64];
  std::snprintf(at, sizeof at, " failed at %.2ld:%.2ld:%.2ld.%.2ld (sector %ld): ", frames / 270000,
                frames % 270000 / 4500, frames % 4500 / 75, frames % 75, bad);
  for (int mode : {1, 0, 2}) {
    SCOPED_TRACE("read mode " + std::to_string(mode));
    Doc()->m_pCD->GetInfo().Mode = mode;
    for (int track : {1, 2, 3}) unlink(OutputName(track).c_str());
    Seen seen = Copy({0, 1, 2});
    ExpectDriveReleased();
    EXPECT_EQ(seen.boxes.size(), 1u) << "the reason is shown";
    EXPECT_TRUE(Contains(seen.lines, "Track '" + keldev::SampleTrackTitle(2) + "'" + at)) << "the window names it and where";
    EXPECT_FALSE(Contains(seen.lines, "Copy completed."));
    EXPECT_TRUE(seen.waitedForClose) << "the window stays until the user has read it";
    EXPECT_TRUE(FileExists(OutputName(1))) << "the track before is whole";
    EXPECT_FALSE(FileExists(OutputName(2))) << "no finished-looking file for the failed track";
    EXPECT_FALSE(FileExists(OutputName(3))) << "the job ends at the failed track";
    for (const auto& f : OutputFiles())
      if (f.find(keldisc::SafeName("02 " + keldev::SampleTrackTitle(2))) != std::string::npos) {
        EXPECT_FALSE(LooksFinished(f)) << f;
      }
  }
}

// A drive that holds a read and ignores the abort, as a physical drive does.
// The read ends at the pending-read limit (shortened here), the track fails
// with the read error and the sector, and Stop, pressed while the drive holds
// the read, ends the copy; neither waits longer than the drive's bounds.
TEST_F(CopyJob, AHeldReadEndsTheTrackWithinItsBoundAndStopAnswers) {
  SetReadTimeoutForTests(300);
  kelscsi::SetKernelTimeoutsForTests(300, 5000);
  const keldev::ImageTrack* second = image_->FindTrack(2);
  const int32_t held = second->start + 100;
  keldev::DriveFaults faults;
  faults.timeoutAt = held;
  faults.timeoutIgnoresAbort = true;
  Drive()->SetFaults(faults);
  auto holding = [held] {
    for (const auto& c : Drive()->RecordedCommands()) {
      if (c.Opcode() != 0xBE && c.Opcode() != 0x28 && c.Opcode() != 0xD8 && c.Opcode() != 0xD4) continue;
      const int32_t lba = int32_t(c.cdb[2]) << 24 | int32_t(c.cdb[3]) << 16 | int32_t(c.cdb[4]) << 8 | c.cdb[5];
      if (lba <= held && held < lba + 27) return true;
    }
    return false;
  };
  {
    SCOPED_TRACE("left to end");
    const auto begin = std::chrono::steady_clock::now();
    Seen seen = Copy({1});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    ExpectDriveReleased();
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0], "An error occured during read operation from CD!");
    EXPECT_TRUE(Contains(seen.lines, "Track '" + keldev::SampleTrackTitle(2) + "' failed at "));
    EXPECT_FALSE(FileExists(OutputName(2)));
  }
  {
    SCOPED_TRACE("stopped while the drive holds the read");
    Drive()->ClearRecorded();
    Answers answers;
    bool pressed = false;
    answers.duringCopy = [&](CCopyProgressDlg* progress) {
      if (pressed || !holding()) return;
      pressed = true;
      progress->OnCancel();
    };
    const auto begin = std::chrono::steady_clock::now();
    Seen seen = Copy({1}, answers);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_TRUE(pressed);
    ExpectDriveReleased();
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0], "Copyprocess terminated by user!");
    EXPECT_FALSE(seen.waitedForClose) << "a stopped copy closes its window";
  }
  SetReadTimeoutForTests(0);
  kelscsi::SetKernelTimeoutsForTests(0, 0);
}

TEST_F(CopyJob, CancelStopsTheCopyAndLeavesNoFinishedFile) {
  keldev::DriveFaults faults;
  faults.slowX = 2;  // a track takes a second or two
  Drive()->SetFaults(faults);
  Answers answers;
  answers.duringCopy = [](CCopyProgressDlg* progress) {
    if (progress->GetProgressPos(IDC_ITEMPROGRESS) < 30) return;
    // KEL_SCREENSHOT_DIR: a picture of the window in the middle of a copy.
    if (progress->m_bCancel.load()) return;
    if (const char* dir = getenv("KEL_SCREENSHOT_DIR"))
      progress->GetWidget()->window()->grab().save(QString::fromUtf8(dir) + "/kel-copy-progress.png");
    progress->OnCancel();
  };
  Seen seen = Copy({1, 2}, answers);
  ExpectDriveReleased();
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "Copyprocess terminated by user!");
  EXPECT_FALSE(seen.waitedForClose) << "a stopped copy closes its window";
  for (const auto& f : OutputFiles()) EXPECT_FALSE(LooksFinished(f)) << f;
}

TEST_F(CopyJob, TheOverwriteQuestion) {
  struct Case {
    const char* name;
    int answer;
    bool copied;
  } cases[] = {
      {"Yes overwrites", IDYES, true},
      {"All overwrites without further questions", IDC_OVERWRITE_ALL, true},
      {"No copies nothing", IDNO, false},
      {"closing the question copies nothing", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int track : {1, 2}) {
      std::string name = OutputName(track);
      CreateDirectoryRecursive(kelpath::FolderOf(name).c_str());
      kt::WriteFile(name, "earlier copy");
    }
    Answers answers;
    answers.overwrite = c.answer;
    Seen seen = Copy({0, 1}, answers);
    ExpectDriveReleased();
    ASSERT_FALSE(seen.overwriteQuestions.empty());
    EXPECT_NE(seen.overwriteQuestions[0].find(OutputName(1)), std::string::npos) << seen.overwriteQuestions[0];
    if (c.answer == IDC_OVERWRITE_ALL) {
      EXPECT_EQ(seen.overwriteQuestions.size(), 1u);
    }
    if (c.answer == IDYES) {
      EXPECT_EQ(seen.overwriteQuestions.size(), 2u);
    }
    for (int track : {1, 2}) {
      std::vector<uint8_t> file = ReadBytes(OutputName(track));
      if (c.copied) {
        EXPECT_EQ(file.size(), 44 + TrackAudio(track).size());
      } else {
        EXPECT_EQ(kt::ReadFile(OutputName(track)), "earlier copy");
      }
    }
  }
}

bool TinyDisk(const char*, uint64_t* available) {
  *available = 1000;
  return true;
}

TEST_F(CopyJob, TooLittleFreeSpaceAsksFirst) {
  SetFreeBytesSourceForTests(&TinyDisk);
  Answers abort;
  abort.question = QMessageBox::Yes;  // "Do you want to abort the operation?"
  Seen seen = Copy({0}, abort);
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_NE(seen.boxes[0].find("Not enough diskspace"), std::string::npos);
  EXPECT_FALSE(FileExists(OutputName(1)));
  ExpectDriveReleased();

  Answers goOn;
  goOn.question = QMessageBox::No;
  seen = Copy({0}, goOn);
  EXPECT_TRUE(FileExists(OutputName(1))) << "No copies anyway";
  ExpectDriveReleased();
}

TEST_F(CopyJob, AWriteFailureInTheMiddleOfATrackFailsIt) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 200000;  // about a second of audio
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Seen seen = Copy({1});
  setrlimit(RLIMIT_FSIZE, &before);
  ExpectDriveReleased();
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "Couldn't write in file.");
  EXPECT_TRUE(Contains(seen.lines, "Track '" + keldev::SampleTrackTitle(2) + "' failed: Couldn't write in file."));
  EXPECT_FALSE(FileExists(OutputName(2)));
  for (const auto& f : OutputFiles()) EXPECT_FALSE(LooksFinished(f)) << f;
}

// Links planted in a shared output folder: at a track's incomplete name the
// track fails with the writer's reason and the link's target stays as it
// was; at the playlist's name the window says the playlist could not be
// written, and its target stays as well.
TEST_F(CopyJob, PlantedLinksInTheOutputFolderAreNeverFollowed) {
  kt::TempDir elsewhere;
  const std::string victim = elsewhere / "victim";
  kt::WriteFile(victim, "not yours");
  app_->m_settings.WriteLocalPlaylist = 1;
  kelapp::CopyTextField(app_->m_settings.LocalPlaylistName, "disc.m3u");
  const std::string folder = kelpath::FolderOf(OutputName(1));
  kelpath::CreateDirectoryRecursive(folder);
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/disc.m3u").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), KelIncompleteFileName(OutputName(2)).c_str()), 0);
  Seen seen = Copy({0, 1});
  std::string shown;
  for (const auto& l : seen.lines) shown += l + "\n";
  for (const auto& b : seen.boxes) shown += "box: " + b + "\n";
  SCOPED_TRACE(shown);
  ExpectDriveReleased();
  EXPECT_EQ(kt::ReadFile(victim), "not yours");
  EXPECT_TRUE(FileExists(OutputName(1)));
  EXPECT_TRUE(Contains(seen.lines, "The playlist '" + folder + "/disc.m3u' could not be written."));
  EXPECT_TRUE(Contains(seen.lines, "Track '" + keldev::SampleTrackTitle(2) + "' failed: Selected file could not be opened!"));
  EXPECT_FALSE(Contains(seen.lines, "The incomplete audio is kept")) << "the link is not the copy's file";
  EXPECT_EQ(seen.boxes.size(), 1u);
  EXPECT_FALSE(FileExists(OutputName(2)));
}

uint64_t g_availableBytes = 0;
bool ExactlyAvailable(const char*, uint64_t* available) {
  *available = g_availableBytes;
  return true;
}

// A single-session disc whose last track is data: the last audio track ends
// where the data track's pregap begins. In every read mode its copy is that
// track's audio, sample for sample, and the free-space rule asks for no more
// room than that audio takes.
TEST_F(CopyJob, TheLastAudioTrackBeforeADataTrackOfItsSessionIsCopiedExactly) {
  const std::shared_ptr<const keldev::DiscImage> enhanced = Drive()->Disc();
  UseDisc(single_);
  TTrackList listed{};
  listed.TrackNumber = kTracks;
  ASSERT_TRUE(Doc()->m_pCD->ReadTrackInfo(listed));
  const keldev::ImageTrack* last = single_->FindTrack(kTracks);
  ASSERT_EQ(single_->FindTrack(kTracks + 1)->session, last->session);
  EXPECT_EQ(listed.Start, last->start);
  EXPECT_EQ(listed.Length, last->length) << "the list's length and size";
  std::vector<uint8_t> audio(size_t(last->length) * 2352);
  ASSERT_TRUE(single_->ReadSectors(last->start, last->length, audio.data()));
  g_availableBytes = audio.size() + 44;
  SetFreeBytesSourceForTests(&ExactlyAvailable);
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("read mode " + std::to_string(mode));
    Doc()->m_pCD->GetInfo().Mode = mode;
    unlink(OutputName(kTracks).c_str());
    Seen seen = Copy({kTracks - 1});
    ExpectDriveReleased();
    EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
    ASSERT_FALSE(seen.lines.empty());
    EXPECT_EQ(seen.lines.back(), "Copy completed.");
    std::vector<uint8_t> file = ReadBytes(OutputName(kTracks));
    ASSERT_EQ(file.size(), 44 + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + 44));
  }
  UseDisc(enhanced);
}

TEST_F(CopyJob, TwoTracksOfTheSameNameAreRefusedWithoutATrackNumber) {
  Doc()->m_pCDInfo->SetTrackName(2, Doc()->m_pCDInfo->GetTrackName(0));
  kelapp::CopyTextField(app_->m_settings.FileOpt, "%N");
  Seen seen = Copy({0, 2});
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "The track '" + keldev::SampleTrackTitle(1) + "' is\nmore than once on the CD!");
  EXPECT_TRUE(OutputFiles().empty());
  EXPECT_EQ(app_->m_bCopyJobDone.load(), 1);

  // A track number in the pattern makes the names unique.
  kelapp::CopyTextField(app_->m_settings.FileOpt, "%N %u");
  seen = Copy({0, 2});
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_EQ(OutputFiles().size(), 2u);
}

TEST_F(CopyJob, ASelectionWithADataTrackIsRefused) {
  Seen seen = Copy({0, kTracks});
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "The current selection contains at least one data track.");
  EXPECT_TRUE(OutputFiles().empty());
}

// ---- codec and plug-in output ------------------------------------------------

std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string WithExtension(const std::string& wav, const std::string& ext) { return wav.substr(0, wav.size() - 4) + ext; }

constexpr uint32_t kFlacId = 0x464C4143u;
constexpr uint32_t kFaultyId = 0x7E57u;

// The index of the codec driver of a tag in the program's list (or -1) and
// the first format of it at 44100 Hz stereo.
int CodecDriver(CWinKel32App& app, WORD tag, int* format) {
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

TEST_F(CopyJob, ACodecCopyWritesCompressedFilesAndTheirNames) {
  if (access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "ffprobe is not installed";
  int format = 0;
  const int mp3 = CodecDriver(*app_, WAVE_FORMAT_MPEGLAYER3, &format);
  ASSERT_GE(mp3, 0);
  TSettings& s = app_->m_settings;
  s.Driver = mp3 + 1;
  s.Mode = format;
  s.WriteLocalPlaylist = 1;
  kelapp::CopyTextField(s.LocalPlaylistName, "disc.m3u");
  Seen seen = Copy({0});
  ExpectDriveReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.") << (seen.boxes.empty() ? "" : seen.boxes[0]);
  const std::string wav = OutputName(1);
  const std::string probe = Shell("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate:format=duration "
                                  "-of default=nw=1 '" + wav + "'");
  EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
  const double duration = std::atof(probe.substr(probe.find("duration=") + 9).c_str());
  EXPECT_NEAR(duration, double(TrackAudio(1).size()) / 176400.0, 0.1);
  // fact: the track's frames.
  std::vector<uint8_t> file = ReadBytes(wav);
  ASSERT_GT(file.size(), 60u);
  const size_t fact = 20 + (file[16] | file[17] << 8);
  ASSERT_EQ(std::memcmp(file.data() + fact, "fact", 4), 0);
  EXPECT_EQ(uint32_t(file[fact + 8] | file[fact + 9] << 8 | file[fact + 10] << 16 | uint32_t(file[fact + 11]) << 24),
            TrackAudio(1).size() / 4);
  EXPECT_EQ(kt::ReadFile(kelpath::FolderOf(wav) + "/disc.m3u"), wav + "\r\n");

  // Raw output of an MPEG Layer-3 format is a bare ".mp3" stream.
  s.WriteRAWFormat = 1;
  s.WriteLocalPlaylist = 0;
  Copy({1});
  const std::string mp3Name = WithExtension(OutputName(2), ".mp3");
  EXPECT_NE(Shell("ffprobe -v error -show_entries stream=codec_name -of default=nw=1 '" + mp3Name + "'")
                .find("codec_name=mp3"),
            std::string::npos);
  // The ratio and the free-space estimate follow the format: 128 kbit/s is
  // 16000 bytes a second, 176400 / 16000 = 11.
  s.WriteRAWFormat = 0;
  app_->m_acmCodecs.EnumFormats(mp3);
  for (int f = 0; f < app_->m_acmCodecs.m_nFormats; ++f)
    if (app_->m_acmCodecs.m_formats[f].Format->nAvgBytesPerSec == 16000) s.Mode = f;
  app_->UpdateCompressionRatio();
  EXPECT_EQ(app_->m_dCompressionRatio, 11.0);
  EXPECT_EQ(NeededOutputBytes(11000, 1, s), uint64_t(11000 * 2352 / 11 + 44));
}

TEST_F(CopyJob, APlugInCopyWritesTaggedFlac) {
  if (access("/usr/bin/metaflac", X_OK) != 0) GTEST_SKIP() << "flac is not installed";
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  TSettings& s = app_->m_settings;
  s.Driver = app_->m_acmCodecs.m_nDrivers + 1;
  s.PlugInUniqueID = int32_t(kFlacId);
  s.Mode = 1;
  kelapp::CopyTextField(s.FileOpt, "%U");  // the title goes into the tag only
  // A title longer than the tag field: cut at 259 bytes on a character
  // boundary ("é" is two bytes: 129 of them fill 258).
  std::string longTitle;
  for (int i = 0; i < 200; ++i) longTitle += "é";
  Doc()->m_pCDInfo->SetTrackName(0, longTitle.c_str());
  Seen seen = Copy({0});
  CPlugInEnum::SetFolderForTests("");
  ExpectDriveReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  std::vector<std::string> files = OutputFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string flac = out_->path() + "/" + files[0];
  EXPECT_EQ(flac.substr(flac.size() - 5), ".flac");
  std::string tags = Shell("metaflac --export-tags-to=- '" + flac + "'");
  const size_t at = tags.find("TITLE=");
  ASSERT_NE(at, std::string::npos) << tags;
  const std::string title = tags.substr(at + 6, tags.find('\n', at) - at - 6);
  EXPECT_EQ(title, longTitle.substr(0, 258));
  const std::string raw = out_->path() + "/t.raw";
  Shell("flac -d -s -f --force-raw-format --endian=little --sign=signed -o '" + raw + "' '" + flac + "'");
  EXPECT_EQ(ReadBytes(raw), TrackAudio(1));
}

// Bad output: a clear message, no finished-looking file, no playlist line.
TEST_F(CopyJob, OutputFailuresSayWhyAndLeaveNoFinishedFile) {
  int format = 0;
  const int adpcm = CodecDriver(*app_, WAVE_FORMAT_IMA_ADPCM, &format);
  ASSERT_GE(adpcm, 0);
  struct Case {
    const char* what;
    int driver;      // 0: the test plug-in
    WORD missing;    // an encoder that is not there
    int convertFault;
    const char* pluginFault;
    const char* message;
  } cases[] = {
      {"missing encoder", adpcm + 1, WAVE_FORMAT_IMA_ADPCM, 0, "", "Audio CoDec couldn't be opened!"},
      {"failing convert", adpcm + 1, 0, 2, "", "Error compressing the data!"},
      {"plug-in refuses the stream", 0, 0, 0, "init", "Selected file could not be opened!"},
      {"plug-in write fails", 0, 0, 0, "write", "Couldn't write in file."},
      {"plug-in close fails", 0, 0, 0, "close", "Selected file could not be opened!"},
      {"plug-in leaves no file", 0, 0, 0, "nofile", "Selected file could not be opened!"},
  };
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSettings& s = app_->m_settings;
    s.Driver = c.driver ? c.driver : app_->m_acmCodecs.m_nDrivers + 1;
    s.Mode = c.driver ? format : 0;
    s.PlugInUniqueID = int32_t(kFaultyId);
    s.WriteLocalPlaylist = 1;
    kelapp::CopyTextField(s.LocalPlaylistName, "disc.m3u");
    kelacm::SetEncoderMissingForTests(c.missing);
    kelacm::SetConvertFaultForTests(c.convertFault);
    kt::SetEnv("KEL_FAULTY_PLUGIN", c.pluginFault);
    Seen seen = Copy({0});
    kelacm::SetEncoderMissingForTests(0);
    kelacm::SetConvertFaultForTests(0);
    ExpectDriveReleased();
    EXPECT_TRUE(Contains(seen.lines, c.message) || Contains(seen.boxes, c.message))
        << (seen.lines.empty() ? "" : seen.lines.back());
    for (const auto& f : OutputFiles()) {
      EXPECT_EQ(f.find("disc.m3u"), std::string::npos) << "no playlist line";
      EXPECT_NE(f.find(".incomplete"), std::string::npos) << f;
    }
    std::error_code ec;
    for (const auto& f : OutputFiles()) std::filesystem::remove(out_->path() + "/" + f, ec);
  }
  unsetenv("KEL_FAULTY_PLUGIN");
  CPlugInEnum::SetFolderForTests("");
}

// Cancel while the plug-in never returns from a write (the test plug-in's
// hold fault): the copy ends as stopped without waiting for the plug-in,
// and no file looks finished.
TEST_F(CopyJob, CancelEndsACopyWhosePlugInHoldsAWrite) {
  kt::TempDir holdDir;
  const std::string hold = holdDir.path() + "/hold";
  const std::string held = hold + ".held";
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  kt::SetEnv("KEL_FAULTY_PLUGIN", "hold");
  kt::SetEnv("KEL_FAULTY_HOLD", hold);
  TSettings& s = app_->m_settings;
  s.Driver = app_->m_acmCodecs.m_nDrivers + 1;
  s.PlugInUniqueID = int32_t(kFaultyId);
  s.Mode = 0;
  std::ofstream(hold) << "held";
  // Should the copy wait for the plug-in, this ends the hold after 50 s.
  std::atomic<bool> ended{false}, releasedByWatch{false};
  std::thread watch([&] {
    for (int i = 0; i < 5000 && !ended.load(); ++i) usleep(10000);
    if (!ended.load()) {
      releasedByWatch = true;
      unlink(hold.c_str());
    }
  });
  Answers answers;
  bool pressed = false;
  answers.duringCopy = [&](CCopyProgressDlg* progress) {
    if (pressed || access(held.c_str(), F_OK) != 0) return;
    pressed = true;
    progress->OnCancel();
  };
  Seen seen = Copy({0}, answers);
  ended = true;
  watch.join();
  EXPECT_TRUE(pressed) << "the plug-in held a write";
  EXPECT_FALSE(releasedByWatch.load()) << "the copy waited for the plug-in";
  ExpectDriveReleased();
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "Copyprocess terminated by user!");
  for (const auto& f : OutputFiles()) EXPECT_NE(f.find(".incomplete"), std::string::npos) << f;
  unlink(hold.c_str());
  for (int i = 0; i < 1000 && access(held.c_str(), F_OK) == 0; ++i) usleep(10000);
  std::error_code ec;
  for (const auto& f : OutputFiles()) std::filesystem::remove(out_->path() + "/" + f, ec);
  unsetenv("KEL_FAULTY_PLUGIN");
  unsetenv("KEL_FAULTY_HOLD");
  CPlugInEnum::SetFolderForTests("");
  s.Driver = 0;
}

// Start-up's check of the stored output format.
TEST_F(CopyJob, StartUpChecksTheStoredOutputFormat) {
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  const int drivers = app_->m_acmCodecs.m_nDrivers;
  app_->m_acmCodecs.EnumFormats(1);
  const int mp3Formats = app_->m_acmCodecs.m_nFormats;
  struct Case {
    const char* what;
    int driver, mode;
    uint32_t id;
    const char* fault;
    int wantDriver, wantMode;
  } cases[] = {
      {"the wave writer", 0, 3, 0, "", 0, 3},
      {"a negative Driver", -5, 1, 0, "", 0, 1},
      {"a codec format in the list", 2, 1, 0, "", 2, 1},
      {"a codec format beyond the list", 2, mp3Formats, 0, "", 2, 0},
      {"a negative codec format", 2, -1, 0, "", 2, 0},
      {"the FLAC plug-in", drivers + 1, 2, kFlacId, "", drivers + 1, 2},
      {"a plug-in mode beyond its modes", drivers + 1, 3, kFlacId, "", drivers + 1, 0},
      {"an unknown plug-in", drivers + 1, 0, 4242, "", 0, 0},
      {"a plug-in that refuses to load", drivers + 1, 0, kFaultyId, "load", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt::SetEnv("KEL_FAULTY_PLUGIN", c.fault);
    TSettings& s = app_->m_settings;
    s.Driver = c.driver;
    s.Mode = c.mode;
    s.PlugInUniqueID = int32_t(c.id);
    app_->CheckOutputFormat();
    EXPECT_EQ(+s.Driver, c.wantDriver);
    EXPECT_EQ(+s.Mode, c.wantMode);
    EXPECT_GT(app_->m_dCompressionRatio, 0.0);
  }
  // The FLAC plug-in's level 5 reports 102000 bytes a second: 176400 / 102000 = 1.
  app_->m_settings.Driver = drivers + 1;
  app_->m_settings.PlugInUniqueID = int32_t(kFlacId);
  app_->m_settings.Mode = 1;
  app_->CheckOutputFormat();
  EXPECT_EQ(app_->m_dCompressionRatio, 1.0);
  // The test plug-in's second mode reports 0 bytes a second: never a divisor.
  app_->m_settings.PlugInUniqueID = int32_t(kFaultyId);
  kt::SetEnv("KEL_FAULTY_PLUGIN", "");
  app_->m_settings.Mode = 1;
  app_->CheckOutputFormat();
  EXPECT_EQ(app_->m_dCompressionRatio, 1.0);
  EXPECT_EQ(NeededOutputBytes(100, 1, app_->m_settings), uint64_t(100 * 2352 + 44));
  unsetenv("KEL_FAULTY_PLUGIN");
  CPlugInEnum::SetFolderForTests("");
  app_->m_settings.Driver = 0;
}

TEST_F(CopyJob, InsertingADiscCopiesItsAudioTracksAndEjectsIt) {
  app_->m_settings.AutoCopy = 1;
  app_->m_settings.WriteLocalPlaylist = 1;
  kelapp::CopyTextField(app_->m_settings.LocalPlaylistName, "disc.m3u");
  Drive()->RemoveDisc();
  CWinKel32Doc* doc = Doc();
  for (int i = 0; i < 3; ++i) {
    doc->m_dwLastPoll = GetTickCount() - 10000;
    doc->OnIdle();
  }
  Drive()->InsertDisc(image_);
  Seen seen;
  {
    Answers answers;
    answers.pressClose = false;  // the window must close by itself
    User user(answers, seen);
    for (int i = 0; i < 3 && RunningCopyJobs() == 0; ++i) {
      doc->m_dwLastPoll = GetTickCount() - 10000;
      doc->OnIdle();
    }
    ASSERT_GT(RunningCopyJobs(), 0) << "the insertion started a copy";
    WaitForJobs(&seen);
  }
  ExpectDriveReleased();
  EXPECT_FALSE(seen.timedOut) << "a clean automatic copy closes by itself";
  EXPECT_EQ(app_->m_bStopBatch.load(), 0);
  EXPECT_TRUE(Drive()->TrayOpen()) << "and ejects the disc";
  for (int track = 1; track <= kTracks; ++track) EXPECT_TRUE(FileExists(OutputName(track))) << track;
  EXPECT_EQ(OutputFiles().size(), size_t(kTracks) + 1) << "the data track is left out; one playlist";
  std::string playlist = kt::ReadFile(kelpath::FolderOf(OutputName(1)) + "/disc.m3u");
  EXPECT_EQ(playlist, OutputName(1) + "\r\n" + OutputName(2) + "\r\n" + OutputName(3) + "\r\n");
}

// ---- what the settings pages choose is what the next copy writes ------------

using pagetest::Choose;
using pagetest::EntryNamed;
using pagetest::OpenSheet;
using pagetest::Page;
using pagetest::Script;
using pagetest::Select;
using pagetest::Step;

CPropertyPage* FormatPage() { return Page("Select Wave Format", 0); }
bool FormatShows() {
  return FormatPage() && FormatPage()->GetWidget()->isVisible() && !OpenSheet("Configure Wave Format") &&
         !OpenSheet("Set Compression Settings");
}
Step FormatSheet(int button) {
  return {FormatShows, [button] { OpenSheet("Select Wave Format")->PressButton(button); }};
}
// Configure of the chosen entry: its sub-sheet opens.
Step Configure() {
  return {FormatShows, [] { FormatPage()->PostMessage(WM_COMMAND, MAKEWPARAM(IDC_CONFIGURE, BN_CLICKED), 0); }};
}
Step InSubSheet(const char* sheet, std::function<void()> act) {
  return {[sheet] { return OpenSheet(sheet) != nullptr; },
          [sheet, act] {
            act();
            OpenSheet(sheet)->PressButton(IDOK);
          }};
}
void ChooseMode(const char* sheet, int mode) {
  CPropertyPage* modes = Page(sheet, 0);
  dynamic_cast<CComboBox*>(modes->GetDlgItem(IDC_MODE_LIST))->SetCurSel(mode);
  modes->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MODE_LIST, CBN_SELCHANGE), 0);
}

// The output file page over the program's settings: both patterns typed into
// the pattern editor, then OK.
void SetPatternsOnThePage(TSettings& settings, const char* path, const char* file) {
  CSettingsSheet sheet("Output", &settings);
  CWavefileTab page;
  page.m_pSettings = sheet.Work();
  sheet.AddPage(&page);
  auto editor = []() -> CWnd* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle().startsWith("Edit extended")) return CWnd::FromWidget(w);
    return nullptr;
  };
  auto showing = [&page, editor] { return page.WasCreated() && page.GetWidget()->isVisible() && !editor(); };
  auto edit = [&](int button, const char* text) {
    return std::vector<Step>{
        {showing, [&page, button] { page.PostMessage(WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }},
        {[editor] { return editor() != nullptr; },
         [editor, text] {
           CWnd* dlg = editor();
           qobject_cast<QLineEdit*>(dlg->GetDlgItem(IDC_PATTERN)->GetWidget())->setText(text);
           pagetest::Press(*dlg, IDOK);
         }}};
  };
  std::vector<Step> steps = edit(IDC_EDIT_PATH, path);
  for (Step& st : edit(IDC_EDIT_FILENAME, file)) steps.push_back(st);
  steps.push_back({showing, [&sheet] { sheet.PressButton(IDOK); }});
  Script script(std::move(steps));
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_TRUE(script.Done());
}

TEST_F(CopyJob, WhatThePagesChooseIsWhatTheNextCopyWrites) {
  if (access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "ffprobe is not installed";
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  const std::vector<uint8_t> audio = TrackAudio(1);
  const double seconds = double(audio.size()) / 176400.0;
  auto probe = [](const std::string& file) {
    return Shell("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate:format=duration "
                 "-of default=nw=1 '" + file + "'");
  };
  const struct Case {
    const char* what;
    std::vector<Step> choose;  // on the sheet "Select Wave Format", before its OK
    const char* extension;
    const char* stream;        // what ffprobe reads, or null: the file is the track's bytes
    double ratio;
  } cases[] = {
      {"22050 Hz, 8 bit, mono",
       {Configure(), InSubSheet("Configure Wave Format",
                                                       [] {
                                                         Choose(*Page("Configure Wave Format", 0), IDC_RATE_22050);
                                                         Choose(*Page("Configure Wave Format", 1), IDC_BITS_8);
                                                         Choose(*Page("Configure Wave Format", 2), IDC_MONO_MIXED);
                                                       })},
       ".wav", "codec_name=pcm_u8\nsample_rate=22050\nchannels=1", 8.0},
      {"raw file",
       {Configure(),
        InSubSheet("Configure Wave Format", [] { Choose(*Page("Configure Wave Format", 3), IDC_WRITE_RAW); })},
       ".raw", nullptr, 1.0},
      {"an MP3 codec format",
       {{FormatShows, [] { Select(*FormatPage(), EntryNamed(*FormatPage(), "MPEG Layer-3")); }},
        Configure(),
        InSubSheet("Set Compression Settings",
                   [] {
                     CPropertyPage* header = Page("Set Compression Settings", 2);
                     EXPECT_EQ(header->GetDlgItemText(IDC_WRITE_RAW), AfxLoadString(IDS_WRITE_MP3));
                     Choose(*header, IDC_WRITE_RAW);
                   })},
       ".mp3", "codec_name=mp3", 0},
      {"a mode of the test plug-in",
       {{FormatShows, [] { Select(*FormatPage(), EntryNamed(*FormatPage(), "NNNN")); }},
        Configure(),
        InSubSheet("Set Compression Settings", [] { ChooseMode("Set Compression Settings", 0); })},
       ".pcm", nullptr, 1.0},
  };
  const TSettings start = app_->m_settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->m_settings = start;
    SetPatternsOnThePage(app_->m_settings, "%T\\", "%U-%N");
    EXPECT_STREQ(app_->m_settings.PathOpt, "%T\\");
    EXPECT_STREQ(app_->m_settings.FileOpt, "%U-%N");
    std::vector<Step> steps = c.choose;
    steps.push_back(FormatSheet(IDOK));
    {
      Script script(std::move(steps));
      frame_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_WAVE_FORMAT, 0), 0);
      EXPECT_TRUE(script.Done());
    }
    if (c.ratio > 0) {
      EXPECT_EQ(app_->m_dCompressionRatio, c.ratio);
    }
    Seen seen = Copy({0});
    ExpectDriveReleased();
    ASSERT_FALSE(seen.lines.empty());
    EXPECT_EQ(seen.lines.back(), "Copy completed.") << (seen.boxes.empty() ? "" : seen.boxes[0]);
    const std::string file = out_->path() + "/" + keldisc::SafeName(keldev::SampleDiscTitle()) + "/" +
                             keldisc::SafeName("01-" + keldev::SampleTrackTitle(1)) + c.extension;
    const std::vector<std::string> files = OutputFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(out_->path() + "/" + files[0], file);
    if (c.stream) {
      const std::string streams = probe(file);
      EXPECT_NE(streams.find(c.stream), std::string::npos) << streams;
      const size_t at = streams.find("duration=");
      ASSERT_NE(at, std::string::npos) << streams;
      EXPECT_NEAR(std::atof(streams.c_str() + at + 9), seconds, 0.1);
    } else {
      EXPECT_EQ(ReadBytes(file), audio) << "the track's audio byte for byte";
    }
    std::error_code ec;
    std::filesystem::remove_all(out_->path() + "/" + keldisc::SafeName(keldev::SampleDiscTitle()), ec);
  }
  CPlugInEnum::SetFolderForTests("");
}

// The format sheet, opened while a copy writes through a codec, switches the
// program's codec list to another driver; the copy's writer reads a list of
// its own, so its file comes out whole.
TEST_F(CopyJob, SwitchingCodecDriversWhileACodecCopyWritesLeavesItsFileWhole) {
  if (access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "ffprobe is not installed";
  int format = 0, adpcmFormat = 0;
  const int mp3 = CodecDriver(*app_, WAVE_FORMAT_MPEGLAYER3, &format);
  const int adpcm = CodecDriver(*app_, WAVE_FORMAT_IMA_ADPCM, &adpcmFormat);
  ASSERT_GE(mp3, 0);
  ASSERT_GE(adpcm, 0);
  TSettings& s = app_->m_settings;
  s.Driver = mp3 + 1;
  s.Mode = format;
  app_->m_acmCodecs.EnumFormats(mp3);
  keldev::DriveFaults faults;
  faults.slowX = 4;  // the copy lasts while the sheet is used
  Drive()->SetFaults(faults);
  Answers answers;
  bool switched = false, copying = false;
  answers.duringCopy = [&](CCopyProgressDlg*) {
    if (switched) return;
    switched = true;
    copying = RunningCopyJobs() > 0;
    Script script({{FormatShows, [&] { Select(*FormatPage(), adpcm + 1); }},
                   {FormatShows, [&] { Select(*FormatPage(), mp3 + 1); }},
                   {FormatShows, [&] { Select(*FormatPage(), adpcm + 1); }},
                   FormatSheet(IDOK)});
    frame_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_WAVE_FORMAT, 0), 0);
    EXPECT_TRUE(script.Done());
  };
  Seen seen = Copy({1}, answers);
  Drive()->SetFaults({});
  EXPECT_TRUE(switched);
  EXPECT_TRUE(copying) << "the sheet was used while the copy ran";
  EXPECT_EQ(+s.Driver, adpcm + 1);
  ExpectDriveReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.") << (seen.boxes.empty() ? "" : seen.boxes[0]);
  const std::string wav = OutputName(2);
  const std::string probe = Shell("ffprobe -v error -show_entries stream=codec_name:format=duration -of default=nw=1 '" +
                                  wav + "'");
  EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
  const size_t at = probe.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe;
  EXPECT_NEAR(std::atof(probe.c_str() + at + 9), double(TrackAudio(2).size()) / 176400.0, 0.1);
  std::vector<uint8_t> file = ReadBytes(wav);
  ASSERT_GT(file.size(), 60u);
  const size_t fact = 20 + (file[16] | file[17] << 8);
  ASSERT_EQ(std::memcmp(file.data() + fact, "fact", 4), 0);
  EXPECT_EQ(uint32_t(file[fact + 8] | file[fact + 9] << 8 | file[fact + 10] << 16 | uint32_t(file[fact + 11]) << 24),
            TrackAudio(2).size() / 4);
}

// ---- the script after each file --------------------------------------------

TScriptCommand ScriptCommand(const std::string& text, int wait, int shell) {
  TScriptCommand c{};
  std::strncpy(c.Command, text.c_str(), sizeof c.Command - 1);
  c.WaitForEnd = wait;
  c.UseCommandProcessor = shell;
  return c;
}

class CopyScript : public CopyJob {
 protected:
  void SetUp() override {
    CopyJob::SetUp();
    record_ = std::make_unique<kt::TempDir>();
    kt::SetEnv("KEL_RECORD", record_->path() + "/record");
    app_->m_bUseScript = 1;
  }
  void TearDown() override {
    unsetenv("KEL_RECORD");
    CopyJob::TearDown();
  }
  void Script(std::initializer_list<TScriptCommand> commands) {
    app_->m_scriptList.RemoveAll();
    for (const TScriptCommand& c : commands) app_->m_scriptList.Append(c);
  }
  std::vector<kt::Run> Runs() const { return kt::ReadRuns(record_->path() + "/record"); }
  // The records once there are at least `count`: a command the job does not
  // wait for may still be starting when the copy has ended. Waits within a
  // generous bound, then returns what there is.
  std::vector<kt::Run> RunsOnceThere(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<kt::Run> runs = Runs();
    while (runs.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      runs = Runs();
    }
    return runs;
  }
  // The status lines from the first "Executing script..." on.
  static std::vector<std::string> ScriptLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines) {
      if (l == "Executing script...") in = true;
      if (in && l.rfind("Copying Track", 0) != 0) out.push_back(l);
    }
    return out;
  }
  std::unique_ptr<kt::TempDir> record_;
  const std::string rec_ = KEL_RECORDER;
};

TEST_F(CopyScript, RunsAfterEveryFileWithItsValuesAndReturnValues) {
  Script({ScriptCommand(rec_ + " \"%P%L\" %T %N %A", 1, 0), ScriptCommand(rec_ + " --exit=3", 1, 1),
          ScriptCommand(rec_ + " nowait", 0, 0)});
  Answers answers;
  // The job runs its own copy: edits of the live script during the copy
  // do not reach it.
  answers.duringCopy = [this](CCopyProgressDlg*) {
    app_->m_scriptList.RemoveAll();
    app_->m_bUseScript = 0;
  };
  Seen seen = Copy({0, 1, 2}, answers);
  ExpectDriveReleased();
  EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
  std::vector<std::string> expected;
  for (int track = 1; track <= 3; ++track) {
    const std::string file = OutputName(track);
    const std::string folder = kelpath::FolderOf(file) + "/";
    auto q = [](const std::string& v) { return "\"" + v + "\""; };
    expected.push_back("Executing script...");
    expected.push_back(rec_ + " \"" + folder + kelpath::FileNameOf(file) + "\" " + q(keldev::SampleDiscTitle()) + " " +
                       q(keldev::SampleTrackTitle(track)) + " " + q(keldev::SampleDiscPerformer()));
    expected.push_back("Return value : 0");
    expected.push_back("/bin/sh -c " + rec_ + " --exit=3");
    expected.push_back("Return value : 3");
    expected.push_back(rec_ + " nowait");
  }
  expected.push_back("Copy completed.");
  EXPECT_EQ(ScriptLines(seen.lines), expected);

  // The last file's command that is not waited for may still be starting.
  std::vector<kt::Run> runs = RunsOnceThere(9);
  ASSERT_EQ(runs.size(), 9u);
  std::vector<std::vector<std::string>> firsts;
  for (const kt::Run& r : runs) {
    EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2})) << "no drive, file, lock or socket reaches the child";
    if (r.args.size() == 4) firsts.push_back(r.args);
  }
  ASSERT_EQ(firsts.size(), 3u);
  for (int track = 1; track <= 3; ++track)
    EXPECT_EQ(firsts[track - 1], (std::vector<std::string>{OutputName(track), keldev::SampleDiscTitle(),
                                                           keldev::SampleTrackTitle(track),
                                                           keldev::SampleDiscPerformer()}));
}

TEST_F(CopyScript, AFailingCommandEndsTheScriptOfThatFileOnly) {
  struct Case {
    const char* what;
    std::vector<TScriptCommand> script;
    std::vector<std::string> lines;  // per file, after "Executing script..."
    size_t runsPerFile;
  };
  // A command of 259 characters that the folder makes longer.
  const std::string longer(259 - rec_.size() - 4, 'x');
  const Case cases[] = {
      {"the file is gone",
       {ScriptCommand("rm %P%L", 1, 1), ScriptCommand(rec_ + " %L", 1, 0)},
       {"<rm>", "Return value : 0", rec_ + " %L", "Error in script. The script is aborted!"},
       0},
      {"the expanded line does not fit",
       {ScriptCommand(rec_ + " " + longer + " %P", 1, 0), ScriptCommand(rec_, 1, 0)},
       {rec_ + " " + longer + " %P",
        "The command line is too long with its values inserted (more than 259 bytes).",
        "Error in script. The script is aborted!"},
       0},
      {"the program cannot start",
       {ScriptCommand("no-such-program-h19s %L", 1, 0), ScriptCommand(rec_, 1, 0)},
       {"<no-such>", "The command couldn't be executed. The script is aborted!"},
       0},
      {"a command that ends by a signal",
       {ScriptCommand(rec_ + " --signal=9", 1, 0), ScriptCommand(rec_, 1, 0)},
       {rec_ + " --signal=9", "Return value : 137", rec_, "Return value : 0"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink((record_->path() + "/record").c_str());
    for (int track : {1, 2}) unlink(OutputName(track).c_str());
    app_->m_scriptList.RemoveAll();
    for (const TScriptCommand& s : c.script) app_->m_scriptList.Append(s);
    Seen seen = Copy({0, 1});
    ExpectDriveReleased();
    std::vector<std::string> lines = ScriptLines(seen.lines);
    ASSERT_EQ(lines.size(), 2 * (1 + c.lines.size()) + 1);
    for (int file = 0; file < 2; ++file) {
      const size_t at = file * (1 + c.lines.size());
      EXPECT_EQ(lines[at], "Executing script...");
      for (size_t k = 0; k < c.lines.size(); ++k) {
        const std::string& want = c.lines[k];
        if (want == "<rm>") EXPECT_EQ(lines[at + 1 + k].rfind("/bin/sh -c rm '", 0), 0u) << lines[at + 1 + k];
        else if (want == "<no-such>") EXPECT_EQ(lines[at + 1 + k].rfind("no-such-program-h19s \"", 0), 0u);
        else EXPECT_EQ(lines[at + 1 + k], want);
      }
    }
    EXPECT_EQ(lines.back(), "Copy completed.") << "the copy goes on";
    EXPECT_EQ(Runs().size(), 2 * c.runsPerFile);
  }
}

TEST_F(CopyScript, NoScriptForAFailedOrCancelledTrack) {
  Script({ScriptCommand(rec_ + " %L", 1, 0)});
  // Track 2 fails at an unreadable sector: track 1's script runs, track 2's not.
  const long bad = image_->FindTrack(2)->start + 100;
  keldev::DriveFaults faults;
  faults.readErrors = {{int32_t(bad), int32_t(bad)}};
  Drive()->SetFaults(faults);
  Seen failed = Copy({0, 1, 2});
  ExpectDriveReleased();
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs()[0].args, std::vector<std::string>{kelpath::FileNameOf(OutputName(1))});

  // Cancelled in the middle of the first track: no script at all.
  unlink((record_->path() + "/record").c_str());
  faults = {};
  faults.slowX = 2;
  Drive()->SetFaults(faults);
  Answers answers;
  answers.duringCopy = [](CCopyProgressDlg* progress) {
    if (progress->GetProgressPos(IDC_ITEMPROGRESS) >= 30 && !progress->m_bCancel.load()) progress->OnCancel();
  };
  Seen cancelled = Copy({1, 2}, answers);
  ExpectDriveReleased();
  EXPECT_FALSE(Contains(cancelled.lines, "Executing script..."));
  EXPECT_TRUE(Runs().empty());

  // Without the switch, or with an empty list, nothing runs either.
  faults = {};
  Drive()->SetFaults(faults);
  app_->m_bUseScript = 0;
  Seen off = Copy({0});
  EXPECT_FALSE(Contains(off.lines, "Executing script..."));
  app_->m_bUseScript = 1;
  app_->m_scriptList.RemoveAll();
  Seen empty = Copy({0});
  EXPECT_FALSE(Contains(empty.lines, "Executing script..."));
  EXPECT_TRUE(Runs().empty());
}

TEST_F(CopyScript, CloseDuringAWaitedCommandStopsTheCopy) {
  Script({ScriptCommand(rec_ + " --hang", 1, 0), ScriptCommand(rec_ + " after", 1, 0)});
  Answers answers;
  answers.duringCopy = [this](CCopyProgressDlg* progress) {
    if (!progress->m_bCancel.load() && Runs().size() == 1) progress->OnCancel();
  };
  Seen seen = Copy({0, 1}, answers);
  ExpectDriveReleased();
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "Copyprocess terminated by user!");
  EXPECT_FALSE(seen.waitedForClose) << "a stopped copy closes its window";
  EXPECT_TRUE(FileExists(OutputName(1))) << "the file before the script is whole";
  EXPECT_FALSE(FileExists(OutputName(2))) << "the copy ended";
  std::vector<kt::Run> runs = Runs();
  ASSERT_EQ(runs.size(), 1u) << "the next command did not run";
  // The command goes on by itself; once it ends it is reaped.
  const std::string proc = "/proc/" + std::to_string(runs[0].pid);
  EXPECT_TRUE(FileExists(proc));
  kill(runs[0].pid, SIGKILL);
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = !FileExists(proc);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "no zombie is left";
}

}  // namespace

