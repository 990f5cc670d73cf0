// The question before an existing output file is overwritten.
#include "copy/overwritedlg.h"

#include "app/settings.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

namespace {

constexpr UINT IDS_COPY_FILE_EXISTS = 331;

// The text with its "%s" replaced by arg and "%%" by '%' (the text is never
// used as a format, so that a translation cannot break the call).
std::string FormatText(const std::string& text, const char* arg) {
  std::string out;
  bool argUsed = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (text[i + 1] == 's' && !argUsed) {
        out += arg;
        argUsed = true;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

COverwriteDlg::COverwriteDlg(const char* path, BOOL moreTracks, CWnd* parent)
    : CDialog(IDD_OVERWRITE, parent), m_bMoreTracks(moreTracks) {
  kelapp::CopyTextField(m_szFile, path ? path : "");
  ON_BN_CLICKED(IDYES, &COverwriteDlg::OnYes);
  ON_BN_CLICKED(IDC_OVERWRITE_ALL, &COverwriteDlg::OnAll);
  ON_BN_CLICKED(IDNO, &COverwriteDlg::OnNo);
}

BOOL COverwriteDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CWinApp* app = AfxGetApp();
  SetWindowText(app ? app->m_pszAppName.c_str() : "");
  MessageBeep(MB_ICONEXCLAMATION);
  SetDlgItemText(IDC_OVERWRITE_TEXT, FormatText(AfxLoadString(IDS_COPY_FILE_EXISTS), m_szFile).c_str());
  if (CWnd* all = GetDlgItem(IDC_OVERWRITE_ALL)) all->EnableWindow(m_bMoreTracks ? TRUE : FALSE);
  return TRUE;
}

void COverwriteDlg::OnCancel() { EndDialog(IDNO); }

void COverwriteDlg::OnYes() { EndDialog(IDYES); }

void COverwriteDlg::OnAll() {
  if (m_bMoreTracks) EndDialog(IDC_OVERWRITE_ALL);
}

void COverwriteDlg::OnNo() { EndDialog(IDNO); }
