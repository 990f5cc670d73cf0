// The running program as a user meets it: every command that shows enabled
// in a menu, on a button or in a context menu does something; the status
// pane shows menu prompts; windows show their icons; the Names bar; the
// freedb window's place.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWindow>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "discinfo/cdinfo.h"
#include "discinfo/dialogs/freedbaccessdlg.h"
#include "discinfo/freedbhost.h"
#include "platform/os/shellexec.h"
#include "platform/ui/keys.h"
#include "platform/ui/resources.h"
#include "resources/resource.h"
#include "tests/app_shell/shell_fixture.h"

namespace {

class ShellUi : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    ASSERT_TRUE(Start());
    frame_ = Frame();
    ASSERT_NE(frame_, nullptr);
    frame_->GetWidget()->resize(1000, 600);
    frame_->GetWidget()->show();
    Pump();
  }

  CWinKel32View* View(int drive) const {
    for (CDocTemplate* t : app_->GetDocTemplates())
      for (CDocument* d : t->GetDocuments())
        if (auto* doc = dynamic_cast<CWinKel32Doc*>(d); doc && doc->m_nDrive == drive && !doc->GetViews().empty())
          return dynamic_cast<CWinKel32View*>(doc->GetViews()[0]);
    return nullptr;
  }

  void Activate(int drive) {
    auto* child = dynamic_cast<CMDIChildWnd*>(View(drive)->GetParentFrame());
    ASSERT_NE(child, nullptr);
    child->MDIActivate();
    Pump();
    ASSERT_EQ(frame_->GetActiveView(), View(drive));
  }

  // Whether choosing id reaches a command handler, going first to `first`
  // (the owner of a context menu) and then the frame's way.
  bool Handled(CCmdTarget* first, UINT id) const {
    AFX_CMDHANDLERINFO info;
    if (first && first->OnCmdMsg(id, CN_COMMAND, nullptr, &info)) return true;
    return frame_->OnCmdMsg(id, CN_COMMAND, nullptr, &info) != FALSE;
  }

  // Every enabled item of menu (and its submenus) that reaches no handler.
  void CheckItems(QMenu* menu, CCmdTarget* first, const std::string& where, std::vector<std::string>& faults) {
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      if (a->menu()) {
        emit a->menu()->aboutToShow();
        CheckItems(a->menu(), first, where + " > " + a->text().toStdString(), faults);
        emit a->menu()->aboutToHide();
        continue;
      }
      const UINT id = a->data().toUInt();
      if (id >= AFX_IDM_FIRST_MDICHILD) continue;  // the window list, the frame's own
      if (a->isEnabled() && !Handled(first, id))
        faults.push_back(where + " > " + a->text().toStdString() + " (" + std::to_string(id) + ")");
    }
  }

  // Runs fn on the next popup menu that opens, then closes it; returns
  // whether one opened while open() ran.
  bool WithNextPopup(const std::function<void()>& open, const std::function<void(QMenu*)>& fn) {
    bool seen = false;
    QTimer timer;
    timer.setInterval(5);
    const auto look = [&] {
      auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!m || seen) return;
      seen = true;
      fn(m);
      m->close();
    };
    QObject::connect(&timer, &QTimer::timeout, look);
    timer.start();
    open();
    timer.stop();
    Pump();
    look();  // a popup that open() left open (one not run in a loop of its own)
    Pump();
    return seen;
  }

  // A right click as the window system delivers it: press and release on
  // the main window at that place of w, with the context-menu event that
  // the press brings.
  void RightClick(QWidget* w, QPoint at) {
    QWidget* top = frame_->GetWidget();
    ASSERT_NE(top->windowHandle(), nullptr);
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, Qt::NoModifier, w->mapTo(top, at));
  }

  CMainFrame* frame_ = nullptr;
};

