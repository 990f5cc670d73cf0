// The copy-selection dialog: the time texts, the range rule of OK and Play,
// and the panel driven while the dialog's modal loop runs, in the program's
// application object with its drive windows on stand-in drives.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <climits>
#include <cstdlib>
#include <QDialog>
#include <QPixmap>
#include <filesystem>
#include <memory>
#include <string>

#include "app/copydrivesdlg.h"
#include "app/copyselection.h"
#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "copy/copyjob.h"
#include "copy/copyprogressdlg.h"
#include "engine/scsicd.h"
#include "settings/settings.h"
#include "resources/resource.h"
#include "tests/platform/sandbox.h"
#include "tests/support/program_fixture.h"
#include "ui_fixture.h"

namespace {

TEST(ParseCDTime, TextsToSectors) {
  struct Case {
    const char* text;
    int sector;
  };
  const Case cases[] = {
      {"01:02.03", 4503},
      {"00:02.00", 0},
      {"00:01.74", 0},      // before sector 0
      {"00:00.00", 0},
      {"5.10", 235},        // no minutes
      {"1:02", 0},          // no frames part
      {"0102", 0},          // no separators
      {".50", 0},           // nothing before the '.'
      {"1.2:03", 0},        // ':' after the '.'
      {"00:75.99", 4349},   // seconds and frames held at 59 and 74
      {" 1: 2.+3", 4503},   // atoi's blanks and signs
      {"1x:2y.3z", 4503},   // each number ends at its first other character
      {"00:-5.00", 0},      // negative seconds stay, the sector stops at 0
      {"02:-5.10", 8485},   // (120 - 5 - 2) * 75 + 10
      {":05.10", 235},      // a ':' at the start: no minutes
      {"", 0},
      {"99999999999:00.00", INT_MAX},  // saturates, never wraps
      {"477219:00.00", INT_MAX},       // minutes * 4500 beyond an int
      {"-99999999999:00.00", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CCopySelection::ParseCDTime(c.text), c.sector) << c.text;
}

TEST(ParseCDTime, TimeTextsGoBackToTheirSectors) {
  struct Case {
    int sector;
    const char* text;
  };
  const Case cases[] = {{0, "00:02.00"}, {999, "00:15.24"}, {4503, "01:02.03"}, {74, "00:02.74"},
                        {449849, "99:59.74"}};
  for (const Case& c : cases) {
    EXPECT_EQ(CCopySelection::CDTimeText(c.sector), c.text) << c.sector;
    EXPECT_EQ(CCopySelection::ParseCDTime(CCopySelection::CDTimeText(c.sector)), c.sector) << c.sector;
  }
}

// Drive "one" holds three audio tracks and a data track, drive "two" four
// audio tracks. The fixture's pumps run Qt's events alone.
class CopySelection : public progtest::ProgramFixture {
 protected:
  CopySelection() : ProgramFixture(Options{1000, 700, false}) {}

  static void SetUpTestSuite() {
    std::string mixed, audio;
    keldev::SampleDiscOptions options;
    options.name = "mixed";
    options.tracks = 3;
    options.seconds = {8, 6, 6};
    options.dataTrack = true;
    WriteDisc(options, &mixed);
    options.name = "audio";
    options.tracks = 4;
    options.seconds = {5, 5, 5, 5};
    options.dataTrack = false;
    WriteDisc(options, &audio);
    InstallDrives({{mixed, nullptr}, {audio, nullptr}});
  }

  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    for (int d = 0; d < 2; ++d) Poll(d);
  }

  bool DrivePlaying(int drive) {
    TAudioStatus s = Doc(drive)->m_pCD->Get_AudioStatus_Info();
    Doc(drive)->m_pCD->Lasterror();
    return s.Playing != 0;
  }
  static int PlayCommands(const char* name) {
    int n = 0;
    for (const auto& c : Drive(name)->RecordedCommands())
      if (c.Opcode() == 0x45 || c.Opcode() == 0x47 || c.Opcode() == 0xA5) ++n;
    return n;
  }
};

TEST_F(CopySelection, OkAndPlayAcceptTheSameRanges) {
  CBaseCD* mixed = Doc(0)->m_pCD;
  CBaseCD* audio = Doc(1)->m_pCD;
  ASSERT_EQ(mixed->ReadMaxTracks(), 4);
  const TTrackList lastAudio = Track(3, 0), data = Track(4, 0), end = Track(4, 1);
  ASSERT_TRUE(data.DataTrack);
  const int audioEnd = lastAudio.Start + lastAudio.Length;  // as far as the TOC gives the audio
  const int discEnd = end.Start + end.Length;
  ASSERT_GT(data.Start, audioEnd);  // the data track's pregap lies between
  struct Case {
    const char* what;
    CBaseCD* drive;
    int start, length;
    bool accepted;
  };
  const Case cases[] = {
      {"one sector at the start", mixed, 0, 1, true},
      {"a whole track", mixed, Track(2, 0).Start, Track(2, 0).Length, true},
      {"across a joint", mixed, Track(2, 0).Start - 10, 20, true},
      {"up to the data track", mixed, audioEnd - 10, 10, true},
      {"one sector into the data track's pregap", mixed, audioEnd - 10, 11, false},
      {"the data track's pregap alone", mixed, audioEnd, data.Start - audioEnd, false},
      {"from the audio into the data track", mixed, audioEnd - 10, data.Start - audioEnd + 20, false},
      {"inside the data track", mixed, data.Start + 5, 10, false},
      {"a negative start", mixed, -1, 10, false},
      {"an empty range", mixed, 10, 0, false},
      {"an end before the start", mixed, 10, -5, false},
      {"the whole audio disc", audio, 0, discEnd, true},
      {"one past the disc's end", audio, 0, discEnd + 1, false},
      // The length alone fits on the disc, the range does not.
      {"past the end with a short length", audio, 100, discEnd - 1, false},
      {"the last sector", audio, discEnd - 1, 1, true},
      {"start and length whose sum overflows an int", audio, INT_MAX - 5, 10, false},
      {"no drive", nullptr, 0, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CCopySelection::IsValidRange(c.drive, c.start, c.length) != FALSE, c.accepted) << c.what;
}

// ---- the dialog, driven from inside its modal loop ----------------------

using Step = std::pair<std::function<bool()>, std::function<void()>>;
constexpr int kMaxPolls = 1500;

QFileDialog* OpenDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}
QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  return nullptr;
}
void Abandon() {
  if (QMessageBox* box = OpenBox()) {
    uitest::WhenReady([] { return true; }, Abandon);
    box->reject();
  } else if (QFileDialog* fd = OpenDialog()) {
    fd->reject();
  }
}
// The steps one after the other, each once its check holds.
void Script(std::vector<Step> steps) {
  if (steps.empty()) return;
  Step first = steps.front();
  steps.erase(steps.begin());
  auto polls = std::make_shared<int>(0);
  auto check = first.first;
  uitest::WhenReady([check, polls] { return ++*polls > kMaxPolls || testing::Test::HasFailure() || check(); },
                    [first, steps, polls] {
                      if (*polls > kMaxPolls) ADD_FAILURE() << "a step never became ready";
                      if (testing::Test::HasFailure()) return Abandon();
                      Script(steps);
                      first.second();
                    });
}
bool DialogOnly() { return OpenDialog() && !OpenBox(); }

