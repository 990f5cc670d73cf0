// CWnd: a window object with a handle (HWND) in the message model and,
// usually, a Qt widget. Messages reach WindowProc through SendMessage,
// PostMessage and DispatchMessage; the widget lives on the user-interface
// thread.
#pragma once
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/cmdtarget.h"

class QWidget;
class CWnd;

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9

// The typed control classes of dialog templates.
class CButton;
class CEdit;
class CListBox;
class CComboBox;

class CWnd : public CCmdTarget {
 public:
  HWND m_hWnd = nullptr;

  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  static CWnd* FromHandle(HWND hwnd);
  static CWnd* FromWidget(QWidget* w);
  HWND GetSafeHwnd() const { return m_hWnd; }
  QWidget* GetWidget() const { return widget_; }

  // Gives this object a handle and binds it to w (owned: deleted with the
  // object or by DestroyWindow).
  virtual BOOL Attach(QWidget* w, bool owned);
  QWidget* Detach();
  virtual BOOL DestroyWindow();

  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
  BOOL KillTimer(UINT_PTR id);

  void SetWindowText(LPCSTR text);
  std::string GetWindowText() const;
  int GetWindowText(LPSTR buffer, int size) const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int cmd);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  BOOL IsZoomed() const;
  CWnd* SetFocus();
  static CWnd* GetFocus();
  void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE);
  void GetWindowRect(LPRECT rect) const;  // screen coordinates
  void GetClientRect(LPRECT rect) const;
  void Invalidate(BOOL erase = TRUE);
  void UpdateWindow();
  CWnd* GetParent() const;

  int GetDlgCtrlID() const;
  void SetDlgCtrlID(int id);
  CWnd* GetDlgItem(int id) const;
  void SetDlgItemText(int id, LPCSTR text);
  std::string GetDlgItemText(int id) const;
  int GetDlgItemText(int id, LPSTR buffer, int size) const;
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
  UINT GetDlgItemInt(int id, BOOL* ok = nullptr, BOOL isSigned = TRUE) const;
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;
  void CheckRadioButton(int first, int last, int check);
  // Lets obj take over the control with that id (its handle stays).
  BOOL SubclassDlgItem(UINT id, CWnd* obj);

  int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

  // Message handling: ON_MESSAGE entries first, then the handlers below,
  // then DefWindowProc.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual BOOL PreTranslateMessage(MSG* msg);
  // WM_COMMAND: routes id and notification code through OnCmdMsg.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual void OnTimer(UINT_PTR id);
  virtual void OnClose();
  virtual void OnDestroy() {}
  virtual void OnEnterIdle(UINT why, CWnd* who);
  // Called once the widget is gone; a window that deletes itself does it here.
  virtual void PostNcDestroy() {}

  // A modal loop of our own pump: sends WM_ENTERIDLE (why, this) to the
  // owner each time the queue runs empty, ends when EndModalLoop is called,
  // and posts WM_QUIT again when it takes one (then returns -1).
  int RunModalLoop(CWnd* owner, UINT why = MSGF_DIALOGBOX);
  void EndModalLoop(int result);
  virtual BOOL ContinueModal() { return inModal_; }

  // The control notifications of a template control reach its parent
  // window as WM_COMMAND (id, code).
  void NotifyParent(int code);

 protected:
  template <class T>
  void ON_MESSAGE(UINT msg, LRESULT (T::*fn)(WPARAM, LPARAM)) {
    messages_.push_back({msg, [this, fn](WPARAM w, LPARAM l) { return (static_cast<T*>(this)->*fn)(w, l); }});
  }
  void BindWidget(QWidget* w);  // the widget's properties point here

  QWidget* widget_ = nullptr;
  bool ownsWidget_ = false;
  QMetaObject::Connection destroyedConn_;
  bool inModal_ = false;
  int modalResult_ = -1;

 private:
  struct MessageEntry {
    UINT msg;
    std::function<LRESULT(WPARAM, LPARAM)> fn;
  };
  std::vector<MessageEntry> messages_;
  std::vector<std::unique_ptr<CWnd>> wrappers_;  // for GetDlgItem of plain child widgets
  // GetDlgItem's finds by control id, looked at again before each use.
  mutable std::map<int, QPointer<QWidget>> dlgItems_;
  friend class CDialog;
};

// Text of any control widget (labels, buttons, edits, combo boxes, window
// titles of top-level widgets).
namespace kelui {
void SetWidgetText(QWidget* w, const std::string& text);
// Tests: called on the user-interface thread right after SetWidgetText has
// given a control its new text, as the earliest moment a user sees it
// (null: none).
void SetWidgetTextHookForTests(std::function<void(QWidget*)> hook);
std::string WidgetText(const QWidget* w);
// The frame or dialog that owns w's top-level window, if any.
CWnd* OwnerWindow(QWidget* w);
}  // namespace kelui
