// Dialogs built from dialog templates: controls with their ids, positions
// converted from dialog units with the dialog font's base units, tab order
// in template order; modal (our own modal loop) or modeless.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <QtCore/qnamespace.h>

#include "platform/res/restable.h"
#include "platform/ui/wnd.h"

class QDialog;
class QFont;

#define DS_SETFONT 0x40
#define DS_MODALFRAME 0x80
#define DS_CONTROL 0x0400

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT idTemplate = 0, CWnd* parent = nullptr);
  CDialog(const kelres::DialogTemplate* t, CWnd* parent);
  ~CDialog() override;

  // Modal: builds the window, OnInitDialog, then our modal loop until
  // EndDialog; returns its result (-1 when the template is missing or a
  // WM_QUIT ended the loop; the WM_QUIT is posted again).
  virtual INT_PTR DoModal();
  // Modeless: builds the window (shown when the template says WS_VISIBLE).
  BOOL Create(UINT idTemplate, CWnd* parent = nullptr);
  BOOL CreateIndirect(const kelres::DialogTemplate* t, CWnd* parent = nullptr);
  // Ends the modal loop; a modeless dialog is hidden and then destroyed
  // (never left hidden but alive).
  void EndDialog(int result);

  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // Dialog units to pixels with this dialog's base units (MapDialogRect).
  void MapDialogRect(LPRECT rect) const;
  SIZE GetBaseUnits() const { return base_; }
  QDialog* GetDialog() const;
  // Builds the template's controls into parent (for pages and panels).
  BOOL BuildInto(QWidget* parent, const kelres::DialogTemplate& t);
  // Gives control id the height its text needs at its width (a text that
  // wraps): the controls below it and the dialog's bottom move down by as
  // much. A text that fits leaves everything as it is.
  void FitTextHeight(int id);

  // The base units of a font as Windows computes them: the average width of
  // the 52 letters, rounded, and the font height.
  static SIZE BaseUnitsOf(const QFont& font);
  static QFont TemplateFont(const kelres::DialogTemplate& t);
  // The frame a dialog's style asks for, as Qt window flags: a title bar
  // with WS_CAPTION (an overlapped window always has one), the system menu
  // and close box with WS_SYSMENU, a minimise or maximise box only with
  // WS_MINIMIZEBOX or WS_MAXIMIZEBOX.
  static Qt::WindowFlags FrameFlags(uint32_t style);

 protected:
  friend class CPropertySheet;
  const kelres::DialogTemplate* FindTemplate() const;
  BOOL Build(bool child, QWidget* parentWidget);
  // After a modal run: no longer modal, the control wrappers go, then the
  // widget.
  void DestroyAfterModal();

  UINT idTemplate_ = 0;
  const kelres::DialogTemplate* template_ = nullptr;
  CWnd* parent_ = nullptr;
  SIZE base_{0, 0};
  int result_ = -1;
  bool modal_ = false;
  std::vector<std::unique_ptr<CWnd>> controls_;
};

// Typed controls of templates (GetDlgItem returns them).
class CButton : public CWnd {
 public:
  int GetCheck() const;
  void SetCheck(int check);
};

class CEdit : public CWnd {
 public:
  void SetSel(int start, int end, BOOL noScroll = FALSE);
  void LimitText(int chars);
  // At most that many bytes of UTF-8: a typed or inserted text that would
  // not fit is refused whole, so nothing is cut.
  void LimitTextBytes(int bytes);
  void ReplaceSel(LPCSTR text);
  void SetReadOnly(BOOL readOnly = TRUE);
};

#define LB_ERR (-1)
#define CB_ERR (-1)

class CListBox : public CWnd {
 public:
  int AddString(LPCSTR text);
  int InsertString(int index, LPCSTR text);
  int DeleteString(int index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  int GetSel(int index) const;
  int SetSel(int index, BOOL select = TRUE);
  int GetSelCount() const;
  std::string GetText(int index) const;
  int SetItemData(int index, uintptr_t data);
  uintptr_t GetItemData(int index) const;
  int FindStringExact(int start, LPCSTR text) const;
};

class CComboBox : public CWnd {
 public:
  int AddString(LPCSTR text);
  int InsertString(int index, LPCSTR text);
  int DeleteString(int index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  std::string GetLBText(int index) const;
  int SetItemData(int index, uintptr_t data);
  uintptr_t GetItemData(int index) const;
  int FindStringExact(int start, LPCSTR text) const;
  void LimitText(int chars);
  // The edit field of a drop-down combo: at most that many bytes of UTF-8,
  // as CEdit::LimitTextBytes.
  void LimitTextBytes(int bytes);
};

// A list box whose items carry check boxes (CLBN_CHKCHANGE on a change).
class CCheckListBox : public CListBox {
 public:
  // Makes the list widget of a template control (or a new one) checkable.
  BOOL Attach(QWidget* w, bool owned) override;
  void SetCheck(int index, int check);
  int GetCheck(int index) const;
  void Enable(int index, BOOL enabled = TRUE);
  BOOL IsEnabled(int index) const;
  int AddString(LPCSTR text);
};
