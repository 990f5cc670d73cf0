/*
 * Puts the framework's menus, frame windows and MDI frames on Qt widgets, with each QAction's data
 * holding its command id. Frames build their menu bar from menu templates and turn menu show,
 * hover and hide into WM_INITMENUPOPUP and WM_MENUSELECT. Accelerator tables become QShortcuts
 * that send WM_COMMAND. Commands run through the active view, then the frame's own map, then the
 * application; an MDI frame asks its active child first. Closing the main frame is deferred: it
 * closes every template's documents and posts quit. The layout of toolbars is saved in and
 * restored from the profile.
 */
#include "platform/ui/frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QIcon>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QLayout>

#include "platform/profile/profile.h"
#include "platform/ui/bars.h"
#include "platform/ui/keys.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

namespace {

// Closing a frame's window asks the frame (WM_CLOSE) instead.
class FrameWindow : public QMainWindow {
 public:
  using QMainWindow::QMainWindow;
  // Qt never closes the window itself; OnClose decides through WM_CLOSE and destroys it.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (CWnd* w = CWnd::FromWidget(this)) w->SendMessage(WM_CLOSE);
  }
};

class ChildWindow : public QMdiSubWindow {
 public:
  using QMdiSubWindow::QMdiSubWindow;
  bool closable = true;
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    // DisableClose clears closable, and the close request is then dropped.
    if (!closable) return;
    if (CWnd* w = CWnd::FromWidget(this)) w->SendMessage(WM_CLOSE);
  }
};

// One wrapper per QMenu handed to CMenu::FromHandle. A wrapper is erased when its QMenu is
// destroyed; it never owns the menu.
std::map<QMenu*, std::unique_ptr<CMenu>>& TempMenus() {
  static std::map<QMenu*, std::unique_ptr<CMenu>> m;
  return m;
}

// A menu holding any of the window commands is taken as the Window menu, which gets the list of
// child windows.
bool IsWindowMenu(QMenu* m) {
  for (QAction* a : m->actions()) {
    UINT id = a->data().toUInt();
    if (id >= ID_WINDOW_NEW && id <= ID_WINDOW_TILE_VERT) return true;
  }
  return false;
}

UINT MenuFlags(QAction* a) {
  // Flags for WM_MENUSELECT's high word; MF_HILITE is always set, since a hovered item is
  // highlighted.
  UINT f = MF_HILITE;
  if (a->menu()) f |= kelres::MF_POPUP;
  if (a->isSeparator()) f |= kelres::MF_SEPARATOR;
  if (!a->isEnabled()) f |= kelres::MF_GRAYED | kelres::MF_DISABLED;
  if (a->isChecked()) f |= kelres::MF_CHECKED;
  return f;
}

}  // namespace

// ---- CMenu -------------------------------------------------------------------

CMenu::~CMenu() { DestroyMenu(); }

// Popup actions carry 0xFFFFFFFF as their id, so the menu bar's triggered handler never sends them
// as commands. An item with id 0 and no text is a separator. A checked item is made checkable.
void CMenu::Build(QMenu* menu, const std::vector<kelres::MenuItem>& items) {
  for (const auto& it : items) {
    const QString text = QString::fromUtf8(it.text.c_str());
    if (it.flags & kelres::MF_POPUP) {
      QMenu* sub = menu->addMenu(text);
      sub->menuAction()->setData(0xFFFFFFFFu);
      Build(sub, it.children);
    } else if ((it.flags & kelres::MF_SEPARATOR) || (it.id == 0 && it.text.empty())) {
      menu->addSeparator()->setData(0u);
    } else {
      QAction* a = menu->addAction(text);
      a->setData(it.id);
      a->setEnabled(!(it.flags & (kelres::MF_GRAYED | kelres::MF_DISABLED)));
      if (it.flags & kelres::MF_CHECKED) {
        a->setCheckable(true);
        a->setChecked(true);
      }
    }
  }
}

// FALSE when there is no resource source or no menu with that id.
BOOL CMenu::LoadMenu(UINT id) {
  const CResourceSource* r = AfxGetResourceSource();
  const kelres::MenuTemplate* t = r ? r->Menu(id) : nullptr;
  return t ? LoadMenu(*t) : FALSE;
}

// Any menu held before is released first; the new one is owned and deleted by DestroyMenu.
BOOL CMenu::LoadMenu(const kelres::MenuTemplate& t) {
  DestroyMenu();
  menu_ = new QMenu;
  owned_ = true;
  Build(menu_, t.items);
  return TRUE;
}

BOOL CMenu::CreatePopupMenu() {
  DestroyMenu();
  menu_ = new QMenu;
  owned_ = true;
  return TRUE;
}

BOOL CMenu::DestroyMenu() {
  // Submenu wrappers go first: their menus belong to the menu that may be deleted next.
  subs_.clear();
  if (owned_) delete menu_;
  menu_ = nullptr;
  owned_ = false;
  return TRUE;
}

// An HMENU is a QMenu pointer. Repeated calls for one menu return the same wrapper.
CMenu* CMenu::FromHandle(HMENU h) {
  auto* q = reinterpret_cast<QMenu*>(h);
  if (!q) return nullptr;
  auto& m = TempMenus();
  auto& slot = m[q];
  if (!slot) {
    slot = std::make_unique<CMenu>();
    slot->menu_ = q;
    // The entry goes with the menu; the wrapper does not own it, so erasing deletes nothing else.
    QObject::connect(q, &QObject::destroyed, [q] { TempMenus().erase(q); });
  }
  return slot.get();
}

// Wrappers are cached in subs_, so repeated calls return the same pointer until DestroyMenu.
CMenu* CMenu::GetSubMenu(int pos) {
  if (!menu_ || pos < 0 || pos >= menu_->actions().size()) return nullptr;
  QMenu* sub = menu_->actions()[pos]->menu();
  if (!sub) return nullptr;
  for (auto& s : subs_)
    if (s->menu_ == sub) return s.get();
  subs_.push_back(std::make_unique<CMenu>());
  subs_.back()->menu_ = sub;
  return subs_.back().get();
}

