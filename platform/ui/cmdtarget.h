// Objects that take commands: CObject with runtime classes, CCmdTarget with
// its command map, and CCmdUI, through which update handlers enable, check
// and name menu items, toolbar buttons and status panes.
#pragma once
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/ui/winuser.h"

// Framework command and string ids.
#define ID_APP_EXIT 0xE141
#define ID_APP_ABOUT 0xE140
#define ID_WINDOW_NEW 0xE130
#define ID_WINDOW_ARRANGE 0xE131
#define ID_WINDOW_CASCADE 0xE132
#define ID_WINDOW_TILE_HORZ 0xE133
#define ID_WINDOW_TILE_VERT 0xE134
#define ID_NEXT_PANE 0xE150
#define ID_VIEW_TOOLBAR 0xE800
#define ID_VIEW_STATUS_BAR 0xE801
#define AFX_IDS_IDLEMESSAGE 0xE001
#define AFX_IDW_STATUS_BAR 0xE801
#define AFX_IDW_TOOLBAR 0xE800
#define AFX_IDM_FIRST_MDICHILD 0xFF00
#define ID_SEPARATOR 0

class QAction;

class CObject {
 public:
  virtual ~CObject() = default;
};

struct CRuntimeClass {
  const char* m_lpszClassName;
  CObject* (*m_pfnCreateObject)();
  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

template <class T>
const CRuntimeClass* RuntimeClassOf() {
  static const CRuntimeClass rc{typeid(T).name(), []() -> CObject* { return new T; }};
  return &rc;
}
#define RUNTIME_CLASS(T) (::RuntimeClassOf<T>())

// Notification codes of OnCmdMsg: a command (or a control notification, whose
// code is the notification), or the request to update a command's state.
constexpr int CN_COMMAND = 0;
constexpr int CN_UPDATE_COMMAND_UI = -1;

class CCmdTarget;

// Filled by OnCmdMsg when it is only asked whether a handler exists.
struct AFX_CMDHANDLERINFO {
  CCmdTarget* pTarget = nullptr;
};

class CCmdUI {
 public:
  UINT m_nID = 0;
  UINT m_nIndex = 0;
  BOOL m_bEnableChanged = FALSE;
  BOOL m_bContinueRouting = FALSE;
  // What the handlers asked for (also when nothing shows it).
  BOOL m_bEnabled = TRUE;
  int m_nCheck = 0;
  bool m_bTextSet = false;
  std::string m_strText;

  virtual ~CCmdUI() = default;
  virtual void Enable(BOOL on = TRUE);
  virtual void SetCheck(int check = 1);
  virtual void SetRadio(BOOL on = TRUE) { SetCheck(on ? 1 : 0); }
  virtual void SetText(LPCSTR text);
  void ContinueRouting() { m_bContinueRouting = TRUE; }
  // Asks target's update handler; without one that enables or disables,
  // and with disableIfNoHandler, enables exactly when a command handler
  // exists. Returns whether an update handler took it.
  BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);
};

// A CCmdUI for a menu item or toolbar button.
class CActionCmdUI : public CCmdUI {
 public:
  explicit CActionCmdUI(QAction* action, bool showText = true);
  void Enable(BOOL on = TRUE) override;
  void SetCheck(int check = 1) override;
  void SetText(LPCSTR text) override;

 private:
  QAction* action_;
  bool showText_;
};

class CCmdTarget : public CObject {
 public:
  // Handles a command (nCode CN_COMMAND or a control notification) or its
  // update (CN_UPDATE_COMMAND_UI, pExtra = CCmdUI*). With pHandlerInfo the
  // call only tells whether a handler exists. TRUE when handled.
  virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);

 protected:
  // Command map entries; later entries (those of a derived class) win.
  template <class T>
  void ON_COMMAND(UINT id, void (T::*fn)()) {
    Add(CN_COMMAND, id, id, [this, fn](UINT, void*) { (static_cast<T*>(this)->*fn)(); return TRUE; });
  }
  template <class T>
  void ON_COMMAND_RANGE(UINT first, UINT last, void (T::*fn)(UINT)) {
    Add(CN_COMMAND, first, last, [this, fn](UINT id, void*) { (static_cast<T*>(this)->*fn)(id); return TRUE; });
  }
  // The handler's FALSE lets the command go on to the next target.
  template <class T>
  void ON_COMMAND_EX(UINT id, BOOL (T::*fn)(UINT)) {
    Add(CN_COMMAND, id, id, [this, fn](UINT i, void*) { return (static_cast<T*>(this)->*fn)(i); });
  }
  template <class T>
  void ON_UPDATE_COMMAND_UI(UINT id, void (T::*fn)(CCmdUI*)) {
    ON_UPDATE_COMMAND_UI_RANGE(id, id, fn);
  }
  template <class T>
  void ON_UPDATE_COMMAND_UI_RANGE(UINT first, UINT last, void (T::*fn)(CCmdUI*)) {
    Add(CN_UPDATE_COMMAND_UI, first, last, [this, fn](UINT, void* extra) {
      auto* ui = static_cast<CCmdUI*>(extra);
      ui->m_bContinueRouting = FALSE;
      (static_cast<T*>(this)->*fn)(ui);
      return ui->m_bContinueRouting ? FALSE : TRUE;
    });
  }
  template <class T>
  void ON_CONTROL(int code, UINT id, void (T::*fn)()) {
    Add(code, id, id, [this, fn](UINT, void*) { (static_cast<T*>(this)->*fn)(); return TRUE; });
  }
  template <class T>
  void ON_BN_CLICKED(UINT id, void (T::*fn)()) { ON_CONTROL(BN_CLICKED, id, fn); }
  template <class T>
  void ON_EN_CHANGE(UINT id, void (T::*fn)()) { ON_CONTROL(EN_CHANGE, id, fn); }
  template <class T>
  void ON_CBN_SELCHANGE(UINT id, void (T::*fn)()) { ON_CONTROL(CBN_SELCHANGE, id, fn); }
  template <class T>
  void ON_LBN_SELCHANGE(UINT id, void (T::*fn)()) { ON_CONTROL(LBN_SELCHANGE, id, fn); }
  template <class T>
  void ON_LBN_DBLCLK(UINT id, void (T::*fn)()) { ON_CONTROL(LBN_DBLCLK, id, fn); }

 private:
  struct Entry {
    int code;
    UINT first, last;
    std::function<BOOL(UINT, void*)> fn;
  };
  void Add(int code, UINT first, UINT last, std::function<BOOL(UINT, void*)> fn) {
    entries_.push_back(Entry{code, first, last, std::move(fn)});
  }
  std::vector<Entry> entries_;
};

namespace kelui {
// While a hold is on (holds nest), every command refuses to run: its
// update ends disabled, so menus, accelerators and toolbar buttons neither
// show it enabled nor execute it. Status bar panes (ids below 8000h and the
// framework's indicators E700h..E7FFh) still update. User-interface thread.
void HoldCommands(bool hold);
bool CommandsHeld();
}  // namespace kelui