void Click(CWnd* dlg, int id) {
  CWnd* w = dlg->GetDlgItem(id);
  ASSERT_TRUE(w) << id;
  auto* b = qobject_cast<QAbstractButton*>(w->GetWidget());
  ASSERT_TRUE(b) << id;
  ASSERT_TRUE(b->isEnabled()) << id;
  b->click();
}
void Type(CWnd* dlg, int id, const char* text) {
  auto* edit = qobject_cast<QLineEdit*>(dlg->GetDlgItem(id)->GetWidget());
  ASSERT_TRUE(edit) << id;
  edit->clear();
  QTest::keyClicks(edit, text);
}
bool Enabled(CWnd* dlg, int id) { return dlg->GetDlgItem(id)->IsWindowEnabled() != FALSE; }
bool PlayButtonsEnabled(CWnd* dlg) {
  return Enabled(dlg, IDC_SEL_STOP) && Enabled(dlg, IDC_SEL_BEGIN) && Enabled(dlg, IDC_SEL_END);
}
bool PlayButtonsDisabled(CWnd* dlg) {
  return !Enabled(dlg, IDC_SEL_STOP) && !Enabled(dlg, IDC_SEL_BEGIN) && !Enabled(dlg, IDC_SEL_END);
}
void Accept(const QString& name) {
  QFileDialog* fd = OpenDialog();
  ASSERT_TRUE(fd);
  auto* edit = fd->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(edit);
  edit->selectAll();
  QTest::keyClicks(edit, name);
  QPushButton* ok = fd->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save);
  ASSERT_TRUE(ok && ok->isEnabled());
  ok->click();
}

