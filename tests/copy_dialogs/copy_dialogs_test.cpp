// The dialogs in front of a track copy, through the program's commands:
// "Copy selected Tracks" of Copy track(s) with its two settings sheets, the
// classic mode's save dialog with its track panel, the checks that run once
// they closed, and the drive they keep to themselves while they are open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/copytrackdlg.h"
#include "app/copytracksdlg.h"
#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "copy/copyjob.h"
#include "copy/copyprogressdlg.h"
#include "copy/overwritedlg.h"
#include "pages/settingspage.h"
#include "pages/wavefiletab.h"
#include "copy/scriptlist.h"
#include "copy/plugin.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "discinfo/cdinfo.h"
#include "discinfo/nametemplate.h"
#include "engine/scsicd.h"
#include "platform/acm/msacm.h"
#include "platform/path/path.h"
#include "platform/ui/frame.h"
#include "platform/ui/labels.h"
#include "platform/ui/propsheet.h"
#include "platform/ui/winapp.h"
#include "resources/copydialogs_ids.h"
#include "tests/platform/sandbox.h"
#include "tests/settings_pages/pages_fixture.h"
#include "tests/support/program_fixture.h"

namespace {

using pagetest::Press;
using pagetest::Script;
using pagetest::Step;

// The ID that the plug-in case puts into PlugInUniqueID to pick the plug-in whose files end in
// ".flac".
constexpr uint32_t kFlacId = 0x464C4143u;

// Returns the first visible top-level window whose wrapper casts to T. dynamic_cast lets derived
// types match, such as CSettingsSheet as a CPropertySheet.
template <class T>
T* Showing() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible())
      if (auto* t = dynamic_cast<T*>(CWnd::FromWidget(w))) return t;
  return nullptr;
}

bool BoxOrSheetOpen() { return pagetest::BoxOpen() || Showing<CPropertySheet>(); }

// The copy dialog, when it is the window the user works in.
CCopyTracksDlg* CopyDialog() { return BoxOrSheetOpen() ? nullptr : Showing<CCopyTracksDlg>(); }