// One walk over the whole program: the menu bar, every toolbar button and
// every context menu, with a disc in the active window and without one.
// A command that shows enabled must reach a handler.
TEST_F(ShellUi, EveryEnabledCommandReachesAHandler) {
  app_->m_settings.UseCDDB = 0;  // the freedb commands take part
  std::vector<std::string> faults;
  for (int drive : {0, 1}) {
    Activate(drive);
    const std::string where = drive == 0 ? "with a disc" : "without a disc";
    CWinKel32View* view = View(drive);
    view->GetListCtrl().SetItemState(0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);

    // The menu bar, each menu as it opens.
    for (QAction* top : frame_->GetMainWindow()->menuBar()->actions()) {
      QMenu* menu = top->menu();
      if (!menu) continue;
      emit menu->aboutToShow();
      CheckItems(menu, nullptr, where + ": " + top->text().toStdString(), faults);
      emit menu->aboutToHide();
      Pump();
    }

    // The toolbars' buttons as idle time leaves them.
    frame_->SendMessage(WM_IDLEUPDATECMDUI, TRUE, 0);
    for (CControlBar* bar : std::initializer_list<CControlBar*>{&frame_->m_wndPlayerBar, &frame_->m_wndCopyBar,
                                                                &frame_->m_wndInfoBar, &frame_->m_wndNamesBar,
                                                                &frame_->m_wndConfigBar}) {
      auto* tb = qobject_cast<QToolBar*>(bar->GetWidget());
      ASSERT_NE(tb, nullptr);
      for (QAction* a : tb->actions()) {
        const UINT id = a->data().toUInt();
        if (a->isSeparator() || !id) continue;
        if (a->isEnabled() && !Handled(nullptr, id))
          faults.push_back(where + ": button of " + tb->windowTitle().toStdString() + " (" + std::to_string(id) + ")");
      }
    }

    // The track context menu, by a right click on the first row.
    QTreeWidget* tree = view->GetListCtrl().GetTree();
    ASSERT_NE(tree, nullptr);
    const bool rows = tree->topLevelItemCount() > 0;
    const QPoint at = rows ? tree->visualItemRect(tree->topLevelItem(0)).center() : QPoint(5, 5);
    const bool shown = WithNextPopup(
        [&] {
          QMouseEvent press(QEvent::MouseButtonPress, at, tree->viewport()->mapToGlobal(at), Qt::RightButton,
                            Qt::RightButton, Qt::NoModifier);
          QApplication::sendEvent(tree->viewport(), &press);
        },
        [&](QMenu* m) { CheckItems(m, view, where + ": track menu", faults); });
    EXPECT_EQ(shown, drive == 0) << where;  // no menu without a disc

    // The control-bar menu, over a toolbar and over the status bar.
    for (QWidget* bar : {frame_->m_wndPlayerBar.GetWidget(), frame_->m_wndStatusBar.GetWidget()}) {
      EXPECT_TRUE(WithNextPopup([&] { RightClick(bar, QPoint(bar->width() - 3, bar->height() / 2)); },
                                [&](QMenu* m) { CheckItems(m, frame_, where + ": bar menu", faults); }));
    }
  }
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string all;
    for (const auto& f : faults) all += "\n  " + f;
    return "enabled without a handler:" + all;
  }();
}

