// The disc-information dialogs driven through their controls: texts set by
// id, buttons pressed through WM_COMMAND, lines selected in the lists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "settings/infostore.h"
#include "settings/settingsstore.h"
#include "discinfo/batch.h"
#include "discinfo/dialogs/batchlistdlg.h"
#include "discinfo/dialogs/cdinfodlg.h"
#include "discinfo/dialogs/editcdinfodlg.h"
#include "discinfo/dialogs/freedbaccessdlg.h"
#include "discinfo/dialogs/freedbui.h"
#include "discinfo/dialogs/selectcddlg.h"
#include "discinfo/freedbhost.h"
#include "platform/profile/profile.h"
#include "platform/ui/labels.h"
#include "platform/profile/registry.h"
#include "resources/resource.h"
#include "tests/discinfo/fixture.h"
#include "tests/ui/listclicks.h"

namespace {

using dit::Contiguous;

// A drive that also reports a media catalogue number.
class BarCodeCD : public dit::FakeCD {
 public:
  using FakeCD::FakeCD;
  // The catalogue number this drive reports; empty means the disc has none.
  std::string mcn;
  // The size 14 lets snprintf write at most 13 characters plus the terminator, so a longer value
  // is cut.
  void Get_MediaCatalogNumber(char* const out) override { std::snprintf(out, 14, "%s", mcn.c_str()); }
};

// Sends the WM_COMMAND a button click sends, so the dialog's command handler runs as if the button
// had been pressed.
void Press(CWnd& dlg, int id) { dlg.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

CListBox& List(CWnd& dlg, int id) {
  // The check reports a missing control, or a control of another type under that id.
  auto* list = dynamic_cast<CListBox*>(dlg.GetDlgItem(id));
  EXPECT_NE(list, nullptr);
  return *list;
}

// Runs steps inside the dialog's modal loop once its window shows; steps
// end the dialog.
INT_PTR RunModal(CDialog& dlg, const std::function<void()>& steps) {
  // The steps run inside DoModal, so they must end the dialog; otherwise DoModal never returns and
  // the test hangs.
  bool ran = false;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // Polls every 5 ms until the dialog's widget exists and is visible, and runs the steps only
    // once.
    if (ran || !dlg.GetWidget() || !dlg.GetWidget()->isVisible()) return;
    ran = true;
    timer.stop();
    steps();
  });
  timer.start();
  const INT_PTR result = dlg.DoModal();
  // Fails the test when the dialog ended before its window showed, so no steps ran.
  EXPECT_TRUE(ran);
  return result;
}

// The data folder (batch file) and the profile (category list) of a test.
class DialogTest : public dit::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    // Profile state is reset and the config home pointed at a temporary folder, so the category
    // list read and written here never touches the user's own settings.
    kelprofile::ResetForTests();
    kt::SetEnv("XDG_CONFIG_HOME", config_.path());
    kelsettings::UseProgramProfile();
  }
  void TearDown() override {
    // Clearing the registry key and profile name keeps one test's profile from leaking into the
    // next.
    kelprofile::ResetForTests();
    kelprofile::SetRegistryKey(nullptr);
    kelprofile::SetProfileName(nullptr);
  }
  kt::TempDir config_;
};

// A disc of three tracks with names, not modified.
struct NamedDisc {
  // Three contiguous tracks of 15000, 20000 and 25000 frames; the info object borrows this drive,
  // so the drive is declared first and lives as long.
  dit::FakeCD cd{Contiguous({15000, 20000, 25000})};
  CCDInfo info{&cd};
  NamedDisc() {
    // Loading with every source at -1 gives default names, which the setters below then replace.
    info.Reload("Track", FALSE, -1, -1, -1);
    kelsettings::CopyTextField(info.m_szArtist, "Ärzte");
    kelsettings::CopyTextField(info.m_szTitle, "Le Frisur");
    kelsettings::CopyTextField(info.m_szCategory, "rock");
    kelsettings::CopyTextField(info.m_szExtended, "line one\nline two");
    const char* names[] = {"Eins", "Zwei", "Drei"};
    for (int i = 0; i < 3; ++i) {
      info.SetTrackName(i, names[i]);
      // Track artists read "info Eins" and so on, so the edit dialog's track info field can be
      // told from the track name.
      info.SetTrackArtist(i, (std::string("info ") + names[i]).c_str());
    }
    // The setters mark the object modified; clearing the flag lets tests see whether a dialog
    // changes it.
    info.m_bModified = FALSE;
  }
};

// ---- CD Information --------------------------------------------------------

