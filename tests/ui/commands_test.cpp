// Commands in an MDI frame with a document, child frame and view: the route,
// update handlers, menus, toolbar, status prompts, accelerators, idle
// inside modal loops, and a screenshot of the frame.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <set>

#include "platform/ui/bars.h"
#include "platform/ui/dialog.h"
#include "platform/ui/keys.h"
#include "platform/ui/listview.h"
#include "platform/ui/winapp.h"
#include "ui_fixture.h"

namespace {

// Bit flags for the five command targets, combined in Route::handlers; the RegisterRoutes calls
// below pass V for TView, D for TDoc, C for TChild, F for TFrame and A for TApp.
enum Level { V = 1, D = 2, C = 4, F = 8, A = 16 };

// One row of the routing table: a command id, the mask of levels that register a handler for it,
// and the name the first of them logs when the command runs.
struct Route {
  UINT id;
  int handlers;       // levels with a command handler
  const char* ranBy;  // the level that runs it (null: none, shown disabled)
};
// Each row drops the lowest remaining level, so the expected runner is the first level left in the
// order view, doc, child, frame, app. For example, 40003 is handled by child, frame and app and
// must log only child, while 40006 has no handler at all.
const Route kRoutes[] = {
    {40001, V | D | C | F | A, "view"}, {40002, D | C | F | A, "doc"}, {40003, C | F | A, "child"},
    {40004, F | A, "frame"},           {40005, A, "app"},             {40006, 0, nullptr},
};
// 40010: frame handles it, the view's update handler disables it.
// 40011: app handles it, the document's update handler checks and names it.
// 40012: child's update handler passes it on; the frame's disables it.
constexpr UINT kDisabledByView = 40010, kCheckedByDoc = 40011, kPassedOn = 40012;

// Names logged by command handlers in the order they ran; SetUp clears it, and tests clear it
// again before each check.
std::vector<std::string> g_log;
std::vector<std::string> g_updates;

// Registers self's OnAny for each route whose handler mask includes level, so each class handles
// exactly the ids its bit marks.
template <class T>
void RegisterRoutes(T* self, int level) {
  for (const auto& r : kRoutes)
    if (r.handlers & level) self->Register(r.id);
}

// Gives a target class Register, which maps a single id to OnAny through a range with equal
// bounds, and OnAny, which logs the class's text.
#define ROUTE_TARGET(Name, Base, level, text)                  \
  void Register(UINT id) { ON_COMMAND_RANGE(id, id, &Name::OnAny); } \
  void OnAny(UINT) { g_log.push_back(text); }

class TView : public CListView {
 public:
  ROUTE_TARGET(TView, CListView, V, "view")
  TView() {
    RegisterRoutes(this, V);
    // The frame has a command handler for this id, but the view comes first on the route, so this
    // update disables the command before the frame is reached.
    ON_UPDATE_COMMAND_UI(kDisabledByView, &TView::OnUpdateDisabled);
  }
  void OnUpdateDisabled(CCmdUI* ui) {
    g_updates.push_back("view");
    ui->Enable(FALSE);
  }
  void OnInitialUpdate() override {
    CListCtrl& l = GetListCtrl();
    l.InsertColumn(0, "Track", LVCFMT_LEFT, 120);
    l.InsertColumn(1, "Playtime", LVCFMT_RIGHT, 90);
    for (int i = 0; i < 4; ++i) {
      l.InsertItem(i, ("Track " + std::to_string(i + 1)).c_str());
      l.SetItemText(i, 1, ("00:0" + std::to_string(i + 3) + ":12.40").c_str());
    }
    l.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
};

class TDoc : public CDocument {
 public:
  ROUTE_TARGET(TDoc, CDocument, D, "doc")
  static int idles;
  static std::function<void()> onIdle;
  TDoc() {
    RegisterRoutes(this, D);
    ON_UPDATE_COMMAND_UI(kCheckedByDoc, &TDoc::OnUpdateChecked);
  }
  void OnUpdateChecked(CCmdUI* ui) {
    g_updates.push_back("doc");
    ui->Enable(TRUE);
    ui->SetCheck(1);
    ui->SetText("Checked &item");
  }
  void OnIdle() override {
    ++idles;
    if (onIdle) onIdle();
  }
};
int TDoc::idles = 0;
std::function<void()> TDoc::onIdle;

class TChild : public CMDIChildWnd {
 public:
  ROUTE_TARGET(TChild, CMDIChildWnd, C, "child")
  TChild() {
    RegisterRoutes(this, C);
    ON_UPDATE_COMMAND_UI(kPassedOn, &TChild::OnUpdatePass);
  }
  // Passes the update on instead of deciding, so the frame's OnUpdatePassed, next on the route,
  // disables the item.
  void OnUpdatePass(CCmdUI* ui) {
    g_updates.push_back("child");
    ui->ContinueRouting();
  }
};

// Pane 0 is the separator that takes menu prompts and the idle text; the other panes take the ids
// of the strings 173, 174 and 178 set in MakeResources.
const UINT kIndicators[] = {ID_SEPARATOR, 173, 174, 178};

class TFrame : public CMDIFrameWnd {
 public:
  ROUTE_TARGET(TFrame, CMDIFrameWnd, F, "frame")
  CNewToolBar player, copy;
  CStatusBar status;
  int enterIdle = 0;
  TFrame() {
    RegisterRoutes(this, F);
    // OnDisabled logs its own entry, so it would show in g_log if a disabled kDisabledByView or
    // kPassedOn ever ran.
    ON_COMMAND(kDisabledByView, &TFrame::OnDisabled);
    ON_UPDATE_COMMAND_UI(kPassedOn, &TFrame::OnUpdatePassed);
    ON_COMMAND(kPassedOn, &TFrame::OnDisabled);
    // 386 is the player bar's own id: OnBarCheck toggles that bar, and OnUpdateControlBarMenu
    // checks the menu item while the bar is shown.
    ON_COMMAND_EX(386, &CFrameWnd::OnBarCheck);
    ON_UPDATE_COMMAND_UI(386, &CFrameWnd::OnUpdateControlBarMenu);
  }
  void OnDisabled() { g_log.push_back("frame-disabled-ran"); }
  void OnUpdatePassed(CCmdUI* ui) {
    g_updates.push_back("frame");
    ui->Enable(FALSE);
  }
  // Returning -1 on any failed step fails the frame's creation. LoadMenuImages(128) takes menu
  // images from toolbar resource 128, and the menu test expects 40005, which is on the player bar
  // but not in 128, to have no icon.
  int OnCreate() override {
    if (!player.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY, 386) ||
        !player.LoadToolBar(386))
      return -1;
    if (!copy.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY, 387) ||
        !copy.LoadToolBar(387))
      return -1;
    if (!status.Create(this) || !status.SetIndicators(kIndicators, 4)) return -1;
    player.EnableDocking(CBRS_ALIGN_ANY);
    copy.EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&player);
    DockControlBarBeside(&copy, &player);
    LoadMenuImages(128);
    return 0;
  }
  // As the program's frame does: idle work while a menu or dialog is open,
  // and the modal loop made to go idle again.
  void OnEnterIdle(UINT, CWnd* who) override {
    ++enterIdle;
    AfxGetApp()->OnIdle(0);
    // Posting WM_ENTERIDLE back to the window that sent it makes its modal loop enter idle again,
    // so idle work keeps running while the loop stays open.
    if (who) who->PostMessage(WM_ENTERIDLE, 0, 0);
  }
};

