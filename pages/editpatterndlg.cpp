/*
 * Edits one name pattern, either a path or a file name. Each token button inserts its template
 * letter at the caret, and OK checks a file-name pattern before the dialog closes.
 */
#include "pages/editpatterndlg.h"

#include <cstring>

#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/pages_ids.h"

namespace {

struct Token {
  UINT id;
  const char* path;
  const char* file;
};
constexpr Token kTokens[] = {
    {IDC_TOKEN_TITLE, "%T\\", "%T"},        {IDC_TOKEN_DISC_ARTIST, "%I\\", "%I"},
    {IDC_TOKEN_TRACKNAME, "%N\\", "%N"},    {IDC_TOKEN_NUMBER, "%U\\", "%U"},
    {IDC_TOKEN_CDID, "%D\\", "%D"},         {IDC_TOKEN_TRACK_ARTIST, "%A\\", "%A"},
    {IDC_TOKEN_CATEGORY, "%C\\", "%C"},     {IDC_TOKEN_ISRC, "%R\\", "%R"},
};

}  // namespace

CEditPatternDlg::CEditPatternDlg(CWnd* parent) : CDialog(IDD_EDIT_PATTERN, parent) {
  // Each token id is registered as a one-id range so the shared handler receives the id of the
  // button pressed.
  for (const Token& t : kTokens) ON_COMMAND_RANGE(t.id, t.id, &CEditPatternDlg::OnInsertToken);
}

const char* CEditPatternDlg::TokenText(UINT id) const {
  for (const Token& t : kTokens)
    if (t.id == id) return m_bFileName ? t.file : t.path;
  return "";
}

BOOL CEditPatternDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(AfxLoadString(m_bFileName ? IDS_EDIT_FILE_CAPTION : IDS_EDIT_PATH_CAPTION).c_str());
  SetDlgItemText(IDC_PATTERN_LABEL, AfxLoadString(m_bFileName ? IDS_FILE_LABEL : IDS_PATH_LABEL).c_str());
  if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(IDC_PATTERN))) {
    // One byte below the field size leaves room for the terminator.
    edit->LimitTextBytes(static_cast<int>(kSettingsTextField - 1));
    edit->SetWindowText(std::string(kelsettings::FieldText(m_szPattern)).c_str());
  }
  return TRUE;
}

void CEditPatternDlg::OnInsertToken(UINT id) {
  if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(IDC_PATTERN))) {
    edit->ReplaceSel(TokenText(id));
    edit->SetFocus();
  }
}

void CEditPatternDlg::OnOK() {
  // The pattern is copied before the checks, so a refused file name is already in m_szPattern
  // while the dialog stays open.
  kelsettings::CopyTextField(m_szPattern, GetDlgItemText(IDC_PATTERN));
  if (m_bFileName) {
    if (!m_szPattern[0]) {
      AfxMessageBox(IDS_NO_FILENAME, MB_ICONEXCLAMATION);
      return;
    }
    // A file name may contain neither slash; a path pattern is accepted empty or with separators.
    if (std::strpbrk(m_szPattern, "\\/")) {
      AfxMessageBox(IDS_FILENAME_HAS_DIRS, MB_ICONEXCLAMATION);
      return;
    }
  }
  EndDialog(IDOK);
}