int CMenu::GetMenuItemCount() const { return menu_ ? static_cast<int>(menu_->actions().size()) : -1; }

// Gives UINT(-1) for a submenu, and 0 for a separator or a position out of range.
UINT CMenu::GetMenuItemID(int pos) const {
  if (!menu_ || pos < 0 || pos >= menu_->actions().size()) return 0;
  QAction* a = menu_->actions()[pos];
  if (a->menu()) return UINT(-1);
  return a->isSeparator() ? 0 : a->data().toUInt();
}

QAction* CMenu::Find(UINT item, UINT flags) const {
  if (!menu_) return nullptr;
  // By position looks at this menu only. By command, the search goes depth-first through every
  // submenu and returns the first non-separator action with that id.
  if (flags & MF_BYPOSITION) {
    auto acts = menu_->actions();
    return item < static_cast<UINT>(acts.size()) ? acts[item] : nullptr;
  }
  std::vector<QMenu*> todo{menu_};
  while (!todo.empty()) {
    QMenu* m = todo.back();
    todo.pop_back();
    for (QAction* a : m->actions()) {
      if (a->menu())
        todo.push_back(a->menu());
      else if (!a->isSeparator() && a->data().toUInt() == item)
        return a;
    }
  }
  return nullptr;
}

UINT CMenu::EnableMenuItem(UINT item, UINT flags) {
  QAction* a = Find(item, flags);
  if (!a) return UINT(-1);
  // Returns the earlier state, MF_ENABLED or MF_GRAYED, or UINT(-1) when no item matches. Either
  // MF_GRAYED or MF_DISABLED disables the item.
  UINT prev = a->isEnabled() ? MF_ENABLED : kelres::MF_GRAYED;
  a->setEnabled(!(flags & (kelres::MF_GRAYED | kelres::MF_DISABLED)));
  return prev;
}

UINT CMenu::CheckMenuItem(UINT item, UINT flags) {
  QAction* a = Find(item, flags);
  if (!a) return UINT(-1);
  UINT prev = a->isChecked() ? kelres::MF_CHECKED : MF_UNCHECKED;
  // Any item can be checked this way, even one built without a check.
  a->setCheckable(true);
  a->setChecked(flags & kelres::MF_CHECKED);
  return prev;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text) {
  if (!menu_) return FALSE;
  if (flags & kelres::MF_SEPARATOR) {
    menu_->addSeparator()->setData(0u);
  } else if (flags & kelres::MF_POPUP) {
    // With MF_POPUP, id carries the submenu's QMenu pointer, which text titles.
    auto* sub = reinterpret_cast<QMenu*>(id);
    sub->setTitle(QString::fromUtf8(text ? text : ""));
    menu_->addMenu(sub)->setData(0xFFFFFFFFu);
  } else {
    QAction* a = menu_->addAction(QString::fromUtf8(text ? text : ""));
    a->setData(static_cast<UINT>(id));
    a->setEnabled(!(flags & (kelres::MF_GRAYED | kelres::MF_DISABLED)));
  }
  return TRUE;
}

namespace {

// Routes a popup's commands as they will go when chosen: to the owner
// first, then along the frame's own route.
class PopupRoute : public CCmdTarget {
 public:
  PopupRoute(CWnd* owner, CFrameWnd* frame) : owner_(owner), frame_(frame) {}
  // The owner is skipped when it is the frame, so the frame is not asked twice.
  BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override {
    if (owner_ && owner_ != frame_ && owner_->OnCmdMsg(id, code, extra, info)) return TRUE;
    return frame_ && frame_->OnCmdMsg(id, code, extra, info);
  }

 private:
  CWnd* owner_;
  CFrameWnd* frame_;
};

}  // namespace

// Shows the popup and runs a local modal loop until it hides. chosen holds the triggered action's
// id, or 0 if nothing was chosen. With TPM_RETURNCMD that id is returned; otherwise it is sent to
// the owner as WM_COMMAND.
BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPRECT) {
  if (!menu_) return FALSE;
  class TrackLoop : public CWnd {};
  TrackLoop loop;
  UINT chosen = 0;
  QMetaObject::Connection c1 = QObject::connect(menu_, &QMenu::triggered, [&](QAction* a) {
    chosen = a->data().toUInt();
  });
  QMetaObject::Connection c2 = QObject::connect(menu_, &QMenu::aboutToHide, [&] {
    // The triggered signal follows aboutToHide; end the loop after both.
    QTimer::singleShot(0, [&] { loop.EndModalLoop(0); });
  });
  // The frame sees the popup as it sees its own menus: the menu
  // notifications (prompts in the status bar) and, before the popup shows,
  // the update handlers of every item, reached the way a chosen item goes.
  auto* frame = dynamic_cast<CFrameWnd*>(owner);
  // Without a frame owner, the main window stands in when it is a frame.
  if (!frame) frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
  // A command handled during the loop may destroy the frame; messages go to it only while its
  // widget lives.
  QPointer<QWidget> frameWidget = frame ? frame->GetWidget() : nullptr;
  QMetaObject::Connection c3;
  if (frame) {
    QMenu* menu = menu_;
    c3 = QObject::connect(menu_, &QMenu::hovered, [frame, frameWidget, menu](QAction* a) {
      if (frameWidget)
        frame->SendMessage(WM_MENUSELECT, MAKEWPARAM(a->data().toUInt() & 0xFFFF, MenuFlags(a)),
                           reinterpret_cast<LPARAM>(menu));
    });
    // Sent before the popup shows, so the frame's OnInitMenuPopup updates the items along the
    // frame's route.
    frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu_), 0);
  }
  // With another owner, the items are updated once more through PopupRoute so the owner's own
  // update handlers count. Items with id 0 and window-list ids are skipped.
  if (owner != frame) {
    PopupRoute route(owner, frame);
    for (QAction* a : menu_->actions()) {
      if (a->menu() || a->isSeparator()) continue;
      const UINT id = a->data().toUInt();
      if (!id || id >= AFX_IDM_FIRST_MDICHILD) continue;
      CActionCmdUI ui(a);
      ui.DoUpdate(&route, TRUE);
    }
  }
  menu_->popup(QPoint(x, y));
  loop.RunModalLoop(owner, MSGF_MENU);
  QObject::disconnect(c1);
  QObject::disconnect(c2);
  if (c3) QObject::disconnect(c3);
  // A zero id with flags 0xFFFF and no menu tells OnMenuSelect that the menu has closed, restoring
  // the idle prompt.
  if (frame && frameWidget) frame->SendMessage(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // The command is sent only after the loop has ended and the popup is gone, with notification
  // code 0 as from a menu.
  if (chosen && owner) owner->SendMessage(WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return TRUE;
}

// ---- CFrameWnd ---------------------------------------------------------------

namespace {

// The icon of a frame's resource id, shown by its window (the main window's
// program icon, a drive window's document icon).
void SetFrameIcon(QWidget* w, UINT idResource) {
  const CResourceSource* r = AfxGetResourceSource();
  const kelres::Image* img = r ? r->Icon(kelres::ResId(idResource)) : nullptr;
  if (w && img) w->setWindowIcon(QIcon(QPixmap::fromImage(kelui::ToQImage(*img))));
}

}  // namespace

CFrameWnd::CFrameWnd() {
  // The status bar and toolbar commands toggle the frame's bar whose id equals the command id.
  ON_COMMAND_EX(ID_VIEW_STATUS_BAR, &CFrameWnd::OnBarCheck);
  ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, &CFrameWnd::OnUpdateControlBarMenu);
  ON_COMMAND_EX(ID_VIEW_TOOLBAR, &CFrameWnd::OnBarCheck);
  ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, &CFrameWnd::OnUpdateControlBarMenu);
}

