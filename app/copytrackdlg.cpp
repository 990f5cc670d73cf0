/*
 * Prepares the classic save dialog. The constructor adds the panel template, sets the title and
 * binds the script switch. OnInitDialog fills the track list and the switch, and each click on the
 * switch is copied into m_bUseScript for the caller.
 */
#include "app/copytrackdlg.h"

#include <cstdio>

#include "app/copytracksdlg.h"
#include "platform/ui/resources.h"
#include "resources/copydialogs_ids.h"

CCopyTrack::CCopyTrack(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                       LPCSTR lpszFilter, CWnd* pParentWnd)
    : CFileDialog(bOpenFileDialog, lpszDefExt, lpszFileName, dwFlags, lpszFilter, pParentWnd) {
  m_strTitle = AfxLoadString(IDS_COPY_TRACKS_TITLE);
  m_ofn.Flags |= OFN_ENABLETEMPLATE;
  m_ofn.lpTemplateName = MAKEINTRESOURCE(IDD_COPY_CLASSIC_PANEL);
  // lpstrTitle points into m_strTitle, which must stay unchanged while the dialog runs.
  m_ofn.lpstrTitle = m_strTitle.c_str();
  ON_BN_CLICKED(IDC_USE_SCRIPT, &CCopyTrack::OnUseScript);
}

std::string CCopyTrack::TrackNumbers(const int32_t* tracks, int32_t count) {
  std::string text;
  // A null array or a count of 0 or less gives an empty text. Numbers above 99 print in full.
  for (int i = 0; tracks && i < count; ++i) {
    char number[16];
    // The +1 turns the 0-based indexes into track numbers as shown to the user.
    std::snprintf(number, sizeof number, i == 0 ? "%02d" : ", %02d", tracks[i] + 1);
    text += number;
  }
  return text;
}

BOOL CCopyTrack::OnInitDialog() {
  SetDlgItemText(IDC_CLASSIC_TRACKS, TrackNumbers(m_pTracks, m_nTracks).c_str());
  // Without a script the box is greyed and shows unticked, whatever the
  // setting holds; the setting itself is kept for when a script is there.
  const bool scripts = ScriptListNotEmpty();
  if (CWnd* box = GetDlgItem(IDC_USE_SCRIPT)) box->EnableWindow(scripts);
  // Only the box's look is set here; m_bUseScript changes only when the user clicks.
  CheckDlgButton(IDC_USE_SCRIPT, scripts && m_bUseScript ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

void CCopyTrack::OnUseScript() {
  m_bUseScript = IsDlgButtonChecked(IDC_USE_SCRIPT) == BST_CHECKED ? TRUE : FALSE;
}
