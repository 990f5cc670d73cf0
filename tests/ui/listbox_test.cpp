// List boxes of dialog templates tell their dialog of a changed selection,
// a double click and a changed check mark once, with the selection already
// in place, whether the mouse, a key or the dialog's own code made it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "tests/ui/listclicks.h"
#include "ui_fixture.h"

namespace {

// Control ids of the two list boxes; OnCommand tells them apart by LOWORD(wParam), and notes from
// kChecks get the prefix "checks ".
constexpr UINT kList = 1006, kChecks = 1007;
constexpr uint32_t kNotify = 0x0001;  // LBS_NOTIFY

// Two list boxes of equal size side by side (x 7 and 112, each 100 wide), with the OK button below
// them.
kelres::DialogTemplate ListTemplate() {
  kelres::DialogTemplate t;
  t.cx = 220;
  t.cy = 140;
  t.caption = "Lists";
  t.fontName = "MS Sans Serif";
  t.fontSize = 8;
  t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION;
  t.controls = {
      {kList, "LISTBOX", "", 7, 7, 100, 100, kVis | WS_TABSTOP | WS_VSCROLL | kNotify, 0, 0},
      {kChecks, "LISTBOX", "", 112, 7, 100, 100, kVis | WS_TABSTOP | WS_VSCROLL | kNotify, 0, 0},
      {IDOK, "BUTTON", "OK", 163, 118, 50, 14, kVis | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
  };
  return t;
}

const char* const kLines[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};

// Every notification as "<code name> <GetCurSel of that list at the time>".
class NoteDialog : public CDialog {
 public:
  explicit NoteDialog(const kelres::DialogTemplate* t) : CDialog(t, nullptr) {}
  // Each command from either list is recorded with that list's GetCurSel at the moment it arrives,
  // so a note "sel 2" shows the selection was already 2 when the dialog heard of it; codes other
  // than the three named ones are recorded as "?".
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    const UINT id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id == kList || id == kChecks) {
      auto* list = dynamic_cast<CListBox*>(GetDlgItem(id));
      const char* name = code == LBN_SELCHANGE ? "sel" : code == LBN_DBLCLK ? "dbl" : code == CLBN_CHKCHANGE ? "chk" : "?";
      notes.push_back(std::string(id == kChecks ? "checks " : "") + name + " " + std::to_string(list->GetCurSel()));
      // onNote runs after the note is stored, so a handler that rewrites the list cannot change
      // the selection recorded for this notification.
      if (onNote) onNote(id, code);
    }
    return CDialog::OnCommand(wParam, lParam);
  }
  std::vector<std::string> notes;
  std::function<void(UINT, int)> onNote;
};

using Notes = std::vector<std::string>;

class ListBoxNotes : public testing::Test {
 public:  // the cases' actions use the fixture
  void SetUp() override {
    t_ = ListTemplate();
    // The dialog keeps a pointer to t_; t_ is declared before dlg_, so it is destroyed after the
    // dialog.
    dlg_ = std::make_unique<NoteDialog>(&t_);
    ASSERT_TRUE(dlg_->CreateIndirect(&t_));
    ASSERT_TRUE(dlg_->SubclassDlgItem(kChecks, &checks_));
    for (const char* line : kLines) {
      List().AddString(line);
      checks_.AddString(line);
    }
    List().SetCurSel(0);
    checks_.SetCurSel(0);
    QWidget* w = dlg_->GetWidget();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    // SetCurSel notifies (the "SetCurSel" case expects "sel 4"), so the notes left by the setup
    // are cleared last.
    dlg_->notes.clear();
  }
  void TearDown() override { dlg_->DestroyWindow(); }
  CListBox& List() { return *dynamic_cast<CListBox*>(dlg_->GetDlgItem(kList)); }
  QListWidget* Widget(UINT id) { return qobject_cast<QListWidget*>(dlg_->GetDlgItem(id)->GetWidget()); }
  // Gives the list focus, then sends one press and release of the key to it.
  void Key(UINT id, Qt::Key key) {
    Widget(id)->setFocus();
    QTest::keyClick(Widget(id), key);
  }

  kelres::DialogTemplate t_;
  std::unique_ptr<NoteDialog> dlg_;
  // Subclassed onto control kChecks again in every SetUp, since the loops below rebuild the dialog
  // for each case.
  CCheckListBox checks_;
};

