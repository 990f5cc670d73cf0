// "Edit extended Pathname" / "Edit extended Filename": one name pattern,
// with a button per template letter that inserts it at the caret.
#pragma once
#include "platform/ui/dialog.h"
#include "settings/settings.h"

class CEditPatternDlg : public CDialog {
 public:
  explicit CEditPatternDlg(CWnd* parent = nullptr);

  char m_szPattern[kSettingsTextField] = {};  // filled before DoModal, read after IDOK
  BOOL m_bFileName = FALSE;                   // FALSE: the path pattern

  BOOL OnInitDialog() override;
  void OnOK() override;
  // The text a token button inserts in this mode ("" for other ids).
  const char* TokenText(UINT id) const;

 private:
  void OnInsertToken(UINT id);
};
