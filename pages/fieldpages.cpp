/*
 * Implements the output format pages that each edit one field. CRadioFieldPage maps its field's
 * value to a radio through a table of id and value pairs; each subclass supplies the table in its
 * constructor and the field through Field and Store. CKillZeroTab edits one flag. CNormalizeTab
 * converts MaxLevel to a rounded percentage and back, enabling its percentage controls only while
 * normalizing is on.
 */
#include "pages/fieldpages.h"

#include <algorithm>

#include "platform/ui/controls.h"
#include "platform/ui/resources.h"
#include "resources/formatpages_ids.h"

// ---- CRadioFieldPage -------------------------------------------------------

CRadioFieldPage::CRadioFieldPage(UINT idTemplate, std::vector<Choice> choices)
    : CSettingsPage(idTemplate), choices_(std::move(choices)) {}

int CRadioFieldPage::RadioFor(int value) const {
  // The first choice with this value wins; a value outside the table gives 0, which matches no
  // radio.
  for (const Choice& c : choices_)
    if (c.value == value) return c.id;
  return 0;
}

const CRadioFieldPage::Choice* CRadioFieldPage::Checked() const {
  // Returns the first checked radio in table order.
  for (const Choice& c : choices_)
    if (IsDlgButtonChecked(c.id) == BST_CHECKED) return &c;
  return nullptr;
}

BOOL CRadioFieldPage::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  const int id = RadioFor(Field());
  // Every other radio is cleared, so a value with no radio leaves all of them unchecked.
  for (const Choice& c : choices_) CheckDlgButton(c.id, c.id == id ? BST_CHECKED : BST_UNCHECKED);
  m_bInitialized = TRUE;
  return TRUE;
}

BOOL CRadioFieldPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CSettingsPage::OnCommand(wParam, lParam);
  if (m_bInitialized)
    if (const Choice* c = Checked(); c && RadioFor(Field()) != c->id) SetModified(TRUE);
  return handled;
}

BOOL CRadioFieldPage::OnApply() {
  if (const Choice* c = Checked()) Store(c->value);
  SetModified(FALSE);
  return TRUE;
}

CSamplingrateTab::CSamplingrateTab()
    : CRadioFieldPage(IDD_SAMPLINGRATE, {{IDC_RATE_44100, 4}, {IDC_RATE_22050, 2}, {IDC_RATE_11025, 1}}) {}

CResolutionTab::CResolutionTab() : CRadioFieldPage(IDD_RESOLUTION, {{IDC_BITS_16, 16}, {IDC_BITS_8, 8}}) {}

CChannelTab::CChannelTab()
    : CRadioFieldPage(IDD_CHANNELS,
                      {{IDC_STEREO, 2}, {IDC_MONO_MIXED, 1}, {IDC_MONO_LEFT, 3}, {IDC_MONO_RIGHT, 4}}) {}

CQualityTab::CQualityTab() : CRadioFieldPage(IDD_QUALITY, {{IDC_QUALITY_HIGH, 1}, {IDC_QUALITY_LOW, 0}}) {}

// Any nonzero value shows as high, a stored 5 for example; Apply then writes 1.
int CQualityTab::RadioFor(int value) const { return value ? IDC_QUALITY_HIGH : IDC_QUALITY_LOW; }

CWaveHeaderTab::CWaveHeaderTab() : CRadioFieldPage(IDD_WAVE_HEADER, {{IDC_WRITE_WAV, 0}, {IDC_WRITE_RAW, 1}}) {}

// Any nonzero value shows the raw radio, and Apply writes 1 for it.
int CWaveHeaderTab::RadioFor(int value) const { return value ? IDC_WRITE_RAW : IDC_WRITE_WAV; }

BOOL CWaveHeaderTab::OnInitDialog() {
  // Relabels the raw radio before the base class checks the radios.
  if (m_bMP3) SetDlgItemText(IDC_WRITE_RAW, AfxLoadString(IDS_WRITE_MP3).c_str());
  return CRadioFieldPage::OnInitDialog();
}

// ---- CKillZeroTab ----------------------------------------------------------

CKillZeroTab::CKillZeroTab() : CSettingsPage(IDD_KILL_ZERO) {}