TEST_F(ListBoxNotes, EveryWayOfSelectingTellsTheDialogOnceWithTheSelectionInPlace) {
  struct Case {
    const char* what;
    std::function<void(ListBoxNotes&)> act;
    Notes notes;
    int selection;
  } cases[] = {
      {"a click on another line", [](ListBoxNotes& f) { uitest::ClickItem(f.Widget(kList), 2); }, {"sel 2"}, 2},
      {"a click on the selected line", [](ListBoxNotes& f) { uitest::ClickItem(f.Widget(kList), 0); }, {}, 0},
      {"two clicks", [](ListBoxNotes& f) {
         uitest::ClickItem(f.Widget(kList), 3);
         uitest::ClickItem(f.Widget(kList), 1);
       }, {"sel 3", "sel 1"}, 1},
      {"a press dragged over two lines", [](ListBoxNotes& f) {
         QWidget* v = f.Widget(kList)->viewport();
         QTest::mousePress(v, Qt::LeftButton, Qt::NoModifier, uitest::ItemPoint(f.Widget(kList), 1));
         QTest::mouseMove(v, uitest::ItemPoint(f.Widget(kList), 3));
         QTest::mouseRelease(v, Qt::LeftButton, Qt::NoModifier, uitest::ItemPoint(f.Widget(kList), 3));
       }, {"sel 1", "sel 3"}, 3},
      {"Down", [](ListBoxNotes& f) { f.Key(kList, Qt::Key_Down); }, {"sel 1"}, 1},
      {"End", [](ListBoxNotes& f) { f.Key(kList, Qt::Key_End); }, {"sel 4"}, 4},
      {"Up on the first line", [](ListBoxNotes& f) { f.Key(kList, Qt::Key_Up); }, {}, 0},
      {"a typed initial", [](ListBoxNotes& f) { f.Key(kList, Qt::Key_D); }, {"sel 3"}, 3},
      {"a double click on another line", [](ListBoxNotes& f) { uitest::DoubleClickItem(f.Widget(kList), 3); },
       {"sel 3", "dbl 3"}, 3},
      {"a double click on the selected line", [](ListBoxNotes& f) { uitest::DoubleClickItem(f.Widget(kList), 0); },
       {"dbl 0"}, 0},
      {"SetCurSel", [](ListBoxNotes& f) { f.List().SetCurSel(4); }, {"sel 4"}, 4},
      {"SetCurSel of the selected line", [](ListBoxNotes& f) { f.List().SetCurSel(0); }, {}, 0},
      {"SetCurSel(-1)", [](ListBoxNotes& f) { f.List().SetCurSel(-1); }, {"sel -1"}, -1},
      // Lines added and removed move the selection without a word, as the
      // dialog's own code did it.
      {"a line inserted before the selection", [](ListBoxNotes& f) { f.List().InsertString(0, "Zulu"); }, {}, 1},
      {"the selected line deleted", [](ListBoxNotes& f) { f.List().DeleteString(0); }, {}, -1},
      {"the list emptied", [](ListBoxNotes& f) { f.List().ResetContent(); }, {}, -1},
      {"the selected line replaced", [](ListBoxNotes& f) {
         f.List().DeleteString(0);
         f.List().InsertString(0, "Alpha 2");
         f.List().SetCurSel(0);
       }, {}, 0},
      {"the list refilled and a line selected", [](ListBoxNotes& f) {
         f.List().ResetContent();
         for (const char* line : kLines) f.List().AddString(line);
         f.List().SetCurSel(2);
       }, {"sel 2"}, 2},
      {"the list emptied, then a click", [](ListBoxNotes& f) {
         f.List().ResetContent();
         for (const char* line : kLines) f.List().AddString(line);
         uitest::ClickItem(f.Widget(kList), 0);
       }, {"sel 0"}, 0},
  };
  // Each case gets a fresh dialog: the one the fixture's SetUp made is torn down first, and
  // SCOPED_TRACE names the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.act(*this);
    EXPECT_EQ(dlg_->notes, c.notes);
    EXPECT_EQ(List().GetCurSel(), c.selection);
  }
}

TEST_F(ListBoxNotes, CheckMarksTellTheDialogOnceAndOnlyWhenTheUserChangesThem) {
  struct Case {
    const char* what;
    std::function<void(ListBoxNotes&)> act;
    Notes notes;
    int checked;  // the check of line 1 afterwards
  } cases[] = {
      {"a click on a check box", [](ListBoxNotes& f) { uitest::ClickCheckBox(f.Widget(kChecks), 1); },
       {"checks chk 0"}, 1},  // the mark changes, the selection stays
      {"a click on a line's text", [](ListBoxNotes& f) { uitest::ClickItem(f.Widget(kChecks), 1); },
       {"checks sel 1"}, 0},
      {"Space on the selected line", [](ListBoxNotes& f) {
         f.checks_.SetCurSel(1);
         f.dlg_->notes.clear();
         f.Key(kChecks, Qt::Key_Space);
       }, {"checks chk 1"}, 1},
      {"SetCheck", [](ListBoxNotes& f) { f.checks_.SetCheck(1, 1); }, {}, 1},
      {"item data and a new line", [](ListBoxNotes& f) {
         f.checks_.SetItemData(1, 7);
         f.checks_.AddString("Foxtrot");
       }, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.act(*this);
    EXPECT_EQ(dlg_->notes, c.notes);
    EXPECT_EQ(checks_.GetCheck(1), c.checked);
  }
}

// A dialog that rewrites the list when told of a click (as the script
// editor does when it drops empty entries) keeps the selection it made.
TEST_F(ListBoxNotes, ASelectionTheHandlerMakesStays) {
  dlg_->onNote = [this](UINT id, int code) {
    if (id != kList || code != LBN_SELCHANGE || List().GetCurSel() != 3) return;
    List().ResetContent();
    for (const char* line : {"Alpha", "Delta", "Echo"}) List().AddString(line);
    List().SetCurSel(1);
  };
  uitest::ClickItem(Widget(kList), 3);
  EXPECT_EQ(dlg_->notes, Notes{"sel 3"});
  EXPECT_EQ(List().GetCurSel(), 1);
  EXPECT_EQ(List().GetText(1), "Delta");
  uitest::ClickItem(Widget(kList), 2);
  EXPECT_EQ(dlg_->notes, (Notes{"sel 3", "sel 2"}));
}

}  // namespace