TEST(CDInfoDialog, ShowsDiscFieldsTimeCountsAndIds) {
  struct Case {
    const char* what;
    std::vector<int> lengths;
    const char* artist;
    const char* title;
    const char* category;
    const char* mcn;
    const char* time;
    const char* tracks;
    int firstNumber = 1;
    // Only the third case checks the freedb id; the others only compare the dialog with what the
    // object computes.
    const char* freedbId = nullptr;  // null: as the object computes it
  };
  // Times count 75 frames a second: 100000 + 233000 = 333000 frames = 4440 s = 01:14:00.00; 4500*3
  // + 75*7 + 12 = 14037 frames = 187 s and 12 frames = 00:03:07.12; 150 + 150 = 300 frames =
  // 00:00:04.00. In the freedb id the last byte is the track count, here 02.
  const Case cases[] = {
      // Ends exactly 74 minutes after the first sector: no lead-in counted.
      {"74 minutes", {100000, 233000}, "Artist", "Title", "rock", "0123456789012", "01:14:00.00", "2"},
      {"names missing", {4500 * 3 + 75 * 7 + 12}, "", "", "", "", "00:03:07.12", "1"},
      // Tracks 4 and 5: the disc's two tracks are counted, not five.
      {"first track 4", {150, 150}, "A", "T", "", "", "00:00:04.00", "2", 4, "06000402"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BarCodeCD cd;
    // firstNumber sets the number the first track reports, so the third case has tracks numbered 4
    // and 5.
    cd.SetTracks(Contiguous(c.lengths), c.firstNumber);
    cd.mcn = c.mcn;
    CCDInfo info(&cd);
    info.Reload("Track", FALSE, -1, -1, -1);
    kelsettings::CopyTextField(info.m_szArtist, c.artist);
    kelsettings::CopyTextField(info.m_szTitle, c.title);
    kelsettings::CopyTextField(info.m_szCategory, c.category);
    char cdPlayerId[16], freedbId[16];
    // The expected ids are formatted as the dialog shows them: the CD player id in plain hex, the
    // freedb id as eight hex digits with leading zeros.
    std::snprintf(cdPlayerId, sizeof cdPlayerId, "%X", unsigned(info.GetCDPlayerId()));
    std::snprintf(freedbId, sizeof freedbId, "%08X", unsigned(info.GetFreedbId()));
    if (c.freedbId) {
      EXPECT_STREQ(freedbId, c.freedbId);
    }

    CCDInfoDlg dlg(&info, &cd);
    const INT_PTR r = RunModal(dlg, [&] {
      // An empty field shows as "(unknown)".
      auto orUnknown = [](const char* s) { return std::string(*s ? s : "(unknown)"); };
      EXPECT_EQ(dlg.GetDlgItemText(IDC_INFO_ARTIST), orUnknown(c.artist));
      EXPECT_EQ(dlg.GetDlgItemText(IDC_INFO_TITLE), orUnknown(c.title));
      EXPECT_EQ(dlg.GetDlgItemText(IDC_INFO_CATEGORY), orUnknown(c.category));
      EXPECT_EQ(dlg.GetDlgItemText(IDC_INFO_BARCODE), orUnknown(c.mcn));
      EXPECT_EQ(dlg.GetDlgItemText(IDC_INFO_TIME), c.time);
      EXPECT_EQ(dlg.GetDlgItemText(IDC_INFO_TRACKS), c.tracks);
      EXPECT_EQ(dlg.GetDlgItemText(IDC_INFO_CDPLAYER_ID), cdPlayerId);
      EXPECT_EQ(dlg.GetDlgItemText(IDC_INFO_FREEDB_ID), freedbId);
      EXPECT_EQ(dlg.GetDlgItem(IDCANCEL), nullptr);  // OK is the only button
      Press(dlg, IDOK);
    });
    EXPECT_EQ(r, IDOK);
  }
}

// Names longer than their line end in an ellipsis; the control keeps the
// whole text, and a name that fits shows as it is.
TEST(CDInfoDialog, LongNamesEndInAnEllipsis) {
  BarCodeCD cd;
  cd.SetTracks(Contiguous({100000}), 1);
  CCDInfo info(&cd);
  info.Reload("Track", FALSE, -1, -1, -1);
  const std::string longTitle = "A Very Long Disc Title " + std::string(200, 'x') + " End";
  kelsettings::CopyTextField(info.m_szTitle, longTitle);
  kelsettings::CopyTextField(info.m_szArtist, "Short");
  kelsettings::CopyTextField(info.m_szCategory, std::string(150, 'c'));
  CCDInfoDlg dlg(&info, &cd);
  RunModal(dlg, [&] {
    auto shown = [&](int id) {
      // Gives a marker text instead of crashing when the control is missing or is not an eliding
      // label, so the failure message names the cause.
      auto* label = dynamic_cast<kelui::ElideLabel*>(dlg.GetDlgItem(id) ? dlg.GetDlgItem(id)->GetWidget() : nullptr);
      return label ? label->ShownText().toStdString() : std::string("(no eliding label)");
    };
    // The control's text is the whole title; only the shown text is cut.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_INFO_TITLE), longTitle);
    const std::string title = shown(IDC_INFO_TITLE);
    EXPECT_TRUE(title.starts_with("A Very Long") && title.ends_with("\u2026")) << title;
    EXPECT_TRUE(shown(IDC_INFO_CATEGORY).ends_with("\u2026")) << shown(IDC_INFO_CATEGORY);
    EXPECT_EQ(shown(IDC_INFO_ARTIST), "Short");
    Press(dlg, IDOK);
  });
}

// ---- Select CD -------------------------------------------------------------

class SelectCDDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A query reply in the freedb form: the 211 status line, one match per line as category, id
    // and "artist / title", and a lone "." ending the list.
    path_ = dir_.path() + "/query.txt";
    kt::WriteFile(path_,
                  "211 Found inexact matches, list follows (until terminating `.')\r\n"
                  "rock 8a0b2c0d Artist A / Title A\r\n"
                  "blues 8a0b2c0e Artist B / Title B\r\n"
                  "jazz 8a0b2c0f Artist C / Title C\r\n"
                  ".\r\n");
    result_ = std::make_unique<CFreedbQueryResult>(path_.c_str());
    // The reply parses into exactly three matches, which the tests below rely on.
    ASSERT_EQ(result_->GetCount(), 3);
  }
  kt::TempDir dir_;
  std::string path_;
  std::unique_ptr<CFreedbQueryResult> result_;
};

TEST_F(SelectCDDialog, ListsEveryMatchAndReturnsTheChosenIndex) {
  CSelectCDDlg dlg;
  dlg.m_pResult = result_.get();
  // The prompt id chooses the text shown above the list.
  dlg.m_nPromptId = IDS_SELECT_FUZZY;
  const INT_PTR r = RunModal(dlg, [&] {
    EXPECT_EQ(dlg.GetDlgItemText(IDC_SELECT_PROMPT), "Only nearly matching entries have been found in the Database.");
    CListBox& list = List(dlg, IDC_SELECT_LIST);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetText(0), "Artist A / Title A");
    EXPECT_EQ(list.GetText(2), "Artist C / Title C");
    // The first match is selected on opening, so OK starts enabled.
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_TRUE(dlg.GetDlgItem(IDOK)->IsWindowEnabled());
    list.SetCurSel(2);
    Press(dlg, IDOK);
  });
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(dlg.m_nSelected, 2);
}

