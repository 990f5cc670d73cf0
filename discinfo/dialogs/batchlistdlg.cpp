/*
 * Fills the list with the lines read from the batch list when the dialog opens, and keeps Delete
 * Entry enabled only while a line is selected. Every command checks this again after the base
 * class has handled it. A delete removes the entry from the file first and drops the list line
 * only when that succeeded.
 */
#include "discinfo/dialogs/batchlistdlg.h"

#include "discinfo/batch.h"
#include "resources/resource.h"

CBatchListDlg::CBatchListDlg(CWnd* parent) : CDialog(IDD_BATCH_LIST, parent) {
  ON_BN_CLICKED(IDC_DELETE_ENTRY, &CBatchListDlg::OnDeleteEntry);
}

CListBox* CBatchListDlg::List() const { return dynamic_cast<CListBox*>(GetDlgItem(IDC_BATCH_LIST)); }

BOOL CBatchListDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // While the list is being filled, OnCommand leaves the button alone; it is set again below.
  initialized_ = false;
  if (CListBox* list = List()) {
    list->ResetContent();
    for (const keldisc::TBatchListLine& line : keldisc::ReadBatchList()) list->AddString(line.text.c_str());
  }
  if (CWnd* del = GetDlgItem(IDC_DELETE_ENTRY)) del->EnableWindow(FALSE);
  initialized_ = true;
  return TRUE;
}

void CBatchListDlg::UpdateDeleteButton() {
  CListBox* list = List();
  if (CWnd* del = GetDlgItem(IDC_DELETE_ENTRY)) del->EnableWindow(list && list->GetCurSel() != LB_ERR);
}

BOOL CBatchListDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CDialog::OnCommand(wParam, lParam);
  if (initialized_ && GetWidget()) UpdateDeleteButton();
  return handled;
}

void CBatchListDlg::OnDeleteEntry() {
  CListBox* list = List();
  if (!list) return;
  const int s = list->GetCurSel();
  if (s == LB_ERR || !keldisc::DeleteBatchEntry(s)) return;
  list->DeleteString(s);
  const int count = list->GetCount();
  if (count > 0) list->SetCurSel(s < count ? s : count - 1);
}
