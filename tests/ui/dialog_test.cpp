// Dialogs from templates, property sheets, message boxes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <thread>

#include "platform/ui/labels.h"
#include "platform/ui/propsheet.h"
#include "platform/ui/winapp.h"
#include "shown_text.h"
#include "ui_fixture.h"

namespace {

using kelres::DialogControl;


// Nine controls in 200 by 120 dialog units. 1003 opens a radio group with 1004, which has no
// WS_TABSTOP, and Cancel sits left of OK though it follows it in template order.
kelres::DialogTemplate SampleTemplate() {
  kelres::DialogTemplate t;
  t.cx = 200;
  t.cy = 120;
  t.caption = "Settings";
  t.fontName = "MS Sans Serif";
  t.fontSize = 8;
  t.controls = {
      {static_cast<uint32_t>(IDC_STATIC), "STATIC", "&Name:", 7, 9, 30, 8, kVis, 0, 0},
      {1001, "EDIT", "", 40, 7, 100, 12, kVis | WS_TABSTOP | WS_BORDER, 0, 0},
      {1002, "BUTTON", "Check", 40, 24, 100, 10, kVis | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0},
      {1003, "BUTTON", "One", 40, 38, 50, 10, kVis | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, 0},
      {1004, "BUTTON", "Two", 95, 38, 50, 10, kVis | BS_AUTORADIOBUTTON, 0, 0},
      {1005, "COMBOBOX", "", 40, 52, 100, 60, kVis | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 0},
      {1006, "LISTBOX", "", 40, 68, 100, 30, kVis | WS_TABSTOP, 0, 0},
      {IDOK, "BUTTON", "OK", 143, 100, 50, 14, kVis | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
      {IDCANCEL, "BUTTON", "Cancel", 90, 100, 50, 14, kVis | WS_TABSTOP, 0, 0},
  };
  return t;
}

// Wires a click on 1002 to OnCheck and an edit change of 1001 to OnNameChange. init runs from
// OnInitDialog, so each test acts on the live dialog and may end it there.
class SampleDialog : public CDialog {
 public:
  explicit SampleDialog(const kelres::DialogTemplate* t) : CDialog(t, nullptr) {
    ON_BN_CLICKED(1002, &SampleDialog::OnCheck);
    ON_EN_CHANGE(1001, &SampleDialog::OnNameChange);
  }
  std::function<void(SampleDialog&)> init;
  std::string nameOnOk;
  int checks = 0, changes = 0;
  bool refuseEmpty = false;
  BOOL OnInitDialog() override {
    if (init) init(*this);
    return TRUE;
  }
  // The name is read before deciding; with refuseEmpty set and an empty name it returns without
  // CDialog::OnOK, so the dialog stays open.
  void OnOK() override {
    nameOnOk = GetDlgItemText(1001);
    if (refuseEmpty && nameOnOk.empty()) return;
    CDialog::OnOK();
  }
  void OnCheck() { ++checks; }
  void OnNameChange() { ++changes; }
};

// Converts dialog units to pixels. bx is the rounded mean width of the 52 letters, and by is the
// font height. x is counted in quarters of bx and y in eighths of by, rounded to nearest. Right
// and bottom are converted from x + cx and y + cy, and the size is their difference. For example,
// an advance of 312 gives bx = (12 + 1) / 2 = 6, so x = 40 maps to (240 + 2) / 4 = 60.
QRect ExpectedRect(const QFont& f, int x, int y, int cx, int cy) {
  QFontMetrics fm(f);
  int bx = (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
  int by = fm.height();
  auto md = [](int v, int m, int d) { return (v * m + d / 2) / d; };
  int l = md(x, bx, 4), t = md(y, by, 8), r = md(x + cx, bx, 4), b = md(y + cy, by, 8);
  return QRect(l, t, r - l, b - t);
}

// The dialog units of each font are its own, also when they were measured
// before for another font and are given again from what was kept.
TEST(Dialog, BaseUnitsAreThoseOfTheirFont) {
  QFont small = QApplication::font(), large = QApplication::font();
  small.setPointSize(8);
  large.setPointSize(24);
  // The same measure as ExpectedRect's units, to compare with what CDialog keeps.
  auto measured = [](const QFont& f) {
    QFontMetrics fm(f);
    return std::make_pair((fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2,
                          fm.height());
  };
  // The second round gets units already kept for each font, which must still be that font's own.
  for (int round = 0; round < 2; ++round)
    for (const QFont& f : {small, large}) {
      const SIZE units = CDialog::BaseUnitsOf(f);
      EXPECT_EQ(std::make_pair(int(units.cx), int(units.cy)), measured(f)) << f.pointSize() << " pt, round " << round;
    }
  // The 8 and 24 point fonts must not share one height.
  EXPECT_NE(CDialog::BaseUnitsOf(small).cy, CDialog::BaseUnitsOf(large).cy);
}

TEST(Dialog, TemplateControlsKeepIdsPlacesAndTabOrder) {
  kelres::DialogTemplate t = SampleTemplate();
  SampleDialog dlg(&t);
  dlg.init = [&](SampleDialog& d) {
    QWidget* w = d.GetWidget();
    const QFont font = w->font();
    // Every control is there under its id, at its converted place.
    for (const DialogControl& c : t.controls) {
      // The static text has the shared IDC_STATIC id, so it cannot be looked up by id.
      if (static_cast<int>(c.id) == IDC_STATIC) continue;
      SCOPED_TRACE(c.id);
      CWnd* item = d.GetDlgItem(static_cast<int>(c.id));
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->GetDlgCtrlID(), static_cast<int>(c.id));
      QRect expected = ExpectedRect(font, c.x, c.y, c.cx, c.cy);
      // A combo box's template height is its drop-down list's: the box
      // itself keeps its own height.
      if (auto* cb = qobject_cast<QComboBox*>(item->GetWidget()))
        expected.setHeight(std::min(expected.height(), cb->sizeHint().height()));
      EXPECT_EQ(item->GetWidget()->geometry(), expected);
    }
    // The dialog's widget has the size of the template's whole rectangle.
    EXPECT_EQ(w->size(), ExpectedRect(font, 0, 0, t.cx, t.cy).size());
    EXPECT_NE(qobject_cast<QLineEdit*>(d.GetDlgItem(1001)->GetWidget()), nullptr);
    EXPECT_NE(qobject_cast<QCheckBox*>(d.GetDlgItem(1002)->GetWidget()), nullptr);
    EXPECT_NE(qobject_cast<QRadioButton*>(d.GetDlgItem(1004)->GetWidget()), nullptr);
    EXPECT_FALSE(qobject_cast<QComboBox*>(d.GetDlgItem(1005)->GetWidget())->isEditable());
    // OK has BS_DEFPUSHBUTTON in the template, so it is the default button.
    EXPECT_TRUE(qobject_cast<QPushButton*>(d.GetDlgItem(IDOK)->GetWidget())->isDefault());
    // Tab order is template order.
    std::vector<int> order;
    QWidget* first = d.GetDlgItem(1001)->GetWidget();
    QWidget* f = first;
    // Walks the focus chain once round from the edit, keeping controls that take Tab focus and
    // carry a kelui_id; 20 entries bound the walk should the chain not come back.
    do {
      if ((f->focusPolicy() & Qt::TabFocus) && f->property("kelui_id").isValid())
        order.push_back(f->property("kelui_id").toInt());
      f = f->nextInFocusChain();
    } while (f != first && order.size() < 20);
    // The second radio button has no WS_TABSTOP: Tab passes it.
    EXPECT_EQ(order, (std::vector<int>{1001, 1002, 1003, 1005, 1006, IDOK, IDCANCEL}));
    // Ending inside the init hook makes DoModal return IDCANCEL.
    d.EndDialog(IDCANCEL);
  };
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST(Dialog, ItemTextButtonsAndNotifications) {
  kelres::DialogTemplate t = SampleTemplate();
  SampleDialog dlg(&t);
  dlg.init = [](SampleDialog& d) {
    d.SetDlgItemText(1001, "Grüße");
    EXPECT_EQ(d.GetDlgItemText(1001), "Grüße");
    char small[4];
    // "Grüße" takes 7 bytes, with ü two of them. A 4-byte buffer leaves room for 3 bytes and the
    // terminator, and the third byte would be half of ü, so only 2 come back.
    EXPECT_EQ(d.GetDlgItemText(1001, small, sizeof small), 2);  // "Gr", not half of "ü"
    EXPECT_STREQ(small, "Gr");
    // -12 is stored through UINT and read back as the same bits, with ok set.
    d.SetDlgItemInt(1001, static_cast<UINT>(-12));
    BOOL ok = FALSE;
    EXPECT_EQ(static_cast<int>(d.GetDlgItemInt(1001, &ok)), -12);
    EXPECT_TRUE(ok);
    d.CheckDlgButton(1002, BST_CHECKED);
    EXPECT_EQ(d.IsDlgButtonChecked(1002), static_cast<UINT>(BST_CHECKED));
    // Checks 1004 in the range 1003 to 1004 and clears the other button.
    d.CheckRadioButton(1003, 1004, 1004);
    EXPECT_EQ(d.IsDlgButtonChecked(1003), 0u);
    EXPECT_EQ(d.IsDlgButtonChecked(1004), 1u);
    auto* combo = static_cast<CComboBox*>(d.GetDlgItem(1005));
    combo->AddString("WAV");
    combo->AddString("MP3");
    // The search ignores case and -1 starts from the first item, so "mp3" finds "MP3" at index 1.
    EXPECT_EQ(combo->FindStringExact(-1, "mp3"), 1);
    combo->SetCurSel(1);
    EXPECT_EQ(d.GetDlgItemText(1005), "MP3");
    // A click is a WM_COMMAND to the dialog's map.
    qobject_cast<QAbstractButton*>(d.GetDlgItem(1002)->GetWidget())->click();
    EXPECT_EQ(d.checks, 1);
    // The edit changes made above already fired OnNameChange.
    EXPECT_GT(d.changes, 0);
    d.SetDlgItemText(1001, "Name");
  };
  // Wraps the first hook, captured by value, in one that also presses OK; OnOK then reads the last
  // name set, "Name".
  dlg.init = [inner = dlg.init](SampleDialog& d) {
    inner(d);
    qobject_cast<QAbstractButton*>(d.GetDlgItem(IDOK)->GetWidget())->click();
  };
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.nameOnOk, "Name");
}

// How a modal dialog ends, and what OnOK may refuse.
TEST(Dialog, EndingAModalDialog) {
  struct Case {
    const char* name;
    bool refuseEmpty;
    std::function<void(QWidget*)> act;
    INT_PTR result;
  };
  const Case cases[] = {
      {"Enter presses the default button", false, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, IDOK},
      {"Escape cancels", false, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, IDCANCEL},
      {"the close box cancels", false, [](QWidget* w) { w->close(); }, IDCANCEL},
      {"OnOK may refuse, then Cancel ends it", true,
       [](QWidget* w) {
         // With the edit empty, the OK click is refused, and the dialog stays shown until Cancel
         // ends it.
         CWnd* d = CWnd::FromWidget(w);
         qobject_cast<QAbstractButton*>(d->GetDlgItem(IDOK)->GetWidget())->click();
         EXPECT_TRUE(w->isVisible());
         qobject_cast<QAbstractButton*>(d->GetDlgItem(IDCANCEL)->GetWidget())->click();
       },
       IDCANCEL},
  };
  kelres::DialogTemplate t = SampleTemplate();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleDialog dlg(&t);
    dlg.refuseEmpty = c.refuseEmpty;
    // Acts once the dialog's window is visible, which happens inside DoModal.
    uitest::WhenReady([&] { return dlg.GetWidget() && dlg.GetWidget()->isVisible(); },
                      [&] { c.act(dlg.GetWidget()); });
    EXPECT_EQ(dlg.DoModal(), c.result);
  }
}

// A click that ends a modal dialog ends its loop at once: what is queued
// behind the click (a second Enter, a click on the owner's OK) is handled
// only after DoModal has returned, once the caller has taken over what the
// dialog handed over.
TEST(Dialog, InputQueuedBehindTheEndingClickWaitsUntilDoModalReturns) {
  kelres::DialogTemplate t = SampleTemplate();
  SampleDialog dlg(&t);
  bool returned = false, queuedRan = false, returnedFirst = false;
  // Posted during init, so the click is delivered from DoModal's loop. The click in turn posts a
  // second call, which records whether DoModal had already returned when it ran.
  dlg.init = [&](SampleDialog&) {
    // Delivered by the loop's first look at its queue, as a click would be.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDOK)->GetWidget())->click();
          QMetaObject::invokeMethod(
              qApp,
              [&] {
                queuedRan = true;
                returnedFirst = returned;
              },
              Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
  };
  EXPECT_EQ(dlg.DoModal(), IDOK);
  returned = true;
  // Up to 1000 passes give the queued call its turn after DoModal.
  for (int i = 0; i < 1000 && !queuedRan; ++i) QApplication::processEvents();
  ASSERT_TRUE(queuedRan);
  EXPECT_TRUE(returnedFirst) << "the input behind the click ran inside the ended dialog's loop";
}

TEST(Dialog, ModelessDialogAndCheckListBox) {
  kelres::DialogTemplate t = SampleTemplate();
  // WS_VISIBLE makes CreateIndirect show the dialog without a modal loop.
  t.style = WS_POPUP | WS_VISIBLE;
  CDialog dlg(&t, nullptr);
  ASSERT_TRUE(dlg.CreateIndirect(&t));
  EXPECT_TRUE(dlg.IsWindowVisible());
  CCheckListBox list;
  // After subclassing, GetDlgItem returns the check list object itself.
  ASSERT_TRUE(dlg.SubclassDlgItem(1006, &list));
  EXPECT_EQ(dlg.GetDlgItem(1006), &list);
  list.AddString("Drive D:");
  list.AddString("Drive E:");
  list.SetCheck(1, 1);
  // Disables item 0 only; the check states of items 0 and 1 are read back separately.
  list.Enable(0, FALSE);
  EXPECT_EQ(list.GetCheck(0), 0);
  EXPECT_EQ(list.GetCheck(1), 1);
  EXPECT_FALSE(list.IsEnabled(0));
  EXPECT_EQ(list.GetText(1), "Drive E:");
  // Destroying the window leaves the object with no widget.
  EXPECT_TRUE(dlg.DestroyWindow());
  EXPECT_EQ(dlg.GetWidget(), nullptr);
}

// A modeless dialog that ends by its default OK or Cancel (Enter, Escape,
// the buttons, the close box) goes away: nothing that waits on its window
// is left with a hidden one. Enter in a dialog whose only button is Close
// (IDCANCEL) ends it as Close does.
TEST(Dialog, ModelessDialogsEndedByTheirDefaultsGoAway) {
  kelres::DialogTemplate full = SampleTemplate();
  full.style = WS_POPUP | WS_VISIBLE;
  kelres::DialogTemplate closeOnly = full;
  // A template whose only button is IDCANCEL, for the cases where Enter must end the dialog as
  // Close does.
  closeOnly.controls = {{IDCANCEL, "BUTTON", "Close", 90, 100, 50, 14, kVis | WS_TABSTOP, 0, 0}};
  auto key = [](Qt::Key k) { return [k](QWidget* w) { QTest::keyClick(w, k); }; };
  auto button = [](int id) {
    return [id](QWidget* w) { qobject_cast<QAbstractButton*>(CWnd::FromWidget(w)->GetDlgItem(id)->GetWidget())->click(); };
  };
  struct Case {
    const char* name;
    const kelres::DialogTemplate* t;
    std::function<void(QWidget*)> act;
  } cases[] = {
      {"Enter", &full, key(Qt::Key_Return)},
      {"Escape", &full, key(Qt::Key_Escape)},
      {"OK", &full, button(IDOK)},
      {"Cancel", &full, button(IDCANCEL)},
      {"the close box", &full, [](QWidget* w) { w->close(); }},
      {"Enter without an OK button", &closeOnly, key(Qt::Key_Return)},
      {"Escape without an OK button", &closeOnly, key(Qt::Key_Escape)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDialog dlg(c.t, nullptr);
    ASSERT_TRUE(dlg.CreateIndirect(c.t));
    ASSERT_TRUE(dlg.IsWindowVisible());
    c.act(dlg.GetWidget());
    // Each way of ending must destroy the window, leaving GetWidget null, rather than just hide
    // it.
    EXPECT_TRUE(uitest::PumpUntil([&] { return dlg.GetWidget() == nullptr; }));
  }
}

// Every dialog opens centred over its owner's window, not at the place its
// template names; one without an owner (and no main window) is centred on
// the screen.
TEST(Dialog, DialogsOpenCentredOverTheirOwner) {
  // An empty CWnd subclass is enough to wrap a plain widget attached to it.
  class Owner : public CWnd {};
  Owner owner;
  auto* ownerWidget = new QWidget;
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  // The owner takes half the available area, offset a third across and a quarter down, so its
  // centre differs from the screen's centre and from the template's place at 5, 5.
  ownerWidget->setGeometry(avail.x() + avail.width() / 3, avail.y() + avail.height() / 4, avail.width() / 2,
                           avail.height() / 2);
  owner.Attach(ownerWidget, true);
  ownerWidget->show();
  QApplication::processEvents();
  kelres::DialogTemplate t = SampleTemplate();
  t.x = 5;
  t.y = 5;

  CDialog modal(&t, &owner);
  QPoint centre;
  uitest::WhenReady([&] { return modal.GetWidget() && modal.GetWidget()->isVisible(); },
                    [&] {
                      // Measured on the frame, title included, to compare with the owner's frame
                      // centre.
                      centre = modal.GetWidget()->frameGeometry().center();
                      modal.EndDialog(IDCANCEL);
                    });
  modal.DoModal();
  const QPoint over = ownerWidget->frameGeometry().center();
  // One pixel of slack allows for halving an odd size.
  EXPECT_LE(std::abs(centre.x() - over.x()), 1);
  EXPECT_LE(std::abs(centre.y() - over.y()), 1);

  // No main window is set, so a dialog without an owner has only the screen to centre on.
  ASSERT_EQ(AfxGetMainWnd(), nullptr);
  t.style = WS_POPUP | WS_VISIBLE;
  CDialog modeless(&t, nullptr);
  ASSERT_TRUE(modeless.CreateIndirect(&t));
  QApplication::processEvents();
  const QPoint screen = modeless.GetWidget()->screen()->availableGeometry().center();
  centre = modeless.GetWidget()->frameGeometry().center();
  EXPECT_LE(std::abs(centre.x() - screen.x()), 1);
  EXPECT_LE(std::abs(centre.y() - screen.y()), 1);
  modeless.DestroyWindow();
}

// A dialog's frame has the boxes its style names and no others: most
// dialogs only a title and a close box, the progress window a minimise box
// as well.
TEST(Dialog, FrameBoxesFollowTheTemplateStyle) {
  // The common modal style; each case adds the style bits its name gives, or drops WS_SYSMENU.
  const uint32_t modal = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const struct {
    const char* name;
    uint32_t style;
    bool title, close, minimise, maximise;
  } cases[] = {
      {"modal frame", modal, true, true, false, false},
      {"with a minimise box", modal | 0x00020000u, true, true, true, false},
      {"with both boxes", modal | 0x00030000u, true, true, true, true},
      {"no system menu", DS_MODALFRAME | WS_POPUP | WS_CAPTION, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelres::DialogTemplate t = SampleTemplate();
    t.style = c.style;
    CDialog dlg(&t, nullptr);
    Qt::WindowFlags flags;
    // The flags are read while the dialog is shown, and then it is ended so DoModal returns.
    uitest::WhenReady([&] { return dlg.GetWidget() && dlg.GetWidget()->isVisible(); }, [&] {
      flags = dlg.GetWidget()->windowFlags();
      dlg.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    EXPECT_EQ(bool(flags & Qt::WindowTitleHint), c.title);
    EXPECT_EQ(bool(flags & Qt::WindowCloseButtonHint), c.close);
    EXPECT_EQ(bool(flags & Qt::WindowMinimizeButtonHint), c.minimise);
    EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), c.maximise);
  }
  // A property sheet gets a close box and neither a minimise nor a maximise box.
  CPropertySheet sheet("Frame");
  kelres::DialogTemplate page = SampleTemplate();
  page.style = WS_CHILD;
  CPropertyPage p(&page, "Page");
  sheet.AddPage(&p);
  Qt::WindowFlags flags;
  uitest::WhenReady([&] { return sheet.GetTabs() && sheet.GetWidget()->isVisible(); }, [&] {
    flags = sheet.GetWidget()->windowFlags();
    sheet.PressButton(IDCANCEL);
  });
  sheet.DoModal();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << "a property sheet";
}

// ---- property sheets ---------------------------------------------------------

std::vector<std::string> g_pageLog;

// Logs each page callback as "name:event" into g_pageLog; refuse makes OnApply fail.
class LogPage : public CPropertyPage {
 public:
  LogPage(const kelres::DialogTemplate* t, const char* name) : CPropertyPage(t, name), name_(name) {}
  bool refuse = false;
  BOOL OnInitDialog() override {
    g_pageLog.push_back(name_ + ":init");
    return TRUE;
  }
  BOOL OnSetActive() override {
    g_pageLog.push_back(name_ + ":active");
    return TRUE;
  }
  BOOL OnApply() override {
    g_pageLog.push_back(name_ + ":apply");
    return refuse ? FALSE : TRUE;
  }
  void OnCancel() override { g_pageLog.push_back(name_ + ":cancel"); }

 private:
  std::string name_;
};

TEST(PropertySheet, OkAppliesEveryShownPageAndCancelAppliesNone) {
  kelres::DialogTemplate p1, p2;
  p1.cx = p2.cx = 180;
  p1.cy = p2.cy = 90;
  p1.style = p2.style = WS_CHILD;
  p1.controls = {{2001, "EDIT", "", 7, 7, 100, 12, kVis | WS_TABSTOP, 0, 0}};
  p2.controls = {{2002, "BUTTON", "Option", 7, 7, 100, 10, kVis | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0}};
  struct Case {
    const char* name;
    bool showSecond;
    bool firstRefuses;
    int button;
    INT_PTR result;
    std::vector<std::string> log;
  };
  // Pages are created when first shown, so Drive inits only if its tab is chosen. OK applies only
  // created pages, in order, and Cancel cancels them. A refused apply makes General active again
  // and leaves the sheet open, so only the Cancel that follows ends it.
  const Case cases[] = {
      {"OK with both shown", true, false, IDOK, IDOK,
       {"General:init", "General:active", "Drive:init", "Drive:active", "General:apply", "Drive:apply"}},
      {"OK with one shown", false, false, IDOK, IDOK, {"General:init", "General:active", "General:apply"}},
      {"Cancel", true, false, IDCANCEL, IDCANCEL,
       {"General:init", "General:active", "Drive:init", "Drive:active", "General:cancel", "Drive:cancel"}},
      {"a page refuses: the sheet stays open on it", true, true, IDOK, IDCANCEL,
       {"General:init", "General:active", "Drive:init", "Drive:active", "General:apply", "General:active",
        "General:cancel", "Drive:cancel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_pageLog.clear();
    // Pages and sheet are made anew for each case, so no state carries over.
    LogPage general(&p1, "General"), drive(&p2, "Drive");
    general.refuse = c.firstRefuses;
    CPropertySheet sheet("Settings");
    sheet.AddPage(&general);
    sheet.AddPage(&drive);
    uitest::WhenReady([&] { return sheet.GetTabs() && sheet.GetWidget()->isVisible(); }, [&] {
      EXPECT_EQ(sheet.GetActiveIndex(), 0);
      general.SetDlgItemText(2001, "x");
      general.SetModified();
      // Choosing the second tab is what creates and activates Drive.
      if (c.showSecond) sheet.GetTabs()->setCurrentIndex(1);
      sheet.PressButton(c.button);
      // Reached after OK was refused, with the sheet still open on the first page.
      if (c.firstRefuses) {
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        sheet.PressButton(IDCANCEL);
      }
    });
    EXPECT_EQ(sheet.DoModal(), c.result);
    EXPECT_EQ(g_pageLog, c.log);
    // After DoModal, the page's window is gone with the sheet.
    EXPECT_FALSE(drive.WasCreated());  // windows go with the sheet
  }
}

// The keys that step through a sheet's tabs, whatever control of the page
// has the focus: Ctrl+Tab and Ctrl+PageDown forward, Ctrl+Shift+Tab and
// Ctrl+PageUp back, both wrapping round; a page that refuses to be left
// keeps the sheet on it.
TEST(PropertySheet, CtrlTabAndCtrlPageKeysStepThroughThePages) {
  kelres::DialogTemplate p1, p2, p3;
  for (kelres::DialogTemplate* p : {&p1, &p2, &p3}) {
    p->cx = 180;
    p->cy = 90;
    p->style = WS_CHILD;
  }
  // Each page holds controls that take keys of their own: an edit, a multi-line edit, a drop-down
  // list and a list box. The sheet's keys must still work from any of them.
  p1.controls = {{2001, "EDIT", "", 7, 7, 100, 12, kVis | WS_TABSTOP, 0, 0}};
  p2.controls = {{2002, "EDIT", "", 7, 7, 100, 40, kVis | WS_TABSTOP | ES_MULTILINE, 0, 0}};
  p3.controls = {{2003, "COMBOBOX", "", 7, 7, 100, 60, kVis | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 0},
                 {2004, "LISTBOX", "", 7, 30, 100, 40, kVis | WS_TABSTOP, 0, 0}};
  class KeyPage : public CPropertyPage {
   public:
    using CPropertyPage::CPropertyPage;
    bool stay = false;
    // Returning FALSE keeps the page active when the sheet tries to leave it.
    BOOL OnKillActive() override { return stay ? FALSE : TRUE; }
  };
  KeyPage one(&p1, "One"), two(&p2, "Two"), three(&p3, "Three");
  CPropertySheet sheet("Keys");
  sheet.AddPage(&one);
  sheet.AddPage(&two);
  sheet.AddPage(&three);
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int focusControl;  // the control of the active page that has the focus
    int page;          // the active page afterwards
  };
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
  // Traced from page 0: Ctrl+Tab goes 0 to 1 to 2 and wraps to 0, and Ctrl+Shift+Tab wraps back to
  // 2 then goes to 1. Ctrl+PageDown goes 1 to 2 to 0, and Ctrl+PageUp wraps to 2 then goes to 1,
  // where the refusal check starts.
  const Step steps[] = {
      {Qt::Key_Tab, ctrl, 2001, 1},       {Qt::Key_Tab, ctrl, 2002, 2},       {Qt::Key_Tab, ctrl, 2004, 0},
      {Qt::Key_Backtab, ctrlShift, 2001, 2}, {Qt::Key_Backtab, ctrlShift, 2003, 1},
      {Qt::Key_PageDown, ctrl, 2002, 2},  {Qt::Key_PageDown, ctrl, 2003, 0},  {Qt::Key_PageUp, ctrl, 2001, 2},
      {Qt::Key_PageUp, ctrl, 2004, 1},
  };
  // Runs inside the sheet's modal loop, which the caller then ends.
  auto keys = [&] {
    // Indexed by the expected page, to check that each reached page was created.
    CPropertyPage* pages[] = {&one, &two, &three};
    for (const Step& s : steps) {
      CPropertyPage* page = sheet.GetActivePage();
      ASSERT_TRUE(page);
      // The step's control must be on the page the previous step made active.
      QWidget* target = page->GetDlgItem(s.focusControl) ? page->GetDlgItem(s.focusControl)->GetWidget() : nullptr;
      ASSERT_TRUE(target) << "control " << s.focusControl << " is not on the active page " << sheet.GetActiveIndex();
      target->setFocus();
      QTest::keyClick(target, s.key, s.mods);
      EXPECT_EQ(sheet.GetActiveIndex(), s.page) << "key " << s.key << " in control " << s.focusControl;
      EXPECT_EQ(sheet.GetTabs()->currentIndex(), s.page);
      // Reaching a page by key creates it, as choosing its tab does.
      EXPECT_TRUE(pages[s.page]->WasCreated());
    }
    ASSERT_EQ(sheet.GetActiveIndex(), 1);
    // With stay set, OnKillActive refuses, so Ctrl+Tab leaves page 1 and its tab where they were.
    two.stay = true;
    QWidget* edit = two.GetDlgItem(2002)->GetWidget();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Tab, ctrl);
    EXPECT_EQ(sheet.GetActiveIndex(), 1) << "a page that refuses to be left";
    EXPECT_EQ(sheet.GetTabs()->currentIndex(), 1);
    two.stay = false;
  };
  uitest::WhenReady([&] { return sheet.GetTabs() && sheet.GetWidget()->isVisible(); }, [&] {
    keys();
    sheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
}

// ---- texts that come from outside: paths --------------------------------------

// A path of 259 bytes as a copy builds it, in the letters of the language.
QString LongPath(const QString& letter) {
  // Only the first character of letter is repeated 40 times. letter is then appended until the
  // UTF-8 size reaches at least 255, so with the one-byte "x" the path, .wav included, has 259
  // bytes.
  QString path = "/home/user/Music/Orchestre_Philharmonique_de_la_Radio_et_Television/";
  path += QString(40, letter[0]) + "/01_-_";
  while (path.toUtf8().size() < 255) path += letter;
  return path + ".wav";
}

TEST(Dialog, ATextThatWrapsGrowsToShowAllItsLines) {
  // A text, then buttons under it, in a template with room for two lines.
  kelres::DialogTemplate t;
  t.cx = 240;
  t.cy = 62;
  t.fontName = "MS Sans Serif";
  t.fontSize = 8;
  t.controls = {
      {1149, "STATIC", "", 7, 7, 226, 26, kVis | SS_NOPREFIX, 0, 0},
      {IDYES, "BUTTON", "&Yes", 37, 41, 50, 14, kVis | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
      {IDNO, "BUTTON", "&No", 153, 41, 50, 14, kVis | WS_TABSTOP, 0, 0},
  };
  // One Latin and one Cyrillic text, each holding a long path without spaces that must still wrap.
  const QString texts[] = {
      "The file '" + LongPath(QString::fromUtf8("Ä")) + "' exists!\n\nShould the file be overwritten?",
      QString::fromUtf8("Файл '") + LongPath(QString::fromUtf8("Ж")) + QString::fromUtf8("' существует!\n\nПерезаписать?"),
  };
  for (const QString& text : texts) {
    SampleDialog dlg(&t);
    int heightBefore = 0, heightAfter = 0;
    dlg.init = [&](SampleDialog& d) {
      heightBefore = d.GetWidget()->height();
      d.SetDlgItemText(1149, text.toStdString().c_str());
      // FitTextHeight grows the text, and the window with it, to the height its wrapped lines
      // need; the heights before and after are compared below.
      d.FitTextHeight(1149);
      heightAfter = d.GetWidget()->height();
    };
    uitest::WhenReady([&] { return dlg.GetWidget() && dlg.GetWidget()->isVisible(); }, [&] {
      auto* label = qobject_cast<QLabel*>(dlg.GetDlgItem(1149)->GetWidget());
      uitest::ExpectShowsWholeText(label, text, dlg.GetWidget(),
                                   {dlg.GetDlgItem(IDYES)->GetWidget(), dlg.GetDlgItem(IDNO)->GetWidget()});
      dlg.EndDialog(IDNO);
    });
    EXPECT_EQ(dlg.DoModal(), IDNO);
    EXPECT_GT(heightAfter, heightBefore) << "the window grows with its text";
  }
}

TEST(Dialog, AnEllipsisStyleShowsOneLineWithTheEndOfAPath) {
  constexpr uint32_t kNoWordWrap = 0xC;  // SS_LEFTNOWORDWRAP
  kelres::DialogTemplate t;
  t.cx = 262;
  t.cy = 60;
  t.fontName = "MS Sans Serif";
  t.fontSize = 8;
  // 1145 and 1146 elide at the front of a path, 1146 also with kNoWordWrap; 1147 elides at the
  // end.
  t.controls = {
      {1145, "STATIC", "", 46, 10, 202, 9, kVis | SS_NOPREFIX | SS_PATHELLIPSIS, 0, 0},
      {1146, "STATIC", "", 46, 25, 202, 10, kVis | SS_NOPREFIX | kNoWordWrap | SS_PATHELLIPSIS, 0, 0},
      {1147, "STATIC", "", 46, 40, 202, 10, kVis | SS_NOPREFIX | SS_ENDELLIPSIS, 0, 0},
  };
  const QString path = LongPath(QString::fromUtf8("Ä"));
  const QString shortPath = "/home/user/Music/";
  SampleDialog dlg(&t);
  auto look = [&](int id) {
    SCOPED_TRACE(id);
    // Only 1147 keeps the start of the text.
    const bool front = id != 1147;
    // Each of these styles makes an ElideLabel, which keeps the whole text while showing a
    // shortened one.
    auto* label = dynamic_cast<kelui::ElideLabel*>(dlg.GetDlgItem(id)->GetWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->wordWrap()) << "one line, never the first of several";
    const int width = label->contentsRect().width();
    dlg.SetDlgItemText(id, path.toStdString().c_str());
    EXPECT_EQ(dlg.GetDlgItemText(id), path.toStdString()) << "the control keeps the whole text";
    const QString shown = label->ShownText();
    // The shown text must fit the label's inner width, measured before the text was set.
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(shown), width);
    ASSERT_GT(shown.size(), 20);
    // Drops the one ellipsis character, U+2026, at the front or the back, so what is left must be
    // the path's end or its start.
    const QString kept = shown.mid(front ? 1 : 0, shown.size() - 1);
    if (front) {
      EXPECT_EQ(shown[0], QChar(0x2026)) << shown.toStdString();
      EXPECT_TRUE(path.endsWith(kept)) << "the end of the path stays: " << shown.toStdString();
    } else {
      EXPECT_EQ(shown.back(), QChar(0x2026)) << shown.toStdString();
      EXPECT_TRUE(path.startsWith(kept)) << shown.toStdString();
    }
    // Setting a short path afterwards must undo the elision.
    dlg.SetDlgItemText(id, shortPath.toStdString().c_str());
    EXPECT_EQ(label->ShownText(), shortPath) << "a path that fits is shown whole";
  };
  uitest::WhenReady([&] { return dlg.GetWidget() && dlg.GetWidget()->isVisible(); }, [&] {
    for (int id : {1145, 1146, 1147}) look(id);
    dlg.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// ---- message boxes -------------------------------------------------------------

QMessageBox* OpenBox() {
  // Returns the first visible top-level message box, or null.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  return nullptr;
}

TEST(MessageBox, FlagsPickButtonsAndTheAnswerIsTheirId) {
  struct Case {
    UINT type;
    std::function<void(QMessageBox*)> answer;
    int result;
  };
  // MB_DEFBUTTON2 makes No the default, so Return answers IDNO. Escape in a box with only OK gives
  // IDOK, and in one with OK and Cancel it gives IDCANCEL.
  const Case cases[] = {
      {MB_YESNO | MB_ICONQUESTION, [](QMessageBox* b) { b->button(QMessageBox::No)->click(); }, IDNO},
      {MB_OKCANCEL, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, IDNO},
      {MB_ABORTRETRYIGNORE, [](QMessageBox* b) { b->button(QMessageBox::Retry)->click(); }, IDRETRY},
      {MB_OK | MB_ICONEXCLAMATION, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, IDOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Armed before each call, since AfxMessageBox returns only once the box is answered.
    uitest::WhenReady([] { return OpenBox() != nullptr; }, [&] { c.answer(OpenBox()); });
    EXPECT_EQ(AfxMessageBox("Really?", c.type), c.result);
  }
}

TEST(MessageBox, ALongPathWrapsAndTheBoxShowsAllItsText) {
  const QString texts[] = {
      "Could not create directory\n'" + LongPath(QString::fromUtf8("Ä")) + "'!",
      QString::fromUtf8("Не удалось создать папку\n'") + LongPath(QString::fromUtf8("Ж")) + "'!",
      "The file '" + LongPath("x") + "' exists!\n\nShould the file be overwritten?",
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    uitest::WhenReady([] { return OpenBox() != nullptr; }, [&] {
      // The box keeps the text exactly as given.
      QMessageBox* box = OpenBox();
      EXPECT_EQ(box->text(), text);
      QLabel* shown = nullptr;
      // Picks the visible label that shows exactly the text, which is the box's message label.
      for (QLabel* l : box->findChildren<QLabel*>())
        if (l->isVisible() && l->text() == text) shown = l;
      uitest::ExpectShowsWholeText(shown, text, box, {box->findChild<QDialogButtonBox*>()});
      box->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(AfxMessageBox(text.toStdString().c_str(), MB_YESNO | MB_ICONEXCLAMATION), IDYES);
  }
}

TEST(MessageBox, AWorkerWaitsForTheAnswerShownOnTheUiThread) {
  // These are atomic because the worker writes them while this thread reads done.
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  // Answers Yes on the UI thread once the box opens there.
  uitest::WhenReady([] { return OpenBox() != nullptr; },
                    [] { OpenBox()->button(QMessageBox::Yes)->click(); });
  // The worker's MessageBox blocks until answered, while this thread keeps processing events so
  // the box can show and be clicked.
  std::thread worker([&] {
    answer = MessageBox(nullptr, "From the job", "Copy", MB_YESNO);
    done = true;
  });
  ASSERT_TRUE(uitest::PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(answer.load(), IDYES);
}

}  // namespace
