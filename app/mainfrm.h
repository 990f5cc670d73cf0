// The program's MDI main window with its toolbars, status bar, placement in
// section "Layout", close guard and private messages; and the child frame of
// a drive window.
#pragma once
#include <memory>
#include <string>

#include "app/instancesocket.h"
#include "app/namesbar.h"
#include "settings/settings.h"
#include "platform/ui/bars.h"
#include "platform/ui/frame.h"

class CCDInfo;

// Private window messages of the main frame.
#define WM_IDENTIFY_MAINFRAME (WM_USER + 0x1F9)
#define WM_LOOKUP_CDINFO (WM_USER + 0x1FB)

// The pair that WM_IDENTIFY_MAINFRAME must carry in wParam and lParam.
constexpr uint32_t kIdentifyWParam = 0x4B454C33;  // "KEL3"
constexpr uint32_t kIdentifyLParam = 0x32574E44;

// The block of WM_LOOKUP_CDINFO, owned by the sender.
struct TLookupRequest {
  TSettings Settings;
  HANDLE Event;
  CCDInfo* CDInfo;
};

constexpr UINT_PTR kUpdateTimerId = 0x4242;
constexpr UINT kUpdateTimerPeriod = 120000;

class CMainFrame : public CMDIFrameWnd {
 public:
  CMainFrame();

  BOOL LoadFrame(UINT idResource, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                 CCreateContext* context = nullptr) override;
  int OnCreate() override;
  void OnClose() override;
  // A close asked for while nothing was busy is dropped when a copy or
  // query began on a drive before it was due.
  BOOL CanCloseNow() override;
  void OnTimer(UINT_PTR id) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnEnterIdle(UINT why, CWnd* who) override;
  void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu) override;
  void OnMenuSelect(UINT itemId, UINT flags, HMENU menu) override;
  BOOL PreTranslateMessage(MSG* msg) override;

  LRESULT OnIdentify(WPARAM wParam, LPARAM lParam);
  LRESULT OnLookupCD(WPARAM wParam, LPARAM lParam);

  void DockBarBeside(CControlBar* bar, CControlBar* leftOf);
  // The Toolbars popup at a screen point (right click on a control bar).
  void ShowBarMenu(int x, int y);

  void OnFocusArtist();
  void OnFocusTitle();
  void OnFocusCategory();
  void OnUpdateCategories();
  void OnUpdateUpdateCategories(CCmdUI* ui);
  void OnNextWindow();
  void OnAutoCopy();
  // Copy from selected drives (Ctrl+B).
  void OnCopyDrives();
  void OnUpdateAutoCopy(CCmdUI* ui);
  void OnUpdateDiscPane(CCmdUI* ui);
  // Sets a status pane's text, with one blank after it, and sizes the pane
  // to it; a pane whose handler disabled it shows nothing.
  void SetPane(CCmdUI* ui, const std::string& text);
  void OnUpdateDisabledPane(CCmdUI* ui);

  // The door for other starts of the program (identification, bring to front).
  std::unique_ptr<CInstanceSocket> m_pInstanceSocket;

  CNewToolBar m_wndPlayerBar;
  CNewToolBar m_wndCopyBar;
  CNewToolBar m_wndInfoBar;
  CNamesToolBar m_wndNamesBar;
  CNewToolBar m_wndConfigBar;
  CStatusBar m_wndStatusBar;

  UINT_PTR GetUpdateTimer() const { return m_nUpdateTimer; }

 private:
  UINT m_nSavedPaneId = 0;
  UINT m_nSavedPaneStyle = 0;
  int m_nSavedPaneWidth = -1;
  std::string m_strSavedPaneText;
  UINT_PTR m_nUpdateTimer = 0;
};