class SelectionDialog : public CCopySelection {
 public:
  SelectionDialog(CWinKel32Doc* doc, CWnd* parent, int start, int length)
      : CCopySelection(FALSE, ".wav", "range.wav", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "Sound (*.wav)|*.wav|All Files (*.*)|*.*||", parent) {
    m_pDrive = doc->m_pCD;
    m_pDoc = doc;
    m_nStart = start;
    m_nLength = length;
  }
};

TEST_F(CopySelection, OpensInTimeModeConvertsBetweenModesAndRefusesABadRangeOnOk) {
  kt::TempDir out;
  std::filesystem::current_path(out.path());
  SelectionDialog dlg(Doc(1), View(1), 0, 1000);
  dlg.m_bUseScript = TRUE;
  std::string boxText;
  Script({
      {DialogOnly,
       [&] {
         EXPECT_EQ(OpenDialog()->windowTitle().toStdString(), "Copy selection");
         // A picture of the dialog for a look by eye.
         if (const char* dir = std::getenv("KEL_SCREENSHOTS"))
           OpenDialog()->grab().save(QString::fromUtf8(dir) + "/copyselection.png");
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_START_SECTOR), "0");
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_START_TIME), "00:02.00");
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_END_SECTOR), "999");
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_END_TIME), "00:15.24");
         EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_SEL_TIME_MODE), UINT(BST_CHECKED));
         EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_SEL_SECTOR_MODE), UINT(BST_UNCHECKED));
         EXPECT_FALSE(Enabled(&dlg, IDC_SEL_START_SECTOR));
         EXPECT_FALSE(Enabled(&dlg, IDC_SEL_END_SECTOR));
         EXPECT_TRUE(Enabled(&dlg, IDC_SEL_START_TIME));
         EXPECT_TRUE(Enabled(&dlg, IDC_SEL_END_TIME));
         EXPECT_TRUE(Enabled(&dlg, IDC_SEL_PLAY));
         EXPECT_TRUE(PlayButtonsDisabled(&dlg));
         // The script box is hidden but carries its state both ways.
         EXPECT_FALSE(dlg.GetDlgItem(IDC_SEL_USE_SCRIPT)->IsWindowVisible());
         EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_SEL_USE_SCRIPT), UINT(BST_CHECKED));
         // The buttons show their pictures.
         EXPECT_TRUE(dlg.m_btnPlay.HasImage('U'));
         EXPECT_TRUE(dlg.m_btnEnd.HasImage('X'));

         // Sector mode takes the times; 00:01.00 lies before sector 0.
         Type(&dlg, IDC_SEL_START_TIME, "00:01.00");
         Type(&dlg, IDC_SEL_END_TIME, "00:75.99");
         Click(&dlg, IDC_SEL_SECTOR_MODE);
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_START_SECTOR), "0");
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_START_TIME), "00:02.00");
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_END_SECTOR), "4349");
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_END_TIME), "00:59.74");
         EXPECT_TRUE(Enabled(&dlg, IDC_SEL_START_SECTOR));
         EXPECT_FALSE(Enabled(&dlg, IDC_SEL_START_TIME));
         // And back: time mode takes the sector numbers.
         Type(&dlg, IDC_SEL_START_SECTOR, "75");
         Type(&dlg, IDC_SEL_END_SECTOR, "4502");
         Click(&dlg, IDC_SEL_TIME_MODE);
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_START_TIME), "00:03.00");
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_END_TIME), "01:02.02");
         EXPECT_FALSE(Enabled(&dlg, IDC_SEL_END_SECTOR));

         Click(&dlg, IDC_SEL_USE_SCRIPT);
         // An end before the start: refused with the message, the dialog
         // stays.
         Type(&dlg, IDC_SEL_END_TIME, "00:02.50");
         Accept("range");
       }},
      {[] { return OpenBox() != nullptr; },
       [&] {
         boxText = OpenBox()->text().toStdString();
         OpenBox()->button(QMessageBox::Ok)->click();
       }},
      {DialogOnly,
       [&] {
         // The time fields show what was read, the focus is in the end field.
         EXPECT_EQ(OpenDialog()->focusWidget(), dlg.GetDlgItem(IDC_SEL_END_TIME)->GetWidget());
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_END_TIME), "00:02.50");
         Type(&dlg, IDC_SEL_END_TIME, "00:04.01");
         Accept("range");
       }},
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(boxText, "Invalid Range selected!");
  EXPECT_EQ(dlg.m_nStart, 75);
  EXPECT_EQ(dlg.m_nLength, 151 - 75 + 1);
  EXPECT_FALSE(dlg.m_bUseScript);
  EXPECT_EQ(dlg.GetPathName(), std::filesystem::path(out.path()).append("range.wav").string());
}