TEST_F(SelectCDDialog, WithoutASelectionOkIsDisabledAndCancelGivesMinusOne) {
  CSelectCDDlg dlg;
  dlg.m_pResult = result_.get();
  dlg.m_nPromptId = IDS_SELECT_MULTIPLE;
  const INT_PTR r = RunModal(dlg, [&] {
    CListBox& list = List(dlg, IDC_SELECT_LIST);
    // Removing the selection disables OK, and calling OnOK directly then neither ends the dialog
    // nor picks anything.
    list.SetCurSel(-1);
    EXPECT_FALSE(dlg.GetDlgItem(IDOK)->IsWindowEnabled());
    dlg.OnOK();  // does nothing without a line
    EXPECT_TRUE(dlg.GetWidget()->isVisible());
    list.SetCurSel(1);
    EXPECT_TRUE(dlg.GetDlgItem(IDOK)->IsWindowEnabled());
    Press(dlg, IDCANCEL);
  });
  EXPECT_EQ(r, IDCANCEL);
  // Cancel leaves m_nSelected at -1 even after a line was selected.
  EXPECT_EQ(dlg.m_nSelected, -1);
}

// A click or a key chooses the match that OK returns.
TEST_F(SelectCDDialog, TheMouseAndTheKeysChooseTheMatch) {
  using Act = std::function<void(QListWidget*)>;
  const struct {
    const char* what;
    Act act;
    int chosen;
  } cases[] = {
      {"a click on the third", [](QListWidget* l) { uitest::ClickItem(l, 2); }, 2},
      {"a double click on the second", [](QListWidget* l) { uitest::DoubleClickItem(l, 1); }, 1},
      {"Down", [](QListWidget* l) { l->setFocus(); QTest::keyClick(l, Qt::Key_Down); }, 1},
  };
  // Each case needs a fresh dialog, since OK ends the modal loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CSelectCDDlg dlg;
    dlg.m_pResult = result_.get();
    dlg.m_nPromptId = IDS_SELECT_MULTIPLE;
    RunModal(dlg, [&] {
      // The actions work on the Qt list behind the list control, as a user's mouse and keys would.
      c.act(qobject_cast<QListWidget*>(dlg.GetDlgItem(IDC_SELECT_LIST)->GetWidget()));
      EXPECT_TRUE(dlg.GetDlgItem(IDOK)->IsWindowEnabled());
      // A real mouse click on OK, not a sent command, so a disabled OK would do nothing here.
      QTest::mouseClick(dlg.GetDlgItem(IDOK)->GetWidget(), Qt::LeftButton);
      // If OK did not end the dialog, Cancel ends it so the test cannot hang; the selection check
      // below then fails.
      if (dlg.GetWidget() && dlg.GetWidget()->isVisible()) Press(dlg, IDCANCEL);
    });
    // Down from the preselected first line moves to index 1.
    EXPECT_EQ(dlg.m_nSelected, c.chosen);
  }
}

// ---- Edit CD Information ---------------------------------------------------

using EditCDInfoDialog = DialogTest;

TEST_F(EditCDInfoDialog, ShowsTheDiscAndItsTracks) {
  // The category list is saved to the test's own profile folder and fills the category combo box.
  kelsettings::SaveCategoryNames({"blues", "folk", "rock"});
  NamedDisc d;
  // An empty title shows as "(unknown)".
  d.info.m_szTitle[0] = 0;
  CEditCDInfoDlg dlg(&d.cd);
  dlg.m_pInfo = &d.info;
  RunModal(dlg, [&] {
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_ARTIST), "Ärzte");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_TITLE), "(unknown)");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_CATEGORY), "rock");
    // Line breaks in the extended text are shown as CR LF in the edit field.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_EXTENDED), "line one\r\nline two");
    auto* combo = dynamic_cast<CComboBox*>(dlg.GetDlgItem(IDC_EDIT_CATEGORY));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->GetCount(), 3);
    EXPECT_EQ(combo->GetLBText(1), "folk");
    CListBox& tracks = List(dlg, IDC_EDIT_TRACKS);
    ASSERT_EQ(tracks.GetCount(), 3);
    // Each track line is the two-digit track number and the name.
    EXPECT_EQ(tracks.GetText(0), "01 Eins");
    EXPECT_EQ(tracks.GetText(2), "03 Drei");
    EXPECT_EQ(tracks.GetCurSel(), 0);
    // The first track's name and info fields are shown from the start, matching the list's
    // selection.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_TRACK_NAME), "Eins");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_TRACK_INFO), "info Eins");
    // A picture of the dialog, to look at.
    dlg.GetWidget()->grab().save("/tmp/kel-editcdinfo.png");
    Press(dlg, IDCANCEL);
  });
}

TEST_F(EditCDInfoDialog, OkWithoutChangesOrCancelAfterChangesLeavesTheObjectAlone) {
  // Both paths must leave the object as NamedDisc set it: OK because nothing was edited, Cancel
  // because edits are dropped.
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel after edits" : "ok unchanged");
    NamedDisc d;
    CEditCDInfoDlg dlg(&d.cd);
    dlg.m_pInfo = &d.info;
    const INT_PTR r = RunModal(dlg, [&] {
      if (cancel) {
        dlg.SetDlgItemText(IDC_EDIT_ARTIST, "Other");
        dlg.SetDlgItemText(IDC_EDIT_EXTENDED, "new text");
        dlg.SetDlgItemText(IDC_EDIT_TRACK_NAME, "Renamed");
        // Moving to another track after typing a name makes the dialog take in the typed name, yet
        // Cancel must still drop it.
        List(dlg, IDC_EDIT_TRACKS).SetCurSel(1);
      } else {
        List(dlg, IDC_EDIT_TRACKS).SetCurSel(2);  // visiting tracks changes nothing
      }
      Press(dlg, cancel ? IDCANCEL : IDOK);
    });
    EXPECT_EQ(r, cancel ? IDCANCEL : IDOK);
    EXPECT_FALSE(d.info.m_bModified);
    EXPECT_STREQ(d.info.m_szArtist, "Ärzte");
    EXPECT_STREQ(d.info.m_szExtended, "line one\nline two");
    EXPECT_STREQ(d.info.GetTrackName(0), "Eins");
  }
}

