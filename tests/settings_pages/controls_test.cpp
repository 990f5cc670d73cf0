// The controls of the settings pages in dialogs built from templates: the
// up-down control with its buddy, the bitmap button's images, the tool tip,
// and a sheet opened from a page of another sheet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <cstring>

#include "pages/settingspage.h"
#include "platform/ui/controls.h"
#include "platform/ui/resources.h"
#include "tests/settings_pages/pages_fixture.h"

namespace {

using pagetest::Script;

constexpr uint32_t kVisible = 0x10000000u;  // WS_VISIBLE
constexpr uint32_t kTabStop = 0x00010000u;  // WS_TABSTOP

// Builds one template control with the given id, class name, text, position and size. Every
// control gets kVisible added to the style it is given, so callers pass only the bits for that
// control, and each control shows as soon as the dialog is created.
kelres::DialogControl Control(uint32_t id, const char* cls, const char* text, int x, int y, int cx, int cy,
                              uint32_t style) {
  kelres::DialogControl c;
  c.id = id;
  c.className = cls;
  c.text = text;
  c.x = x;
  c.y = y;
  c.cx = cx;
  c.cy = cy;
  c.style = style | kVisible;
  return c;
}

// Puts the controls into a fixed 120 by 60 template with the caption "Controls". The tests find
// controls only by id, so the size and caption affect only the window that is created.
kelres::DialogTemplate Template(std::vector<kelres::DialogControl> controls) {
  kelres::DialogTemplate t;
  t.cx = 120;
  t.cy = 60;
  t.caption = "Controls";
  t.fontName = "MS Sans Serif";
  t.controls = std::move(controls);
  return t;
}

// A plain dialog for these tests. Its OnInitDialog runs the init callback only when one is set,
// and always returns TRUE.
class ControlsDlg : public CDialog {
 public:
  using CDialog::CDialog;
  std::function<void()> init;
  BOOL OnInitDialog() override {
    if (init) init();
    return TRUE;
  }
};

TEST(UpDownTest, WritesItsPositionIntoTheBuddyAndStepsWithArrowsAndKeys) {
  // The assertions below check that each up-down takes the control just before it in the template
  // as its buddy: 10 for 11 and 12 for 13. They also check that the buddy shows the position as a
  // number.
  const uint32_t styles = UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_ALIGNRIGHT;
  // Both up-downs are placed at 0,0 in the template. The geometry checks below show that their
  // real place comes from the buddy edit, not from these coordinates.
  kelres::DialogTemplate t = Template({Control(10, "EDIT", "", 7, 7, 60, 12, ES_READONLY | kTabStop),
                                       Control(11, "msctls_updown32", "", 0, 0, 10, 12, styles),
                                       Control(12, "EDIT", "", 7, 27, 60, 12, kTabStop),
                                       Control(13, "msctls_updown32", "", 0, 0, 10, 12, styles | UDS_WRAP)});
  ControlsDlg dlg(&t, nullptr);
  ASSERT_TRUE(dlg.CreateIndirect(&t));
  auto* spin = dynamic_cast<CSpinButtonCtrl*>(dlg.GetDlgItem(11));
  ASSERT_NE(spin, nullptr);
  ASSERT_EQ(spin->GetBuddy(), dlg.GetDlgItem(10));
  auto* edit = qobject_cast<QLineEdit*>(dlg.GetDlgItem(10)->GetWidget());
  // Beside its buddy, which gave up the room.
  EXPECT_EQ(spin->GetWidget()->geometry().left(), edit->geometry().right() + 1);
  // The up-down also starts on the same row as its buddy.
  EXPECT_EQ(spin->GetWidget()->geometry().top(), edit->geometry().top());

  // With range 1..100 and position 98, the first Up gives 99 and the second gives 100. The third
  // Up stays at 100 because the range ends there.
  spin->SetRange(1, 100);
  spin->SetPos(98);
  EXPECT_EQ(dlg.GetDlgItemText(10), "98");
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(edit, &up);
  EXPECT_EQ(dlg.GetDlgItemText(10), "99");
  QApplication::sendEvent(edit, &up);
  QApplication::sendEvent(edit, &up);  // stops at the top
  EXPECT_EQ(dlg.GetDlgItemText(10), "100");
  EXPECT_EQ(spin->GetPos(), 100);
  // The up-down widget has exactly two QToolButton arrows. Only the one with a down arrow is
  // clicked, which takes the position from 100 to 99.
  auto arrows = spin->GetWidget()->findChildren<QToolButton*>();
  ASSERT_EQ(arrows.size(), 2);
  for (QToolButton* a : arrows)
    if (a->arrowType() == Qt::DownArrow) a->click();
  EXPECT_EQ(dlg.GetDlgItemText(10), "99");
  // The Down key on the buddy then gives 98, and GetPos reads the same value.
  QApplication::sendEvent(edit, &down);
  EXPECT_EQ(spin->GetPos(), 98);
  // Out of range positions are clamped; the buddy's own number counts.
  spin->SetPos(500);
  EXPECT_EQ(dlg.GetDlgItemText(10), "100");
  spin->SetPos(-3);
  EXPECT_EQ(dlg.GetDlgItemText(10), "1");
  // Setting the edit's text directly changes GetPos, because the position is read back from the
  // buddy's number. Up from 42 therefore gives 43.
  edit->setText("42");
  EXPECT_EQ(spin->GetPos(), 42);
  QApplication::sendEvent(edit, &up);
  EXPECT_EQ(dlg.GetDlgItemText(10), "43");

  // Wrapping, and a disabled control that does not step.
  auto* wrap = dynamic_cast<CSpinButtonCtrl*>(dlg.GetDlgItem(13));
  ASSERT_EQ(wrap->GetBuddy(), dlg.GetDlgItem(12));
  // With UDS_WRAP and range 1..3, Up from 3 wraps to 1 and Down from 1 wraps back to 3.
  wrap->SetRange(1, 3);
  wrap->SetPos(3);
  auto* edit2 = dlg.GetDlgItem(12)->GetWidget();
  QApplication::sendEvent(edit2, &up);
  EXPECT_EQ(dlg.GetDlgItemText(12), "1");
  QApplication::sendEvent(edit2, &down);
  EXPECT_EQ(dlg.GetDlgItemText(12), "3");
  // Once the up-down is disabled, the Down key on its buddy leaves the text at 3.
  wrap->EnableWindow(FALSE);
  QApplication::sendEvent(edit2, &down);
  EXPECT_EQ(dlg.GetDlgItemText(12), "3");
  dlg.DestroyWindow();
}

// Builds a 20 by 18 image filled with one colour. The button test checks that the widget takes
// exactly this size.
kelres::Image Solid(uint32_t color) {
  kelres::Image img;
  img.width = 20;
  img.height = 18;
  img.pixels.assign(20 * 18, color);
  return img;
}

TEST(BitmapButtonTest, LoadsTheImagesOfItsCaptionAndLeavesOutMissingOnes) {
  // The current resource source is saved so it can be put back after loading, because set is local
  // to this test.
  const CResourceSource* program = AfxGetResourceSource();
  CResourceSet set;
  // Only the images "PICTU" and "PICTX" exist, so the caption "Pict" finds U and X. The caption
  // "None" finds nothing, so its AutoLoad returns false.
  set.namedBitmaps["PICTU"] = Solid(0xFF0000FFu);
  set.namedBitmaps["PICTX"] = Solid(0xFF808080u);
  AfxSetResourceSource(&set);
  kelres::DialogTemplate t = Template({Control(20, "BUTTON", "Pict", 7, 7, 30, 20, kTabStop),
                                       Control(21, "BUTTON", "None", 47, 7, 30, 20, kTabStop)});
  ControlsDlg dlg(&t, nullptr);
  ASSERT_TRUE(dlg.CreateIndirect(&t));
  CBitmapButton pict, none;
  EXPECT_TRUE(pict.AutoLoad(20, &dlg));
  EXPECT_FALSE(none.AutoLoad(21, &dlg));
  // The source is restored right after AutoLoad. The checks that follow show that the button keeps
  // the images it has already loaded.
  AfxSetResourceSource(program);
  // Of the letters U, D, F and X, only U and X were provided.
  EXPECT_TRUE(pict.HasImage('U'));
  EXPECT_FALSE(pict.HasImage('D'));
  EXPECT_FALSE(pict.HasImage('F'));
  EXPECT_TRUE(pict.HasImage('X'));
  EXPECT_EQ(pict.GetWidget()->size(), QSize(20, 18));
  EXPECT_EQ(pict.CurrentImage(), 'U');
  // setDown shows the pressed state.
  static_cast<QAbstractButton*>(pict.GetWidget())->setDown(true);
  EXPECT_EQ(pict.CurrentImage(), 'U');  // no down image: the up one
  static_cast<QAbstractButton*>(pict.GetWidget())->setDown(false);
  // A disabled button shows its X image.
  pict.EnableWindow(FALSE);
  EXPECT_EQ(pict.CurrentImage(), 'X');
  // What the button shows is the image.
  QImage shot = pict.GetWidget()->grab().toImage();
  EXPECT_EQ(shot.pixel(10, 9), 0xFF808080u);
  // A button without images reports 0 as its current image and keeps its caption text.
  EXPECT_EQ(none.CurrentImage(), 0);
  EXPECT_EQ(none.GetWindowText(), "None");
  dlg.DestroyWindow();
}

TEST(ToolTipTest, GivesItsToolsTheirTextWhileActive) {
  kelres::DialogTemplate t = Template({Control(30, "BUTTON", "A", 7, 7, 30, 14, kTabStop)});
  ControlsDlg dlg(&t, nullptr);
  ASSERT_TRUE(dlg.CreateIndirect(&t));
  CToolTipCtrl tip;
  // TTS_ALWAYSTIP sets WA_AlwaysShowToolTips on the dialog's top-level window.
  ASSERT_TRUE(tip.Create(&dlg, TTS_ALWAYSTIP));
  EXPECT_TRUE(dlg.GetWidget()->window()->testAttribute(Qt::WA_AlwaysShowToolTips));
  CWnd* button = dlg.GetDlgItem(30);
  // AddTool records the text, but the widget's tooltip stays empty until Activate(TRUE).
  // Activate(FALSE) clears it again.
  ASSERT_TRUE(tip.AddTool(button, "Press me"));
  EXPECT_EQ(button->GetWidget()->toolTip(), "");  // not active yet
  tip.Activate(TRUE);
  EXPECT_EQ(button->GetWidget()->toolTip(), "Press me");
  EXPECT_EQ(tip.GetToolText(button), "Press me");
  MSG move{};
  move.message = WM_MOUSEMOVE;
  MSG key{};
  key.message = WM_KEYDOWN;
  // Of the two relayed messages, only the mouse move is counted, so RelayedCount is 1.
  tip.RelayEvent(&move);
  tip.RelayEvent(&key);
  EXPECT_EQ(tip.RelayedCount(), 1);
  tip.Activate(FALSE);
  EXPECT_EQ(button->GetWidget()->toolTip(), "");
  dlg.DestroyWindow();
}

// A combo box with CBS_SORT keeps its entries in alphabetical order
// without regard to case (AddString returns the entry's place, and each
// entry keeps its data); one without it keeps the order of adding, as does
// InsertString in either.
TEST(ComboBoxTest, SortedBoxAddsInAlphabeticalOrder) {
  // Both combo boxes get the same six names in the same order. Only control 20 has CBS_SORT.
  kelres::DialogTemplate t = Template({Control(20, "COMBOBOX", "", 7, 7, 80, 60, CBS_DROPDOWNLIST | CBS_SORT),
                                       Control(21, "COMBOBOX", "", 7, 27, 80, 60, CBS_DROPDOWNLIST)});
  ControlsDlg dlg(&t, nullptr);
  ASSERT_TRUE(dlg.CreateIndirect(&t));
  const char* const added[] = {"Magyar", "Deutsch", "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9",
                               "english", "Espa\xC3\xB1ol", "Fran\xC3\xA7" "ais"};
  struct Case {
    int id;
    std::vector<int> places;  // what AddString returned
    std::vector<std::string> order;
  };
  // How the sorted places are reached: Magyar goes to 0, and Deutsch also goes to 0 before it. The
  // third name goes to 2, after both. "english" goes to 1 because case is ignored, so e falls
  // between D and M. Español then goes to 2 and Français to 3.
  const Case cases[] = {
      {20, {0, 0, 2, 1, 2, 3}, {"Deutsch", "english", "Espa\xC3\xB1ol", "Fran\xC3\xA7" "ais", "Magyar",
                               "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"}},
      {21, {0, 1, 2, 3, 4, 5}, {"Magyar", "Deutsch", "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9",
                               "english", "Espa\xC3\xB1ol", "Fran\xC3\xA7" "ais"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto* box = dynamic_cast<CComboBox*>(dlg.GetDlgItem(c.id));
    ASSERT_NE(box, nullptr);
    std::vector<int> places;
    for (const char* name : added) {
      const int at = box->AddString(name);
      places.push_back(at);
      // The data is set at the place AddString returned. The loop below checks that each entry's
      // text still matches its data pointer after later additions have shifted it.
      box->SetItemData(at, reinterpret_cast<uintptr_t>(name));
    }
    std::vector<std::string> order;
    for (int i = 0; i < box->GetCount(); ++i) {
      order.push_back(box->GetLBText(i));
      EXPECT_EQ(reinterpret_cast<const char*>(box->GetItemData(i)), order.back());
    }
    EXPECT_EQ(places, c.places);
    EXPECT_EQ(order, c.order);
    // InsertString puts the entry at the given index even in the sorted box.
    EXPECT_EQ(box->InsertString(0, "Zulu"), 0);
    EXPECT_EQ(box->GetLBText(0), "Zulu");
  }
  dlg.DestroyWindow();
}

// A page whose button opens a settings sheet of its own over the outer
// sheet's working copy.
class OpenerPage : public CSettingsPage {
 public:
  // The page edits the settings behind s. In the test, this is the outer sheet's working copy.
  // Clicks of control 40 go to OnOpen.
  OpenerPage(const kelres::DialogTemplate* t, TSettings* s) : CSettingsPage(t, "Outer"), s_(s) {
    ON_BN_CLICKED(40, &OpenerPage::OnOpen);
  }
  // Runs a nested modal sheet over the same settings, with this page as the parent. inner_ points
  // to the inner sheet only while its DoModal runs, so the test script can reach that sheet's
  // working copy.
  void OnOpen() {
    CSettingsSheet inner("Inner", s_, this);
    CSettingsPage page(tmpl_, "Inner page");
    inner.AddPage(&page);
    inner_ = &inner;
    innerResult = static_cast<int>(inner.DoModal());
    inner_ = nullptr;
    // Compares the bytes of the whole settings record with the snapshot from OnInitDialog. Any
    // change made by the inner sheet marks this page as modified.
    if (std::memcmp(s_, &before_, sizeof before_) != 0) SetModified(TRUE);
  }
  BOOL OnInitDialog() override {
    // The snapshot is taken when the page is first shown, before any inner sheet runs.
    before_ = *s_;
    return TRUE;
  }
  // Must be set before the button is clicked, because OnOpen builds the inner page from it.
  const kelres::DialogTemplate* tmpl_ = nullptr;
  int innerResult = 0;
  CSettingsSheet* inner_ = nullptr;

 private:
  TSettings* s_;
  TSettings before_;
};

TEST(SheetFromPageTest, ASubSheetsChoiceIsKeptOnlyWhenTheOuterSheetIsApplied) {
  kelres::DialogTemplate t = Template({Control(40, "BUTTON", "Configure", 7, 7, 50, 14, kTabStop)});
  // Runs the same sequence twice, once ending the outer sheet with Cancel and once with OK.
  for (bool applyOuter : {false, true}) {
    SCOPED_TRACE(applyOuter ? "outer OK" : "outer Cancel");
    TSettings s;
    kelsettings::ClearSettings(s);
    s.Frequency = 4;
    // The copy taken before the sheet opens is used to check that the record changes only in
    // Frequency, and only when the outer sheet ends with OK.
    const TSettings before = s;
    CSettingsSheet outer("Outer", &s);
    // The page is given outer.Work(), so the inner sheet's result lands in the outer working copy
    // and not in s.
    OpenerPage page(&t, outer.Work());
    page.tmpl_ = &t;
    outer.AddPage(&page);
    QWidget* outerWindow = nullptr;
    // Each step is a condition and an action. The click is posted, not sent, so the action returns
    // before OnOpen enters the inner sheet's modal loop.
    Script script({{[&] { return page.WasCreated() && page.GetWidget()->isVisible(); },
                    [&] {
                      outerWindow = page.GetWidget()->window();
                      page.PostMessage(WM_COMMAND, MAKEWPARAM(40, BN_CLICKED), 0);
                    }},
                   {[&] { return pagetest::ActiveModal(outerWindow) != nullptr; },
                    [&] {
                      QWidget* innerWindow = pagetest::ActiveModal(outerWindow);
                      EXPECT_EQ(innerWindow->windowTitle(), "Inner");
                      EXPECT_EQ(innerWindow->parentWidget()->window(), outerWindow);
                      // What the inner sheet's page chose reaches the outer
                      // working copy on the inner OK, not the record.
                      page.inner_->Work()->Frequency = 2;
                      EXPECT_EQ(outer.Work()->Frequency, 4);
                      CWnd::FromWidget(innerWindow)->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                    }},
                   {[&] { return pagetest::ActiveModal(outerWindow) == nullptr && page.IsModified(); },
                    [&] {
                      EXPECT_EQ(outer.Work()->Frequency, 2);
                      EXPECT_EQ(s.Frequency, 4); outer.PressButton(applyOuter ? IDOK : IDCANCEL); }}});
    EXPECT_EQ(outer.DoModal(), applyOuter ? IDOK : IDCANCEL);
    EXPECT_TRUE(script.Done());
    // The inner sheet ended with OK in both runs.
    EXPECT_EQ(page.innerResult, IDOK);
    if (applyOuter) {
      TSettings expected = before;
      expected.Frequency = 2;
      EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
    } else {
      EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    }
  }
}

}  // namespace