TEST_F(CopySelection, PlayFollowsTheDriveAndTakesThePlayPositionAsStartAndEnd) {
  const TTrackList t2 = Track(2, 1);
  SelectionDialog dlg(Doc(1), View(1), t2.Start, t2.Length);
  std::string startSector;
  Script({
      {DialogOnly,
       [&] {
         // A range past the disc's end does not play, and says nothing.
         Click(&dlg, IDC_SEL_SECTOR_MODE);
         Type(&dlg, IDC_SEL_END_SECTOR, "999999");
         Click(&dlg, IDC_SEL_PLAY);
         EXPECT_FALSE(DrivePlaying(1));
         EXPECT_FALSE(OpenBox());
         EXPECT_TRUE(PlayButtonsDisabled(&dlg));
         Type(&dlg, IDC_SEL_END_SECTOR, std::to_string(t2.Start + t2.Length - 1).c_str());
         Click(&dlg, IDC_SEL_PLAY);
         EXPECT_TRUE(DrivePlaying(1));
       }},
      // The document's poll (the frame's idle work for modal dialogs) sees
      // the play, and the buttons follow it.
      {[&] { return Doc(1)->m_AudioStatus.Playing && PlayButtonsEnabled(&dlg); },
       [&] {
         Click(&dlg, IDC_SEL_BEGIN);
         startSector = dlg.GetDlgItemText(IDC_SEL_START_SECTOR);
         const int p = std::stoi(startSector);
         EXPECT_GE(p, t2.Start);
         EXPECT_LT(p, t2.Start + t2.Length);
         EXPECT_EQ(dlg.GetDlgItemText(IDC_SEL_START_TIME), CCopySelection::CDTimeText(p));
         EXPECT_TRUE(DrivePlaying(1));  // taking the start lets play go on
         // Without Loop, taking the end stops play.
         Click(&dlg, IDC_SEL_END);
         EXPECT_FALSE(DrivePlaying(1));
         EXPECT_TRUE(PlayButtonsDisabled(&dlg));
         EXPECT_GE(std::stoi(dlg.GetDlgItemText(IDC_SEL_END_SECTOR)), p);
         Accept("played");
       }},
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_nStart, std::stoi(startSector));
  EXPECT_GE(dlg.m_nLength, 1);
}

TEST_F(CopySelection, APlayThatEndsByItselfDisablesTheButtonsOrWithLoopStartsAgain) {
  const TTrackList t1 = Track(1, 1);
  struct Case {
    bool loop;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.loop ? "loop" : "no loop");
    Drive("two")->ClearRecorded();
    // Two seconds of play, longer than the document's poll period.
    SelectionDialog dlg(Doc(1), View(1), t1.Start + 100, 150);
    Script({
        {DialogOnly,
         [&] {
           if (c.loop) Click(&dlg, IDC_SEL_LOOP);
           Click(&dlg, IDC_SEL_PLAY);
         }},
        {[&] { return dlg.m_bWasPlaying != FALSE; }, [] {}},
        // The end of play: without Loop the buttons are disabled again;
        // with it the range is played a second time.
        {[&] { return c.loop ? PlayCommands("two") >= 2 : !dlg.m_bWasPlaying && PlayButtonsDisabled(&dlg); },
         [&] {
           if (c.loop) Click(&dlg, IDC_SEL_LOOP);
           Abandon();
         }},
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(PlayCommands("two"), c.loop ? 2 : 1);
  }
}

// ---- copy from several drives ------------------------------------------

CCopyDrivesDlg* DrivesDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible())
      if (auto* d = dynamic_cast<CCopyDrivesDlg*>(CWnd::FromWidget(w))) return d;
  return nullptr;
}
CCopyProgressDlg* ProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible())
      if (auto* d = dynamic_cast<CCopyProgressDlg*>(CWnd::FromWidget(w))) return d;
  return nullptr;
}

