/*
 * Edits the general flags, the playlist names, the auto-play command and the ring buffer size.
 * OnInitDialog derives the buffer limit from physical memory and shows the record. OnCommand keeps
 * the playlist fields enabled to match their boxes and marks changes. OnApply checks the local
 * name, the global path length and the buffer size before it stores anything. autoPlayChecked_
 * holds the auto-play box state as last loaded or applied, and both OnCommand and OnApply compare
 * against it.
 */
#include "pages/flagstab.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/os/win32.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/settingspages_ids.h"
#include "settings/settingsstore.h"

namespace {

// The six boxes that each map straight to one record flag through FlagField.
constexpr int kFlagBoxes[] = {IDC_DISABLE_AUTOPLAY, IDC_REPORT_UNDERRUNS, IDC_OVERALL_PERFORMANCE,
                              IDC_HIGH_PRIORITY, IDC_WRITE_LOCAL_PL, IDC_WRITE_GLOBAL_PL};

TPackedInt32 TSettings::*FlagField(int id) {
  switch (id) {
    case IDC_DISABLE_AUTOPLAY: return &TSettings::DisableAutoPlay;
    case IDC_REPORT_UNDERRUNS: return &TSettings::ReportBufferUnderruns;
    case IDC_OVERALL_PERFORMANCE: return &TSettings::DisplayOverallPerformance;
    case IDC_HIGH_PRIORITY: return &TSettings::UseHighPriority;
    case IDC_WRITE_LOCAL_PL: return &TSettings::WriteLocalPlaylist;
    // Any id not named above maps to WriteGlobalPlaylist.
    default: return &TSettings::WriteGlobalPlaylist;
  }
}

// The match ignores case, so "Play" also checks the box.
bool IsPlay(const char* verb) { return strcasecmp(verb, "play") == 0; }

}  // namespace

int CFlagsTab::MemoryLimit(uint32_t totalPhys) {
  constexpr uint32_t kMB = 1048576;
  // From 48 MB up, 16 MB are held back, so 64 MB gives 48. Below that two thirds are used: 32 MB
  // gives 22,369,620 bytes, which is 21 after truncation.
  const uint32_t mb = totalPhys >= 48 * kMB ? (totalPhys - 16 * kMB) / kMB : (2 * (totalPhys / 3)) / kMB;
  // A larger value would not survive the next start: the store cuts it.
  return static_cast<int>(std::clamp<uint32_t>(mb, 1, kelsettings::kMaxRingBufferSize));
}

bool CFlagsTab::IsPlaylistName(const std::string& name) {
  // Refuses the empty name and the dot names, then any name containing a quote, asterisk, slash,
  // colon, angle bracket, question mark, backslash or bar.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\"*/:<>?\\|") == std::string::npos;
}

CFlagsTab::CFlagsTab() : CSettingsPage(IDD_FLAGS) {
  ON_EN_CHANGE(IDC_BUFFER_SIZE, &CFlagsTab::OnSettingChanged);
  ON_EN_CHANGE(IDC_LOCAL_PL_NAME, &CFlagsTab::OnSettingChanged);
  ON_BN_CLICKED(IDC_GLOBAL_PL_BROWSE, &CFlagsTab::OnBrowseGlobalPlaylist);
}

BOOL CFlagsTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  m_btnGlobalPlaylist.AutoLoad(IDC_GLOBAL_PL_BROWSE, this);
  MEMORYSTATUS memory{};
  memory.dwLength = sizeof memory;
  GlobalMemoryStatus(&memory);
  limit_ = MemoryLimit(static_cast<uint32_t>(memory.dwTotalPhys));

  for (int id : kFlagBoxes) CheckDlgButton(id, m_pSettings->*FlagField(id) ? BST_CHECKED : BST_UNCHECKED);
  // Only a stored verb of "play" checks the box; any other command shows unchecked.
  autoPlayChecked_ = IsPlay(m_pSettings->AutoPlayVerb);
  CheckDlgButton(IDC_ENABLE_AUTOPLAY, autoPlayChecked_ ? BST_CHECKED : BST_UNCHECKED);
  if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(IDC_LOCAL_PL_NAME)))
    edit->LimitTextBytes(static_cast<int>(kSettingsTextField - 1));
  SetDlgItemText(IDC_LOCAL_PL_NAME, std::string(kelsettings::FieldText(m_pSettings->LocalPlaylistName)).c_str());
  SetDlgItemText(IDC_GLOBAL_PL_NAME, std::string(kelsettings::FieldText(m_pSettings->GlobalPlaylistName)).c_str());

  // A stored size outside the range shows corrected; Apply stores it.
  const int shown = std::clamp(int{m_pSettings->BufferSize}, 1, limit_);  // a copy: the record is packed
  if (auto* spin = dynamic_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_BUFFER_SPIN))) {
    spin->SetRange32(1, limit_);
    spin->SetPos(shown);
  }
  SetDlgItemInt(IDC_BUFFER_SIZE, static_cast<UINT>(shown), FALSE);
  // For example, a stored size of 0 shows as 1 and marks the page, so Apply writes the corrected
  // value.
  SetModified(shown != m_pSettings->BufferSize);
  m_bInitialized = TRUE;
  SendMessage(WM_COMMAND, 0, 0);  // the enabling of the playlist fields
  return TRUE;
}

