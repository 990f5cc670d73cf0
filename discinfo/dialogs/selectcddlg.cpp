/*
 * Lists the titles of a query result, selects the first one, and keeps OK enabled only while a
 * line is selected. OnOK stores the chosen index in m_nSelected and ends the dialog; any other way
 * out leaves m_nSelected at -1.
 */
#include "discinfo/dialogs/selectcddlg.h"

#include "discinfo/dialogs/dlgtext.h"
#include "discinfo/freedbreply.h"
#include "resources/resource.h"

CSelectCDDlg::CSelectCDDlg(CWnd* parent) : CDialog(IDD_SELECT_CD, parent) {}

BOOL CSelectCDDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_nSelected = -1;
  // While the list is being filled, OnCommand leaves OK alone.
  m_bInitialized = FALSE;
  SetDlgItemText(IDC_SELECT_PROMPT, keldlg::LoadText(m_nPromptId).c_str());
  m_pList = dynamic_cast<CListBox*>(GetDlgItem(IDC_SELECT_LIST));
  if (m_pList) {
    m_pList->ResetContent();
    const int n = m_pResult ? m_pResult->GetCount() : 0;
    for (int i = 0; i < n; ++i) {
      const char* title = m_pResult->GetTitle(i);
      m_pList->AddString(title ? title : "");
    }
    m_pList->SetCurSel(0);
  }
  m_bInitialized = TRUE;
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(m_pList && m_pList->GetCurSel() != LB_ERR);
  return TRUE;
}

BOOL CSelectCDDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CDialog::OnCommand(wParam, lParam);
  // The dialog may have ended (OK, Cancel) or not be filled yet.
  if (m_bInitialized && m_pList && GetWidget())
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(m_pList->GetCurSel() != LB_ERR);
  return handled;
}

void CSelectCDDlg::OnOK() {
  const int sel = m_pList ? m_pList->GetCurSel() : LB_ERR;
  // With no selection, OK does nothing and the dialog stays open.
  if (sel == LB_ERR) return;
  m_nSelected = sel;
  EndDialog(IDOK);
}