CFrameWnd::~CFrameWnd() {
  // The application must not keep pointing at a deleted main window.
  if (AfxGetApp() && AfxGetApp()->m_pMainWnd == this) AfxGetApp()->m_pMainWnd = nullptr;
}

QWidget* CFrameWnd::CreateFrameWidget(QWidget* parent) {
  auto* w = new FrameWindow(parent);
  // Suppresses QMainWindow's own context menu of toolbars and docks.
  w->setContextMenuPolicy(Qt::PreventContextMenu);
  return w;
}

QMainWindow* CFrameWnd::GetMainWindow() const { return qobject_cast<QMainWindow*>(widget_); }

BOOL CFrameWnd::LoadFrame(UINT idResource, DWORD style, CWnd* parent, CCreateContext* context) {
  idResource_ = idResource;
  QWidget* w = CreateFrameWidget(parent ? parent->GetWidget() : nullptr);
  Attach(w, true);
  std::string title = AfxLoadString(idResource);
  // Only the title's first line is used: "Main\nDoc" gives "Main". An empty result falls back to
  // the application's name.
  if (auto nl = title.find('\n'); nl != std::string::npos) title.resize(nl);
  if (title.empty() && AfxGetApp()) title = AfxGetApp()->m_pszAppName;
  w->setWindowTitle(QString::fromUtf8(title.c_str()));
  SetFrameIcon(w, idResource);
  if (const CResourceSource* r = AfxGetResourceSource()) {
    if (r->Menu(idResource)) SetMenuResource(idResource);
    if (r->Accelerators(idResource)) LoadAccelTable(idResource);
  }
  // The menus are built without measuring text; the window's contents are not.
  kelui::AwaitFontConfiguration();
  // When either step fails, the half-made window is destroyed and LoadFrame returns FALSE.
  if (!OnCreateClient(context) || OnCreate() == -1) {
    DestroyWindow();
    return FALSE;
  }
  if (style & WS_MAXIMIZE) w->setWindowState(Qt::WindowMaximized);
  // When both style bits are set, the window ends up minimised, since the second call replaces the
  // state.
  if (style & WS_MINIMIZE) w->setWindowState(Qt::WindowMinimized);
  return TRUE;
}

int CFrameWnd::OnCreate() { return 0; }
BOOL CFrameWnd::OnCreateClient(CCreateContext*) { return TRUE; }

void CFrameWnd::SetActiveView(CView* view, BOOL notify) {
  CView* old = activeView_;
  // Setting the same view again sends no notifications. Otherwise the old view is told first, then
  // the new one.
  if (old == view) return;
  activeView_ = view;
  if (!notify) return;
  if (old) old->OnActivateView(FALSE, view, old);
  if (view) view->OnActivateView(TRUE, view, old);
}

CDocument* CFrameWnd::GetActiveDocument() {
  // The active frame is the MDI child when there is one, else this frame.
  CView* v = GetActiveFrame() ? GetActiveFrame()->GetActiveView() : nullptr;
  return v ? v->GetDocument() : nullptr;
}

CFrameWnd* CFrameWnd::GetParentFrame() const {
  // Gives the nearest frame among the parents. The main frame has none, so SetMessageText then
  // uses its own status bar.
  for (CWnd* p = GetParent(); p; p = p->GetParent())
    if (auto* f = dynamic_cast<CFrameWnd*>(p)) return f;
  return nullptr;
}

BOOL CFrameWnd::SetMenuResource(UINT id) {
  const CResourceSource* r = AfxGetResourceSource();
  const kelres::MenuTemplate* t = r ? r->Menu(id) : nullptr;
  if (!t) return FALSE;
  SetMenuTemplate(t);
  return TRUE;
}

QMenuBar* CFrameWnd::GetMenuBar() const {
  QMainWindow* mw = GetMainWindow();
  return mw ? mw->menuBar() : nullptr;
}

