/*
 * Maps the user-interface settings to the page's controls: five check boxes tied to record fields
 * through BoxField, an update interval kept between kMinInterval and kMaxInterval, and a language
 * list built from the installed language modules. OnInitDialog fills everything. OnCommand marks
 * the page modified when a box differs from the record. OnApply validates the interval before it
 * writes any field.
 */
#include "pages/userinterfacetab.h"

#include <algorithm>

#include "platform/ui/controls.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/settingspages_ids.h"
#include "settings/langmodule.h"

namespace {

// The check boxes that are handled uniformly; each one needs its own case in BoxField.
constexpr int kBoxes[] = {IDC_DISPLAY_COPY_DLG, IDC_WARN_OVERWRITE, IDC_PLAY_SOUND, IDC_DISABLE_SCREENSAVER,
                          IDC_AUTO_UPDATE};

// Any id without a case falls to the default and yields AutoUpdate, so only ids from kBoxes may be
// passed.
TPackedInt32 TSettings::*BoxField(int id) {
  switch (id) {
    case IDC_DISPLAY_COPY_DLG: return &TSettings::DisplayCopyDlg;
    case IDC_WARN_OVERWRITE: return &TSettings::WarnOverwrite;
    case IDC_PLAY_SOUND: return &TSettings::PlaySound;
    case IDC_DISABLE_SCREENSAVER: return &TSettings::DisableScreenSaver;
    default: return &TSettings::AutoUpdate;
  }
}

// Keeps the low ten bits of a language id, the primary language in the Windows language-id layout.
constexpr uint16_t kPrimaryLanguageMask = 0x3FF;

}  // namespace

CUserInterfaceTab::CUserInterfaceTab() : CSettingsPage(IDD_USERINTERFACE) {
  ON_EN_CHANGE(IDC_UPDATE_INTERVAL, &CUserInterfaceTab::OnSettingChanged);
  ON_CBN_SELCHANGE(IDC_LANGUAGE, &CUserInterfaceTab::OnSettingChanged);
}

BOOL CUserInterfaceTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  for (int id : kBoxes) CheckDlgButton(id, m_pSettings->*BoxField(id) ? BST_CHECKED : BST_UNCHECKED);
  // A stored interval outside the range shows corrected; Apply stores it.
  const int shown = std::clamp(int{m_pSettings->UpdateIntervall}, kMinInterval, kMaxInterval);  // a copy: packed record
  if (auto* spin = dynamic_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_UPDATE_SPIN))) {
    spin->SetRange(kMinInterval, kMaxInterval);
    spin->SetPos(shown);
  }
  SetDlgItemInt(IDC_UPDATE_INTERVAL, static_cast<UINT>(shown), FALSE);

  auto* box = dynamic_cast<CComboBox*>(GetDlgItem(IDC_LANGUAGE));
  {
    CLanguageList languages;
    LanguageEntry entry;
    for (BOOL more = languages.GetFirst(&entry); more; more = languages.GetNext(&entry)) {
      const int at = box->AddString(entry.Name);
      box->SetItemData(at, entry.LangID);
    }
  }
  const uint16_t wanted = m_pSettings->Language;
  int choice = -1, samePrimary = -1;
  // An exact id stops the scan; otherwise the last entry with the same primary part is kept. For
  // example, wanted 0x0C07 with entries 0x0409 and 0x0407: 0x0C07 & 0x3FF is 0x007, which matches
  // 0x0407. If neither is found, entry 0 is selected.
  for (int i = 0; i < box->GetCount() && choice < 0; ++i) {
    const auto id = static_cast<uint16_t>(box->GetItemData(i));
    if (id == wanted) choice = i;
    else if ((id & kPrimaryLanguageMask) == (wanted & kPrimaryLanguageMask)) samePrimary = i;
  }
  box->SetCurSel(choice >= 0 ? choice : samePrimary >= 0 ? samePrimary : 0);
  // With fewer than two languages there is nothing to choose.
  if (box->GetCount() < 2) box->EnableWindow(FALSE);
  // A stored interval that clamp changed, for example 0 shown as 1, leaves the page modified so
  // that Apply writes the corrected value.
  SetModified(shown != m_pSettings->UpdateIntervall);
  m_bInitialized = TRUE;
  return TRUE;
}

BOOL CUserInterfaceTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CSettingsPage::OnCommand(wParam, lParam);
  if (!m_bInitialized || !GetWidget()) return handled;
  for (int id : kBoxes)
    if ((IsDlgButtonChecked(id) == BST_CHECKED) != (m_pSettings->*BoxField(id) != 0)) SetModified(TRUE);
  return handled;
}

BOOL CUserInterfaceTab::OnApply() {
  const std::string text = GetDlgItemText(IDC_UPDATE_INTERVAL);
  // At most nine digits keeps stoi within int range. Empty or non-digit text becomes 0 and is
  // refused like any value out of range; for example "120" fails as above 90.
  const bool digits = !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
  const int interval = digits ? std::stoi(text) : 0;
  // The refusal comes before any field is written, so a bad interval also holds back the language
  // and the boxes.
  if (interval < kMinInterval || interval > kMaxInterval)
    return kelpages::RefuseField(this, IDC_UPDATE_INTERVAL, AfxFormatString1(IDS_BAD_UPDATE_INTERVAL, text));

  auto* box = dynamic_cast<CComboBox*>(GetDlgItem(IDC_LANGUAGE));
  const int sel = box->GetCurSel();
  if (sel != CB_ERR) {
    const auto id = static_cast<uint16_t>(box->GetItemData(sel));
    // The restart notice appears only when the chosen language differs from the stored one.
    if (id != m_pSettings->Language) {
      m_pSettings->Language = id;
      AfxMessageBox(IDS_RESTART_NEEDED, MB_OK | MB_ICONEXCLAMATION);
    }
  }
  for (int id : kBoxes) m_pSettings->*BoxField(id) = IsDlgButtonChecked(id) == BST_CHECKED ? 1 : 0;
  m_pSettings->UpdateIntervall = interval;
  SetModified(FALSE);
  return TRUE;
}
