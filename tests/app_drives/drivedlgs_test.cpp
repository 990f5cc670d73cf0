// The View menu's two dialogs in the running program: "Choose Columns"
// with its buttons and Alt+arrow keys, and what every drive window shows
// after it; "Select drives" with its list, what OK does to the drive
// windows, and a drive that gets busy while the dialog is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QHeaderView>
#include <QListWidget>
#include <QShortcut>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/drivedlgs.h"
#include "platform/ui/propsheet.h"
#include "platform/profile/profile.h"
#include "resources/drivedlgs_ids.h"
#include "resources/resource.h"
#include "settings/layoutstore.h"
#include "tests/app_drives/drives_fixture.h"
#include "tests/ui/listclicks.h"

namespace {

using pagetest::Step;
using Strings = std::vector<std::string>;

const Strings kAllHeaders = {"Track",         "Playtime",      "Starttime",   "Required diskspace", "Copyprotection",
                             "Pre-Emphasis", "Tracknumber",   "Artist",      "ISRC"};

class ColumnsTest : public DriveShell {
 protected:
  static CChooseColumnsDlg* Dlg() { return OpenModal<CChooseColumnsDlg>(); }
  static Strings Texts(CListBox* list) {
    Strings out;
    for (int i = 0; i < list->GetCount(); ++i) out.push_back(list->GetText(i));
    return out;
  }
  // The headers of a drive window's list, left to right.
  Strings Headers(int drive) const {
    Strings out;
    QTreeWidget* tree = View(drive)->GetListCtrl().GetTree();
    for (int i = 0; i < tree->columnCount(); ++i) out.push_back(tree->headerItem()->text(i).toStdString());
    return out;
  }
};

// One action of the user in the dialog: a button click, an Alt+arrow key,
// or a selection in one of the lists.
struct Action {
  enum Kind { kClick, kKey, kSelectAvailable, kSelectSelected } kind;
  int value;
};
Action ClickOn(int id) { return {Action::kClick, id}; }
Action Key(Qt::Key k) { return {Action::kKey, k}; }
Action PickSelected(int i) { return {Action::kSelectSelected, i}; }

void Perform(CChooseColumnsDlg* dlg, const Action& a) {
  switch (a.kind) {
    case Action::kClick:
      if (QAbstractButton* b = qobject_cast<QAbstractButton*>(dlg->GetDlgItem(a.value)->GetWidget())) b->click();
      break;
    case Action::kKey: {
      // The dialog's key with Alt, as the window system hands it over once
      // the dialog is the active window (which an offscreen run makes late
      // or never).
      const QKeySequence key(QKeyCombination(Qt::AltModifier, Qt::Key(a.value)));
      int found = 0;
      for (QShortcut* sc : dlg->GetWidget()->findChildren<QShortcut*>())
        if (sc->key() == key && sc->isEnabled()) {
          ++found;
          emit sc->activated();
        }
      EXPECT_EQ(found, 1) << key.toString().toStdString();
      break;
    }
    case Action::kSelectAvailable:
    case Action::kSelectSelected: {
      CListBox* list = a.kind == Action::kSelectAvailable ? dlg->Available() : dlg->Selected();
      uitest::ClickItem(qobject_cast<QListWidget*>(list->GetWidget()), a.value);  // the user's click
      break;
    }
  }
}

// The buttons and their keys as the user meets them, from the first
// start's columns (all but ISRC shown): what the two lists hold after the
// actions, and which of show, hide, up and down are enabled.
TEST_F(ColumnsTest, ButtonsAndKeysMoveTheColumns) {
  struct Case {
    const char* name;
    std::vector<Action> actions;
    Strings available, selected;
    int selectedRow;
    std::vector<bool> enabled;  // show, hide, up, down
  };
  const Strings defaults(kAllHeaders.begin(), kAllHeaders.end() - 1);
  const std::vector<Case> cases = {
      {"at the start Track is chosen and fixed", {}, {"ISRC"}, defaults, 0, {true, false, false, false}},
      {"Track can neither go nor move by key",
       {Key(Qt::Key_Left), Key(Qt::Key_Up), Key(Qt::Key_Down)}, {"ISRC"}, defaults, 0, {true, false, false, false}},
      {"the second column cannot move up", {PickSelected(1), ClickOn(IDC_COLUMN_UP), Key(Qt::Key_Up)}, {"ISRC"},
       defaults, 1, {true, true, false, true}},
      {"the last column cannot move down", {PickSelected(7), Key(Qt::Key_Down)}, {"ISRC"}, defaults, 7,
       {true, true, true, false}},
      {"Alt+Right shows ISRC at the end", {Key(Qt::Key_Right)}, {},
       {"Track", "Playtime", "Starttime", "Required diskspace", "Copyprotection", "Pre-Emphasis", "Tracknumber",
        "Artist", "ISRC"},
       8, {false, true, true, false}},
      {"Alt+Left hides Playtime, the next one is chosen", {PickSelected(1), Key(Qt::Key_Left)}, {"ISRC", "Playtime"},
       {"Track", "Starttime", "Required diskspace", "Copyprotection", "Pre-Emphasis", "Tracknumber", "Artist"}, 1,
       {true, true, false, true}},
      {"hiding the last column chooses the one before", {PickSelected(7), ClickOn(IDC_HIDE_COLUMN)},
       {"ISRC", "Artist"},
       {"Track", "Playtime", "Starttime", "Required diskspace", "Copyprotection", "Pre-Emphasis", "Tracknumber"}, 6,
       {true, true, true, false}},
      {"Alt+Up and the down button move Artist", {PickSelected(7), Key(Qt::Key_Up), Key(Qt::Key_Up),
                                                  ClickOn(IDC_COLUMN_DOWN)},
       {"ISRC"},
       {"Track", "Playtime", "Starttime", "Required diskspace", "Copyprotection", "Pre-Emphasis", "Artist",
        "Tracknumber"},
       6, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strings available, selected;
    int row = -2;
    std::vector<bool> enabled;
    EXPECT_TRUE(RunCommand(ID_VIEW_COLUMNS, {{[] { return Dlg() != nullptr; },
                                              [&] {
                                                CChooseColumnsDlg* dlg = Dlg();
                                                for (const Action& a : c.actions) Perform(dlg, a);
                                                available = Texts(dlg->Available());
                                                selected = Texts(dlg->Selected());
                                                row = dlg->Selected()->GetCurSel();
                                                for (int id : {IDC_SHOW_COLUMN, IDC_HIDE_COLUMN, IDC_COLUMN_UP,
                                                               IDC_COLUMN_DOWN})
                                                  enabled.push_back(dlg->GetDlgItem(id)->IsWindowEnabled() != FALSE);
                                                pagetest::Press(*dlg, IDCANCEL);
                                              }}}));
    EXPECT_EQ(available, c.available);
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(row, c.selectedRow);
    EXPECT_EQ(enabled, c.enabled);
  }
  // Cancel wrote nothing.
  EXPECT_EQ(kelprofile::GetProfileInt(kelsettings::kLayoutSection, "DisplayColumn8", -7), -7);
}

// The dialog hears of every change of a list's selection once.
class CountingColumnsDlg : public CChooseColumnsDlg {
 public:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    if (HIWORD(wParam) == LBN_SELCHANGE) ++(LOWORD(wParam) == IDC_SELECTED_COLUMNS ? selectedNotices : availableNotices);
    return CChooseColumnsDlg::OnCommand(wParam, lParam);
  }
  int selectedNotices = 0, availableNotices = 0;
};

// A click, a key, a double click and the dialog's own selection reach the
// buttons, and "<" then hides the chosen column, all with the mouse.
TEST_F(ColumnsTest, EveryWayOfChoosingAColumnReachesTheButtonsOnce) {
  using Act = std::function<void(CChooseColumnsDlg&)>;
  const auto list = [](CChooseColumnsDlg& d) { return qobject_cast<QListWidget*>(d.Selected()->GetWidget()); };
  const auto click = [list](int row) -> Act { return [list, row](CChooseColumnsDlg& d) { uitest::ClickItem(list(d), row); }; };
  const auto key = [list](Qt::Key k) -> Act {
    return [list, k](CChooseColumnsDlg& d) {
      list(d)->setFocus();
      QTest::keyClick(list(d), k);
    };
  };
  const auto mouseOn = [](int id) -> Act {
    return [id](CChooseColumnsDlg& d) { QTest::mouseClick(d.GetDlgItem(id)->GetWidget(), Qt::LeftButton); };
  };
  const auto then = [](Act a, Act b) -> Act { return [a, b](CChooseColumnsDlg& d) { a(d); b(d); }; };
  struct Case {
    const char* name;
    Act act;
    int notices, availableNotices;
    Strings selected;
    int row;
    std::vector<bool> enabled;  // show, hide, up, down
  };
  const Strings defaults(kAllHeaders.begin(), kAllHeaders.end() - 1);
  const std::vector<Case> cases = {
      {"a click on Starttime", click(2), 1, 0, defaults, 2, {true, true, true, true}},
      {"a click on the last column", click(7), 1, 0, defaults, 7, {true, true, true, false}},
      {"a click on Track, which is chosen", click(0), 0, 0, defaults, 0, {true, false, false, false}},
      {"Down", key(Qt::Key_Down), 1, 0, defaults, 1, {true, true, false, true}},
      {"End", key(Qt::Key_End), 1, 0, defaults, 7, {true, true, true, false}},
      {"a double click on Starttime", [list](CChooseColumnsDlg& d) { uitest::DoubleClickItem(list(d), 2); }, 1, 0,
       defaults, 2, {true, true, true, true}},
      {"the dialog's own selection", [](CChooseColumnsDlg& d) { d.Selected()->SetCurSel(3); }, 1, 0, defaults, 3,
       {true, true, true, true}},
      // "<" after a click hides the column, which is chosen in the other
      // list; the one that comes up takes its place, chosen (the place of
      // the choice did not change: no notice).
      {"a click on Starttime, then <", then(click(2), mouseOn(IDC_HIDE_COLUMN)), 1, 1,
       {"Track", "Playtime", "Required diskspace", "Copyprotection", "Pre-Emphasis", "Tracknumber", "Artist"}, 2,
       {true, true, true, true}},
      {"a click on Artist, then the up arrow", then(click(7), mouseOn(IDC_COLUMN_UP)), 2, 0,
       {"Track", "Playtime", "Starttime", "Required diskspace", "Copyprotection", "Pre-Emphasis", "Artist",
        "Tracknumber"},
       6, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingColumnsDlg dlg;
    int notices = -1, availableNotices = -1, row = -2;
    Strings selected;
    std::vector<bool> enabled;
    pagetest::Script script({{[&] { return dlg.GetWidget() && dlg.GetWidget()->isVisible(); },
                              [&] {
                                dlg.selectedNotices = dlg.availableNotices = 0;
                                c.act(dlg);
                                notices = dlg.selectedNotices;
                                availableNotices = dlg.availableNotices;
                                selected = Texts(dlg.Selected());
                                row = dlg.Selected()->GetCurSel();
                                for (int id : {IDC_SHOW_COLUMN, IDC_HIDE_COLUMN, IDC_COLUMN_UP, IDC_COLUMN_DOWN})
                                  enabled.push_back(dlg.GetDlgItem(id)->IsWindowEnabled() != FALSE);
                                pagetest::Press(dlg, IDCANCEL);
                              }}});
    dlg.DoModal();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(availableNotices, c.availableNotices);
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(enabled, c.enabled);
  }
}

// After OK every drive window shows the chosen columns in the chosen
// order; hiding all but Track leaves one column everywhere. The dialog
// opens the next time with what was stored.
TEST_F(ColumnsTest, OkRebuildsTheColumnsOfEveryDriveWindow) {
  ASSERT_GE(Drives(), 2);
  struct Case {
    const char* name;
    std::vector<Action> actions;
    Strings headers;
  };
  const std::vector<Case> cases = {
      {"ISRC shown, Artist second",
       {Key(Qt::Key_Right), PickSelected(7), Key(Qt::Key_Up), Key(Qt::Key_Up), Key(Qt::Key_Up), Key(Qt::Key_Up),
        Key(Qt::Key_Up), Key(Qt::Key_Up)},
       {"Track", "Artist", "Playtime", "Starttime", "Required diskspace", "Copyprotection", "Pre-Emphasis",
        "Tracknumber", "ISRC"}},
      {"only Track", {PickSelected(1), Key(Qt::Key_Left), Key(Qt::Key_Left), Key(Qt::Key_Left), Key(Qt::Key_Left),
                      Key(Qt::Key_Left), Key(Qt::Key_Left), Key(Qt::Key_Left), Key(Qt::Key_Left)},
       {"Track"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strings reopened;
    EXPECT_TRUE(RunCommand(ID_VIEW_COLUMNS, {{[] { return Dlg() != nullptr; },
                                              [&] {
                                                for (const Action& a : c.actions) Perform(Dlg(), a);
                                                pagetest::Press(*Dlg(), IDOK);
                                              }}}));
    for (int drive = 0; drive < Drives(); ++drive)
      if (View(drive)) {
        EXPECT_EQ(Headers(drive), c.headers) << "drive " << drive;
      }
    EXPECT_TRUE(RunCommand(ID_VIEW_COLUMNS, {{[] { return Dlg() != nullptr; },
                                              [&] {
                                                reopened = Texts(Dlg()->Selected());
                                                pagetest::Press(*Dlg(), IDCANCEL);
                                              }}}));
    EXPECT_EQ(reopened, c.headers);
  }
}

// Each move button shows its images (the disabled one while it cannot be
// used) and its tool tip with the key that does the same.
TEST_F(ColumnsTest, MoveButtonsShowTheirImagesAndTips) {
  struct Tip {
    CBitmapButton CChooseColumnsDlg::*button;
    const char* text;
    bool enabledAtStart;
  };
  const std::vector<Tip> tips = {
      {&CChooseColumnsDlg::m_btnHide, "Don't display column (Alt+Left Arrow)", false},
      {&CChooseColumnsDlg::m_btnShow, "Display column (Alt+Right Arrow)", true},
      {&CChooseColumnsDlg::m_btnUp, "Display column more to the left (Alt+Up Arrow)", false},
      {&CChooseColumnsDlg::m_btnDown, "Display column more to the right (Alt+Down Arrow)", false},
  };
  EXPECT_TRUE(RunCommand(ID_VIEW_COLUMNS, {{[] { return Dlg() != nullptr; },
                                            [&] {
                                              CChooseColumnsDlg* dlg = Dlg();
                                              for (const Tip& t : tips) {
                                                SCOPED_TRACE(t.text);
                                                CBitmapButton& b = dlg->*t.button;
                                                EXPECT_EQ(dlg->m_toolTip.GetToolText(&b), t.text);
                                                for (char image : {'U', 'D', 'F', 'X'}) EXPECT_TRUE(b.HasImage(image)) << image;
                                                EXPECT_EQ(b.CurrentImage() == 'X', !t.enabledAtStart);
                                              }
                                              pagetest::Press(*dlg, IDCANCEL);
                                            }}}));
}

class SelectDrivesTest : public DriveShell {
 protected:
  static CSelectDrivesDlg* Dlg() { return OpenModal<CSelectDrivesDlg>(); }
};

// One item per drive in list order: an ASPI drive by its address, a drive
// reached by its letter as "Drive X:" and eleven blanks; each checked as
// its window is visible.
TEST_F(SelectDrivesTest, ListsEveryDriveWithItsVisibleFlag) {
  const int letter = LetterDrive();
  ASSERT_GE(letter, 0);
  app_->m_driveSlots[letter].Visible = 0;
  Strings items;
  std::vector<int> checks;
  EXPECT_TRUE(RunCommand(ID_VIEW_DRIVES, {{[] { return Dlg() != nullptr; },
                                           [&] {
                                             CCheckListBox& list = Dlg()->m_list;
                                             for (int i = 0; i < list.GetCount(); ++i) {
                                               items.push_back(list.GetText(i));
                                               checks.push_back(list.GetCheck(i));
                                             }
                                             pagetest::Press(*Dlg(), IDCANCEL);
                                           }}}));
  ASSERT_EQ(items.size(), size_t(Drives()));
  for (int i = 0; i < Drives(); ++i) {
    const TDriveInfo& r = Record(i);
    const std::string expected =
        i == letter ? "Drive " + std::string(1, char('A' + r.ID)) + ":           " + r.VendorID + " " + r.ProductID
                    : "H:" + std::to_string(r.HostadapterNumber) + "  ID:" + std::to_string(r.ID) +
                          "  LUN:" + std::to_string(r.LUN) + "   " + r.VendorID + " " + r.ProductID;
    EXPECT_EQ(items[i], expected);
    EXPECT_EQ(checks[i], i == letter ? 0 : 1);
  }
}

// OK closes every drive window and opens those of the checked drives, in
// drive order; unchecking all closes them all, and with them the drive
// settings command. Cancel changes nothing.
TEST_F(SelectDrivesTest, OkReopensTheCheckedDrives) {
  ASSERT_GE(Drives(), 3);
  struct Case {
    const char* name;
    std::vector<int> checked;
    int endWith;
    size_t windows;
  };
  const std::vector<Case> cases = {
      {"Cancel", {}, IDCANCEL, size_t(Drives())},
      {"only the second", {1}, IDOK, 1},
      {"first and third", {0, 2}, IDOK, 2},
      {"none", {}, IDOK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < Drives(); ++i) app_->m_driveSlots[i].Visible = 1;
    app_->OnResetDrives();
    Pump();
    ASSERT_EQ(DriveWindows(), size_t(Drives()));
    EXPECT_TRUE(RunCommand(ID_VIEW_DRIVES, {{[] { return Dlg() != nullptr; },
                                             [&] {
                                               CCheckListBox& list = Dlg()->m_list;
                                               for (int i = 0; i < list.GetCount(); ++i) {
                                                 const bool on =
                                                     std::find(c.checked.begin(), c.checked.end(), i) != c.checked.end();
                                                 // as the user clicks the box
                                                 auto* w = qobject_cast<QListWidget*>(list.GetWidget());
                                                 w->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
                                               }
                                               pagetest::Press(*Dlg(), c.endWith);
                                             }}}));
    Pump();
    EXPECT_EQ(DriveWindows(), c.windows);
    // Without a drive window nothing could configure a drive.
    EXPECT_EQ(frame_->IsCommandEnabled(ID_CONFIGURE_DRIVE) != FALSE, c.windows > 0);
    EXPECT_TRUE(frame_->IsCommandEnabled(ID_VIEW_COLUMNS));
    if (c.endWith == IDOK)
      for (int i = 0; i < Drives(); ++i) {
        const bool on = std::find(c.checked.begin(), c.checked.end(), i) != c.checked.end();
        EXPECT_EQ(View(i) != nullptr, on) << i;
        EXPECT_EQ(app_->m_driveSlots[i].Visible, on ? 1u : 0u) << i;
      }
  }
}

// The visible flags and the drive settings are written at exit: the next
// start opens the chosen windows and knows the new drive name.
TEST_F(SelectDrivesTest, ChoicesSurviveARestart) {
  ASSERT_GE(Drives(), 3);
  Activate(0);
  EXPECT_TRUE(RunCommand(ID_CONFIGURE_DRIVE, {{[] { return OpenModal<CPropertySheet>() != nullptr; },
                                               [] {
                                                 CPropertySheet* sheet = OpenModal<CPropertySheet>();
                                                 sheet->GetPage(0)->SetDlgItemText(IDC_DRIVE_NAME, "Kept Name");
                                                 pagetest::Press(*sheet, IDOK);
                                               }}}));
  EXPECT_TRUE(RunCommand(ID_VIEW_DRIVES, {{[] { return Dlg() != nullptr; },
                                           [] {
                                             Dlg()->m_list.SetCheck(1, 0);
                                             pagetest::Press(*Dlg(), IDOK);
                                           }}}));
  Stop();
  ASSERT_TRUE(Start());
  frame_ = Frame();
  EXPECT_EQ(DriveWindows(), size_t(Drives() - 1));
  EXPECT_EQ(View(1), nullptr);
  EXPECT_NE(View(0), nullptr);
  EXPECT_STREQ(Record(0).ProductID, "Kept Name");
}

// A drive that starts copying while the dialog is open keeps its window:
// OK then changes nothing and says why. While a drive is busy the command
// itself is disabled.
TEST_F(SelectDrivesTest, BusyDriveKeepsItsWindow) {
  const size_t before = DriveWindows();
  pagetest::BoxRecorder boxes;
  EXPECT_TRUE(RunCommand(ID_VIEW_DRIVES, {{[] { return Dlg() != nullptr; },
                                           [&] {
                                             CCheckListBox& list = Dlg()->m_list;
                                             for (int i = 0; i < list.GetCount(); ++i) list.SetCheck(i, 0);
                                             app_->SetDriveBusy(0, TRUE);  // a copy starts on drive 0
                                             pagetest::Press(*Dlg(), IDOK);
                                           }}}));
  Pump();
  EXPECT_EQ(DriveWindows(), before);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("busy"), std::string::npos);
  for (int i = 0; i < Drives(); ++i) EXPECT_EQ(app_->m_driveSlots[i].Visible, 1u) << i;
  EXPECT_FALSE(frame_->ExecuteCommand(ID_VIEW_DRIVES));
  app_->SetDriveBusy(0, FALSE);
}

}  // namespace

namespace {

// Pictures of every page of the drive sheet (a drive by ASPI address and
// one by letter) and of both dialogs, for a look by eye, written into the
// folder that KEL_SCREENSHOTS names.
class DriveScreenshots : public DriveShell {};

TEST_F(DriveScreenshots, EveryPageAndDialog) {
  const char* out = std::getenv("KEL_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "KEL_SCREENSHOTS names no folder";
  const std::string folder = out;
  auto save = [&](QWidget* w, const std::string& name) {
    w->repaint();
    QApplication::processEvents();
    EXPECT_TRUE(w->window()->grab().save(QString::fromStdString(folder + "/" + name + ".png"))) << name;
  };
  auto modal = [] { return pagetest::ActiveModal(); };
  for (int drive : {AspiDrive(0, 0), LetterDrive()}) {
    Activate(drive);
    const std::string which = drive == LetterDrive() ? "letter" : "aspi";
    EXPECT_TRUE(RunCommand(ID_CONFIGURE_DRIVE, {{[&] { return modal() != nullptr; },
                                                 [&] {
                                                   auto* sheet = dynamic_cast<CPropertySheet*>(CWnd::FromWidget(modal()));
                                                   const char* names[] = {"general", "copy", "advanced", "info"};
                                                   for (int i = 0; i < 4; ++i) {
                                                     sheet->SetActivePage(i);
                                                     save(sheet->GetWidget(), "drive-" + which + "-" + names[i]);
                                                   }
                                                   pagetest::Press(*sheet, IDCANCEL);
                                                 }}}));
  }
  EXPECT_TRUE(RunCommand(ID_VIEW_COLUMNS, {{[&] { return modal() != nullptr; },
                                            [&] {
                                              CWnd* dlg = CWnd::FromWidget(modal());
                                              auto* selected = dynamic_cast<CListBox*>(dlg->GetDlgItem(IDC_SELECTED_COLUMNS));
                                              selected->SetCurSel(3);
                                              dlg->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SELECTED_COLUMNS, LBN_SELCHANGE), 0);
                                              save(dlg->GetWidget(), "choose-columns");
                                              pagetest::Press(*dlg, IDCANCEL);
                                            }}}));
  EXPECT_TRUE(RunCommand(ID_VIEW_DRIVES, {{[&] { return modal() != nullptr; },
                                           [&] {
                                             CWnd* dlg = CWnd::FromWidget(modal());
                                             save(dlg->GetWidget(), "select-drives");
                                             pagetest::Press(*dlg, IDCANCEL);
                                           }}}));
  save(frame_->GetWidget(), "main-window");
}

}  // namespace

namespace {

// More drives than drive slots: 61 stand-in drives on eight adapters.
class ManyDrivesTest : public DriveShell {
 protected:
  static void SetUpTestSuite() {
    std::string config;
    for (int i = 0; i < 61; ++i)
      config += "[drive d" + std::to_string(i) + "]\nroute = aspi " + std::to_string(i / 8) + ":" +
                std::to_string(i % 8) + ":0\nimage = none\n";
    static kt::TempDir folder;
    ASSERT_TRUE(keldev::Registry::Instance().LoadText(config, folder.path()))
        << keldev::Registry::Instance().LastError();
    kelscsi::DeviceTable::Instance().Rescan();
  }
};

// Drives from index 60 up have no slot: the dialog does not list them and
// OK opens no window for them.
TEST_F(ManyDrivesTest, DrivesBeyondTheSlotsAreNotListed) {
  ASSERT_EQ(Drives(), 61);
  int items = 0;
  EXPECT_TRUE(RunCommand(ID_VIEW_DRIVES, {{[] { return OpenModal<CSelectDrivesDlg>() != nullptr; },
                                           [&] {
                                             CSelectDrivesDlg* dlg = OpenModal<CSelectDrivesDlg>();
                                             items = dlg->m_list.GetCount();
                                             pagetest::Press(*dlg, IDOK);
                                           }}}));
  Pump();
  EXPECT_EQ(items, kDriveSlotCount);
  EXPECT_EQ(DriveWindows(), size_t(kDriveSlotCount));
  EXPECT_EQ(View(60), nullptr);
}

}  // namespace
