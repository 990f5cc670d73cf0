/*
 * Edits the output-file settings. The default file name and the base folder live directly in
 * controls. The path and file name patterns are held in m_szPathOpt and m_szFileOpt, change only
 * through the pattern dialog, and refresh their previews on each change. OnApply requires at least
 * one of the two patterns to produce unique names, then copies everything into the record.
 * PreTranslateMessage relays messages to the tooltip so that it can show.
 */
#include "pages/wavefiletab.h"

#include <unistd.h>

#include <cstring>

#include "pages/editpatterndlg.h"
#include "discinfo/nametemplate.h"
#include "platform/ui/folderbrowse.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/discinfo_ids.h"
#include "resources/pages_ids.h"

CWavefileTab::CWavefileTab() : CSettingsPage(IDD_WAVEFILE) {
  ON_CONTROL(EN_CHANGE, IDC_DEFAULT_FILENAME, &CWavefileTab::OnSettingChanged);
  ON_BN_CLICKED(IDC_REPLACE_SPACES, &CWavefileTab::OnSettingChanged);
  ON_BN_CLICKED(IDC_BROWSE_PATH, &CWavefileTab::OnBrowse);
  ON_BN_CLICKED(IDC_EDIT_PATH, &CWavefileTab::OnEditPath);
  ON_BN_CLICKED(IDC_EDIT_FILENAME, &CWavefileTab::OnEditFilename);
}

// Expands the pattern with fixed sample texts from the resources; some samples serve more than one
// placeholder. The result is written into a buffer the size of a settings text field.
std::string CWavefileTab::Preview(const char* pattern) {
  const std::string title = AfxLoadString(IDS_SAMPLE_TITLE), artist = AfxLoadString(IDS_SAMPLE_ARTIST),
                    track = AfxLoadString(IDS_SAMPLE_TRACKNAME), number = AfxLoadString(IDS_SAMPLE_NUMBER),
                    id = AfxLoadString(IDS_SAMPLE_CDID), category = AfxLoadString(IDS_SAMPLE_CATEGORY),
                    isrc = AfxLoadString(IDS_SAMPLE_ISRC);
  char out[kSettingsTextField];
  keldisc::ExpandNameTemplate(pattern, title.c_str(), artist.c_str(), track.c_str(), artist.c_str(), number.c_str(),
                              id.c_str(), id.c_str(), number.c_str(), category.c_str(), isrc.c_str(), out);
  return out;
}

BOOL CWavefileTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  // The bitmap button is loaded before the tooltip names it as a tool.
  m_btnBrowse.AutoLoad(IDC_BROWSE_PATH, this);
  m_toolTip.Create(this, TTS_ALWAYSTIP);
  m_toolTip.Activate(TRUE);
  m_toolTip.SetTopMost();
  m_toolTip.AddTool(&m_btnBrowse, IDS_SELECT_PATH);

  if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(IDC_DEFAULT_FILENAME)))
    edit->LimitTextBytes(static_cast<int>(kSettingsTextField - 1));
  SetDlgItemText(IDC_DEFAULT_FILENAME, std::string(kelsettings::FieldText(m_pSettings->Wavefile)).c_str());
  SetDlgItemText(IDC_BASE_PATH, std::string(kelsettings::FieldText(m_pSettings->LastPath)).c_str());

  // The patterns are copied to the page so that dialog edits stay local until Apply, and Cancel
  // leaves the record unchanged.
  kelsettings::CopyTextField(m_szPathOpt, kelsettings::FieldText(m_pSettings->PathOpt));
  kelsettings::CopyTextField(m_szFileOpt, kelsettings::FieldText(m_pSettings->FileOpt));
  // The previews show the copies just made, not the edit controls.
  SetDlgItemText(IDC_PATH_PREVIEW, Preview(m_szPathOpt).c_str());
  SetDlgItemText(IDC_FILENAME_PREVIEW, Preview(m_szFileOpt).c_str());

  CheckDlgButton(IDC_REPLACE_SPACES, m_pSettings->ReplaceSpace ? BST_CHECKED : BST_UNCHECKED);
  // Filling the edit fires its change handler, which marks the page modified; this undoes that.
  SetModified(FALSE);  // filling the edit is no change
  return TRUE;
}