int WaveFiles(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() == ".wav") ++n;
  return n;
}

int Reads(const char* name) {
  int n = 0;
  for (const auto& c : keldev::Registry::Instance().FindDrive(name)->RecordedCommands())
    if (c.Opcode() == 0xBE || c.Opcode() == 0x28 || c.Opcode() == 0xD8 || c.Opcode() == 0xD4) ++n;
  return n;
}

// What a batch showed, and what the watcher saw while it ran.
struct BatchRun {
  std::vector<std::string> entries;  // the dialog's list, " [x]" when checked
  std::vector<std::string> boxes;    // the message boxes, in order
  // The last status line of each job window that offered Close and was
  // closed by the watcher.
  std::vector<std::string> closed;
  int pokes = 0;  // rounds of the close box and Cancel sent to the dialog during the batch
  int escapes = 0;  // of them with Escape: those that found the dialog enabled
  // A tick came while a job copied: the user-interface thread got to
  // other work than the job's messages.
  bool sawCopying = false;
  bool dialogLeftDuringBatch = false;
};

constexpr int kMaxBatchPolls = 6000;
constexpr const char* kNotCopied = "The copy from several drives has ended early.\nThese drives were not copied:";
constexpr const char* kNoDisc = "There is no audio CD in this drive, so it was not copied:\n";

// The copy settings, without the question before overwriting.
class CopyDrives : public CopySelection {
 protected:
  void SetUp() override {
    CopySelection::SetUp();
    if (HasFatalFailure()) return;
    UseCopySettings();
    app_->m_settings.WarnOverwrite = 0;
    for (const char* name : kNames) Drive(name)->ClearRecorded();
  }

  // Escape (when the dialog takes keys: a job disables it), the close box
  // and Cancel, sent to the dialog while its batch runs; the dialog must
  // stay.
  static void Poke(CCopyDrivesDlg* dlg, BatchRun& run) {
    ++run.pokes;
    QWidget* w = dlg->GetWidget();
    if (w->isEnabled()) {
      ++run.escapes;
      QTest::keyClick(w, Qt::Key_Escape);
    }
    w->close();
    if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    if (DrivesDialog() != dlg) run.dialogLeftDuringBatch = true;
  }