void CFrameWnd::ConnectMenu(QMenu* menu) {
  QObject::connect(menu, &QMenu::aboutToShow, [this, menu] {
    int index = 0;
    // indexOf gives -1 for a submenu, which is sent as index 0.
    if (QMenuBar* bar = GetMenuBar()) index = static_cast<int>(bar->actions().indexOf(menu->menuAction()));
    SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(index < 0 ? 0 : index, 0));
  });
  QObject::connect(menu, &QMenu::hovered, [this, menu](QAction* a) {
    SendMessage(WM_MENUSELECT, MAKEWPARAM(a->data().toUInt() & 0xFFFF, MenuFlags(a)),
                reinterpret_cast<LPARAM>(menu));
  });
  QObject::connect(menu, &QMenu::aboutToHide, [this] {
    QPointer<QWidget> self = widget_;
    // Deferred, and sent only if no other popup is open, so moving between menus keeps the prompt.
    // self guards against the frame being destroyed meanwhile.
    QTimer::singleShot(0, [this, self] {
      if (self && !QApplication::activePopupWidget()) SendMessage(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    });
  });
  // Icons from LoadMenuImages go onto menus built later; submenus get the same connections.
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator() && !a->menu()) {
      auto it = menuImages_.find(a->data().toUInt());
      if (it != menuImages_.end()) a->setIcon(it->second);
    }
    if (a->menu()) ConnectMenu(a->menu());
  }
}

namespace {

// An accelerator beats a menu mnemonic on the same key: a menu bar title
// whose mnemonic is the letter of an Alt accelerator loses its '&' (Qt would
// otherwise see both on Alt+letter and run neither).
void DropClashingMnemonics(QMenuBar* bar, const std::vector<QObject*>& shortcuts) {
  if (!bar) return;
  std::vector<QKeySequence> alt;
  for (QObject* o : shortcuts)
    if (auto* sc = qobject_cast<QShortcut*>(o)) alt.push_back(sc->key());
  for (QAction* a : bar->actions()) {
    QString text = a->text();
    // Only the first single '&' of each title counts; "&&" is a literal ampersand. Example: with
    // an Alt+F accelerator, "&File" becomes "File".
    for (int i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      const QKeySequence mnemonic(QStringLiteral("Alt+") + text[i + 1].toUpper());
      for (const QKeySequence& k : alt)
        if (k.matches(mnemonic) == QKeySequence::ExactMatch) {
          text.remove(i, 1);
          a->setText(text);
          break;
        }
      break;
    }
  }
}

// The frame's own menu bar, kept while its menus change (a new bar costs
// more than the menus in it).
constexpr char kFrameMenuBar[] = "kel_frame_menubar";

}  // namespace

void CFrameWnd::SetMenuTemplate(const kelres::MenuTemplate* t) {
  QMainWindow* mw = GetMainWindow();
  if (!mw) return;
  auto* bar = qobject_cast<QMenuBar*>(mw->menuWidget());
  // The bar made by an earlier call is recognised by its name and reused.
  if (bar && bar->objectName() == QLatin1String(kFrameMenuBar)) {
    // The menus go once the event that changes them is over: the change
    // may come from a command chosen in one of them.
    for (QAction* a : bar->actions()) {
      bar->removeAction(a);
      // Only menus and actions the bar itself owns are deleted; others are just removed.
      if (QMenu* m = a->menu(); m && m->parent() == bar)
        m->deleteLater();
      else if (a->parent() == bar)
        a->deleteLater();
    }
  } else {
    bar = new QMenuBar(mw);
    bar->setObjectName(kFrameMenuBar);
    // Connected once, when the bar is made, since reused bars keep the connection. Id 0 and the
    // popup marker send nothing.
    QObject::connect(bar, &QMenuBar::triggered, [this](QAction* a) {
      UINT id = a->data().toUInt();
      if (id && id != 0xFFFFFFFFu) SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
    });
    mw->setMenuBar(bar);  // deletes the previous one
  }
  // A null template leaves an empty menu bar.
  for (const auto& item : t ? t->items : std::vector<kelres::MenuItem>{}) {
    const QString text = QString::fromUtf8(item.text.c_str());
    if (item.flags & kelres::MF_POPUP) {
      QMenu* m = bar->addMenu(text);
      m->menuAction()->setData(0xFFFFFFFFu);
      CMenu::Build(m, item.children);
      ConnectMenu(m);
    } else {
      bar->addAction(text)->setData(item.id);
    }
  }
  // Shown now rather than at the layout's next turn: a child window that
  // is maximised meanwhile puts its buttons only into a menu bar that shows.
  if (mw->isVisible()) bar->show();
  DropClashingMnemonics(bar, shortcuts_);
}

// Collects every command action across all levels of the menu bar, skipping separators and popup
// actions.
std::vector<QAction*> CFrameWnd::MenuActions() const {
  std::vector<QAction*> out;
  QMenuBar* bar = GetMenuBar();
  if (!bar) return out;
  const QList<QAction*> top = bar->actions();
  std::vector<QAction*> todo(top.begin(), top.end());
  for (size_t i = 0; i < todo.size(); ++i) {
    QAction* a = todo[i];
    if (a->menu())
      for (QAction* c : a->menu()->actions()) todo.push_back(c);
    else if (!a->isSeparator())
      out.push_back(a);
  }
  return out;
}

BOOL CFrameWnd::LoadAccelTable(UINT id) {
  const CResourceSource* r = AfxGetResourceSource();
  const kelres::AcceleratorTable* t = r ? r->Accelerators(id) : nullptr;
  if (!t) return FALSE;
  SetAccelerators(*t);
  return TRUE;
}

void CFrameWnd::SetAccelerators(const kelres::AcceleratorTable& t) {
  // Earlier shortcuts are deleted first. Without a widget, none are made.
  for (QObject* s : shortcuts_) delete s;
  shortcuts_.clear();
  if (!widget_) return;
  for (const auto& e : t.entries) {
    QKeySequence seq = kelui::AcceleratorKey(e.flags, e.key);
    if (seq.isEmpty()) continue;
    auto* sc = new QShortcut(seq, widget_);
    sc->setContext(Qt::WindowShortcut);
    UINT cmd = e.command;
    // Notification code 1 marks a WM_COMMAND that came from an accelerator.
    auto fire = [this, cmd] { SendMessage(WM_COMMAND, MAKEWPARAM(cmd, 1), 0); };
    QObject::connect(sc, &QShortcut::activated, fire);
    // A key bound more than once still runs its command instead of being ignored.
    QObject::connect(sc, &QShortcut::activatedAmbiguously, fire);
    shortcuts_.push_back(sc);
  }
  DropClashingMnemonics(GetMenuBar(), shortcuts_);
}