BOOL CWavefileTab::PreTranslateMessage(MSG* msg) {
  m_toolTip.RelayEvent(msg);
  return CSettingsPage::PreTranslateMessage(msg);
}

void CWavefileTab::OnBrowse() {
  const std::string current = GetDlgItemText(IDC_BASE_PATH);
  const std::string title = AfxLoadString(IDS_BROWSE_TITLE);
  BROWSEINFO bi;
  bi.hwndOwner = m_hWnd;
  bi.lpszTitle = title.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  bi.lpszInitialFolder = current.c_str();
  const std::optional<std::string> chosen = SHBrowseForFolder(bi);
  // No value means the user cancelled the folder dialog; the field and the modified state stay as
  // they were.
  if (!chosen) return;
  // A folder that cannot be entered, or whose path does not fit the field,
  // is refused: the page never shows a folder other than the one chosen.
  if (chosen->size() >= kSettingsTextField || chdir(chosen->c_str()) != 0) {
    AfxMessageBox(AfxFormatString1(IDS_FOLDER_UNUSABLE, *chosen).c_str(), MB_ICONEXCLAMATION);
    return;
  }
  // The check above used chdir, so the process's working directory is now the chosen folder.
  SetDlgItemText(IDC_BASE_PATH, chosen->c_str());
  SetModified(TRUE);
}

void CWavefileTab::EditPattern(char (&pattern)[kSettingsTextField], BOOL fileName, int previewId) {
  CEditPatternDlg dlg(this);
  // The two callers pass TRUE for the file name pattern and FALSE for the path pattern.
  dlg.m_bFileName = fileName;
  kelsettings::CopyTextField(dlg.m_szPattern, kelsettings::FieldText(pattern));
  // Cancel leaves the pattern, its preview and the modified state as they were.
  if (dlg.DoModal() != IDOK) return;
  // Names that differ only in case are different files here: such an edit
  // is a change too.
  if (std::strcmp(dlg.m_szPattern, pattern) == 0) return;
  // Only an accepted, byte-different pattern replaces the page's copy, refreshes its preview and
  // marks the page.
  kelsettings::CopyTextField(pattern, kelsettings::FieldText(dlg.m_szPattern));
  SetDlgItemText(previewId, Preview(pattern).c_str());
  SetModified(TRUE);
}

void CWavefileTab::OnEditPath() { EditPattern(m_szPathOpt, FALSE, IDC_PATH_PREVIEW); }

void CWavefileTab::OnEditFilename() { EditPattern(m_szFileOpt, TRUE, IDC_FILENAME_PREVIEW); }

BOOL CWavefileTab::OnApply() {
  // Apply is refused unless the path or the file pattern holds %N, %U or %Z in either case, as
  // IsUniqueNamePattern scans them. For example, path "%A" with file "%T" is refused. Focus goes
  // to the path edit button because the patterns have no edit field of their own.
  if (!IsUniqueNamePattern(m_szPathOpt) && !IsUniqueNamePattern(m_szFileOpt)) {
    AfxMessageBox(IDS_NO_UNIQUE_NAME, MB_ICONEXCLAMATION);
    if (CWnd* edit = GetDlgItem(IDC_EDIT_PATH)) edit->SetFocus();
    return FALSE;
  }
  // Written only after the pattern check, so a refusal leaves the record untouched.
  kelsettings::CopyTextField(m_pSettings->Wavefile, GetDlgItemText(IDC_DEFAULT_FILENAME));
  kelsettings::CopyTextField(m_pSettings->LastPath, GetDlgItemText(IDC_BASE_PATH));
  kelsettings::CopyTextField(m_pSettings->PathOpt, kelsettings::FieldText(m_szPathOpt));
  kelsettings::CopyTextField(m_pSettings->FileOpt, kelsettings::FieldText(m_szFileOpt));
  m_pSettings->ReplaceSpace = IsDlgButtonChecked(IDC_REPLACE_SPACES) == BST_CHECKED ? 1 : 0;
  SetModified(FALSE);
  return TRUE;
}