// A right click on a toolbar (its empty end or a button), on the status
// bar or on a label of the Names bar shows the Toolbars popup where the
// mouse is, and its items show or hide the bars; one on a field of the
// Names bar leaves the field its own menu.
TEST_F(ShellUi, RightClickOnABarShowsTheToolbarsMenu) {
  // A main window that lies wholly on the screen, so that each popup opens
  // at the mouse.
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  frame_->GetWidget()->setGeometry(avail.adjusted(10, 10, -30, -30));
  Pump();
  Activate(0);
  CNamesToolBar& names = frame_->m_wndNamesBar;
  QToolBar* copy = frame_->m_wndCopyBar.GetToolBar();
  const QRect button = copy->actionGeometry(copy->actions().at(0));
  QLabel* pane = frame_->m_wndStatusBar.GetPaneLabel(1);
  QWidget* artist = names.m_wndArtist.GetWidget();
  const struct {
    const char* what;
    QWidget* widget;
    QPoint at;
    bool barMenu;
  } places[] = {
      {"the Artist field", artist, artist->rect().center(), false},
      {"the CD-Player bar's empty end", frame_->m_wndPlayerBar.GetWidget(),
       QPoint(frame_->m_wndPlayerBar.GetWidget()->width() - 3, 6), true},
      {"a button of the Copy bar", copy, button.center(), true},
      {"a pane of the status bar", pane, pane->rect().center(), true},
      {"the status bar beside its panes", frame_->m_wndStatusBar.GetWidget(),
       QPoint(frame_->m_wndStatusBar.GetWidget()->width() - 4, 4), true},
      {"the Artist label", names.m_pArtistLabel, names.m_pArtistLabel->rect().center(), true},
      {"the Category label", names.m_pCategoryLabel, names.m_pCategoryLabel->rect().center(), true},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.what);
    ASSERT_TRUE(p.widget->isVisible());
    const QPoint global = p.widget->mapToGlobal(p.at);
    std::vector<UINT> items;
    QRect shownAt;
    const bool shown = WithNextPopup([&] { RightClick(p.widget, p.at); },
                                     [&](QMenu* m) {
                                       shownAt = m->geometry();
                                       for (QAction* a : m->actions()) items.push_back(a->data().toUInt());
                                     });
    const std::vector<UINT> bars = {ID_VIEW_PLAYERBAR, ID_VIEW_COPYBAR, ID_VIEW_INFOBAR, ID_VIEW_NAMESBAR,
                                    ID_VIEW_CONFIGBAR};
    if (p.barMenu) {
      ASSERT_TRUE(shown);
      EXPECT_EQ(items, bars);
      // At the mouse (moved up or to the left where the screen ends).
      EXPECT_TRUE(shownAt.adjusted(-3, -3, 3, 3).contains(global))
          << shownAt.x() << "," << shownAt.y() << " for " << global.x() << "," << global.y();
    } else {
      EXPECT_NE(items, bars);  // no popup, or the field's own
    }
  }

  // The popup's items act: Copy hides the Copy bar.
  ASSERT_TRUE(frame_->m_wndCopyBar.IsVisible());
  QWidget* player = frame_->m_wndPlayerBar.GetWidget();
  ASSERT_TRUE(WithNextPopup([&] { RightClick(player, QPoint(player->width() - 3, 6)); },
                            [&](QMenu* m) {
                              for (QAction* a : m->actions())
                                if (a->data().toUInt() == ID_VIEW_COPYBAR)
                                  QTest::mouseClick(m, Qt::LeftButton, Qt::NoModifier, m->actionGeometry(a).center());
                            }));
  Pump();
  EXPECT_FALSE(frame_->m_wndCopyBar.IsVisible());
}

// The track menu on an audio row: its items as the update handlers leave
// them; what has no handler is greyed, what has one is enabled.
TEST_F(ShellUi, TrackMenuRunsTheUpdateHandlers) {
  Activate(0);
  CWinKel32View* view = View(0);
  QTreeWidget* tree = view->GetListCtrl().GetTree();
  const QPoint at = tree->visualItemRect(tree->topLevelItem(1)).center();
  std::map<UINT, bool> enabled;
  ASSERT_TRUE(WithNextPopup(
      [&] {
        QMouseEvent press(QEvent::MouseButtonPress, at, tree->viewport()->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &press);
      },
      [&](QMenu* m) {
        for (QAction* a : m->actions())
          if (!a->isSeparator()) enabled[a->data().toUInt()] = a->isEnabled();
      }));
  EXPECT_EQ(view->GetFocusedItem(), 1);  // the clicked row
  for (UINT id : {ID_PLAY_TRACK, ID_COPY_TRACKS, ID_RENAME_TRACK}) {
    ASSERT_TRUE(enabled.count(id)) << id;
    EXPECT_TRUE(enabled[id]) << id;
    EXPECT_TRUE(Handled(view, id)) << id;
  }
  for (UINT id : {ID_COPY_CLASSIC, ID_COPY_ONE_FILE, ID_COPY_RANGE}) {
    ASSERT_TRUE(enabled.count(id)) << id;
    EXPECT_EQ(enabled[id], Handled(view, id)) << id;
  }
  // The poll stays away from the drive only while the menu is open.
  EXPECT_FALSE(app_->IsDriveBusy(0));
}