class TApp : public CWinApp {
 public:
  ROUTE_TARGET(TApp, CWinApp, A, "app")
  TApp() : CWinApp("UiTest") {
    RegisterRoutes(this, A);
    ON_COMMAND(kCheckedByDoc, &TApp::OnChecked);
  }
  void OnChecked() { g_log.push_back("app-checked"); }
  // Counts each request and answers with workStopped, which the termination tests set to FALSE to
  // hold off the close.
  BOOL StopWorkForClose() override {
    ++stopAsked;
    return workStopped;
  }
  int stopAsked = 0;
  BOOL workStopped = TRUE;
};

kelres::MenuItem Item(const char* text, uint32_t id) { return kelres::MenuItem{text, id, 0, {}}; }
kelres::MenuItem Sep() { return kelres::MenuItem{"", 0, kelres::MF_SEPARATOR, {}}; }
kelres::MenuItem Popup(const char* text, std::vector<kelres::MenuItem> items) {
  return kelres::MenuItem{text, 0, kelres::MF_POPUP, std::move(items)};
}

CResourceSet MakeResources() {
  CResourceSet r;
  r.strings[128] = "WinKel32";
  r.strings[129] = "\nDrive\n";
  r.strings[AFX_IDS_IDLEMESSAGE] = "Ready";
  r.strings[173] = "No CD inserted";
  r.strings[174] = "00:00:00.00";
  r.strings[178] = "Current track : 0";
  // The text before the newline is the status bar prompt and the text after it is the tooltip, as
  // the prompt and toolbar tests check.
  for (UINT id = 40001; id <= 40012; ++id)
    r.strings[id] = "Prompt " + std::to_string(id) + "\nTip " + std::to_string(id);
  // Menu 128, with two popups, is the frame's own menu and comes back once no child is open; menu
  // 129 is shown while a child of template 129 is active.
  r.menus[128].items = {Popup("&Kel", {Item("E&xit", ID_APP_EXIT)}),
                        Popup("&View", {Item("&Statusbar", ID_VIEW_STATUS_BAR)})};
  r.menus[129].items = {
      Popup("&Actions", {Item("P&lay\tF3", 40001), Item("&Stop\tF4", 40002), Item("S&kip\tCtrl+F3", 40003), Sep(),
                         Item("&Copy track(s)...\tF9", kDisabledByView), Item("Frame\tF8", 40004),
                         Item("App", 40005), Item("Jukebox", 40006), Item("Automatic Copy", kCheckedByDoc),
                         Item("Passed on", kPassedOn)}),
      Popup("&View", {Popup("&Toolbars", {Item("CD-&Player", 386), Item("&Copy", 387)}),
                      Item("&Statusbar", ID_VIEW_STATUS_BAR)}),
      Popup("&Window", {Item("&Overlapped", ID_WINDOW_CASCADE), Item("&Tiled", ID_WINDOW_TILE_HORZ)})};
  // VK_F1 + 8 is F9 for kDisabledByView, VK_F1 + 7 is F8 for 40004, and Ctrl with VK_F1 + 2 is
  // Ctrl+F3 for 40003, matching the key names in menu 129.
  r.accelerators[128].entries = {{kelres::FVIRTKEY | kelres::FNOINVERT, VK_F1 + 8, kDisabledByView},
                                 {kelres::FVIRTKEY | kelres::FNOINVERT, VK_F1 + 7, 40004},
                                 {kelres::FVIRTKEY | kelres::FCONTROL, VK_F1 + 2, 40003}};
  // Buttons are 18 by 15 pixels and a 0 id is a separator; each bitmap strip holds one image per
  // non-zero id: four here, three for 387 and four for 128.
  r.toolbars[386] = kelres::ToolbarResource{18, 15, {40001, 40002, 0, 40005, 40006}};
  r.bitmaps[386] = uitest::Strip(4, 18, 15);
  r.toolbars[387] = kelres::ToolbarResource{18, 15, {kDisabledByView, kCheckedByDoc, 40004}};
  r.bitmaps[387] = uitest::Strip(3, 18, 15);
  r.toolbars[128] = kelres::ToolbarResource{18, 15, {40001, 40002, 40003, 0, kDisabledByView}};
  r.bitmaps[128] = uitest::Strip(4, 18, 15);
  return r;
}