BOOL CFrameWnd::LoadMenuImages(UINT toolbarId) {
  const CResourceSource* r = AfxGetResourceSource();
  const kelres::ToolbarResource* tb = r ? r->Toolbar(toolbarId) : nullptr;
  const kelres::Image* img = r ? r->Bitmap(toolbarId) : nullptr;
  if (!tb || !img) return FALSE;
  std::vector<QIcon> icons = kelui::SliceStrip(*img, tb->buttonWidth, tb->buttonHeight);
  size_t n = 0;
  // A 0 button is a toolbar separator and takes no slice of the strip: buttons {A, 0, B} give A
  // the icon 0 and B the icon 1.
  for (UINT id : tb->buttons) {
    if (!id) continue;
    if (n < icons.size()) menuImages_[id] = icons[n];
    ++n;
  }
  for (QAction* a : MenuActions()) {
    auto it = menuImages_.find(a->data().toUInt());
    if (it != menuImages_.end()) a->setIcon(it->second);
  }
  return TRUE;
}

// The command's update handlers run along the frame's route, and their verdict on enabling is
// returned.
BOOL CFrameWnd::IsCommandEnabled(UINT id) {
  CCmdUI ui;
  ui.m_nID = id;
  ui.DoUpdate(this, TRUE);
  return ui.m_bEnabled;
}

BOOL CFrameWnd::ExecuteCommand(UINT id) {
  // A command that its update handler disables is not run, even by an accelerator or a toolbar.
  if (!IsCommandEnabled(id)) return FALSE;
  return OnCmdMsg(id, CN_COMMAND, nullptr, nullptr);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* info) {
  if (CView* v = GetActiveView(); v && v->OnCmdMsg(nID, nCode, pExtra, info)) return TRUE;
  if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, info)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(nID, nCode, pExtra, info);
}

BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  UINT id = LOWORD(wParam);
  CWnd* from = CWnd::FromHandle(reinterpret_cast<HWND>(lParam));
  // Menus, accelerators (lParam 0) and control bars go through ExecuteCommand; other controls'
  // notifications go to CWnd.
  if (!lParam || dynamic_cast<CControlBar*>(from)) {
    ExecuteCommand(id);
    return TRUE;
  }
  return CWnd::OnCommand(wParam, lParam);
}

LRESULT CFrameWnd::WindowProc(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITMENUPOPUP:
      // The frame's handlers run after the message map has seen the message.
      CWnd::WindowProc(msg, w, l);  // ON_MESSAGE entries see it too
      OnInitMenuPopup(CMenu::FromHandle(reinterpret_cast<HMENU>(w)), LOWORD(l), HIWORD(l));
      return 0;
    case WM_MENUSELECT:
      CWnd::WindowProc(msg, w, l);
      OnMenuSelect(LOWORD(w), HIWORD(w), reinterpret_cast<HMENU>(l));
      return 0;
    case WM_IDLEUPDATECMDUI:
      OnIdleUpdateCmdUI();
      return 0;
    default:
      return CWnd::WindowProc(msg, w, l);
  }
}

void CFrameWnd::UpdateMenu(QMenu* menu) {
  for (QAction* a : menu->actions()) {
    if (a->menu() || a->isSeparator()) continue;
    UINT id = a->data().toUInt();
    // The window-list items are left to AddWindowList.
    if (id >= AFX_IDM_FIRST_MDICHILD) continue;
    CActionCmdUI ui(a);
    ui.DoUpdate(this, m_bAutoMenuEnable);
  }
}

void CFrameWnd::OnInitMenuPopup(CMenu* popup, UINT, BOOL sysMenu) {
  if (!popup || sysMenu) return;
  // The list of child windows is rebuilt before the items are updated.
  if (IsWindowMenu(popup->GetQMenu())) AddWindowList(popup->GetQMenu());
  UpdateMenu(popup->GetQMenu());
}

void CFrameWnd::OnMenuSelect(UINT itemId, UINT flags, HMENU menu) {
  // The closed-menu signal brings back the idle prompt. Separators, popups, id 0 and window-list
  // items clear the text, and any other item shows its prompt.
  if (flags == 0xFFFF && !menu) {
    SetMessageText(AFX_IDS_IDLEMESSAGE);
  } else if (itemId == 0 || (flags & (kelres::MF_SEPARATOR | kelres::MF_POPUP)) || itemId >= AFX_IDM_FIRST_MDICHILD) {
    SetMessageText("");
  } else {
    SetMessageText(itemId);
  }
}

void CFrameWnd::AddControlBar(CControlBar* bar) {
  // A bar added twice is kept once.
  if (std::find(bars_.begin(), bars_.end(), bar) == bars_.end()) bars_.push_back(bar);
}

CControlBar* CFrameWnd::GetControlBar(UINT id) const {
  for (CControlBar* b : bars_)
    if (b->GetBarId() == id) return b;
  return nullptr;
}

void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL) {
  if (bar && bar->GetWidget()) bar->GetWidget()->setVisible(show != FALSE);
}

// Docking needs no preparation with QMainWindow, so this does nothing.
void CFrameWnd::EnableDocking(DWORD) {}

