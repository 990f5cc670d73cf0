// The Select CD dialog: one line per freedb match (its title as the server
// sent it), the first selected. The caller sets m_pResult and m_nPromptId,
// runs it modally and reads m_nSelected (-1 unless OK chose a line).
#pragma once
#include "platform/ui/dialog.h"

class CFreedbQueryResult;

class CSelectCDDlg : public CDialog {
 public:
  explicit CSelectCDDlg(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;

  CFreedbQueryResult* m_pResult = nullptr;
  UINT m_nPromptId = 0;
  int m_nSelected = -1;
  CListBox* m_pList = nullptr;
  BOOL m_bInitialized = FALSE;
};