// Each opening of a menu shows the prompts in the status bar's first pane,
// the first opening too; closing the menu gives the pane back.
TEST_F(ShellUi, MenuPromptsShowOnEveryOpening) {
  Activate(0);
  CStatusBar& status = frame_->m_wndStatusBar;
  QMenu* actions = nullptr;
  for (QAction* top : frame_->GetMainWindow()->menuBar()->actions())
    if (top->text() == "&Actions") actions = top->menu();
  ASSERT_NE(actions, nullptr);
  QAction* eject = nullptr;
  for (QAction* a : actions->actions())
    if (a->data().toUInt() == ID_EJECT) eject = a;
  ASSERT_NE(eject, nullptr);
  for (int opening = 1; opening <= 3; ++opening) {
    SCOPED_TRACE(opening);
    emit actions->aboutToShow();
    emit actions->hovered(eject);
    EXPECT_EQ(status.GetItemID(0), 0u);
    EXPECT_EQ(status.GetPaneText(0), "Eject/reload CD");
    emit actions->aboutToHide();
    Pump();
    EXPECT_EQ(status.GetItemID(0), UINT(ID_INDICATOR_DISC));
  }
}

// "Edit Batch Query" opens the Edit Batch List dialog over the main window.
TEST_F(ShellUi, EditBatchQueryOpensTheBatchList) {
  app_->m_settings.UseCDDB = 0;
  std::string title;
  QWidget* parent = nullptr;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !title.empty()) return;
    title = modal->windowTitle().toStdString();
    parent = modal->parentWidget();
    modal->close();
  });
  timer.start();
  EXPECT_TRUE(frame_->ExecuteCommand(ID_EDIT_BATCH));
  timer.stop();
  EXPECT_EQ(title, "Edit Batch List");
  EXPECT_EQ(parent, frame_->GetWidget());
}

// The settings menu's General command opens its sheet over the main window,
// and Cancel leaves the settings as they were; "Open freedb homepage" hands
// the default server's home page to the desktop.
TEST_F(ShellUi, SettingsAndHomePageCommandsRunFromTheMenus) {
  const auto find = [&](UINT id) -> QAction* {
    std::function<QAction*(QMenu*)> in = [&](QMenu* m) -> QAction* {
      emit m->aboutToShow();
      for (QAction* a : m->actions()) {
        if (a->menu()) {
          if (QAction* f = in(a->menu())) return f;
        } else if (a->data().toUInt() == id) {
          return a;
        }
      }
      return nullptr;
    };
    for (QAction* top : frame_->GetMainWindow()->menuBar()->actions())
      if (top->menu())
        if (QAction* a = in(top->menu())) return a;
    return nullptr;
  };
  const TSettings before = app_->m_settings;
  std::string title;
  QWidget* parent = nullptr;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !title.empty()) return;
    title = modal->windowTitle().toStdString();
    parent = modal->parentWidget();
    modal->close();
  });
  timer.start();
  QAction* general = find(ID_GENERAL_SETTINGS);
  ASSERT_NE(general, nullptr);
  EXPECT_TRUE(general->isEnabled());
  general->trigger();
  Pump();
  timer.stop();
  EXPECT_EQ(title, "General Program Settings");
  EXPECT_EQ(parent, frame_->GetWidget());
  EXPECT_EQ(std::memcmp(&before, &app_->m_settings, sizeof before), 0);

  std::vector<std::string> opened;
  kelos::SetOpenAddressHookForTests([&](const std::string& a) { opened.push_back(a); });
  QAction* home = find(ID_FREEDB_HOMEPAGE);
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(home->isEnabled());
  home->trigger();
  Pump();
  kelos::SetOpenAddressHookForTests(nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{"http://" + std::string(kelsettings::kDefaultCDDBServer) + "/"});
}

