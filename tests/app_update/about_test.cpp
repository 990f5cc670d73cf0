// The about box: its texts, and the home-page link under the pointer
// (hover, leave, click) and on activation changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <mutex>
#include <string>
#include <vector>

#include "app/aboutdlg.h"
#include "platform/os/shellexec.h"
#include "tests/app_shell/shell_fixture.h"
#include "tests/ui/ui_fixture.h"

namespace {

// Each test starts the shell and swaps the address opener for a hook that records addresses in
// opened_, so a click on the link launches no browser.
class AboutBox : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    ASSERT_TRUE(Start("NOTEST"));
    kelos::SetOpenAddressHookForTests([this](const std::string& a) { opened_.push_back(a); });
  }
  void TearDown() override {
    // Clearing the hook before the shell goes down keeps the captured this from being called after
    // the fixture is gone.
    kelos::SetOpenAddressHookForTests(nullptr);
    Shell::TearDown();
  }

  // Runs the dialog modally and calls act inside its loop; act ends it.
  void WithDialog(const std::function<void(CAboutDlg&, QDialog*)>& act) {
    // WhenReady waits until the dialog's widget is visible, which happens only inside DoModal,
    // then runs act there; EndDialog(IDOK) makes DoModal return, and ran catches a dialog that
    // never became ready.
    CAboutDlg dlg;
    bool ran = false;
    uitest::WhenReady([&] { return dlg.GetWidget() && dlg.GetWidget()->isVisible(); },
                      [&] {
                        ran = true;
                        act(dlg, qobject_cast<QDialog*>(dlg.GetWidget()));
                        dlg.EndDialog(IDOK);
                      });
    dlg.DoModal();
    EXPECT_TRUE(ran);
  }

  static void Move(QWidget* target, QPoint at) {
    // The local position is in target's coordinates and the global one comes from mapToGlobal; no
    // button is held, as for a plain hover.
    QMouseEvent e(QEvent::MouseMove, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    // sendEvent delivers the event synchronously, so the caller can check the hover state as soon
    // as Move returns.
    QApplication::sendEvent(target, &e);
  }
  static void Click(QWidget* target, QPoint at) {
    // Only the press is sent, with no release; the click test below shows that a press alone opens
    // the address.
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  }
  static QWidget* Link(CAboutDlg& dlg) { return dlg.GetDlgItem(IDC_ABOUT_HOMEPAGE)->GetWidget(); }
  // The link's colour is read from the WindowText role of its palette, the role these tests expect
  // the hover handling to change.
  static QColor LinkColour(CAboutDlg& dlg) { return Link(dlg)->palette().color(QPalette::WindowText); }

  std::vector<std::string> opened_;
};

// Checks the state before any pointer move: fixed texts, a read-only text box, an underlined link
// font (kept in m_font too), pure blue and no hover.
TEST_F(AboutBox, ShowsTheProgramTheFreedbLineAndAnUnderlinedBlueLink) {
  WithDialog([](CAboutDlg& dlg, QDialog* w) {
    EXPECT_EQ(w->windowTitle().toStdString(), "About WinKel32");
    EXPECT_NE(dlg.GetDlgItemText(IDC_ABOUT_VERSION).find("WinKel32"), std::string::npos);
    auto* edit = qobject_cast<QPlainTextEdit*>(dlg.GetDlgItem(IDC_ABOUT_FREEDB)->GetWidget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->toPlainText().toStdString(),
              "CD-related data through the Internet from the\nfreedb Music CD Database.");
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(dlg.GetDlgItemText(IDC_ABOUT_HOMEPAGE), "http://www.winkel32.invalid/");
    EXPECT_TRUE(Link(dlg)->font().underline());
    EXPECT_TRUE(dlg.m_font.underline());
    EXPECT_EQ(LinkColour(dlg), QColor(0, 0, 255));
    EXPECT_EQ(dlg.m_bHover, 0);
  });
}