TEST_F(EditCDInfoDialog, OkStoresEditedFieldsAndTracks) {
  NamedDisc d;
  CEditCDInfoDlg dlg(&d.cd);
  dlg.m_pInfo = &d.info;
  RunModal(dlg, [&] {
    // "(UNKNOWN)" with different case is also read as the placeholder, so the artist is stored as
    // an empty string.
    dlg.SetDlgItemText(IDC_EDIT_ARTIST, "(UNKNOWN)");  // counts as empty
    dlg.SetDlgItemText(IDC_EDIT_TITLE, "Neuer Titel");
    dlg.SetDlgItemText(IDC_EDIT_CATEGORY, "folk");
    CListBox& tracks = List(dlg, IDC_EDIT_TRACKS);
    dlg.SetDlgItemText(IDC_EDIT_TRACK_NAME, "Eins neu");
    dlg.SetDlgItemText(IDC_EDIT_TRACK_INFO, "mehr");
    // Selecting another track stores the typed name and info of the track left, and refreshes its
    // list line.
    tracks.SetCurSel(2);
    // The renamed track's line changes as soon as another track shows.
    EXPECT_EQ(tracks.GetText(0), "01 Eins neu");
    EXPECT_EQ(tracks.GetCurSel(), 2);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_TRACK_NAME), "Drei");
    // The shown track is stored by OK too.
    dlg.SetDlgItemText(IDC_EDIT_TRACK_NAME, "Drei neu");
    Press(dlg, IDOK);
  });
  EXPECT_TRUE(d.info.m_bModified);
  EXPECT_STREQ(d.info.m_szArtist, "");
  EXPECT_STREQ(d.info.m_szTitle, "Neuer Titel");
  EXPECT_STREQ(d.info.m_szCategory, "folk");
  // The extended text was not edited and stays as it was, without CR LF.
  EXPECT_STREQ(d.info.m_szExtended, "line one\nline two");
  EXPECT_STREQ(d.info.GetTrackName(0), "Eins neu");
  EXPECT_STREQ(d.info.GetTrackArtist(0), "mehr");
  // Track 1 was never shown, so it keeps its name.
  EXPECT_STREQ(d.info.GetTrackName(1), "Zwei");
  EXPECT_STREQ(d.info.GetTrackName(2), "Drei neu");
}

// The dialog, counting the selection notices of its track list.
class CountingEditCDInfoDlg : public CEditCDInfoDlg {
 public:
  using CEditCDInfoDlg::CEditCDInfoDlg;
  // Counts LBN_SELCHANGE notices from the track list, then lets the dialog handle the command as
  // usual.
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    if (LOWORD(wParam) == IDC_EDIT_TRACKS && HIWORD(wParam) == LBN_SELCHANGE) ++notices;
    return CEditCDInfoDlg::OnCommand(wParam, lParam);
  }
  int notices = 0;
};

// Tracks chosen with the mouse (click, double click) and the keys show
// their fields at once and keep what was typed for the track left, and
// the dialog hears of each change once.
TEST_F(EditCDInfoDialog, EveryWayOfChoosingATrackKeepsWhatWasTyped) {
  dit::FakeCD cd(Contiguous({15000, 20000, 25000, 30000}));
  const char* names[] = {"Eins", "Zwei", "Drei", "Vier"};
  using Act = std::function<void(CEditCDInfoDlg&)>;
  // Mouse and key actions go to the Qt list behind the track list control.
  const auto tracks = [](CEditCDInfoDlg& d) { return qobject_cast<QListWidget*>(d.GetDlgItem(IDC_EDIT_TRACKS)->GetWidget()); };
  const auto click = [tracks](int row) -> Act { return [tracks, row](CEditCDInfoDlg& d) { uitest::ClickItem(tracks(d), row); }; };
  const auto key = [tracks](Qt::Key k) -> Act {
    return [tracks, k](CEditCDInfoDlg& d) {
      tracks(d)->setFocus();
      QTest::keyClick(tracks(d), k);
    };
  };
  // Replaces the text of a field by typing.
  const auto type = [](int id, const char* text) -> Act {
    // Ctrl+A selects the field's whole text, so the typed text replaces it instead of being added.
    return [id, text](CEditCDInfoDlg& d) {
      QWidget* w = d.GetDlgItem(id)->GetWidget();
      w->setFocus();
      QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(w, QString::fromUtf8(text));
    };
  };
  struct Case {
    const char* what;
    std::vector<Act> acts;
    // notices is how many selection notices the dialog should see; row, name and info are the
    // selection and fields at the end.
    int notices;
    int row;
    const char* name;
    const char* info;
    std::vector<std::string> artists;  // stored by OK
  };
  const std::vector<std::string> unchanged = {"info Eins", "info Zwei", "info Drei", "info Vier"};
  // First case: click on row 3 is one notice, the typed artist belongs to track 4, click on row 2
  // is the second and Down the third, ending on row 3 with "Neu" shown again. A click on the shown
  // row gives no notice; setting the selection from code gives one.
  const std::vector<Case> cases = {
      {"an artist typed for track 4, track 3 clicked, Down",
       {click(3), type(IDC_EDIT_TRACK_INFO, "Neu"), click(2), key(Qt::Key_Down)}, 3, 3, "Vier", "Neu",
       {"info Eins", "info Zwei", "info Drei", "Neu"}},
      {"a click on track 3", {click(2)}, 1, 2, "Drei", "info Drei", unchanged},
      {"a click on the shown track", {click(0)}, 0, 0, "Eins", "info Eins", unchanged},
      {"a double click on track 2", {[tracks](CEditCDInfoDlg& d) { uitest::DoubleClickItem(tracks(d), 1); }}, 1, 1,
       "Zwei", "info Zwei", unchanged},
      {"an artist typed for track 1, End", {type(IDC_EDIT_TRACK_INFO, "Eins neu"), key(Qt::Key_End)}, 1, 3, "Vier",
       "info Vier", {"Eins neu", "info Zwei", "info Drei", "info Vier"}},
      {"the dialog's own selection after a typed artist",
       {type(IDC_EDIT_TRACK_INFO, "Anders"), [](CEditCDInfoDlg& d) { List(d, IDC_EDIT_TRACKS).SetCurSel(2); }}, 1, 2,
       "Drei", "info Drei", {"Anders", "info Zwei", "info Drei", "info Vier"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new info object with four named tracks, so what one case stores cannot
    // reach the next.
    CCDInfo info(&cd);
    info.Reload("Track", FALSE, -1, -1, -1);
    for (int i = 0; i < 4; ++i) {
      info.SetTrackName(i, names[i]);
      info.SetTrackArtist(i, (std::string("info ") + names[i]).c_str());
    }
    CountingEditCDInfoDlg dlg(&cd);
    dlg.m_pInfo = &info;
    RunModal(dlg, [&] {
      // The window is made active so that focus and key events reach the list and fields.
      QWidget* window = dlg.GetWidget()->window();
      window->activateWindow();
      QApplication::setActiveWindow(window);
      // Notices sent while the dialog filled its list are not counted.
      dlg.notices = 0;
      for (const Act& a : c.acts) a(dlg);
      EXPECT_EQ(dlg.notices, c.notices);
      EXPECT_EQ(List(dlg, IDC_EDIT_TRACKS).GetCurSel(), c.row);
      EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_TRACK_NAME), c.name);
      EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_TRACK_INFO), c.info);
      Press(dlg, IDOK);
    });
    std::vector<std::string> artists;
    // The track info field edits the track artist, so the stored artists show whether typed text
    // was kept.
    for (int i = 0; i < 4; ++i) artists.push_back(info.GetTrackArtist(i));
    EXPECT_EQ(artists, c.artists);
  }
}