BOOL CKillZeroTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  CheckDlgButton(IDC_KILL_ZERO, *m_pSettings ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

BOOL CKillZeroTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CSettingsPage::OnCommand(wParam, lParam);
  // Compares the box with the stored flag after each command; the mark is not cleared when the box
  // goes back.
  if ((IsDlgButtonChecked(IDC_KILL_ZERO) == BST_CHECKED) != (*m_pSettings != 0)) SetModified(TRUE);
  return handled;
}

BOOL CKillZeroTab::OnApply() {
  *m_pSettings = IsDlgButtonChecked(IDC_KILL_ZERO) == BST_CHECKED ? 1 : 0;
  SetModified(FALSE);
  return TRUE;
}

// ---- CNormalizeTab ---------------------------------------------------------

CNormalizeTab::CNormalizeTab() : CSettingsPage(IDD_NORMALIZE) {
  ON_CONTROL(EN_CHANGE, IDC_NORMALIZE_PERCENT, &CNormalizeTab::OnSettingChanged);
}

int CNormalizeTab::PercentOf(uint16_t maxLevel) {
  // Example: 16384 gives 1,638,400 / 32768 = 50 with remainder 0, so 50%; 0 gives 0, which is
  // raised to 1; 65535 rounds to 200 and is cut to 100.
  const unsigned scaled = maxLevel * 100u;
  unsigned p = scaled / 32768u;
  if (scaled % 32768u >= 16384u) ++p;
  return std::clamp(static_cast<int>(p), 1, 100);
}

uint16_t CNormalizeTab::LevelOf(int percent) {
  percent = std::clamp(percent, 1, 100);
  const unsigned scaled = static_cast<unsigned>(percent) * 32768u;
  unsigned level = scaled / 100u;
  // Example: 33% gives 1,081,344 / 100 = 10813 with remainder 44, so 10813; 1% gives 327 with
  // remainder 68, rounded up to 328; 100% gives exactly 32768.
  if (scaled % 100u > 49u) ++level;
  return static_cast<uint16_t>(level);
}

BOOL CNormalizeTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  SetDlgItemInt(IDC_NORMALIZE_PERCENT, static_cast<UINT>(PercentOf(m_pSettings->MaxLevel)), FALSE);
  if (auto* spin = dynamic_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_NORMALIZE_SPIN))) {
    spin->SetRange(1, 100);
    spin->SetPos(PercentOf(m_pSettings->MaxLevel));
  }
  CheckDlgButton(IDC_NORMALIZE, m_pSettings->Normalize ? BST_CHECKED : BST_UNCHECKED);
  SetModified(FALSE);
  m_bInitialized = TRUE;
  // Runs OnCommand once so the percentage controls start enabled or disabled to match the box.
  SendMessage(WM_COMMAND, 0, 0);  // the enabling of the controls
  return TRUE;
}

BOOL CNormalizeTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CSettingsPage::OnCommand(wParam, lParam);
  if (!m_bInitialized) return handled;
  const bool on = IsDlgButtonChecked(IDC_NORMALIZE) == BST_CHECKED;
  for (int id : {IDC_NORMALIZE_TO, IDC_NORMALIZE_UNIT, IDC_NORMALIZE_PERCENT, IDC_NORMALIZE_SPIN})
    if (CWnd* c = GetDlgItem(id)) c->EnableWindow(on ? TRUE : FALSE);
  if (on != (m_pSettings->Normalize != 0)) SetModified(TRUE);
  return handled;
}

BOOL CNormalizeTab::OnApply() {
  m_pSettings->Normalize = IsDlgButtonChecked(IDC_NORMALIZE) == BST_CHECKED ? 1 : 0;
  BOOL ok = FALSE;
  const int percent = static_cast<int>(GetDlgItemInt(IDC_NORMALIZE_PERCENT, &ok, FALSE));
  // Unreadable text keeps the level only up to rounding: 10000 shows as 31% and is stored back as
  // 10158. A typed 150 is cut to 100% and stored as 32768.
  m_pSettings->MaxLevel = LevelOf(ok ? percent : PercentOf(m_pSettings->MaxLevel));
  SetModified(FALSE);
  return TRUE;
}
