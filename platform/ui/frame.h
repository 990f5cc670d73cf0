// Frame windows: CFrameWnd (a QMainWindow with menus built from menu
// resources, accelerators, control bars and the status bar), the MDI frame
// (QMdiArea) and its child frames, and CMenu.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/res/restable.h"
#include "platform/ui/docview.h"
#include "platform/ui/wnd.h"

class QMainWindow;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QMenuBar;
class QAction;
class QIcon;
class CControlBar;
class CStatusBar;
class CToolBar;

#define MF_BYCOMMAND 0x0000
#define MF_BYPOSITION 0x0400
#define MF_ENABLED 0x0000
#define MF_UNCHECKED 0x0000
#define MF_HILITE 0x0080
#define TPM_LEFTALIGN 0x0000
#define TPM_RIGHTBUTTON 0x0002
#define TPM_RETURNCMD 0x0100
#define SC_CLOSE 0xF060
#define WS_OVERLAPPEDWINDOW 0x00CF0000u
#define FWS_ADDTOTITLE 0x00008000u
#define CBRS_ALIGN_LEFT 0x1000
#define CBRS_ALIGN_TOP 0x2000
#define CBRS_ALIGN_RIGHT 0x4000
#define CBRS_ALIGN_BOTTOM 0x8000
#define CBRS_ALIGN_ANY 0xF000
#define CBRS_TOOLTIPS 0x0010
#define CBRS_FLYBY 0x0020
#define CBRS_SIZE_DYNAMIC 0x0400
#define CBRS_BORDER_BOTTOM 0x0800
#define CBRS_TOP (CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM)
#define CBRS_BOTTOM CBRS_ALIGN_BOTTOM
#define AFX_IDW_DOCKBAR_TOP 0xE81B
#define AFX_IDW_DOCKBAR_LEFT 0xE81C
#define AFX_IDW_DOCKBAR_RIGHT 0xE81D
#define AFX_IDW_DOCKBAR_BOTTOM 0xE81E

// A menu: a menu bar or a popup (HMENU is the QMenu or QMenuBar).
class CMenu {
 public:
  CMenu() = default;
  ~CMenu();
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  BOOL LoadMenu(UINT id);
  BOOL LoadMenu(const kelres::MenuTemplate& t);
  BOOL CreatePopupMenu();
  BOOL DestroyMenu();
  HMENU GetSafeHmenu() const { return reinterpret_cast<HMENU>(menu_); }
  QMenu* GetQMenu() const { return menu_; }
  static CMenu* FromHandle(HMENU h);
  CMenu* GetSubMenu(int pos);
  int GetMenuItemCount() const;
  UINT GetMenuItemID(int pos) const;  // 0 separator, -1 popup
  UINT EnableMenuItem(UINT item, UINT flags);
  UINT CheckMenuItem(UINT item, UINT flags);
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
  // Shows the popup at the screen point and waits until it closes (our
  // modal loop with WM_ENTERIDLE (MSGF_MENU) to owner); the chosen item is
  // sent to owner as WM_COMMAND, or returned with TPM_RETURNCMD.
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPRECT = nullptr);

  // Builds the items of t into menu (shared by frames and LoadMenu).
  static void Build(QMenu* menu, const std::vector<kelres::MenuItem>& items);

 private:
  QAction* Find(UINT item, UINT flags) const;
  QMenu* menu_ = nullptr;
  bool owned_ = false;
  std::vector<std::unique_ptr<CMenu>> subs_;
};

class CFrameWnd : public CWnd {
 public:
  CFrameWnd();
  ~CFrameWnd() override;

  // Makes the window, then OnCreate; the menu and accelerators of that
  // resource id (when there are such resources) and string id as title.
  virtual BOOL LoadFrame(UINT idResource, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                         CWnd* parent = nullptr, CCreateContext* context = nullptr);
  // The window exists; bars are made here. 0 or -1 (then LoadFrame fails).
  virtual int OnCreate();
  virtual BOOL OnCreateClient(CCreateContext* context);
  QMainWindow* GetMainWindow() const;
  // Positions, docking and visibility of every bar, kept in the profile
  // under "<profileName>-Summary"; loading gives FALSE when none is kept or
  // the kept state does not fit the bars.
  void SaveBarState(LPCSTR profileName) const;
  BOOL LoadBarState(LPCSTR profileName);
  UINT GetResourceId() const { return idResource_; }

  virtual CView* GetActiveView() const { return activeView_; }
  void SetActiveView(CView* view, BOOL notify = TRUE);
  virtual CFrameWnd* GetActiveFrame() { return this; }
  virtual CDocument* GetActiveDocument();
  CFrameWnd* GetParentFrame() const;

  // Menus and accelerators.
  BOOL SetMenuResource(UINT id);
  void SetMenuTemplate(const kelres::MenuTemplate* t);
  BOOL LoadAccelTable(UINT id);
  void SetAccelerators(const kelres::AcceleratorTable& t);
  // Images for menu items, by command id (a toolbar resource and its strip).
  BOOL LoadMenuImages(UINT toolbarId);
  QMenuBar* GetMenuBar() const;
  std::vector<QAction*> MenuActions() const;  // every item of the menu bar