TEST_F(EditCDInfoDialog, LongTextsAreCutToTheFieldAtACharacterBoundary) {
  NamedDisc d;
  CEditCDInfoDlg dlg(&d.cd);
  dlg.m_pInfo = &d.info;
  std::string longText;
  // 400 two-byte signs make 800 bytes, more than either record holds.
  for (int i = 0; i < 400; ++i) longText += "é";  // two bytes each
  RunModal(dlg, [&] {
    dlg.SetDlgItemText(IDC_EDIT_ARTIST, longText.c_str());
    dlg.SetDlgItemText(IDC_EDIT_TRACK_NAME, longText.c_str());
    Press(dlg, IDOK);
  });
  // The artist keeps 258 bytes, 129 whole signs; the track name keeps 510 bytes, 255 whole signs:
  // both cuts fall between signs.
  EXPECT_EQ(std::string(d.info.m_szArtist), longText.substr(0, 258));
  EXPECT_EQ(std::string(d.info.GetTrackName(0)), longText.substr(0, 510));
}

// Typed text: a field takes only as many bytes as its record holds, so
// what the field shows is what OK stores, never cut afterwards.
TEST_F(EditCDInfoDialog, TypedTextIsLimitedByTheBytesThatAreStored) {
  struct Case {
    int id;
    const char* sign;  // typed 900 times
    // stored is the record's size in bytes; the shown text must fit in it.
    size_t stored;     // bytes the record holds
  } cases[] = {{IDC_EDIT_ARTIST, "\xE6\x97\xA5", 259}, {IDC_EDIT_TITLE, "\xC3\xA9", 511},
               {IDC_EDIT_TRACK_NAME, "\xE6\x97\xA5", 511}, {IDC_EDIT_CATEGORY, "\xC3\xA9", 259}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    NamedDisc d;
    CEditCDInfoDlg dlg(&d.cd);
    dlg.m_pInfo = &d.info;
    std::string typed;
    for (int i = 0; i < 900; ++i) typed += c.sign;
    std::string shown;
    RunModal(dlg, [&] {
      QWidget* w = dlg.GetDlgItem(c.id)->GetWidget();
      // For the category combo box the typing goes to its line edit.
      if (auto* combo = qobject_cast<QComboBox*>(w)) w = combo->lineEdit();
      w->setFocus();
      QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
      // Key events that carry their text, as an input method sends them.
      for (const QChar ch : QString::fromUtf8(typed.c_str())) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
      }
      // Read before OK so that it is the field's own text, then compared with what OK stored.
      shown = dlg.GetDlgItemText(c.id);
      Press(dlg, IDOK);
    });
    EXPECT_LE(shown.size(), c.stored);
    // Together the two checks give the exact length: for 259 with three-byte signs the text is at
    // most 259 and above 256, and a multiple of 3, so 258; for 511 with two-byte signs it is 510.
    EXPECT_GT(shown.size() + std::strlen(c.sign), c.stored) << "the field takes as much as fits";
    const std::string stored = c.id == IDC_EDIT_ARTIST     ? d.info.m_szArtist
                               : c.id == IDC_EDIT_TITLE    ? d.info.m_szTitle
                               : c.id == IDC_EDIT_CATEGORY ? d.info.m_szCategory
                                                           : d.info.GetTrackName(0);
    EXPECT_EQ(stored, shown);
  }
}

TEST_F(EditCDInfoDialog, DiscWithoutNamesGivesAnEmptyTrackList) {
  dit::FakeCD cd(Contiguous({15000, 20000}));
  // Without a load the object has no named tracks, so the list stays empty and OK must add none.
  CCDInfo info(&cd);  // never loaded: no names
  CEditCDInfoDlg dlg(&cd);
  dlg.m_pInfo = &info;
  RunModal(dlg, [&] {
    EXPECT_EQ(List(dlg, IDC_EDIT_TRACKS).GetCount(), 0);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_ARTIST), "(unknown)");
    Press(dlg, IDOK);
  });
  // OK with nothing edited keeps the object unmodified and adds no names.
  EXPECT_FALSE(info.m_bModified);
  EXPECT_EQ(info.GetNamedTrackCount(), 0);
}

// ---- freedb access window --------------------------------------------------