class FrameTest : public ::testing::Test {
 protected:
  // Resources are installed before the app and frame exist, since LoadFrame(128) and template 129
  // read them. Opening a new document also makes its child frame and view, so each test starts
  // with the child's menu active.
  void SetUp() override {
    g_log.clear();
    g_updates.clear();
    TDoc::idles = 0;
    TDoc::onIdle = nullptr;
    res_ = MakeResources();
    AfxSetResourceSource(&res_);
    app_ = std::make_unique<TApp>();
    app_->AddDocTemplate(new CMultiDocTemplate(129, RUNTIME_CLASS(TDoc), RUNTIME_CLASS(TChild), RUNTIME_CLASS(TView)));
    frame_ = new TFrame;
    ASSERT_TRUE(frame_->LoadFrame(128));
    app_->m_pMainWnd = frame_;
    frame_->GetWidget()->resize(760, 420);
    frame_->ShowWindow(SW_SHOW);
    doc_ = app_->GetDocTemplates()[0]->OpenDocumentFile(nullptr);
    ASSERT_NE(doc_, nullptr);
    doc_->SetTitle("Drive D:");
  }
  // Documents close before the main window is destroyed and the app released; the resource source
  // is cleared last.
  void TearDown() override {
    for (CDocTemplate* t : app_->GetDocTemplates()) t->CloseAllDocuments(FALSE);
    if (app_->m_pMainWnd) app_->m_pMainWnd->DestroyWindow();
    app_.reset();
    AfxSetResourceSource(nullptr);
  }
  QAction* MenuAction(UINT id) {
    for (QAction* a : frame_->MenuActions())
      if (a->data().toUInt() == id) return a;
    return nullptr;
  }
  QMenu* MenuOf(UINT id) {
    QAction* a = MenuAction(id);
    return a ? qobject_cast<QMenu*>(a->parent()) : nullptr;
  }
  // Sends what opening a menu sends, so the update handlers run over its items; the menu itself is
  // not shown.
  void OpenMenu(QMenu* m) { frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(m), 0); }

  CResourceSet res_;
  std::unique_ptr<TApp> app_;
  TFrame* frame_ = nullptr;
  CDocument* doc_ = nullptr;
};

