// Property sheets: a tab per page (each page a child dialog from its
// template, made when first shown), OK, Cancel and Apply.
#pragma once
#include <vector>

#include "platform/ui/dialog.h"

class QTabWidget;
class QPushButton;

#define ID_APPLY_NOW 0x3021

class CPropertySheet;

class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT idTemplate = 0, UINT idCaption = 0);
  CPropertyPage(const kelres::DialogTemplate* t, LPCSTR caption = nullptr);
  // A page that goes before its sheet (a member of a derived sheet, or held
  // apart from it) leaves the sheet's list; a sheet that goes first lets go
  // of its pages.
  ~CPropertyPage() override;

  virtual BOOL OnSetActive() { return TRUE; }
  virtual BOOL OnKillActive() { return TRUE; }
  // Default: OnOK, then TRUE; FALSE keeps the sheet open on this page.
  virtual BOOL OnApply();
  void OnOK() override {}
  void OnCancel() override {}
  void SetModified(BOOL changed = TRUE);
  BOOL IsModified() const { return modified_; }
  bool WasCreated() const { return widget_ != nullptr; }
  std::string GetCaption() const;
  CPropertySheet* GetSheet() const { return sheet_; }

 private:
  friend class CPropertySheet;
  BOOL CreatePage(QWidget* parent);
  UINT idCaption_ = 0;
  std::string caption_;
  bool modified_ = false;
  CPropertySheet* sheet_ = nullptr;
};

class CPropertySheet : public CWnd {
 public:
  explicit CPropertySheet(LPCSTR caption = nullptr, CWnd* parent = nullptr, UINT selectPage = 0);
  ~CPropertySheet() override;

  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  CPropertyPage* GetPage(int index) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  BOOL SetActivePage(int index);
  // Our modal loop until OK (every made page applies) or Cancel.
  virtual INT_PTR DoModal();
  QTabWidget* GetTabs() const { return tabs_; }
  // The sheet's buttons, as a user would press them.
  void PressButton(int id);
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  // While a page waits for work of its own (with the messages pumped), the
  // sheet's buttons, tabs and pages are disabled and OK, Cancel, Apply and
  // closing the window are ignored, so that no page goes away meanwhile.
  void SetBusy(BOOL busy);
  BOOL IsBusy() const { return busy_; }
  // The next page (delta 1) or the previous one (-1), wrapping round, as
  // Ctrl+Tab / Ctrl+PageDown and Ctrl+Shift+Tab / Ctrl+PageUp do.
  void StepPage(int delta);

 protected:
  // Every shown page accepted its OK or Apply.
  virtual void OnApplied() {}

 private:
  friend class CPropertyPage;
  bool ApplyAll();
  void UpdateApply();
  std::string caption_;
  CWnd* parent_;
  UINT startPage_;
  std::vector<CPropertyPage*> pages_;
  QTabWidget* tabs_ = nullptr;
  QPushButton* apply_ = nullptr;
  int current_ = -1;
  int result_ = IDCANCEL;
  bool switching_ = false;
  bool busy_ = false;
};