TEST(FreedbAccessDialog, CollectsLogLinesAndWidensToTheWidestLine) {
  CFreedbAccessDlg dlg;
  // The window is shown without a modal loop, as while a lookup runs.
  dlg.ShowWindow(SW_SHOW);
  EXPECT_EQ(dlg.GetWindowText(), "Accessing freedb Database");
  // Close starts disabled while the lookup runs.
  EXPECT_FALSE(dlg.GetDlgItem(IDCANCEL)->IsWindowEnabled());
  dlg.AddLine("Connecting to 'freedb.freedb.org'");
  dlg.AddLine("Fuzzy matches found for ID 8A0B2C0D");
  CListBox& log = List(dlg, IDC_FREEDB_LOG);
  ASSERT_EQ(log.GetCount(), 2);
  EXPECT_EQ(log.GetText(0), "Connecting to 'freedb.freedb.org'");
  // Each new line becomes the selection, so the latest line is in view.
  EXPECT_EQ(log.GetCurSel(), 1);

  const std::string wide(300, 'W');
  dlg.AddLine(wide.c_str());
  auto* w = qobject_cast<QListWidget*>(log.GetWidget());
  ASSERT_NE(w, nullptr);
  // Lets the list lay itself out, so the scroll range reflects the new width.
  QApplication::processEvents();
  // m_nMaxWidth is the pixel width of the widest line in the list's font.
  EXPECT_EQ(dlg.m_nMaxWidth, QFontMetrics(w->font()).horizontalAdvance(QString::fromStdString(wide)));
  EXPECT_GT(w->horizontalScrollBar()->maximum(), 0);
  // The scroll range plus the visible width covers the widest line, so it can be scrolled into
  // view in full.
  EXPECT_GE(w->horizontalScrollBar()->maximum() + w->viewport()->width(), dlg.m_nMaxWidth);
  EXPECT_EQ(log.GetCurSel(), 2);
}

TEST(FreedbAccessDialog, CloseOnlySetsTheFlagAndTheLogoBlinks) {
  CFreedbAccessDlg dlg;
  dlg.ShowWindow(SW_SHOW);
  // Showing starts the blink timer.
  EXPECT_EQ(dlg.m_nTimer, CFreedbAccessDlg::kBlinkTimer);
  ASSERT_FALSE(dlg.m_Logo1.isNull());
  ASSERT_FALSE(dlg.m_Logo2.isNull());

  // While the lookup runs, the close box only records the wish in m_bClosed; the window stays for
  // its owner to close.
  dlg.GetWidget()->close();  // the window's close box
  EXPECT_TRUE(dlg.m_bClosed);
  EXPECT_TRUE(dlg.IsWindowVisible());

  auto* logo = qobject_cast<QLabel*>(dlg.GetDlgItem(IDC_FREEDB_LOGO)->GetWidget());
  ASSERT_NE(logo, nullptr);
  // Each timer tick swaps the logo: the first shows Logo1, the second Logo2, the third Logo1
  // again.
  const qint64 keys[] = {dlg.m_Logo1.cacheKey(), dlg.m_Logo2.cacheKey(), dlg.m_Logo1.cacheKey()};
  for (qint64 key : keys) {
    dlg.SendMessage(WM_TIMER, CFreedbAccessDlg::kBlinkTimer, 0);
    EXPECT_EQ(logo->pixmap().cacheKey(), key);
  }
  dlg.DestroyWindow();
  // Destroying the window stops the timer and clears its id.
  EXPECT_EQ(dlg.m_nTimer, 0u);
}

TEST(FreedbAccessDialog, ClosingAfterAFailureWaitsForTheUser) {
  // No drive is needed: only the access window pointer is used.
  CCDInfo info(nullptr);
  info.m_pAccessDlg = new CFreedbAccessDlg;
  info.m_pAccessDlg->ShowWindow(SW_SHOW);
  bool closeWasEnabled = false;
  // Runs inside CloseAccessWindow's wait, when Close must be enabled for the user.
  QTimer::singleShot(0, [&] {
    auto* close = qobject_cast<QPushButton*>(info.m_pAccessDlg->GetDlgItem(IDCANCEL)->GetWidget());
    closeWasEnabled = close->isEnabled();
    close->click();
  });
  // Waiting for the user blocks until the window is closed, then clears the owner's pointer.
  keldlg::CloseAccessWindow(info, /*waitForUser=*/true, /*keepShown=*/false);
  EXPECT_TRUE(closeWasEnabled);
  EXPECT_EQ(info.m_pAccessDlg, nullptr);
}