// For each route, the command is enabled and runs exactly when some handler exists, and only the
// first handler on the route logs.
TEST_F(FrameTest, CommandsRunAtTheFirstTargetOfTheRoute) {
  for (const auto& r : kRoutes) {
    SCOPED_TRACE(r.id);
    g_log.clear();
    EXPECT_EQ(frame_->IsCommandEnabled(r.id), r.ranBy != nullptr);
    EXPECT_EQ(frame_->ExecuteCommand(r.id), r.ranBy != nullptr);
    EXPECT_EQ(g_log, r.ranBy ? std::vector<std::string>{r.ranBy} : std::vector<std::string>{});
  }
}

TEST_F(FrameTest, WithoutAChildTheFrameAndApplicationStillTakeCommands) {
  for (CDocTemplate* t : app_->GetDocTemplates()) t->CloseAllDocuments(FALSE);
  EXPECT_EQ(frame_->MDIGetActive(), nullptr);
  EXPECT_TRUE(frame_->ExecuteCommand(40002));  // doc, child, frame, app: the frame now
  EXPECT_EQ(g_log, std::vector<std::string>{"frame"});
  // The frame's own menu comes back.
  ASSERT_NE(frame_->GetMenuBar(), nullptr);
  EXPECT_EQ(frame_->GetMenuBar()->actions().size(), 2);
}

TEST_F(FrameTest, UpdateHandlersEnableCheckAndNameMenuItems) {
  ASSERT_NE(MenuAction(40001), nullptr) << "the child's menu is shown";
  OpenMenu(MenuOf(40001));
  struct Expect {
    UINT id;
    bool enabled;
    bool checked;
  };
  // 40005 is enabled by the app's handler alone and 40006 has no handler. kDisabledByView is
  // disabled by the view although the frame handles it, and kPassedOn is disabled by the frame
  // after the child passes it on.
  const Expect expects[] = {{40001, true, false},          {40005, true, false},        {40006, false, false},
                            {kDisabledByView, false, false}, {kCheckedByDoc, true, true}, {kPassedOn, false, false}};
  for (const auto& e : expects) {
    SCOPED_TRACE(e.id);
    QAction* a = MenuAction(e.id);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->isEnabled(), e.enabled);
    EXPECT_EQ(a->isChecked(), e.checked);
  }
  EXPECT_EQ(MenuAction(kCheckedByDoc)->text().toStdString(), "Checked &item");
  EXPECT_EQ(MenuAction(40001)->text().toStdString(), "P&lay\tF3");
  // Each update handler was reached on its own target.
  std::set<std::string> reached(g_updates.begin(), g_updates.end());
  EXPECT_EQ(reached, (std::set<std::string>{"view", "doc", "child", "frame"}));
}

TEST_F(FrameTest, ToolbarButtonsAndBarItemsFollowTheUpdateAtIdle) {
  // One idle pass runs the update handlers for the toolbar buttons; TDoc::idles then being 1 shows
  // the document's OnIdle ran once within it.
  app_->OnIdle(0);
  struct Expect {
    CToolBar* bar;
    UINT id;
    bool enabled, checked;
  };
  const Expect expects[] = {{&frame_->player, 40001, true, false},
                            {&frame_->player, 40006, false, false},
                            {&frame_->copy, kDisabledByView, false, false},
                            {&frame_->copy, kCheckedByDoc, true, true}};
  for (const auto& e : expects) {
    SCOPED_TRACE(e.id);
    QAction* a = e.bar->GetButtonAction(e.bar->CommandToIndex(e.id));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->isEnabled(), e.enabled);
    EXPECT_EQ(a->isChecked(), e.checked);
    EXPECT_EQ(a->toolTip().toStdString(), "Tip " + std::to_string(e.id));
  }
  EXPECT_EQ(TDoc::idles, 1);
  // The bar items of the View menu show and check their bars.
  OpenMenu(MenuOf(386));
  EXPECT_TRUE(MenuAction(386)->isChecked());
  // Running the bar's own id hides the player bar, and the next update of the menu unchecks its
  // item.
  EXPECT_TRUE(frame_->ExecuteCommand(386));
  EXPECT_FALSE(frame_->player.IsVisible());
  OpenMenu(MenuOf(386));
  EXPECT_FALSE(MenuAction(386)->isChecked());
  EXPECT_TRUE(frame_->ExecuteCommand(ID_VIEW_STATUS_BAR));
  EXPECT_FALSE(frame_->status.IsVisible());
}