// The main window shows the program's icon, each drive window the
// document icon, not the toolkit's.
TEST_F(ShellUi, WindowsShowTheProgramsIcons) {
  const CResourceSource* r = AfxGetResourceSource();
  ASSERT_NE(r, nullptr);
  auto same = [](const QIcon& icon, const kelres::Image* img) {
    if (!img || icon.isNull() || icon.availableSizes().isEmpty()) return false;
    QImage want = kelui::ToQImage(*img).convertToFormat(QImage::Format_ARGB32);
    QImage shown = icon.pixmap(want.size()).toImage().convertToFormat(QImage::Format_ARGB32);
    return shown == want;
  };
  EXPECT_TRUE(same(frame_->GetWidget()->windowIcon(), r->Icon(kelres::ResId(IDR_MAINFRAME))));
  const auto subs = frame_->GetMdiArea()->subWindowList();
  ASSERT_EQ(subs.size(), 2);
  for (QMdiSubWindow* sub : subs) EXPECT_TRUE(same(sub->windowIcon(), r->Icon(kelres::ResId(IDR_KELTYPE))));
}

// Long names show from their start, and the Artist and CD-Title fields
// share the width of the bar's row: wider at a wider window, never below
// their 120 pixels.
TEST_F(ShellUi, NamesBarShowsTheStartOfLongNamesAndGrowsWithTheBar) {
  Activate(0);
  CWinKel32View* view = View(0);
  CCDInfo* info = dynamic_cast<CWinKel32Doc*>(view->GetDocument())->m_pCDInfo;
  const std::string artist = "The Extraordinarily Long-Named Philharmonic Orchestra and Choir of Somewhere";
  const std::string title = "Symphonies, Overtures, Interludes and Other Assorted Pieces, Volume Seventeen";
  kelsettings::CopyTextField(info->m_szArtist, artist);
  kelsettings::CopyTextField(info->m_szTitle, title);
  view->UpdateNamesBar();
  CNamesToolBar& bar = frame_->m_wndNamesBar;
  auto* artistEdit = qobject_cast<QLineEdit*>(bar.m_wndArtist.GetWidget());
  auto* titleEdit = qobject_cast<QLineEdit*>(bar.m_wndTitle.GetWidget());
  ASSERT_NE(artistEdit, nullptr);
  ASSERT_NE(titleEdit, nullptr);
  EXPECT_EQ(artistEdit->text().toStdString(), artist);
  EXPECT_EQ(artistEdit->cursorPosition(), 0);
  EXPECT_EQ(titleEdit->cursorPosition(), 0);

  std::vector<int> widths;
  for (int windowWidth : {640, 1400}) {
    frame_->GetWidget()->resize(windowWidth, 600);
    Pump();
    EXPECT_GE(artistEdit->width(), 120);
    EXPECT_GE(titleEdit->width(), 120);
    widths.push_back(artistEdit->width());
  }
  EXPECT_GT(widths[1], widths[0] + 200);
}

// The freedb access window is owned by the main window (it stays above it)
// and opens centred over it.
TEST_F(ShellUi, AccessWindowOpensOverTheMainWindow) {
  // A main window that lies wholly on the screen.
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  frame_->GetWidget()->setGeometry(avail.x() + 10, avail.y() + 10, avail.width() - 40, avail.height() - 40);
  Pump();
  IFreedbHost* host = keldisc::GetFreedbHost();
  ASSERT_NE(host, nullptr);
  CCDInfo info(nullptr);
  host->OpenAccessWindow(info);
  ASSERT_NE(info.m_pAccessDlg, nullptr);
  Pump();
  QWidget* access = info.m_pAccessDlg->GetWidget();
  EXPECT_EQ(access->parentWidget(), frame_->GetWidget());
  EXPECT_TRUE(access->isWindow());
  ASSERT_NE(access->windowHandle(), nullptr);
  EXPECT_EQ(access->windowHandle()->transientParent(), frame_->GetWidget()->windowHandle());
  const QPoint centre = info.m_pAccessDlg->GetWidget()->frameGeometry().center();
  const QPoint over = frame_->GetWidget()->frameGeometry().center();
  EXPECT_LE(std::abs(centre.x() - over.x()), 1);
  EXPECT_LE(std::abs(centre.y() - over.y()), 1);
  host->CloseAccessWindow(info, FALSE, FALSE);
  EXPECT_EQ(info.m_pAccessDlg, nullptr);
}

}  // namespace