void CFrameWnd::DockControlBar(CControlBar* bar, UINT dockBarId, LPCRECT) {
  QMainWindow* mw = GetMainWindow();
  // Only bars whose widget is a QToolBar can dock; others are ignored. Any unknown dock id means
  // the top.
  auto* tb = bar ? qobject_cast<QToolBar*>(bar->GetWidget()) : nullptr;
  if (!mw || !tb) return;
  Qt::ToolBarArea area = Qt::TopToolBarArea;
  switch (dockBarId) {
    case AFX_IDW_DOCKBAR_BOTTOM: area = Qt::BottomToolBarArea; break;
    case AFX_IDW_DOCKBAR_LEFT: area = Qt::LeftToolBarArea; break;
    case AFX_IDW_DOCKBAR_RIGHT: area = Qt::RightToolBarArea; break;
    default: break;
  }
  // A bar docked on its own starts a new row, as the framework does.
  if (!mw->toolBarArea(tb) || mw->toolBarArea(tb) != area) {
    bool others = false;
    for (CControlBar* b : bars_)
      if (b != bar && qobject_cast<QToolBar*>(b->GetWidget()) && mw->toolBarArea(static_cast<QToolBar*>(b->GetWidget())) == area)
        others = true;
    if (others) mw->addToolBarBreak(area);
  }
  mw->addToolBar(area, tb);
}

// Example: in a top row holding L at x 0, C at x 300 and D at x 500, the bar goes before C, the
// nearest bar right of L.
void CFrameWnd::DockControlBarBeside(CControlBar* bar, CControlBar* leftOf) {
  QMainWindow* mw = GetMainWindow();
  auto* tb = bar ? qobject_cast<QToolBar*>(bar->GetWidget()) : nullptr;
  auto* left = leftOf ? qobject_cast<QToolBar*>(leftOf->GetWidget()) : nullptr;
  if (!mw || !tb || !left) return;
  // Insert before the bar that follows leftOf in its row, else at the row's end.
  Qt::ToolBarArea area = mw->toolBarArea(left);
  QToolBar* next = nullptr;
  const bool horizontal = area == Qt::TopToolBarArea || area == Qt::BottomToolBarArea;
  for (CControlBar* b : bars_) {
    auto* t = qobject_cast<QToolBar*>(b->GetWidget());
    if (!t || t == tb || t == left || mw->toolBarArea(t) != area) continue;
    const bool sameRow = horizontal ? t->y() == left->y() : t->x() == left->x();
    if (sameRow && (horizontal ? t->x() > left->x() : t->y() > left->y()) && (!next || (horizontal ? t->x() < next->x() : t->y() < next->y())))
      next = t;
  }
  if (next)
    mw->insertToolBar(next, tb);
  else
    mw->addToolBar(area, tb);
}

void CFrameWnd::RecalcLayout(BOOL) {
  if (QMainWindow* mw = GetMainWindow()) {
    // Applies the layout now instead of at the next event.
    mw->layout()->activate();
  }
}

BOOL CFrameWnd::OnBarCheck(UINT id) {
  CControlBar* bar = GetControlBar(id);
  // FALSE lets routing go on when the frame has no bar with that id.
  if (!bar) return FALSE;
  ShowControlBar(bar, !bar->IsVisible(), FALSE);
  return TRUE;
}

void CFrameWnd::OnUpdateControlBarMenu(CCmdUI* ui) {
  CControlBar* bar = GetControlBar(ui->m_nID);
  if (!bar) {
    // Routing goes on, so other handlers can update an id that names no bar here.
    ui->ContinueRouting();
    return;
  }
  ui->Enable(TRUE);
  ui->SetCheck(bar->IsVisible() ? 1 : 0);
}

CStatusBar* CFrameWnd::GetStatusBar() const {
  for (CControlBar* b : bars_)
    if (auto* s = dynamic_cast<CStatusBar*>(b)) return s;
  return nullptr;
}

void CFrameWnd::SetMessageText(LPCSTR text) {
  // Prompts go to the status bar of the top frame, so an MDI child's menus use the main window's
  // bar.
  CFrameWnd* top = GetParentFrame() ? GetParentFrame() : this;
  CStatusBar* sb = top->GetStatusBar();
  if (!sb) return;
  // The prompt pane is the one for id 0; without it nothing is shown.
  int i = sb->CommandToIndex(0);
  if (i >= 0) sb->SetPaneText(i, text);
}

void CFrameWnd::SetMessageText(UINT id) {
  std::string s = id == AFX_IDS_IDLEMESSAGE ? AfxLoadString(id) : AfxCommandPrompt(id);
  SetMessageText(s.c_str());
}

void CFrameWnd::OnIdleUpdateCmdUI() {
  // Only visible bars are updated.
  for (CControlBar* b : bars_)
    if (b->IsVisible()) b->OnUpdateCmdUI(this, TRUE);
}

void CFrameWnd::OnClose() {
  CWinApp* app = AfxGetApp();
  // A frame other than the main window is destroyed at once.
  if (!app || app->m_pMainWnd != this) {
    DestroyWindow();
    return;
  }
  // Repeated WM_CLOSE messages while one close is pending are dropped.
  if (closePending_) return;
  closePending_ = true;
  QPointer<QWidget> alive = widget_;
  kelui::AfterHandler([this, alive] {
    if (!alive) return;
    closePending_ = false;
    CWinApp* app = AfxGetApp();
    // Checked again, since the state may have changed before the deferred call runs.
    if (!app || app->m_pMainWnd != this || !CanCloseNow()) return;
    for (CDocTemplate* t : app->GetDocTemplates()) t->CloseAllDocuments(FALSE);
    // Cleared before DestroyWindow, since the frame object may be deleted with its widget.
    app->m_pMainWnd = nullptr;
    DestroyWindow();
    PostQuitMessage(0);
  });
}

BOOL CFrameWnd::DestroyWindow() {
  for (QObject* s : shortcuts_) delete s;
  shortcuts_.clear();
  if (!widget_) return FALSE;
  QWidget* w = widget_;
  // The frame stops owning the widget before deleting it; after a TRUE return the object must not
  // be used.
  ownsWidget_ = false;
  delete w;  // PostNcDestroy deletes the frame object
  return TRUE;
}

// ---- CMDIFrameWnd ----------------------------------------------------------

