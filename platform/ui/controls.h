// Common controls of the settings pages: the up-down control of templates
// ("msctls_updown32") with its buddy edit, the bitmap button that loads its
// four images by name, and the tool-tip control.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class QWidget;

// Up-down styles.
#define UDS_WRAP 0x0001u
#define UDS_SETBUDDYINT 0x0002u
#define UDS_ALIGNRIGHT 0x0004u
#define UDS_ALIGNLEFT 0x0008u
#define UDS_AUTOBUDDY 0x0010u
#define UDS_ARROWKEYS 0x0020u
#define UDS_HORZ 0x0040u
#define UDS_NOTHOUSANDS 0x0080u

namespace kelui {
// The widget of a template's up-down control (dialog.cpp builds it): the
// control before it in the template becomes its buddy when the style says
// UDS_AUTOBUDDY.
QWidget* CreateUpDown(QWidget* parent, uint32_t style, QWidget* previous);
// Binds such a control to its buddy once both have their places.
void BindUpDownBuddy(QWidget* w);
}  // namespace kelui

// The up-down control: a range, a position, and a buddy edit into which the
// position is written as a decimal (UDS_SETBUDDYINT). The arrows and, with
// UDS_ARROWKEYS, the Up and Down keys in the buddy step the position by 1
// within the range (wrapping with UDS_WRAP). The buddy's text is the
// position when it holds a number inside the range.
class CSpinButtonCtrl : public CWnd {
 public:
  void SetRange(short lower, short upper) { SetRange32(lower, upper); }
  void SetRange32(int lower, int upper);
  void GetRange32(int& lower, int& upper) const;
  // The position (clamped to the range); the buddy shows it.
  int SetPos(int pos);
  int SetPos32(int pos) { return SetPos(pos); }
  // The position: the buddy's number when the buddy holds one inside the
  // range, else the last position set.
  int GetPos() const;
  int GetPos32() const { return GetPos(); }
  CWnd* SetBuddy(CWnd* buddy);
  CWnd* GetBuddy() const;
  // One step as the arrows make it (delta +1 up, -1 down).
  void Step(int delta);
};

// A push button drawn from four bitmaps named by its caption with the
// suffixes U (up), D (down), F (focused) and X (disabled). A missing image
// is not used: the up image stands in for it, and without an up image the
// button keeps its text.
class CBitmapButton : public CWnd {
 public:
  ~CBitmapButton() override;
  // Takes over control id of parent and loads the images of its caption.
  BOOL AutoLoad(UINT id, CWnd* parent);
  // Loads the images by name (up required for any drawing).
  BOOL LoadBitmaps(const std::string& up, const std::string& down = {}, const std::string& focus = {},
                   const std::string& disabled = {});
  void SizeToContent();
  // Which image the button shows now: 'U', 'D', 'F', 'X', or 0 for none.
  char CurrentImage() const;
  bool HasImage(char which) const;

 private:
  class Painter;
  Painter* painter_ = nullptr;
};

// Tool-tip styles.
#define TTS_ALWAYSTIP 0x01u
#define TTS_NOPREFIX 0x02u

// The tool-tip control: texts shown over tools (child windows) of one
// owner. With TTS_ALWAYSTIP they show also while the owner's window is not
// the active one. Tool tips always stay above every other window.
class CToolTipCtrl : public CWnd {
 public:
  ~CToolTipCtrl() override;
  BOOL Create(CWnd* parent, DWORD style = 0);
  void Activate(BOOL activate);
  BOOL IsActive() const { return active_; }
  // A tool with a text, or a string id of the resources.
  BOOL AddTool(CWnd* tool, LPCSTR text);
  BOOL AddTool(CWnd* tool, UINT idText);
  // The text over that tool ("" when it is none of ours).
  std::string GetToolText(CWnd* tool) const;
  int GetToolCount() const { return static_cast<int>(tools_.size()); }
  // Mouse messages of the owner pass through here; Qt shows the tips from
  // the same events, so the control only counts them.
  void RelayEvent(const MSG* msg);
  int RelayedCount() const { return relayed_; }
  // Tool tips are top-level windows that stay above the others.
  BOOL SetTopMost() { return TRUE; }
  DWORD GetStyle() const { return style_; }

 private:
  struct Tool {
    HWND hwnd;
    std::string text;
  };
  void Apply();
  CWnd* owner_ = nullptr;
  DWORD style_ = 0;
  bool active_ = false;
  int relayed_ = 0;
  std::vector<Tool> tools_;
};

namespace kelui {
// The keys of accelerator table tableId as shortcuts of target's window and
// its children: each sends WM_COMMAND with the entry's command as a command
// (code 0, which a click handler of a control with that id also takes) to
// target. They go away with the window. Returns the number of keys attached.
int AttachAccelerators(CWnd* target, UINT tableId);
}  // namespace kelui