// Returns null while a message box is open, so a step never acts on the save dialog beneath that
// box.
QFileDialog* SaveDialog() {
  if (pagetest::BoxOpen()) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// Runs act later, outside the step that calls it: a button that opens a
// modal sheet must not run inside the step's own timer.
void Later(std::function<void()> act) { QTimer::singleShot(0, [act] { act(); }); }

// Reads the rows of the file-name list in order. The result is empty when the control is not a
// CListBox.
std::vector<std::string> ListedNames(CCopyTracksDlg* dialog) {
  std::vector<std::string> names;
  if (auto* list = dynamic_cast<CListBox*>(dialog->GetDlgItem(IDC_COPY_FILE_NAMES)))
    for (int i = 0; i < list->GetCount(); ++i) names.push_back(list->GetText(i));
  return names;
}

// Types the name into the save dialog in that folder and accepts it.
void SaveAs(QFileDialog* dialog, const std::string& folder, const std::string& name) {
  // Goes through the widgets named "fileNameEdit" and "buttonBox" inside the Qt file dialog. An
  // ASSERT here only leaves this helper, and the calling step goes on.
  dialog->setDirectory(QString::fromStdString(folder));
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->setText(QString::fromStdString(name));
  auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_NE(box, nullptr);
  QPushButton* save = box->button(QDialogButtonBox::Save);
  // The accept button may be labelled Open rather than Save.
  if (!save) save = box->button(QDialogButtonBox::Open);
  ASSERT_NE(save, nullptr);
  save->click();
}

// Answers what a copy shows after its dialogs, which the test's own steps
// answer: message boxes are recorded and closed, the progress window is
// closed once the copy completed.
struct Finisher : progtest::Seen {
  // With dialogs set to false, the helper leaves the copy's own dialogs to the test's steps and
  // only answers what comes after them.
  inline static const progtest::Answers kAfterTheDialogs = [] {
    progtest::Answers answers;
    answers.dialogs = false;
    return answers;
  }();
  // Declared as a member, so the helper records its boxes into this Finisher's inherited fields
  // for as long as the Finisher lives.
  progtest::User user{kAfterTheDialogs, *this};
};

class CopyDialogs : public progtest::ProgramFixture {
 protected:
  // The main disc has three audio tracks of 3, 4 and 2 seconds, plus a data track in a second
  // session. Only its cue goes into the installed drive. The two-track "other" disc is kept for
  // the test that swaps discs.
  static void SetUpTestSuite() {
    keldev::SampleDiscOptions options;
    options.tracks = 3;
    options.seconds = {3.0, 4.0, 2.0};
    options.dataTrack = true;
    options.sessions = 2;
    std::string cue;
    WriteDisc(options, &cue);
    options.name = "other";
    options.tracks = 2;
    options.seconds = {3.0, 4.0};
    other_ = WriteDisc(options);
    InstallDrives({{cue, nullptr}});
  }
  // other_ is released before the base class tears down the drives and files.
  static void TearDownTestSuite() {
    other_.reset();
    ProgramFixture::TearDownTestSuite();
  }

  void SetUp() override {
    ProgramFixture::SetUp();
    // A failure in the base SetUp leaves no program to configure.
    if (HasFatalFailure()) return;
    UseCopySettings();
    kelsettings::CopyTextField(app_->m_settings.Wavefile, "Track.wav");
  }

  // The folder that the artist level of the path pattern yields for the sample disc.
  std::string ArtistFolder() const { return keldisc::SafeName(keldev::SampleDiscPerformer()); }

  inline static std::shared_ptr<keldev::DiscImage> other_;
};

// Rows 0 and 2 are tracks 1 and 3. The step reads everything while the dialog is open, including
// whether drive 0 is held, then cancels. OnCopyTracks returns only after the dialog has closed.
TEST_F(CopyDialogs, CancelCopiesNothingAndLeavesTheDoneFlag) {
  SelectRows({0, 2});
  std::vector<std::string> names;
  std::string encoder, options, folder;
  BOOL busy = FALSE;
  Script script({{[] { return CopyDialog() != nullptr; }, [&] {
                    CCopyTracksDlg* d = CopyDialog();
                    names = ListedNames(d);
                    encoder = d->GetDlgItemText(IDC_COPY_ENCODER);
                    options = d->GetDlgItemText(IDC_COPY_ENCODER_OPTIONS);
                    folder = d->GetDlgItemText(IDC_COPY_OUTPUT_PATH);
                    busy = app_->IsDriveBusy(0);
                    d->OnCancel();
                  }}});
  View()->OnCopyTracks();
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(names, (std::vector<std::string>{keldisc::SafeName("01 " + keldev::SampleTrackTitle(1)),
                                             keldisc::SafeName("03 " + keldev::SampleTrackTitle(3))}))
      << "the selected tracks' file names without extension, in order";
  EXPECT_EQ(encoder, "integrated Wave routines");
  EXPECT_EQ(options, "44100 Hz; 16 Bit; Stereo");
  EXPECT_EQ(folder.rfind(out_->path() + "/" + ArtistFolder(), 0), 0u) << folder;
  EXPECT_TRUE(busy) << "the drive is held while the dialog is open";
  EXPECT_FALSE(app_->IsDriveBusy(0));
  EXPECT_EQ(RunningCopyJobs(), 0);
  EXPECT_TRUE(OutputFiles().empty());
  // Cancel leaves the done flag at 0; a command that ran or was refused sets it to 1, as the later
  // tests show.
  EXPECT_EQ(app_->m_bCopyJobDone.load(), 0) << "Cancel is no abort of a started copy";
}

TEST_F(CopyDialogs, ChangesInTheSheetsShowAtOnceAndAreWhatTheCopyWrites) {
  SelectRows({0, 1});
  std::vector<std::string> before, after;
  std::string optionsAfter;
  double ratio = 0;
  // A sheet counts only when no message box covers it.
  auto sheetOpen = [] { return !pagetest::BoxOpen() && Showing<CPropertySheet>() != nullptr; };
  Script script({
      {[] { return CopyDialog() != nullptr; }, [&] {
         before = ListedNames(CopyDialog());
         // The press runs from a zero timer rather than inside the step, because it opens a modal
         // sheet; the next step then finds that sheet.
         Later([] { Press(*CopyDialog(), IDC_COPY_CHANGE_NAMES); });
       }},
      {sheetOpen, [&] {
         CPropertySheet* sheet = Showing<CPropertySheet>();
         EXPECT_EQ(sheet->GetWindowText(), "Configure File- and Pathname");
         ASSERT_EQ(sheet->GetPageCount(), 1);
         auto* page = dynamic_cast<CWavefileTab*>(sheet->GetPage(0));
         ASSERT_NE(page, nullptr);
         // "%N (%U)" puts the title first and the track number in brackets after it, which is the
         // list expected below. SetModified marks the page, so OK applies the change.
         kelsettings::CopyTextField(page->m_szFileOpt, "%N (%U)");
         page->SetModified();
         sheet->PressButton(IDOK);
       }},
      {[] { return CopyDialog() != nullptr; }, [&] {
         after = ListedNames(CopyDialog());
         Later([] { Press(*CopyDialog(), IDC_COPY_CHANGE_FORMAT); });
       }},
      {sheetOpen, [&] {
         auto* sheet = dynamic_cast<CSettingsSheet*>(Showing<CPropertySheet>());
         ASSERT_NE(sheet, nullptr);
         EXPECT_EQ(sheet->GetWindowText(), "Select Wave Format");
         EXPECT_EQ(sheet->GetPageCount(), 3);
         // The sheet's working copy of the settings is what OK applies to the copy.
         sheet->Work()->Bits = 8;
         sheet->PressButton(IDOK);
       }},
      {[] { return CopyDialog() != nullptr; }, [&] {
         optionsAfter = CopyDialog()->GetDlgItemText(IDC_COPY_ENCODER_OPTIONS);
         // Halving 16 bits to 8 halves the output, so CD bytes over output bytes gives 2.0.
         ratio = app_->m_dCompressionRatio;
         CopyDialog()->OnOK();
       }},
  });
  Finisher finisher;
  View()->OnCopyTracks();
  WaitForJobs();
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(before[0], keldisc::SafeName("01 " + keldev::SampleTrackTitle(1)));
  const std::vector<std::string> expected = {keldisc::SafeName(keldev::SampleTrackTitle(1) + " (01)"),
                                             keldisc::SafeName(keldev::SampleTrackTitle(2) + " (02)")};
  EXPECT_EQ(after, expected) << "the list follows the new pattern at once";
  EXPECT_EQ(optionsAfter, "44100 Hz; 8 Bit; Stereo");
  EXPECT_DOUBLE_EQ(ratio, 2.0);
  // The message is built only when the check fails, and then boxes has an entry to index.
  EXPECT_TRUE(finisher.boxes.empty()) << finisher.boxes[0];
  std::vector<std::string> files = {ArtistFolder() + "/" + expected[0] + ".wav",
                                    ArtistFolder() + "/" + expected[1] + ".wav"};
  // Sorted, to match the order OutputFiles reports.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(OutputFiles(), files);
  const std::string wave = kt::ReadFile(out_->path() + "/" + ArtistFolder() + "/" + expected[0] + ".wav");
  ASSERT_GT(wave.size(), 44u);
  // Byte 34 of a 44-byte WAVE header is the low byte of bits per sample.
  EXPECT_EQ(uint8_t(wave[34]), 8) << "the copy writes the format chosen in the dialog";
}

// Names longer than a path holds: the artist and the title folders and the
// file name are each cut to fit, and the dialog, the copy and the question
// before overwriting name one and the same file.
TEST_F(CopyDialogs, LongNamesLandWhereTheDialogShowsThem) {
  const std::string artist = std::string(80, 'A') + "Artis";                // 85 characters
  const std::string title = std::string(170, 'T') + "Titles";               // 176
  std::string track;
  for (int i = 0; i < 300; ++i) track += "Ä";                               // 300, 600 bytes
  kelsettings::CopyTextField(Doc()->m_pCDInfo->m_szArtist, artist);
  kelsettings::CopyTextField(Doc()->m_pCDInfo->m_szTitle, title);
  Doc()->m_pCDInfo->SetTrackName(0, track.c_str());
  TSettings& s = app_->m_settings;
  // The path pattern has an artist level and a title level. The file name is the track number, " -
  // " and the track name. ReplaceSpace turns its blanks into underscores, which gives "01_-_".
  kelsettings::CopyTextField(s.PathOpt, "%I\\%T");
  kelsettings::CopyTextField(s.FileOpt, "%U - %N");
  s.ReplaceSpace = 1;
  SelectRows({0});

  std::string shownFolder, shownLine, asked;
  std::vector<std::string> shownNames;
  // read is captured by copy because the returned Step outlives this call, and a reference to the
  // parameter would dangle.
  auto dialogStep = [&](bool read) {
    return Step{[] { return CopyDialog() != nullptr; }, [&, read] {
                  if (read) {
                    shownFolder = CopyDialog()->GetDlgItemText(IDC_COPY_OUTPUT_PATH);
                    shownNames = ListedNames(CopyDialog());
                    auto* line = dynamic_cast<kelui::ElideLabel*>(
                        CopyDialog()->GetDlgItem(IDC_COPY_OUTPUT_PATH)->GetWidget());
                    if (line) shownLine = line->ShownText().toStdString();
                  }
                  CopyDialog()->OnOK();
                }};
  };
  {
    Script script({dialogStep(true)});
    Finisher finisher;
    View()->OnCopyTracks();
    WaitForJobs();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(finisher.boxes.empty()) << finisher.boxes[0];
  }
  const std::vector<std::string> files = OutputFiles();
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(shownNames.size(), 1u);
  const std::string written = out_->path() + "/" + files[0];
  // The shown folder ends with its separator, so folder, row and extension join into the full
  // path.
  EXPECT_EQ(written, shownFolder + shownNames[0] + ".wav") << "the copy writes the file the dialog shows";
  EXPECT_LE(written.size(), 259u);
  // The path line shows the end of the folder after an ellipsis.
  ASSERT_GT(shownLine.size(), 20u);
  EXPECT_EQ(shownLine.rfind("\u2026", 0), 0u) << shownLine;
  EXPECT_EQ(shownFolder.substr(shownFolder.size() - (shownLine.size() - 3)), shownLine.substr(3)) << shownLine;
  // Both folder levels of the pattern are there, each the start of its name.
  const std::filesystem::path relative(files[0]);
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  // Relative to the output folder the path must be artist, title and file name, with no level lost
  // or added.
  ASSERT_EQ(parts.size(), 3u) << files[0];
  EXPECT_EQ(artist.rfind(parts[0], 0), 0u) << parts[0];
  EXPECT_EQ(title.rfind(parts[1], 0), 0u) << parts[1];
  EXPECT_GE(parts[1].size(), 40u) << "the title folder keeps a fair share";
  EXPECT_EQ(parts[2].rfind("01_-_ÄÄÄÄÄ", 0), 0u) << parts[2];
  EXPECT_EQ((std::string("01_-_") + track).rfind(shownNames[0], 0), 0u) << "a whole letter is cut, never half of one";

  // The same copy again asks before it overwrites that very file.
  {
    Script script({dialogStep(false), {[] { return Showing<COverwriteDlg>() != nullptr; }, [&] {
                                         COverwriteDlg* question = Showing<COverwriteDlg>();
                                         asked = question->m_szFile;
                                         question->EndDialog(IDNO);
                                       }}});
    Finisher finisher;
    // The first copy set the done flag, so it is cleared to see what this command sets.
    app_->m_bCopyJobDone.store(0);
    View()->OnCopyTracks();
    WaitForJobs();
    EXPECT_TRUE(script.Done());
    // Answering No to the question ends the command and leaves the file from the first copy
    // unchanged.
    EXPECT_EQ(app_->m_bCopyJobDone.load(), 1) << "No ends the command";
  }
  EXPECT_EQ(asked, written);
  EXPECT_EQ(OutputFiles(), files);
}

TEST_F(CopyDialogs, AFolderThatLeavesNoRoomForTheNamesIsRefused) {
  // deep is 201 bytes: the output path, "/" and enough 'd's to reach 200. With a trailing "/" the
  // first base is 202 bytes, above the 195-byte folder limit the message names. The second base,
  // 193 bytes, fits alone, but the two pattern levels below it leave no room for a file name.
  const std::string deep = out_->path() + "/" + std::string(200 - out_->path().size(), 'd');
  const struct {
    const char* what;
    std::string base;
    const char* pattern;
  } cases[] = {
      {"the output folder alone", deep + "/", ""},
      {"the levels below it", deep.substr(0, 192) + "/", "%I\\%T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSettings& s = app_->m_settings;
    kelsettings::CopyTextField(s.LastPath, c.base);
    kelsettings::CopyTextField(s.PathOpt, c.pattern);
    SelectRows({0});
    Script script({{[] { return CopyDialog() != nullptr; }, [] { CopyDialog()->OnOK(); }}});
    Finisher finisher;
    app_->m_bCopyJobDone.store(0);
    View()->OnCopyTracks();
    WaitForJobs();
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(finisher.boxes.size(), 1u);
    EXPECT_EQ(finisher.boxes[0].rfind("The output folder\n'" + c.base, 0), 0u) << finisher.boxes[0];
    EXPECT_NE(finisher.boxes[0].find("259 bytes, and the folder at most 195"), std::string::npos)
        << "the message names the limit";
    EXPECT_TRUE(OutputFiles().empty());
    EXPECT_EQ(app_->m_bCopyJobDone.load(), 1);
  }
}

// Zero-based indices are shown one-based with two digits, in the order given and joined by ", ".
// An empty selection gives an empty text.
TEST(CopyTrackPanel, TrackNumbersHaveTwoDigitsAndCommas) {
  const struct {
    std::vector<int32_t> tracks;
    const char* text;
  } cases[] = {
      {{0, 1, 4}, "01, 02, 05"},
      {{8}, "09"},
      {{98, 9}, "99, 10"},
      {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CCopyTrack::TrackNumbers(c.tracks.data(), int32_t(c.tracks.size())), c.text) << c.text;
}

TEST_F(CopyDialogs, ClassicModeWritesPrefixAndNumberInTheChosenFolder) {
  int mp3Driver = -1, mp3Format = -1;
  // Looks for the first ACM driver that offers an MPEG Layer-3 format at 44100 Hz, and keeps its
  // driver and format index.
  for (int d = 0; d < app_->m_acmCodecs.m_nDrivers && mp3Driver < 0; ++d) {
    app_->m_acmCodecs.EnumFormats(d);
    for (int f = 0; f < app_->m_acmCodecs.m_nFormats; ++f)
      if (app_->m_acmCodecs.m_formats[f].FormatTag == WAVE_FORMAT_MPEGLAYER3 &&
          app_->m_acmCodecs.m_formats[f].Format->nSamplesPerSec == 44100) {
        mp3Driver = d;
        mp3Format = f;
        break;
      }
  }
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  const struct {
    const char* format;
    const char* extension;
    const char* filter;
  } cases[] = {
      {"wave", ".wav", "Sound"},
      {"plug-in", ".flac", "FLAC Audio"},
      {"raw MP3", ".mp3", "MP3 Sound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    TSettings& s = app_->m_settings;
    s.Driver = 0;
    s.Mode = 0;
    s.WriteRAWFormat = 0;
    if (std::string(c.format) == "plug-in") {
      // Driver 0 is the wave writer and ACM drivers count from 1, so the number after the last ACM
      // driver selects a plug-in.
      s.Driver = app_->m_acmCodecs.m_nDrivers + 1;
      s.PlugInUniqueID = int32_t(kFlacId);
    } else if (std::string(c.format) == "raw MP3") {
      // Without an MPEG Layer-3 encoder this case is skipped, not failed.
      if (mp3Driver < 0) continue;  // no MPEG Layer-3 encoder here
      s.Driver = mp3Driver + 1;
      s.Mode = mp3Format;
      s.WriteRAWFormat = 1;
    }
    // A copy of the settings taken before the command, to show afterwards that the chosen folder
    // and name did not change them.
    const TSettings live = s;
    const std::string folder = out_->path() + "/" + c.format;
    std::filesystem::create_directory(folder);
    SelectRows({0, 1});
    std::string title, panel, filter;
    bool boxEnabled = true;
    Script script({{[] { return SaveDialog() != nullptr; }, [&] {
                      QFileDialog* fd = SaveDialog();
                      title = fd->windowTitle().toStdString();
                      filter = fd->nameFilters().value(0).toStdString();
                      auto* dlg = dynamic_cast<CCopyTrack*>(CWnd::FromWidget(fd));
                      ASSERT_NE(dlg, nullptr);
                      panel = dlg->GetDlgItemText(IDC_CLASSIC_TRACKS);
                      boxEnabled = dlg->GetDlgItem(IDC_USE_SCRIPT)->IsWindowEnabled();
                      // From "Live.wav" the classic mode keeps "Live" as a prefix and adds a
                      // two-digit track number and the writer's own extension.
                      SaveAs(fd, folder, "Live.wav");
                    }}});
    Finisher finisher;
    View()->OnCopyTracksClassic();
    WaitForJobs();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(finisher.boxes.empty()) << finisher.boxes[0];
    EXPECT_EQ(title, "Copy selected Tracks");
    EXPECT_EQ(panel, "01, 02");
    EXPECT_EQ(filter.rfind(c.filter, 0), 0u) << filter;
    EXPECT_FALSE(boxEnabled) << "an empty script list disables the box";
    EXPECT_EQ(kt::ListDir(folder),
              (std::vector<std::string>{std::string("Live01") + c.extension, std::string("Live02") + c.extension}));
    EXPECT_EQ(std::filesystem::current_path().string(), folder) << "the chosen folder becomes the current one";
    EXPECT_STREQ(s.LastPath, live.LastPath) << "the folder goes only into the job's settings";
    EXPECT_STREQ(s.FileOpt, live.FileOpt);
    EXPECT_EQ(app_->m_bCopyJobDone.load(), 1);
    // Cleared so the next case sees its own command set the flag.
    app_->m_bCopyJobDone.store(0);
  }
}

TEST_F(CopyDialogs, TwoTracksThatWouldWriteOneFileAreRefused) {
  // 236 'x's ahead of %U make a pattern whose number falls beyond what the name can hold. After
  // the cut, tracks "A" and "B" would write the same file.
  const std::string longName(236, 'x');
  const struct {
    const char* what;
    const char* pattern;       // set in the dialog
    const char* names[2];      // of tracks 1 and 2
    const char* reported;
  } cases[] = {
      {"the dialog drops the number", "%N", {"Same", "Same"}, "Same"},
      {"forbidden characters become one", "%N", {"Live?", "Live*"}, "Live*"},
      {"the cut drops the number", nullptr, {"A", "B"}, "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty path pattern writes every file into the same folder, so only the file names can
    // differ.
    app_->m_settings.PathOpt[0] = 0;
    kelsettings::CopyTextField(app_->m_settings.FileOpt, "%U %N");
    const std::string pattern = c.pattern ? c.pattern : longName + "%U";
    Doc()->m_pCDInfo->SetTrackName(0, c.names[0]);
    Doc()->m_pCDInfo->SetTrackName(1, c.names[1]);
    SelectRows({0, 1});
    Script script({{[] { return CopyDialog() != nullptr; }, [&] {
                      kelsettings::CopyTextField(CopyDialog()->m_pSettings->FileOpt, pattern);
                      CopyDialog()->OnOK();
                    }}});
    Finisher finisher;
    app_->m_bCopyJobDone.store(0);
    View()->OnCopyTracks();
    // No job starts, so there is nothing to wait for; the refusal box is shown before OnCopyTracks
    // returns.
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(RunningCopyJobs(), 0);
    EXPECT_EQ(finisher.boxes, std::vector<std::string>{"The track '" + std::string(c.reported) +
                                                       "' is\nmore than once on the CD!"});
    EXPECT_TRUE(OutputFiles().empty());
    EXPECT_EQ(app_->m_bCopyJobDone.load(), 1);
  }
}

TEST_F(CopyDialogs, ADiscChangedWhileADialogIsOpenEndsTheCommand) {
  const struct {
    bool classic;
    bool swap;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  // The disc the suite started with, put back at the start of each case and after the loop.
  const std::shared_ptr<const keldev::DiscImage> disc = Drive()->Disc();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.classic ? "classic, " : "copy dialog, ") + (c.swap ? "disc swapped" : "disc removed"));
    // The poll lets the document see the disc again after the previous case removed or swapped it.
    Drive()->InsertDisc(disc);
    Poll();
    ASSERT_TRUE(Doc()->m_bCDPresent);
    // With AutoCopy on, a poll that saw a new disc would start a copy. A job count of 0 during the
    // dialog then shows that the poll did not reach the drive.
    app_->m_settings.AutoCopy = 1;
    SelectRows({0, 1});
    bool presentDuring = false;
    int jobsDuring = -1;
    auto change = [&] {
      Drive()->RemoveDisc();
      if (c.swap) Drive()->InsertDisc(other_);
      // A poll now would see the change and, with AutoCopy, copy the new
      // disc: the dialog keeps it away.
      Poll();
      presentDuring = Doc()->m_bCDPresent;
      jobsDuring = RunningCopyJobs();
    };
    std::vector<Step> steps;
    if (c.classic)
      steps.push_back({[] { return SaveDialog() != nullptr; }, [&] {
                         change();
                         SaveAs(SaveDialog(), out_->path(), "Live.wav");
                       }});
    else
      steps.push_back({[] { return CopyDialog() != nullptr; }, [&] {
                         change();
                         CopyDialog()->OnOK();
                       }});
    Script script(steps);
    Finisher finisher;
    app_->m_bCopyJobDone.store(0);
    if (c.classic)
      View()->OnCopyTracksClassic();
    else
      View()->OnCopyTracks();
    EXPECT_EQ(RunningCopyJobs(), 0) << "nothing is copied";
    // Turned off before the remaining checks, so no later poll copies the disc that is now in the
    // drive.
    app_->m_settings.AutoCopy = 0;
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(presentDuring) << "no poll reached the drive while the dialog was open";
    EXPECT_EQ(jobsDuring, 0);
    // After the dialog closes the program polls the drive again and finds the disc removed or
    // changed.
    EXPECT_FALSE(Doc()->m_bCDPresent) << "the poll after the dialog saw the change";
    EXPECT_TRUE(finisher.boxes.empty()) << finisher.boxes[0];
    EXPECT_TRUE(OutputFiles().empty());
    EXPECT_EQ(app_->m_bCopyJobDone.load(), 0);
    EXPECT_FALSE(app_->IsDriveBusy(0));
  }
  // Puts the suite's disc back for the tests that run after this one.
  Drive()->InsertDisc(disc);
}

}  // namespace

namespace {

// The box is enabled only when the script list holds a command, and it starts ticked from
// m_bUseScript only then. When enabled, its state after the dialog goes into m_bUseScript. When
// greyed, m_bUseScript keeps its preset, as the first and fifth cases show.
TEST_F(CopyDialogs, UseScriptNeedsAScriptAndIsTakenBackFromTheBox) {
  const struct {
    bool classic;
    bool script;   // the application's list holds a command
    int preset;    // m_bUseScript before the command
    bool click;    // the user clicks the box (only when it is enabled)
    int after;     // m_bUseScript after the dialog
  } cases[] = {
      {false, false, 1, false, 1}, {false, true, 0, true, 1},
      {true, false, 0, false, 0},  {true, true, 1, true, 0},
      {true, false, 1, false, 1},  {false, true, 1, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.classic ? "classic" : "copy dialog") + (c.script ? ", a script" : ", no script"));
    app_->m_scriptList.RemoveAll();
    if (c.script) {
      TScriptCommand command{};
      // "true" exits at once, so waiting for it does not hold up the copy.
      kelsettings::CopyTextField(command.Command, "true");
      command.WaitForEnd = 1;
      app_->m_scriptList.Append(command);
    }
    app_->m_bUseScript = c.preset;
    // Output from the previous case is removed, including the classic mode's files in the output
    // folder itself, so the count of one file below belongs to this case alone.
    std::filesystem::remove_all(out_->path() + "/" + ArtistFolder());
    for (const std::string& name : kt::ListDir(out_->path())) std::filesystem::remove(out_->path() + "/" + name);
    SelectRows({2});
    // Both start opposite to their expected values, so a step that never ran cannot pass.
    bool enabled = !c.script, checked = !c.preset;
    auto look = [&](CWnd* dialog) {
      CWnd* box = dialog->GetDlgItem(IDC_USE_SCRIPT);
      enabled = box->IsWindowEnabled();
      checked = dialog->IsDlgButtonChecked(IDC_USE_SCRIPT) == BST_CHECKED;
      if (c.click) qobject_cast<QAbstractButton*>(box->GetWidget())->click();
    };
    std::vector<Step> steps;
    if (c.classic)
      steps.push_back({[] { return SaveDialog() != nullptr; }, [&] {
                         look(CWnd::FromWidget(SaveDialog()));
                         SaveAs(SaveDialog(), out_->path(), "Live.wav");
                       }});
    else
      steps.push_back({[] { return CopyDialog() != nullptr; }, [&] {
                         look(CopyDialog());
                         CopyDialog()->OnOK();
                       }});
    Script script(steps);
    Finisher finisher;
    if (c.classic)
      View()->OnCopyTracksClassic();
    else
      View()->OnCopyTracks();
    WaitForJobs();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(enabled, c.script) << "the box is enabled only with a script";
    // Greyed, the box is never shown ticked; the setting stays as it was.
    EXPECT_EQ(checked, c.script && c.preset != 0) << "the box starts from m_bUseScript when a script is there";
    EXPECT_EQ(app_->m_bUseScript, c.after);
    EXPECT_TRUE(finisher.boxes.empty()) << finisher.boxes[0];
    EXPECT_EQ(OutputFiles().size(), 1u) << "the copy ran";
  }
  // Leaves the script list empty, as the other tests expect.
  app_->m_scriptList.RemoveAll();
}

}  // namespace