BOOL CFlagsTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CSettingsPage::OnCommand(wParam, lParam);
  if (!m_bInitialized || !GetWidget()) return handled;
  const bool local = IsDlgButtonChecked(IDC_WRITE_LOCAL_PL) == BST_CHECKED;
  const bool global = IsDlgButtonChecked(IDC_WRITE_GLOBAL_PL) == BST_CHECKED;
  if (CWnd* c = GetDlgItem(IDC_LOCAL_PL_NAME)) c->EnableWindow(local);
  if (CWnd* c = GetDlgItem(IDC_GLOBAL_PL_NAME)) c->EnableWindow(global);
  m_btnGlobalPlaylist.EnableWindow(global);
  // Text fields are tracked through OnSettingChanged; this only compares the boxes with the record
  // and never clears the mark.
  bool changed = (IsDlgButtonChecked(IDC_ENABLE_AUTOPLAY) == BST_CHECKED) != autoPlayChecked_;
  for (int id : kFlagBoxes)
    changed = changed || (IsDlgButtonChecked(id) == BST_CHECKED) != (m_pSettings->*FlagField(id) != 0);
  if (changed) SetModified(TRUE);
  return handled;
}

void CFlagsTab::OnBrowseGlobalPlaylist() {
  char current[520] = {};
  GetDlgItemText(IDC_GLOBAL_PL_NAME, current, sizeof current);
  // A save dialog, so a new file name is accepted and an existing one asks before it is
  // overwritten.
  CFileDialog dlg(FALSE, ".m3u", current, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, "Playlist (*.m3u)|*.m3u||", this);
  if (dlg.DoModal() != IDOK) return;
  SetDlgItemText(IDC_GLOBAL_PL_NAME, dlg.GetPathName().c_str());
  SetModified(TRUE);
}

BOOL CFlagsTab::OnApply() {
  std::string local, global;
  if (!kelpages::CheckTextField(this, IDC_LOCAL_PL_NAME, &local)) return FALSE;
  if (!IsPlaylistName(local))
    return kelpages::RefuseField(this, IDC_LOCAL_PL_NAME, AfxFormatString1(IDS_BAD_PLAYLIST_NAME, local));
  global = GetDlgItemText(IDC_GLOBAL_PL_NAME);
  // The browsed path is only length-checked, and the refusal points at the browse button.
  if (global.size() >= kSettingsTextField)
    return kelpages::RefuseField(this, IDC_GLOBAL_PL_BROWSE, AfxLoadString(IDS_TEXT_TOO_LONG));
  const std::string sizeText = GetDlgItemText(IDC_BUFFER_SIZE);
  int size = 0;
  // At most nine digits keep stoi inside int range, and signs and spaces are refused: with a limit
  // of 48, "0", "64" and "4a" are all refused.
  const bool digits = !sizeText.empty() && sizeText.size() <= 9 &&
                      sizeText.find_first_not_of("0123456789") == std::string::npos;
  if (digits) size = std::stoi(sizeText);
  if (!digits || size < 1 || size > limit_)
    return kelpages::RefuseField(this, IDC_BUFFER_SIZE, AfxFormatString1(IDS_BAD_BUFFER_SIZE, std::to_string(limit_)));

  // Nothing is stored until every check has passed, so a refusal leaves the record untouched.
  kelsettings::CopyTextField(m_pSettings->LocalPlaylistName, local);
  m_pSettings->WriteLocalPlaylist = IsDlgButtonChecked(IDC_WRITE_LOCAL_PL) == BST_CHECKED ? 1 : 0;
  kelsettings::CopyTextField(m_pSettings->GlobalPlaylistName, global);
  m_pSettings->WriteGlobalPlaylist = IsDlgButtonChecked(IDC_WRITE_GLOBAL_PL) == BST_CHECKED ? 1 : 0;
  m_pSettings->DisableAutoPlay = IsDlgButtonChecked(IDC_DISABLE_AUTOPLAY) == BST_CHECKED ? 1 : 0;
  // The command found at start-up stays unless the box was changed; a
  // checked box stores "play" as it is written.
  const bool autoPlay = IsDlgButtonChecked(IDC_ENABLE_AUTOPLAY) == BST_CHECKED;
  // Example: a stored "open" shows unchecked and is kept while the box stays off; checking the box
  // and then clearing it before Apply also keeps "open".
  if (autoPlay)
    kelsettings::CopyTextField(m_pSettings->AutoPlayVerb, "play");
  else if (autoPlayChecked_)
    kelsettings::CopyTextField(m_pSettings->AutoPlayVerb, "");
  // Becomes the new baseline for OnCommand and for the next Apply.
  autoPlayChecked_ = autoPlay;
  m_pSettings->ReportBufferUnderruns = IsDlgButtonChecked(IDC_REPORT_UNDERRUNS) == BST_CHECKED ? 1 : 0;
  m_pSettings->DisplayOverallPerformance = IsDlgButtonChecked(IDC_OVERALL_PERFORMANCE) == BST_CHECKED ? 1 : 0;
  m_pSettings->UseHighPriority = IsDlgButtonChecked(IDC_HIGH_PRIORITY) == BST_CHECKED ? 1 : 0;
  m_pSettings->BufferSize = size;
  SetModified(FALSE);
  return TRUE;
}