  // Commands: asks the update handler again; a disabled command (also one
  // without any handler) does not run. TRUE when it ran.
  BOOL ExecuteCommand(UINT id);
  BOOL IsCommandEnabled(UINT id);
  // The route: active view (and its document), this frame, the application.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // Control bars and the status bar.
  void AddControlBar(CControlBar* bar);
  CControlBar* GetControlBar(UINT id) const;
  void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay);
  void EnableDocking(DWORD dockStyle);
  void DockControlBar(CControlBar* bar, UINT dockBarId = 0, LPCRECT rect = nullptr);
  // Docks bar in the row of leftOf, right after it.
  void DockControlBarBeside(CControlBar* bar, CControlBar* leftOf);
  void RecalcLayout(BOOL notify = TRUE);
  BOOL OnBarCheck(UINT id);
  void OnUpdateControlBarMenu(CCmdUI* ui);
  // The text of the status pane with id 0 (if there is one).
  void SetMessageText(LPCSTR text);
  void SetMessageText(UINT id);
  CStatusBar* GetStatusBar() const;

  // Idle update of toolbar buttons and status panes.
  virtual void OnIdleUpdateCmdUI();
  BOOL m_bAutoMenuEnable = TRUE;

  // Menu notifications, as WM_INITMENUPOPUP and WM_MENUSELECT.
  virtual void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu);
  virtual void OnMenuSelect(UINT itemId, UINT flags, HMENU menu);
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // The main window closes its documents, ends with its window and the
  // message loop; the closing happens once the handler that asked for it
  // (a menu's, a close box's, a key's) has returned, so that no menu or
  // window on the stack is freed under it. Other frames end at once.
  void OnClose() override;
  // Asked again when a deferred close of the main window is due: FALSE
  // drops the close (something began meanwhile that must not lose its
  // window).
  virtual BOOL CanCloseNow() { return TRUE; }
  // A close of the main window is asked for and not yet done.
  BOOL IsClosePending() const { return closePending_; }
  BOOL DestroyWindow() override;
  // Frames are made with new and end with their window.
  void PostNcDestroy() override { delete this; }

 protected:
  virtual QWidget* CreateFrameWidget(QWidget* parent);
  void ConnectMenu(QMenu* menu);
  void UpdateMenu(QMenu* menu);
  virtual void AddWindowList(QMenu*) {}
  void OnViewStatusBar() { OnBarCheck(AFX_IDW_STATUS_BAR); }

  CView* activeView_ = nullptr;
  std::vector<CControlBar*> bars_;
  std::map<UINT, QIcon> menuImages_;
  std::vector<QObject*> shortcuts_;
  UINT idResource_ = 0;
  std::unique_ptr<CCreateContext> context_;
  bool closePending_ = false;
};

class CMDIChildWnd;

class CMDIFrameWnd : public CFrameWnd {
 public:
  CMDIFrameWnd();
  QMdiArea* GetMdiArea() const { return mdi_; }
  CMDIChildWnd* MDIGetActive(BOOL* maximized = nullptr) const;
  void MDIActivate(CWnd* child);
  void MDINext();
  void MDICascade();
  void MDITile();
  void MDIIconArrange();
  std::vector<CMDIChildWnd*> GetChildFrames() const;

  CFrameWnd* GetActiveFrame() override;
  CView* GetActiveView() const override;
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Menu of the active child's template, else the frame's own.
  void OnUpdateFrameMenu();

 protected:
  QWidget* CreateFrameWidget(QWidget* parent) override;
  void AddWindowList(QMenu* menu) override;
  void OnWindowCommand(UINT id);
  void OnUpdateWindowCommand(CCmdUI* ui);

 private:
  friend class CMDIChildWnd;
  QMdiArea* mdi_ = nullptr;
  const kelres::MenuTemplate* ownMenu_ = nullptr;
  UINT shownMenu_ = 0;
  std::vector<QAction*> windowList_;
};

class CMDIChildWnd : public CFrameWnd {
 public:
  CMDIChildWnd();
  ~CMDIChildWnd() override;
  // The child is a QMdiSubWindow in parent's MDI area; its view comes from
  // the context.
  BOOL LoadFrame(UINT idResource, DWORD style, CWnd* parent, CCreateContext* context) override;
  CMDIFrameWnd* GetMDIFrame() const { return mdiFrame_; }
  QMdiSubWindow* GetSubWindow() const;
  void MDIActivate();
  void InitialUpdateFrame(CDocument* doc, BOOL makeVisible);
  // Disables the system menu's Close item and the close button.
  void DisableClose();
  BOOL DestroyWindow() override;
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

 protected:
  QWidget* CreateFrameWidget(QWidget* parent) override;

 private:
  CMDIFrameWnd* mdiFrame_ = nullptr;
};