  // Runs Ctrl+B's dialog and presses OK; while the batch runs, pokes the
  // dialog, answers each message box with OK and closes a job window that
  // waits for Close. A batch that never ends fails the test and is let go
  // on after a generous while.
  BatchRun RunBatch() {
    BatchRun run;
    bool okSent = false, gaveUp = false;
    int polls = 0;
    progtest::Answers answers;
    answers.dialogs = false;
    answers.pressClose = false;
    answers.lookEvery = 0;  // from the program's own timer, below
    answers.eachLook = [&] {
      CCopyDrivesDlg* dlg = DrivesDialog();
      const bool batch = app_->m_bBatchCopy.load() != 0;
      if (okSent && batch && !dlg) run.dialogLeftDuringBatch = true;
      if (!gaveUp && ++polls > kMaxBatchPolls) {
        ADD_FAILURE() << "the batch never ended";
        gaveUp = true;
      }
      if (gaveUp) {
        if (ProgressWindow()) CCopyProgressDlg::CancelAll();  // wakes a job that waits for Close
        app_->m_bCopyJobDone.store(1);
      }
      if (OpenBox()) return;  // poked and answered below
      if (!okSent) {
        if (!dlg) return;
        for (int i = 0; i < dlg->m_checkList.GetCount(); ++i)
          run.entries.push_back(dlg->m_checkList.GetText(i) + (dlg->m_checkList.GetCheck(i) ? " [x]" : " [ ]"));
        // Clicked with the mouse from a timer of its own, so that the batch
        // runs from the dialog's own loop rather than inside this tick.
        CWnd* ok = dlg->GetDlgItem(IDOK);
        ASSERT_TRUE(ok && ok->IsWindowEnabled());
        okSent = true;
        QPointer<QWidget> button = ok->GetWidget();
        QTimer::singleShot(0, [button] {
          if (button) QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        });
        return;
      }
      if (batch && dlg) Poke(dlg, run);
    };
    answers.atBox = [&] {
      if (CCopyDrivesDlg* dlg = DrivesDialog(); dlg && app_->m_bBatchCopy.load() != 0) Poke(dlg, run);
    };
    answers.duringCopy = [&](CCopyProgressDlg* progress) {
      if (progress->m_bCancel.load() == 0 && !progress->GetStatusLines().empty()) run.sawCopying = true;
    };
    // Ticks come once the posted messages are handled, so a button that
    // reads Close comes with the window's last line shown.
    answers.beforeClose = [&](CCopyProgressDlg* progress) {
      if (progress->m_bCancel.load() != 0) return;
      const std::vector<std::string> lines = progress->GetStatusLines();
      run.closed.push_back(lines.empty() ? std::string() : lines.back());
      Click(progress, IDCANCEL);
    };
    progtest::Seen seen;
    progtest::User user(answers, seen);
    uitest::Ticker ticker(10, [&] { user.Look(); });
    EXPECT_TRUE(frame_->ExecuteCommand(ID_COPY_DRIVES));
    EXPECT_TRUE(uitest::PumpUntil([] { return RunningCopyJobs() == 0; })) << "a copy job still runs";
    run.boxes = seen.boxes;
    return run;
  }
  // The list line of a drive, as the dialog showed it.
  static std::string Entry(const BatchRun& run, int drive) {
    if (drive >= static_cast<int>(run.entries.size())) return {};
    const std::string& e = run.entries[drive];
    return e.substr(0, e.size() - 4);
  }
  void ExpectBatchOver() {
    EXPECT_EQ(DrivesDialog(), nullptr);
    EXPECT_EQ(app_->m_bBatchCopy.load(), 0);
    EXPECT_EQ(app_->m_bStopBatch.load(), 0);
    EXPECT_EQ(app_->m_bCopyJobDone.load(), 0);
  }

  static constexpr const char* kNames[2] = {"one", "two"};
};

