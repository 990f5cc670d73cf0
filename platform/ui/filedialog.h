// The Open and Save As dialogs: Qt's own file dialog (never the desktop's
// native one) driven like the Windows common dialog. An extra panel built
// from a dialog template sits below the standard controls; OnFileNameOK can
// refuse the chosen name and keep the dialog open.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class QFileDialog;
class QString;

#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_ENABLEHOOK 0x00000020u
#define OFN_ENABLETEMPLATE 0x00000040u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u

#ifndef WM_INITDIALOG
#define WM_INITDIALOG 0x0110
#endif
#ifndef MAKEINTRESOURCE
#define MAKEINTRESOURCE(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)
#endif

// The parts of the common dialog's parameter block that the program sets.
struct OPENFILENAME {
  DWORD Flags = 0;
  LPCSTR lpstrInitialDir = nullptr;  // null: the file name's folder, else the current folder
  LPCSTR lpstrTitle = nullptr;       // null: "Open" or "Save As"
  DWORD nFilterIndex = 1;            // 1-based; set to the chosen filter after OK
  LPCSTR lpTemplateName = nullptr;   // MAKEINTRESOURCE(id) or a name, with OFN_ENABLETEMPLATE
};

class CFileDialog : public CDialog {
 public:
  OPENFILENAME m_ofn;

  // lpszFilter: "Wave files (*.wav)|*.wav|All files (*.*)|*.*||"; several
  // patterns of one entry are separated by ';'.
  explicit CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
                       DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = nullptr,
                       CWnd* pParentWnd = nullptr);
  ~CFileDialog() override;

  // IDOK or IDCANCEL; a WM_QUIT ends the dialog with IDCANCEL and is posted
  // again.
  INT_PTR DoModal() override;

  // The chosen file (inside OnFileNameOK: the name being accepted).
  std::string GetPathName() const { return path_; }
  std::string GetFileName() const;
  std::string GetFileExt() const;  // without the dot
  // The folder shown while the dialog is open, else the chosen file's folder.
  std::string GetFolderPath() const;
  QFileDialog* GetFileDialog() const;

 protected:
  // TRUE refuses the name: the dialog stays open.
  virtual BOOL OnFileNameOK() { return FALSE; }
  virtual void OnTypeChange() {}
  virtual void OnFolderChange() {}
  // WM_INITDIALOG runs OnInitDialog (the extra panel exists by then).
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Filter {
    std::string text;
    std::string patterns;  // for Qt, separated by spaces
  };
  void BuildPanel(QFileDialog* fd);
  void Accept();
  int Ask(const std::string& text, UINT type);
  DWORD FilterIndex(const QString& shown) const;

  bool open_;
  std::string defExt_;
  std::string path_;
  std::vector<Filter> filters_;
};