CMDIFrameWnd::CMDIFrameWnd() {
  // The window commands of the whole range share one handler and one update handler.
  ON_COMMAND_RANGE(ID_WINDOW_ARRANGE, ID_WINDOW_TILE_VERT, &CMDIFrameWnd::OnWindowCommand);
  ON_UPDATE_COMMAND_UI_RANGE(ID_WINDOW_ARRANGE, ID_WINDOW_TILE_VERT, &CMDIFrameWnd::OnUpdateWindowCommand);
}

QWidget* CMDIFrameWnd::CreateFrameWidget(QWidget* parent) {
  auto* w = static_cast<QMainWindow*>(CFrameWnd::CreateFrameWidget(parent));
  mdi_ = new QMdiArea(w);
  mdi_->setViewMode(QMdiArea::SubWindowView);
  w->setCentralWidget(mdi_);
  // Every activation moves the active view to the new child's view (null without one) and switches
  // the menu bar to that child's menu.
  QObject::connect(mdi_, &QMdiArea::subWindowActivated, [this](QMdiSubWindow* sub) {
    auto* child = dynamic_cast<CMDIChildWnd*>(CWnd::FromWidget(sub));
    CView* view = child ? child->GetActiveView() : nullptr;
    SetActiveView(view);
    OnUpdateFrameMenu();
  });
  return w;
}

void CMDIFrameWnd::OnUpdateFrameMenu() {
  const CResourceSource* r = AfxGetResourceSource();
  CMDIChildWnd* child = MDIGetActive();
  UINT want = child ? child->GetResourceId() : idResource_;
  // The menu is not rebuilt when the wanted menu is already shown in a non-empty bar.
  if (want == shownMenu_ && GetMenuBar() && GetMenuBar()->actions().size()) return;
  const kelres::MenuTemplate* t = r ? r->Menu(want) : nullptr;
  // A child without its own menu shows the frame's.
  if (!t && child) {
    want = idResource_;
    t = r ? r->Menu(want) : nullptr;
  }
  if (!t) return;
  shownMenu_ = want;
  // The old window-list actions go with the old menus, so their pointers are dropped.
  windowList_.clear();
  SetMenuTemplate(t);
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive(BOOL* maximized) const {
  QMdiSubWindow* sub = mdi_ ? mdi_->activeSubWindow() : nullptr;
  if (maximized) *maximized = sub && sub->isMaximized();
  return dynamic_cast<CMDIChildWnd*>(CWnd::FromWidget(sub));
}

std::vector<CMDIChildWnd*> CMDIFrameWnd::GetChildFrames() const {
  std::vector<CMDIChildWnd*> out;
  if (!mdi_) return out;
  // Creation order fixes the numbering of the window list and the ids it sends.
  for (QMdiSubWindow* s : mdi_->subWindowList(QMdiArea::CreationOrder))
    if (auto* c = dynamic_cast<CMDIChildWnd*>(CWnd::FromWidget(s))) out.push_back(c);
  return out;
}

void CMDIFrameWnd::MDIActivate(CWnd* child) {
  if (auto* sub = child ? qobject_cast<QMdiSubWindow*>(child->GetWidget()) : nullptr) mdi_->setActiveSubWindow(sub);
}

void CMDIFrameWnd::MDINext() { mdi_->activateNextSubWindow(); }
void CMDIFrameWnd::MDICascade() { mdi_->cascadeSubWindows(); }
void CMDIFrameWnd::MDITile() { mdi_->tileSubWindows(); }

// Example: minimised children 160 and 200 pixels wide go to x 0 and x 160, each with its bottom on
// the viewport's bottom edge.
void CMDIFrameWnd::MDIIconArrange() {
  // Minimised children line up along the bottom of the client area.
  int x = 0;
  for (QMdiSubWindow* s : mdi_->subWindowList(QMdiArea::CreationOrder)) {
    if (!s->isMinimized()) continue;
    s->move(x, mdi_->viewport()->height() - s->height());
    x += s->width();
  }
}

void CMDIFrameWnd::OnWindowCommand(UINT id) {
  switch (id) {
    case ID_WINDOW_ARRANGE: MDIIconArrange(); break;
    case ID_WINDOW_CASCADE: MDICascade(); break;
    // Any other id in the range, ID_WINDOW_TILE_VERT included, tiles the children.
    default: MDITile(); break;
  }
}

void CMDIFrameWnd::OnUpdateWindowCommand(CCmdUI* ui) { ui->Enable(MDIGetActive() != nullptr); }

CFrameWnd* CMDIFrameWnd::GetActiveFrame() {
  CMDIChildWnd* c = MDIGetActive();
  return c ? static_cast<CFrameWnd*>(c) : this;
}

CView* CMDIFrameWnd::GetActiveView() const {
  CMDIChildWnd* c = MDIGetActive();
  return c ? c->GetActiveView() : nullptr;
}

BOOL CMDIFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* info) {
  // The active child asks its view and its own map; the frame asks the application only
  // afterwards.
  if (CMDIChildWnd* c = MDIGetActive(); c && c->OnCmdMsg(nID, nCode, pExtra, info)) return TRUE;
  if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, info)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(nID, nCode, pExtra, info);
}

LRESULT CMDIFrameWnd::WindowProc(UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_MDINEXT) {
    // A non-zero lParam steps backwards.
    if (l)
      mdi_->activatePreviousSubWindow();
    else
      MDINext();
    return 0;
  }
  // The n-th list entry's id is AFX_IDM_FIRST_MDICHILD + n - 1; for example the third entry
  // activates children[2]. Ids beyond the list do nothing.
  if (msg == WM_COMMAND && LOWORD(w) >= AFX_IDM_FIRST_MDICHILD && !l) {
    auto children = GetChildFrames();
    size_t i = LOWORD(w) - AFX_IDM_FIRST_MDICHILD;
    if (i < children.size()) MDIActivate(children[i]);
    return 0;
  }
  return CFrameWnd::WindowProc(msg, w, l);
}