// After a failed lookup the owner waits for the user: Return, Escape, the
// Close button (by mouse or by Space) and the close box all end the wait
// the same way, and the window goes away with it; before the lookup ends
// (Close still disabled) each of them only sets the flag.
TEST(FreedbAccessDialog, EveryKeyAndButtonEndsTheWaitTheSameWay) {
  struct Case {
    const char* what;
    std::function<void(CFreedbAccessDlg&)> act;
    // Close stays disabled while no wait runs, so these cases cannot end anything then.
    bool button = false;  // needs the Close button, disabled while the lookup runs
  };
  auto key = [](Qt::Key k) {
    return [k](CFreedbAccessDlg& dlg) {
      QWidget* focus = QApplication::focusWidget();
      // Sends the key to the focused widget when it is in this window, else to the window itself.
      QWidget* to = focus && focus->window() == dlg.GetWidget() ? focus : dlg.GetWidget();
      QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
      QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
      QApplication::sendEvent(to, &press);
      QApplication::sendEvent(to, &release);
    };
  };
  const Case cases[] = {
      {"Return", key(Qt::Key_Return)},
      {"Enter", key(Qt::Key_Enter)},
      {"Escape", key(Qt::Key_Escape)},
      {"the Close button",
       [](CFreedbAccessDlg& dlg) { qobject_cast<QPushButton*>(dlg.GetDlgItem(IDCANCEL)->GetWidget())->click(); },
       true},
      {"Space on the Close button",
       [](CFreedbAccessDlg& dlg) {
         QWidget* close = dlg.GetDlgItem(IDCANCEL)->GetWidget();
         close->setFocus();
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
         QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
         QApplication::sendEvent(close, &press);
         QApplication::sendEvent(close, &release);
       },
       true},
      {"the close box", [](CFreedbAccessDlg& dlg) { dlg.GetWidget()->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // While the lookup runs: the flag only; the window stays for its owner.
      CFreedbAccessDlg dlg;
      dlg.ShowWindow(SW_SHOW);
      dlg.GetWidget()->activateWindow();
      QApplication::processEvents();
      c.act(dlg);
      QApplication::processEvents();
      // Before the wait, keys and the close box set m_bClosed; the two Close button cases do not,
      // as the button is disabled.
      EXPECT_EQ(dlg.m_bClosed != FALSE, !c.button);
      // Even then the window still exists for its owner.
      EXPECT_NE(dlg.GetWidget(), nullptr);
    }
    CCDInfo info(nullptr);
    info.m_pAccessDlg = new CFreedbAccessDlg;
    info.m_pAccessDlg->ShowWindow(SW_SHOW);
    info.m_pAccessDlg->GetWidget()->activateWindow();
    bool ended = false;
    // The action runs from the event loop of CloseAccessWindow's wait.
    QTimer::singleShot(0, [&] {
      CFreedbAccessDlg& dlg = *info.m_pAccessDlg;
      c.act(dlg);
      ended = dlg.m_bClosed;
      // A way out that did not end the wait would leave it waiting for
      // ever: end it here, so that the failure shows.
      if (!ended) dlg.m_bClosed = TRUE;
    });
    keldlg::CloseAccessWindow(info, /*waitForUser=*/true, /*keepShown=*/false);
    EXPECT_TRUE(ended);
    EXPECT_EQ(info.m_pAccessDlg, nullptr);
    // Ending the wait leaves no modal window behind.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  // No access window is left behind, shown or hidden.
  QApplication::processEvents();
  // Checks by title, as the window might be gone or only hidden.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_NE(w->windowTitle().toStdString(), "Accessing freedb Database");
}

// A close that came while the lookup ran (it cancelled the lookup) does not
// close the window that now shows the outcome: the wait for the user takes
// a close of its own.
TEST(FreedbAccessDialog, ACloseDuringTheLookupLeavesTheOutcomeForTheUser) {
  CCDInfo info(nullptr);
  info.m_pAccessDlg = new CFreedbAccessDlg;
  info.m_pAccessDlg->ShowWindow(SW_SHOW);
  info.m_pAccessDlg->m_bClosed = TRUE;  // Escape during the request
  bool shownWhileWaiting = false;
  QTimer::singleShot(0, [&] {
    // A null pointer here means CloseAccessWindow returned without waiting.
    if (!info.m_pAccessDlg) return;  // the wait did not wait
    shownWhileWaiting = info.m_pAccessDlg->IsWindowVisible();
    info.m_pAccessDlg->GetWidget()->close();
  });
  // The earlier flag is not taken as the user's answer: the window must still show while the wait
  // runs.
  keldlg::CloseAccessWindow(info, /*waitForUser=*/true, /*keepShown=*/true);
  QApplication::processEvents();
  EXPECT_TRUE(shownWhileWaiting);
  EXPECT_EQ(info.m_pAccessDlg, nullptr);
}

// After a success the window stays up to its minimum time, alive meanwhile:
// a close by the user ends that wait as well.
TEST(FreedbAccessDialog, TheMinimumTimeKeepsTheWindowAliveAndTheUserMayCloseItSooner) {
  CCDInfo info(nullptr);
  info.m_pAccessDlg = new CFreedbAccessDlg;
  info.m_pAccessDlg->ShowWindow(SW_SHOW);
  bool handled = false;
  // Runs only if messages are handled during the minimum time while the window still exists.
  QTimer::singleShot(0, [&] {
    if (!info.m_pAccessDlg) return;
    handled = true;
    // Close is enabled by hand first, since no failure wait enabled it.
    qobject_cast<QPushButton*>(info.m_pAccessDlg->GetDlgItem(IDCANCEL)->GetWidget())->setEnabled(true);
    qobject_cast<QPushButton*>(info.m_pAccessDlg->GetDlgItem(IDCANCEL)->GetWidget())->click();
  });
  keldlg::CloseAccessWindow(info, /*waitForUser=*/false, /*keepShown=*/true);
  QApplication::processEvents();
  EXPECT_TRUE(handled) << "no message was handled while the window stayed";
  EXPECT_EQ(info.m_pAccessDlg, nullptr);
}

// ---- the freedb client's hooks ---------------------------------------------

TEST_F(SelectCDDialog, FreedbHooksOpenTheWindowsOfTheLookup) {
  TSettings settings;
  // Cleared settings give the freedb UI its default behaviour.
  kelsettings::ClearSettings(settings);
  // The UI from MakeFreedbUi becomes the host through which lookups open windows; it is removed at
  // the end so later tests see none.
  keldisc::InstallFreedbClient(keldlg::MakeFreedbUi(&settings));
  IFreedbHost* host = keldisc::GetFreedbHost();
  ASSERT_NE(host, nullptr);
  CCDInfo info(nullptr);

  host->OpenAccessWindow(info);
  ASSERT_NE(info.m_pAccessDlg, nullptr);
  EXPECT_TRUE(info.m_pAccessDlg->IsWindowVisible());
  // Close cancels the lookup while it runs.
  EXPECT_TRUE(info.m_pAccessDlg->GetDlgItem(IDCANCEL)->IsWindowEnabled());
  host->LogLine(info, "CD 1:");
  EXPECT_EQ(List(*info.m_pAccessDlg, IDC_FREEDB_LOG).GetText(0), "CD 1:");

  // The Select CD dialog opens over the access window with the prompt text.
  for (const int pick : {1, -1}) {
    std::string prompt;
    QTimer::singleShot(0, [&] {
      // The Select CD dialog is found as the active modal widget, since SelectMatch runs it
      // modally.
      CWnd* dlg = CWnd::FromWidget(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      prompt = dlg->GetDlgItemText(IDC_SELECT_PROMPT);
      if (pick >= 0) List(*dlg, IDC_SELECT_LIST).SetCurSel(pick);
      Press(*dlg, pick >= 0 ? IDOK : IDCANCEL);
    });
    // SelectMatch returns the chosen index, 1 here, or -1 on Cancel.
    EXPECT_EQ(info.SelectMatch(*result_, IDS_SELECT_MULTIPLE), pick);
    EXPECT_EQ(prompt, "Multiple exact matches found in database.");
  }

  // Without waiting or the minimum time the window closes at once and the pointer is cleared.
  host->CloseAccessWindow(info, FALSE, FALSE);
  EXPECT_EQ(info.m_pAccessDlg, nullptr);
  keldisc::RemoveFreedbClient();
}

// ---- Edit Batch List -------------------------------------------------------

using BatchListDialog = DialogTest;

TEST_F(BatchListDialog, DeletesTheSelectedEntryFromTheFile) {
  std::vector<std::unique_ptr<dit::FakeCD>> cds;
  std::vector<uint32_t> ids;
  // Three discs of 2, 3 and 4 tracks with different lengths, so each gets its own id and batch
  // place.
  for (int n = 1; n <= 3; ++n) {
    cds.push_back(std::make_unique<dit::FakeCD>(Contiguous(std::vector<int>(size_t(n + 1), 20000 + n))));
    CCDInfo info(cds.back().get());
    info.Reload("Track", FALSE, -1, -1, -1);
    // The query text is stored with the place but not shown; each list line shows only the id and
    // track count.
    info.AddQueryToBatch("cddb+query+00000000+1+150+10");
    ids.push_back(info.GetCDPlayerId());
  }
  auto line = [](uint32_t id, int tracks) {
    char b[64];
    // Eight hex digits of the CD player id, ten spaces, and the track count as two digits: two
    // tracks give "...          02".
    std::snprintf(b, sizeof b, "%08X          %02d", unsigned(id), tracks);
    return std::string(b);
  };

  CBatchListDlg dlg;
  RunModal(dlg, [&] {
    CListBox& list = List(dlg, IDC_BATCH_LIST);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetText(0), line(ids[0], 2));
    EXPECT_EQ(list.GetText(2), line(ids[2], 4));
    CWnd* del = dlg.GetDlgItem(IDC_DELETE_ENTRY);
    // Delete stays disabled until a line is selected.
    EXPECT_FALSE(del->IsWindowEnabled());

    list.SetCurSel(1);
    EXPECT_TRUE(del->IsWindowEnabled());
    Press(dlg, IDC_DELETE_ENTRY);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetText(1), line(ids[2], 4));
    // The line that moved up into the deleted place becomes the selection.
    EXPECT_EQ(list.GetCurSel(), 1);  // the line now at the deleted place

    Press(dlg, IDC_DELETE_ENTRY);  // the last line: selection moves up
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetCurSel(), 0);
    Press(dlg, IDC_DELETE_ENTRY);
    EXPECT_EQ(list.GetCount(), 0);
    // With no line left, Delete is disabled again.
    EXPECT_FALSE(del->IsWindowEnabled());
    Press(dlg, IDOK);
  });
  // Deleting the last place removes the batch file.
  EXPECT_EQ(Read("CDDBBATCH.INI"), "<missing>");  // no place left
}

