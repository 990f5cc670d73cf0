/*
 * Lets the user choose how HTTP requests reach the network and which proxy credentials to use,
 * editing the record held in m_pSettings. OnInitDialog fills the controls and then sets
 * m_bInitialized. OnCommand compares the radio buttons and the authentication box with the record
 * to mark the page modified, and refreshes which controls are enabled. OnApply validates the text
 * fields and writes all proxy fields back together.
 */
#include "pages/proxytab.h"

#include "platform/inet/inet.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/settingspages_ids.h"

namespace {
// The access types of the internet session.
constexpr int kProxySystem = 0, kProxyNone = 1, kProxyOwn = 3;
}  // namespace

CProxyTab::CProxyTab() : CSettingsPage(IDD_PROXY) {
  // Typing in the four edits only marks the page modified; the radio buttons and the
  // authentication box are judged in OnCommand instead.
  for (int id : {IDC_PROXY_NAME, IDC_PROXY_PORT, IDC_PROXY_USER, IDC_PROXY_PASSWORD})
    ON_EN_CHANGE(id, &CProxyTab::OnSettingChanged);
}

BOOL CProxyTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  const int mode = m_pSettings->UseHTTPProxy;
  // Any stored value other than kProxyNone or kProxyOwn, unknown ones included, shows as the
  // system setting.
  CheckRadioButton(IDC_PROXY_NONE, IDC_PROXY_OWN,
                   mode == kProxyNone ? IDC_PROXY_NONE : mode == kProxyOwn ? IDC_PROXY_OWN : IDC_PROXY_SYSTEM);
  // One byte short of the field leaves room for the terminator of the record's fixed-size text
  // field.
  for (int id : {IDC_PROXY_NAME, IDC_PROXY_USER, IDC_PROXY_PASSWORD})
    if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(id))) edit->LimitTextBytes(static_cast<int>(kSettingsTextField - 1));
  SetDlgItemText(IDC_PROXY_NAME, std::string(kelsettings::FieldText(m_pSettings->ProxyName)).c_str());
  SetDlgItemInt(IDC_PROXY_PORT, m_pSettings->ProxyPort, FALSE);
  SetDlgItemText(IDC_PROXY_USER, std::string(kelsettings::FieldText(m_pSettings->ProxyUserName)).c_str());
  SetDlgItemText(IDC_PROXY_PASSWORD, std::string(kelsettings::FieldText(m_pSettings->ProxyPassword)).c_str());
  CheckDlgButton(IDC_PROXY_AUTH, m_pSettings->ProxyAuthentification ? BST_CHECKED : BST_UNCHECKED);
  UpdateEnabling();
  // Setting the texts above fires the edit-change handlers, which mark the page modified; this
  // undoes that.
  SetModified(FALSE);
  // Set last so that OnCommand ignores the notifications raised while the controls are being
  // filled.
  m_bInitialized = TRUE;
  return TRUE;
}

int CProxyTab::CheckedMode() const {
  if (IsDlgButtonChecked(IDC_PROXY_NONE) == BST_CHECKED) return kProxyNone;
  if (IsDlgButtonChecked(IDC_PROXY_OWN) == BST_CHECKED) return kProxyOwn;
  return kProxySystem;
}

void CProxyTab::UpdateEnabling() {
  const bool own = IsDlgButtonChecked(IDC_PROXY_OWN) == BST_CHECKED;
  // The user and password fields need both the own-proxy mode and the box; the box itself follows
  // the own-proxy mode alone.
  const bool auth = own && IsDlgButtonChecked(IDC_PROXY_AUTH) == BST_CHECKED;
  for (int id : {IDC_PROXY_GROUP, IDC_PROXY_NAME_LABEL, IDC_PROXY_NAME, IDC_PROXY_PORT_LABEL, IDC_PROXY_PORT,
                 IDC_PROXY_AUTH})
    if (CWnd* c = GetDlgItem(id)) c->EnableWindow(own);
  for (int id : {IDC_PROXY_USER_LABEL, IDC_PROXY_USER, IDC_PROXY_PASSWORD_LABEL, IDC_PROXY_PASSWORD})
    if (CWnd* c = GetDlgItem(id)) c->EnableWindow(auth);
}

BOOL CProxyTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CSettingsPage::OnCommand(wParam, lParam);
  // Before OnInitDialog has finished, or without a window, there are no controls to compare with
  // the record.
  if (!m_bInitialized || !GetWidget()) return handled;
  const bool auth = IsDlgButtonChecked(IDC_PROXY_AUTH) == BST_CHECKED;
  // Only a difference from the record sets the flag. Switching back does not clear it, so the page
  // stays modified until Apply.
  if (CheckedMode() != m_pSettings->UseHTTPProxy || auth != (m_pSettings->ProxyAuthentification != 0))
    SetModified(TRUE);
  UpdateEnabling();
  return handled;
}

BOOL CProxyTab::OnApply() {
  const int mode = CheckedMode();
  std::string name, user, password;
  uint16_t port = m_pSettings->ProxyPort;
  // The length check runs in every mode, so an overlong field on a disabled control still blocks
  // Apply.
  if (!kelpages::CheckTextField(this, IDC_PROXY_NAME, &name)) return FALSE;
  if (!kelpages::CheckTextField(this, IDC_PROXY_USER, &user)) return FALSE;
  if (!kelpages::CheckTextField(this, IDC_PROXY_PASSWORD, &password)) return FALSE;
  bool keepName = false;
  // Only the own-proxy mode requires a non-empty, valid server name and a valid port. Each refusal
  // returns before any field is written.
  if (mode == kProxyOwn) {
    if (name.empty()) return kelpages::RefuseField(this, IDC_PROXY_NAME, AfxLoadString(IDS_PROXY_NAME_NEEDED));
    if (!kelpages::CheckServerField(this, IDC_PROXY_NAME, &name)) return FALSE;
    if (!kelpages::CheckPortField(this, IDC_PROXY_PORT, &port)) return FALSE;
  } else {
    // Unused and out of reach: a name or port that would be refused keeps
    // the stored one.
    keepName = !name.empty() && !kelinet::IsValidServerName(name);
    uint16_t typed = 0;
    // In the other modes the port is taken only when it parses. For example "8080" is stored,
    // while "0", "70000" or an empty text keep the stored port.
    if (kelpages::ParsePort(GetDlgItemText(IDC_PROXY_PORT), &typed)) port = typed;
  }
  m_pSettings->UseHTTPProxy = mode;
  m_pSettings->ProxyAuthentification = IsDlgButtonChecked(IDC_PROXY_AUTH) == BST_CHECKED ? 1 : 0;
  if (!keepName) kelsettings::CopyTextField(m_pSettings->ProxyName, name);
  m_pSettings->ProxyPort = port;
  kelsettings::CopyTextField(m_pSettings->ProxyUserName, user);
  kelsettings::CopyTextField(m_pSettings->ProxyPassword, password);
  SetModified(FALSE);
  return TRUE;
}
