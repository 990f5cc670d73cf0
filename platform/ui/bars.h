// Control bars: toolbars built from a toolbar resource and its bitmap strip,
// and the status bar with panes named by indicator ids.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/frame.h"

class QToolBar;
class QStatusBar;
class QLabel;
class QImage;

#ifndef MK_RBUTTON
#define MK_RBUTTON 0x0002
#endif

#define TBBS_BUTTON 0x0000
#define TBBS_SEPARATOR 0x0001
#define TBBS_CHECKBOX 0x0002
#define TBBS_CHECKED 0x0100
#define TBBS_PRESSED 0x0200
#define TBBS_INDETERMINATE 0x1000
#define TBSTYLE_FLAT 0x0800

#define SBPS_NORMAL 0x0000
#define SBPS_NOBORDERS 0x0100
#define SBPS_POPOUT 0x0200
#define SBPS_DISABLED 0x04000000
#define SBPS_STRETCH 0x08000000

class CControlBar : public CWnd {
 public:
  UINT GetBarId() const { return id_; }
  DWORD GetBarStyle() const { return barStyle_; }
  void SetBarStyle(DWORD style) { barStyle_ = style; }
  void EnableDocking(DWORD style);
  DWORD GetDockingStyle() const { return dockStyle_; }
  CFrameWnd* GetDockingFrame() const { return frame_; }
  BOOL IsVisible() const;
  // Updates every item through the frame's command route.
  virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) = 0;

 protected:
  void Register(CWnd* parent, QWidget* w, DWORD style, UINT id);
  UINT id_ = 0;
  DWORD barStyle_ = 0, dockStyle_ = 0;
  CFrameWnd* frame_ = nullptr;
};

class CToolBar : public CControlBar {
 public:
  BOOL CreateEx(CWnd* parent, DWORD ctrlStyle = TBSTYLE_FLAT,
                DWORD style = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP, UINT id = AFX_IDW_TOOLBAR);
  BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR);
  // The toolbar resource's buttons with the images of the bitmap of the
  // same id; tooltips and fly-by prompts from the string table.
  virtual BOOL LoadToolBar(UINT id);
  BOOL SetButtons(const UINT* ids, int count);
  BOOL SetBitmap(const kelres::Image& strip, int buttonWidth, int buttonHeight);
  int GetCount() const;
  UINT GetItemID(int index) const;
  int CommandToIndex(UINT id) const;
  void GetItemRect(int index, LPRECT rect) const;
  UINT GetButtonStyle(int index) const;
  void SetButtonStyle(int index, UINT style);
  // Puts a control in the place of a button (its image and action go).
  void SetButtonWidget(int index, QWidget* w);
  QToolBar* GetToolBar() const;
  QAction* GetButtonAction(int index) const;
  void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

 protected:
  std::vector<QAction*> actions_;  // in button order, separators included
  std::vector<UINT> ids_;
};

class CNewToolBar : public CToolBar {
 public:
  // Loads as the base does and makes the buttons flat.
  BOOL LoadToolBar(UINT id) override;

 protected:
  // The flat look: a style sheet for the bar's tool buttons, set on the bar
  // (whose every child then goes through the style sheet's style).
  virtual void MakeButtonsFlat();
  // The same look set on each tool button the bar holds now, for a bar whose
  // other children (fields, labels) had better keep the plain style.
  void MakeOwnButtonsFlat();
};

class CStatusBar : public CControlBar {
 public:
  BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
  // One pane per id (ID_SEPARATOR for the stretching message pane); each
  // shows the string of its id and is sized to it.
  BOOL SetIndicators(const UINT* ids, int count);
  int GetCount() const { return static_cast<int>(panes_.size()); }
  UINT GetItemID(int index) const;
  int CommandToIndex(UINT id) const;
  BOOL SetPaneText(int index, LPCSTR text, BOOL update = TRUE);
  std::string GetPaneText(int index) const;
  void GetPaneInfo(int index, UINT& id, UINT& style, int& width) const;
  void SetPaneInfo(int index, UINT id, UINT style, int width);
  QLabel* GetPaneLabel(int index) const;
  void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

 private:
  struct Pane {
    UINT id;
    UINT style;
    int width;
    QLabel* label;
    std::string text;
  };
  void Apply(Pane& p);
  std::vector<Pane> panes_;
};