TEST_F(AboutBox, TheLinkTurnsPurpleWithAHandUnderThePointerAndBackWhenItLeaves) {
  WithDialog([](CAboutDlg& dlg, QDialog* w) {
    QWidget* link = Link(dlg);
    const QPoint inLink = link->rect().center();
    // Two pixels in from the dialog's lower-left corner, a point on the dialog itself away from
    // the link.
    const QPoint outside(2, w->height() - 2);
    struct Step {
      const char* name;
      QWidget* target;
      QPoint at;
      int hover;
      QColor colour;
      // True where the dialog shows the hand cursor instead of the arrow.
      bool hand;
    } steps[] = {
        {"onto the link (reported by the link)", link, inLink, 1, QColor(128, 0, 128), true},
        {"still on it", link, inLink + QPoint(1, 0), 1, QColor(128, 0, 128), true},
        {"off it (reported by the dialog)", w, outside, 0, QColor(0, 0, 255), false},
        {"onto it again", link, inLink, 1, QColor(128, 0, 128), true},
        {"onto the text box below", dlg.GetDlgItem(IDC_ABOUT_FREEDB)->GetWidget(), QPoint(5, 5), 0, QColor(0, 0, 255),
         false},
    };
    // The steps run in order and build on each other: leaving is tested only after entering, and
    // entering again only after leaving.
    for (const Step& s : steps) {
      SCOPED_TRACE(s.name);
      Move(s.target, s.at);
      EXPECT_EQ(dlg.m_bHover, s.hover);
      EXPECT_EQ(LinkColour(dlg), s.colour);
      // The cursor is read from the dialog, not from the link; the hand shows as Qt::BitmapCursor,
      // and the shape number is printed when it differs.
      EXPECT_EQ(w->cursor().shape() == Qt::BitmapCursor, s.hand) << int(w->cursor().shape());
    }
  });
}

TEST_F(AboutBox, AnActivationChangeResetsAHoveredLink) {
  WithDialog([](CAboutDlg& dlg, QDialog* w) {
    Move(Link(dlg), Link(dlg)->rect().center());
    ASSERT_EQ(dlg.m_bHover, 1);
    QEvent deactivate(QEvent::WindowDeactivate);
    // Deactivating the window must drop the hover, its colour and its cursor even though no move
    // left the link.
    QApplication::sendEvent(w, &deactivate);
    EXPECT_EQ(dlg.m_bHover, 0);
    EXPECT_EQ(LinkColour(dlg), QColor(0, 0, 255));
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
  });
}

TEST_F(AboutBox, AClickOnTheLinkOpensItAndAClickElsewhereDoesNothing) {
  WithDialog([](CAboutDlg& dlg, QDialog* w) {
    // The first two presses, on the dialog's corner and on the version label, must open nothing;
    // only the press on the link adds an address.
    Click(w, QPoint(2, 2));
    Click(dlg.GetDlgItem(IDC_ABOUT_VERSION)->GetWidget(), QPoint(1, 1));
    Click(Link(dlg), Link(dlg)->rect().center());
  });
  // Checked after the dialog has closed: exactly one address, the home page.
  EXPECT_EQ(opened_, std::vector<std::string>{"http://www.winkel32.invalid/"});
}

TEST_F(AboutBox, TheAboutCommandRunsTheDialog) {
  bool shown = false;
  // The condition looks for a visible dialog with the about box's title; the action then sends
  // IDOK as a command to every visible dialog, which closes it.
  uitest::WhenReady(
      [] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (qobject_cast<QDialog*>(w) && w->isVisible() && w->windowTitle() == "About WinKel32") return true;
        return false;
      },
      [&] {
        shown = true;
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) CWnd::FromWidget(d)->SendMessage(WM_COMMAND, IDOK);
      });
  EXPECT_TRUE(Frame()->IsCommandEnabled(ID_APP_ABOUT));
  // ExecuteCommand returns only after the modal dialog was closed by the action above, so shown is
  // final here.
  EXPECT_TRUE(Frame()->ExecuteCommand(ID_APP_ABOUT));
  EXPECT_TRUE(shown);
}

}  // namespace