void CMDIFrameWnd::AddWindowList(QMenu* menu) {
  // The earlier list is removed, so it is never shown twice.
  for (QAction* a : windowList_) {
    menu->removeAction(a);
    delete a;
  }
  windowList_.clear();
  auto children = GetChildFrames();
  if (children.empty()) return;
  QAction* sep = menu->addSeparator();
  sep->setData(AFX_IDM_FIRST_MDICHILD);
  windowList_.push_back(sep);
  CMDIChildWnd* active = MDIGetActive();
  // At most nine children are listed, numbered &1 to &9; the active one is checked.
  for (size_t i = 0; i < children.size() && i < 9; ++i) {
    QString title = children[i]->GetWidget()->windowTitle();
    QAction* a = menu->addAction(QString("&%1 %2").arg(i + 1).arg(title));
    a->setData(static_cast<UINT>(AFX_IDM_FIRST_MDICHILD + i));
    a->setCheckable(true);
    a->setChecked(children[i] == active);
    windowList_.push_back(a);
  }
}

// ---- CMDIChildWnd ----------------------------------------------------------

CMDIChildWnd::CMDIChildWnd() = default;

CMDIChildWnd::~CMDIChildWnd() {
  // The MDI frame must not keep the view of a deleted child as its active view.
  if (mdiFrame_ && mdiFrame_->activeView_ == activeView_) mdiFrame_->activeView_ = nullptr;
}

QWidget* CMDIChildWnd::CreateFrameWidget(QWidget*) {
  // The parent is not used: LoadFrame adds the subwindow to the MDI area. Qt's delete-on-close is
  // off because the object goes through DestroyWindow.
  auto* sub = new ChildWindow;
  sub->setAttribute(Qt::WA_DeleteOnClose, false);
  return sub;
}

QMdiSubWindow* CMDIChildWnd::GetSubWindow() const { return qobject_cast<QMdiSubWindow*>(widget_); }

BOOL CMDIChildWnd::LoadFrame(UINT idResource, DWORD style, CWnd* parent, CCreateContext* context) {
  // Fails unless the parent, or else the main window, is an MDI frame with an MDI area.
  mdiFrame_ = dynamic_cast<CMDIFrameWnd*>(parent ? parent : AfxGetMainWnd());
  if (!mdiFrame_ || !mdiFrame_->GetMdiArea()) return FALSE;
  idResource_ = idResource;
  QWidget* w = CreateFrameWidget(nullptr);
  Attach(w, true);
  SetFrameIcon(w, idResource);
  mdiFrame_->GetMdiArea()->addSubWindow(w);
  if (context && context->m_pNewViewClass) {
    auto* view = dynamic_cast<CView*>(context->m_pNewViewClass->CreateObject());
    // A view that cannot be made or created is deleted, and the frame is destroyed.
    if (!view || !view->Create(w, context)) {
      delete view;
      DestroyWindow();
      return FALSE;
    }
    GetSubWindow()->setWidget(view->GetWidget());
    activeView_ = view;
    // The child is titled after its document.
    if (context->m_pCurrentDoc) {
      context->m_pCurrentDoc->AddView(view);
      w->setWindowTitle(QString::fromUtf8(context->m_pCurrentDoc->GetTitle().c_str()));
    }
  }
  if (OnCreate() == -1) {
    DestroyWindow();
    return FALSE;
  }
  if (style & WS_MAXIMIZE) w->setWindowState(Qt::WindowMaximized);
  return TRUE;
}

void CMDIChildWnd::InitialUpdateFrame(CDocument*, BOOL makeVisible) {
  // The view gets its initial update before it shows. Activating then makes it the frame's active
  // view through subWindowActivated.
  if (activeView_) activeView_->OnInitialUpdate();
  if (makeVisible) {
    widget_->show();
    MDIActivate();
  }
}

void CMDIChildWnd::MDIActivate() {
  if (mdiFrame_) mdiFrame_->MDIActivate(this);
}

void CMDIChildWnd::DisableClose() {
  auto* sub = static_cast<ChildWindow*>(GetSubWindow());
  sub->closable = false;
  // The close button goes, and so does the system menu's Close entry, found by its shortcut or its
  // text.
  sub->setWindowFlag(Qt::WindowCloseButtonHint, false);
  if (QMenu* sys = sub->systemMenu())
    for (QAction* a : sys->actions())
      if (a->shortcut() == QKeySequence::Close || a->text().contains("Close", Qt::CaseInsensitive)) a->setEnabled(false);
}

BOOL CMDIChildWnd::DestroyWindow() {
  // The frame's active view is cleared without notifications.
  if (mdiFrame_ && mdiFrame_->activeView_ && mdiFrame_->activeView_ == activeView_)
    mdiFrame_->SetActiveView(nullptr, FALSE);
  return CFrameWnd::DestroyWindow();
}

BOOL CMDIChildWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* info) {
  if (CView* v = GetActiveView(); v && v->OnCmdMsg(nID, nCode, pExtra, info)) return TRUE;
  return CCmdTarget::OnCmdMsg(nID, nCode, pExtra, info);
}

namespace {
// A null profile name gives the section "-Summary".
std::string BarStateSection(LPCSTR profileName) { return std::string(profileName ? profileName : "") + "-Summary"; }
// The same number is given to saveState and restoreState; restoreState refuses state saved with
// another number.
constexpr int kBarStateVersion = 1;
}  // namespace

void CFrameWnd::SaveBarState(LPCSTR profileName) const {
  QMainWindow* w = GetMainWindow();
  if (!w) return;
  const QByteArray state = w->saveState(kBarStateVersion);
  kelprofile::WriteProfileBinary(BarStateSection(profileName).c_str(), "Bars",
                                 reinterpret_cast<const BYTE*>(state.constData()), UINT(state.size()));
}

BOOL CFrameWnd::LoadBarState(LPCSTR profileName) {
  QMainWindow* w = GetMainWindow();
  std::vector<uint8_t> data;
  // FALSE when there is no window, no saved data, or Qt rejects the data.
  if (!w || !kelprofile::GetProfileBinary(BarStateSection(profileName).c_str(), "Bars", &data) || data.empty())
    return FALSE;
  return w->restoreState(QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())),
                         kBarStateVersion)
             ? TRUE
             : FALSE;
}