TEST_F(CopyDrives, TwoCleanDrivesAreCopiedOneAfterTheOtherAndKeepTheirDiscs) {
  // Reads as at 20x: each copy lasts a while, and its window keeps up
  // with it meanwhile.
  keldev::DriveFaults slow;
  slow.slowX = 20;
  for (const char* name : kNames) Drive(name)->SetFaults(slow);
  const BatchRun run = RunBatch();
  ASSERT_EQ(run.entries.size(), 2u);
  EXPECT_EQ(run.entries[0].rfind("H:0  ID:0  LUN:0   ", 0), 0u) << run.entries[0];
  EXPECT_EQ(run.entries[1].rfind("H:0  ID:1  LUN:0   ", 0), 0u) << run.entries[1];
  for (const auto& e : run.entries) EXPECT_NE(e.find("[x]"), std::string::npos) << e;
  EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
  // Every audio track of both discs (the data track has no audio).
  // The two sample discs carry the same names, so that their files meet.
  EXPECT_GE(WaveFiles(out_->path()), 4);
  for (const char* name : kNames) {
    EXPECT_GT(Reads(name), 0) << name;
    EXPECT_FALSE(Drive(name)->TrayOpen()) << name << " ejected";
  }
  // Each window closed by itself (one closed by the watcher in the instant
  // before it went had nothing left to wait for).
  for (const std::string& last : run.closed) EXPECT_EQ(last, "Copy completed.");
  EXPECT_GT(run.pokes, 0);
  EXPECT_TRUE(run.sawCopying) << "nothing but the job's messages was handled while it copied";
  EXPECT_FALSE(run.dialogLeftDuringBatch) << "Escape or the close box ended the dialog during the batch";
  ExpectBatchOver();
  EXPECT_FALSE(app_->IsDriveBusy(0) || app_->IsDriveBusy(1));
}

// A plain WAVE copy loads nothing for the internet, the secret service or
// the codecs: those libraries come only with the commands that use them.
TEST_F(CopyDrives, APlainWaveCopyLoadsNoNetworkSecretOrCodecLibrary) {
  const BatchRun run = RunBatch();
  EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
  EXPECT_GE(WaveFiles(out_->path()), 4);
  const std::string maps = kt::ReadFile("/proc/self/maps");
  for (const char* library : {"libcurl.so", "libgnutls.so", "libssl.so", "libcrypto.so", "libsecret-1.so",
                              "libgio-2.0.so", "libQt6Network.so", "libavcodec.so", "libswresample.so"})
    EXPECT_EQ(maps.find(std::string("/") + library), std::string::npos) << library;
  ExpectBatchOver();
}