TEST_F(FrameTest, AButtonRunsItsCommandOnlyWhileEnabled) {
  app_->OnIdle(0);
  QAction* checked = frame_->copy.GetButtonAction(frame_->copy.CommandToIndex(kCheckedByDoc));
  checked->trigger();
  EXPECT_EQ(g_log, std::vector<std::string>{"app-checked"});
  // A button left enabled from an earlier state is asked again.
  QAction* stale = frame_->copy.GetButtonAction(frame_->copy.CommandToIndex(kDisabledByView));
  // Enabled by hand while the update handlers disable it: a trigger asks them again and runs
  // nothing.
  stale->setEnabled(true);
  g_log.clear();
  stale->trigger();
  EXPECT_TRUE(g_log.empty());
}

TEST_F(FrameTest, AcceleratorsRunEnabledCommandsOnly) {
  QWidget* w = frame_->GetWidget();
  // Keys reach the frame's accelerators only once its window is active.
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  // The menu item may look enabled; the update handler decides anew.
  MenuAction(kDisabledByView)->setEnabled(true);
  QTest::keyClick(w, Qt::Key_F9);
  EXPECT_TRUE(g_log.empty());
  QTest::keyClick(w, Qt::Key_F8);
  QTest::keyClick(w, Qt::Key_F3, Qt::ControlModifier);
  EXPECT_EQ(g_log, (std::vector<std::string>{"frame", "child"}));
}

TEST_F(FrameTest, AltAcceleratorBeatsTheMenuMnemonicOnItsKey) {
  // A translated accelerator Alt+A over the menu bar's "&Actions": the
  // command runs and no menu opens.
  kelres::AcceleratorTable t = res_.accelerators[128];
  t.entries.push_back({kelres::FVIRTKEY | kelres::FNOINVERT | kelres::FALT, 'A', 40004});
  frame_->SetAccelerators(t);
  std::vector<std::string> titles;
  for (QAction* a : frame_->GetMenuBar()->actions()) titles.push_back(a->text().toStdString());
  // With Alt+A bound, the menu bar drops the mnemonic of "&Actions" only, so the key is no longer
  // shared.
  EXPECT_EQ(titles, (std::vector<std::string>{"Actions", "&View", "&Window"}));
  QWidget* w = frame_->GetWidget();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  QTest::keyClick(w, Qt::Key_A, Qt::AltModifier);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  EXPECT_EQ(g_log, (std::vector<std::string>{"frame"}));
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  // Pressed again, it runs again: no menu was left open in between.
  QTest::keyClick(w, Qt::Key_A, Qt::AltModifier);
  EXPECT_EQ(g_log, (std::vector<std::string>{"frame", "frame"}));
}