// A click on an entry enables Delete, which deletes that entry.
TEST_F(BatchListDialog, AClickedEntryIsDeletedWithTheMouse) {
  std::vector<std::unique_ptr<dit::FakeCD>> cds;
  for (int n = 1; n <= 3; ++n) {
    cds.push_back(std::make_unique<dit::FakeCD>(Contiguous(std::vector<int>(size_t(n + 1), 20000 + n))));
    CCDInfo info(cds.back().get());
    info.Reload("Track", FALSE, -1, -1, -1);
    info.AddQueryToBatch("cmd");
  }
  CBatchListDlg dlg;
  RunModal(dlg, [&] {
    CListBox& list = List(dlg, IDC_BATCH_LIST);
    // The second line's text is kept to check that this line, and no other, is the one deleted.
    const std::string second = list.GetText(1);
    CWnd* del = dlg.GetDlgItem(IDC_DELETE_ENTRY);
    EXPECT_FALSE(del->IsWindowEnabled());
    uitest::ClickItem(qobject_cast<QListWidget*>(list.GetWidget()), 1);
    EXPECT_EQ(list.GetCurSel(), 1);
    EXPECT_TRUE(del->IsWindowEnabled());
    QTest::mouseClick(del->GetWidget(), Qt::LeftButton);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_NE(list.GetText(0), second);
    EXPECT_NE(list.GetText(1), second);
    Press(dlg, IDCANCEL);
  });
  // Cancel does not bring back what Delete removed.
  EXPECT_EQ(keldisc::ReadBatchList().size(), 2u);
}

TEST_F(BatchListDialog, DeletionIsStoredAtOnce) {
  dit::FakeCD a(Contiguous({30000, 30000})), b(Contiguous({30000, 30000, 30000}));
  for (dit::FakeCD* cd : {&a, &b}) {
    CCDInfo info(cd);
    info.Reload("Track", FALSE, -1, -1, -1);
    info.AddQueryToBatch("cmd");
  }
  CBatchListDlg dlg;
  RunModal(dlg, [&] {
    List(dlg, IDC_BATCH_LIST).SetCurSel(0);
    Press(dlg, IDC_DELETE_ENTRY);
    // Read from the file while the dialog is still open.
    const std::vector<keldisc::TBatchListLine> left = keldisc::ReadBatchList();
    ASSERT_EQ(left.size(), 1u);
    // The first place, the two-track disc, is gone; the three-track disc's place remains.
    EXPECT_EQ(left[0].totalTracks, 3);
    Press(dlg, IDCANCEL);
  });
  EXPECT_EQ(keldisc::ReadBatchList().size(), 1u);
}

}  // namespace
