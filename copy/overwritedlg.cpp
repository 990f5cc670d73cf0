// The question before an existing output file is overwritten.
#include "copy/overwritedlg.h"

#include "settings/settings.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

COverwriteDlg::COverwriteDlg(const char* path, BOOL moreTracks, CWnd* parent)
    : CDialog(IDD_OVERWRITE, parent), m_bMoreTracks(moreTracks) {
  kelsettings::CopyTextField(m_szFile, path ? path : "");
  ON_BN_CLICKED(IDYES, &COverwriteDlg::OnYes);
  ON_BN_CLICKED(IDC_OVERWRITE_ALL, &COverwriteDlg::OnAll);
  ON_BN_CLICKED(IDNO, &COverwriteDlg::OnNo);
}

BOOL COverwriteDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CWinApp* app = AfxGetApp();
  SetWindowText(app ? app->m_pszAppName.c_str() : "");
  MessageBeep(MB_ICONEXCLAMATION);
  SetDlgItemText(IDC_OVERWRITE_TEXT, AfxFormatString1(IDS_COPY_FILE_EXISTS, m_szFile).c_str());
  // A long path takes more lines than the template has room for: the text
  // and the window grow, so that the question under it stays in view.
  FitTextHeight(IDC_OVERWRITE_TEXT);
  if (CWnd* all = GetDlgItem(IDC_OVERWRITE_ALL)) all->EnableWindow(m_bMoreTracks ? TRUE : FALSE);
  return TRUE;
}

void COverwriteDlg::OnCancel() { EndDialog(IDNO); }

void COverwriteDlg::OnYes() { EndDialog(IDYES); }

void COverwriteDlg::OnAll() {
  if (m_bMoreTracks) EndDialog(IDC_OVERWRITE_ALL);
}

void COverwriteDlg::OnNo() { EndDialog(IDNO); }