TEST_F(FrameTest, MenuPromptsGoToThePaneWithIdZero) {
  QMenu* m = MenuOf(40002);
  OpenMenu(m);
  // MF_HILITE with the popup shows the prompt for 40002. Flags 0xFFFF with no menu, as sent when a
  // menu closes, put back the idle text.
  frame_->SendMessage(WM_MENUSELECT, MAKEWPARAM(40002, MF_HILITE), reinterpret_cast<LPARAM>(m));
  EXPECT_EQ(frame_->status.GetPaneText(0), "Prompt 40002");
  frame_->SendMessage(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  EXPECT_EQ(frame_->status.GetPaneText(0), "Ready");
  EXPECT_EQ(frame_->status.GetPaneText(1), "No CD inserted");
  // With pane 0 renamed, prompts have nowhere to go.
  frame_->status.SetPaneInfo(0, 173, SBPS_NORMAL, 60);
  frame_->SetMessageText(40002);
  EXPECT_EQ(frame_->status.GetPaneText(0), "Ready");
}

TEST_F(FrameTest, MenusShowToolbarImagesAndTheWindowList) {
  EXPECT_FALSE(MenuAction(40001)->icon().isNull());
  EXPECT_FALSE(MenuAction(kDisabledByView)->icon().isNull());
  EXPECT_TRUE(MenuAction(40005)->icon().isNull());
  QMenu* window = MenuOf(ID_WINDOW_CASCADE);
  OpenMenu(window);
  QStringList texts;
  for (QAction* a : window->actions()) texts << a->text();
  EXPECT_TRUE(texts.contains("&1 Drive D:")) << texts.join("|").toStdString();
}

// The idle work goes on while a modal dialog or a popup menu is open.
TEST_F(FrameTest, IdleWorkRunsInsideModalDialogsAndMenus) {
  kelres::DialogTemplate t;
  t.cx = 120;
  t.cy = 60;
  t.caption = "Modal";
  t.controls.push_back({IDOK, "BUTTON", "OK", 35, 40, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0});
  CDialog dlg(&t, frame_);
  // DoModal returning IDOK shows idle work ran inside the modal loop, and enterIdle counts its
  // turns through OnEnterIdle.
  TDoc::onIdle = [&] {
    if (TDoc::idles == 5) dlg.EndDialog(IDOK);
  };
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_GE(frame_->enterIdle, 5);

  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(129));
  CMenu* popup = menu.GetSubMenu(0);
  // Counters are reset for the popup: hiding it on the third idle ends TrackPopupMenu without a
  // choice, so nothing is logged.
  TDoc::idles = 0;
  TDoc::onIdle = [&] {
    if (TDoc::idles == 3) popup->GetQMenu()->hide();
  };
  frame_->enterIdle = 0;
  popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, 40, 40, frame_);
  EXPECT_GE(frame_->enterIdle, 3);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(FrameTest, APopupMenuSendsTheChosenCommandToItsOwner) {
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(129));
  CMenu* popup = menu.GetSubMenu(0);
  // Chooses 40003 from the open popup and closes it; the command goes to the frame given as owner
  // and is routed on to the child.
  uitest::WhenReady([&] { return popup->GetQMenu()->isVisible(); },
                    [&] {
                      for (QAction* a : popup->GetQMenu()->actions())
                        if (a->data().toUInt() == 40003) a->trigger();
                      popup->GetQMenu()->hide();
                    });
  popup->TrackPopupMenu(TPM_LEFTALIGN, 30, 30, frame_);
  EXPECT_EQ(g_log, std::vector<std::string>{"child"});
}

TEST_F(FrameTest, ScreenshotOfTheFrame) {
  TDoc::onIdle = nullptr;
  CDocument* second = app_->GetDocTemplates()[0]->OpenDocumentFile(nullptr);
  second->SetTitle("Drive E:");
  frame_->MDITile();
  app_->OnIdle(0);
  frame_->status.SetPaneText(1, "CD inserted ");
  uitest::PumpUntil([] { return false; }, 20);
  QPixmap shot = frame_->GetWidget()->grab();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save("/tmp/kelui-frame.png"));
  // One open popup with its images and accelerator names.
  QMenu* actions = MenuOf(40001);
  OpenMenu(actions);
  actions->popup(QPoint(10, 10));
  uitest::PumpUntil([] { return false; }, 20);
  EXPECT_TRUE(actions->grab().save("/tmp/kelui-menu.png"));
  actions->hide();
}

}  // namespace

// A termination signal asks for the close at once: without work the main
// window has its WM_CLOSE before any turn of the toolkit; work that still
// runs is asked again until it stopped, and only then comes the close.
TEST_F(FrameTest, ATerminationSignalClosesAtOnceWithoutWork) {
  MSG m;
  // With workStopped TRUE, one request is enough, and WM_CLOSE is already queued for the main
  // window before any events are processed.
  app_->BeginCloseForSignal();
  EXPECT_EQ(app_->stopAsked, 1);
  EXPECT_TRUE(PeekMessage(&m, frame_->m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE));
}

TEST_F(FrameTest, ATerminationSignalClosesOnceTheWorkStopped) {
  MSG m;
  // While work still runs, each further request comes from the event loop; after three of them, no
  // WM_CLOSE is queued yet.
  app_->workStopped = FALSE;
  app_->BeginCloseForSignal();
  EXPECT_EQ(app_->stopAsked, 1);
  while (app_->stopAsked < 3) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_FALSE(PeekMessage(&m, frame_->m_hWnd, WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
  app_->workStopped = TRUE;
  while (!PeekMessage(&m, frame_->m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE))
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