// A batch whose drive cannot be copied: the drives after it are not
// copied and the early end names them; a job window that keeps its lines
// for the user holds the batch until it is closed; nothing hangs.
enum class Trouble { SynchFailures, NoDisc, TrayOpen, Busy, NoFolder };
struct BatchCase {
  const char* name;
  Trouble trouble;
  int drive;            // the drive in trouble
  bool copied[2];       // the drives that were read
  const char* ownBox;   // the start of the message about the trouble, or none
  bool twoNotCopied;    // the early end names drive two
  bool waitsForClose;   // the troubled drive's window stays until closed
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class CopyDrivesInTrouble : public CopyDrives, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(CopyDrivesInTrouble, EndsTheBatchAfterThatDriveAndNamesTheDrivesNotCopied) {
  const BatchCase& c = GetParam();
  switch (c.trouble) {
    case Trouble::SynchFailures: {
      keldev::DriveFaults faults;
      faults.jitter = 40000;  // beyond what the overlap can align
      faults.seed = 5;
      Drive(kNames[c.drive])->SetFaults(faults);
      break;
    }
    case Trouble::NoDisc:
      Drive(kNames[c.drive])->RemoveDisc();
      Poll(c.drive);
      break;
    case Trouble::TrayOpen:
      ASSERT_TRUE(Drive(kNames[c.drive])->OpenTray());
      Poll(c.drive);
      break;
    case Trouble::Busy:
      app_->SetDriveBusy(c.drive, TRUE);
      break;
    case Trouble::NoFolder: {
      // The output folder would have to be made below a plain file.
      const std::string file = out_->path() + "/file";
      kt::WriteFile(file, "x");
      kelsettings::CopyTextField(app_->m_settings.LastPath, file + "/");
      break;
    }
  }
  for (const char* name : kNames) Drive(name)->ClearRecorded();

  const BatchRun run = RunBatch();
  ASSERT_EQ(run.entries.size(), 2u);
  size_t box = 0;
  if (c.ownBox) {
    ASSERT_GT(run.boxes.size(), box);
    EXPECT_EQ(run.boxes[box].rfind(c.ownBox, 0), 0u) << run.boxes[box];
    if (c.trouble == Trouble::NoDisc || c.trouble == Trouble::TrayOpen) {  // it names the drive
      EXPECT_EQ(run.boxes[box].find(std::string(c.ownBox) + Entry(run, c.drive) + "\n\n"), 0u) << run.boxes[box];
    }
    ++box;
  }
  if (c.twoNotCopied) {
    ASSERT_GT(run.boxes.size(), box);
    EXPECT_EQ(run.boxes[box], std::string(kNotCopied) + "\n" + Entry(run, 1));
    ++box;
  }
  EXPECT_EQ(run.boxes.size(), box) << run.boxes.back();
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(Reads(kNames[d]) > 0, c.copied[d]) << kNames[d];
    if (Drive(kNames[d])->Disc() && !(c.trouble == Trouble::TrayOpen && d == c.drive)) {
      EXPECT_FALSE(Drive(kNames[d])->TrayOpen()) << kNames[d] << " ejected";
    }
  }
  if (c.waitsForClose) {
    ASSERT_FALSE(run.closed.empty()) << "the window did not wait for Close";
    EXPECT_NE(run.closed.back().find(" synchronisation failures occured!"), std::string::npos) << run.closed.back();
  }
  // A message shown while the batch runs leaves the dialog taking keys.
  if (c.ownBox) {
    EXPECT_GT(run.escapes, 0);
  }
  EXPECT_FALSE(run.dialogLeftDuringBatch) << "Escape or the close box ended the dialog during the batch";
  ExpectBatchOver();
  EXPECT_EQ(app_->IsDriveBusy(c.drive) != FALSE, c.trouble == Trouble::Busy);
  EXPECT_FALSE(app_->IsDriveBusy(1 - c.drive));
}

const BatchCase kBatchCases[] = {
    {"SynchFailuresOnTheFirstDrive", Trouble::SynchFailures, 0, {true, false}, nullptr, true, true},
    // The last drive: nothing is left to name.
    {"SynchFailuresOnTheLastDrive", Trouble::SynchFailures, 1, {true, true}, nullptr, false, true},
    // A drive without an audio CD says so.
    {"NoDiscInTheFirstDrive", Trouble::NoDisc, 0, {false, false}, kNoDisc, true, false},
    {"NoDiscInTheLastDrive", Trouble::NoDisc, 1, {true, false}, kNoDisc, false, false},
    {"TrayOpenOnTheFirstDrive", Trouble::TrayOpen, 0, {false, false}, kNoDisc, true, false},
    {"TrayOpenOnTheLastDrive", Trouble::TrayOpen, 1, {true, false}, kNoDisc, false, false},
    {"FirstDriveBusy", Trouble::Busy, 0, {false, false}, nullptr, true, false},
    {"LastDriveBusy", Trouble::Busy, 1, {true, false}, nullptr, false, false},
    {"OutputFolderCannotBeMade", Trouble::NoFolder, 0, {false, false}, "Could not create directory\n'", true, false},
};
INSTANTIATE_TEST_SUITE_P(Batch, CopyDrivesInTrouble, ::testing::ValuesIn(kBatchCases),
                         [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

}  // namespace
