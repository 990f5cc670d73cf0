/*
 * Provides the pages of a drive's settings sheet and the test for drive-letter records. Each page
 * fills its controls from the drive record m_pDriveInfo in OnInitDialog, and marks itself modified
 * when a control differs from that record. OnApply writes the controls back to the record, and the
 * general page can refuse the apply. m_bInitialized stops OnCommand from acting while controls are
 * being filled. The general and info pages also ask the drive object m_pDrive, when there is one,
 * for its speed table and capabilities.
 */
#include "app/drivepages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/winkel32app.h"
#include "engine/aspi.h"
#include "engine/mapdrive.h"
#include "engine/mapinfo.h"
#include "engine/scsicd.h"
#include "platform/ui/controls.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/drivedlgs_ids.h"
#include "resources/progress_ids.h"
#include "settings/settings.h"

namespace {

// Device types as GetDeviceType returns them; OnApply accepts only the CD-ROM and WORM values and
// treats kDeviceNone as no device at that address.
constexpr int kDeviceNone = 31;
constexpr int kDeviceCdRom = 5;
constexpr int kDeviceWorm = 4;

// The ASPI layer's host adapter count, 0 without the application or its drive map; on NT, adapter
// numbers from this count upward mark letter records.
int MaxHostAdapters() {
  CWinKel32App* app = GetKelApp();
  return app && app->m_pDriveMap ? app->m_pDriveMap->GetMaxHostAdapters() : 0;
}

BOOL SpeedControlOff() {
  CWinKel32App* app = GetKelApp();
  return app && app->m_bDisableSpeed;
}

CSpinButtonCtrl* SpinOf(const CWnd* page, int id) { return dynamic_cast<CSpinButtonCtrl*>(page->GetDlgItem(id)); }

// Range first, then the position, which the control keeps inside the range:
// a stored value outside it shows corrected.
void SetSpin(const CWnd* page, int id, int lower, int upper, int pos) {
  if (CSpinButtonCtrl* spin = SpinOf(page, id)) {
    spin->SetRange32(lower, upper);
    spin->SetPos(pos);
  }
}

// Changes the range but sets the current position again, which the control keeps inside the new
// range: a position of 1 under a new range of 2..27 shows 2.
void SetSpinRange(const CWnd* page, int id, int lower, int upper) {
  if (CSpinButtonCtrl* spin = SpinOf(page, id)) {
    const int pos = spin->GetPos();
    spin->SetRange32(lower, upper);
    spin->SetPos(pos);
  }
}

void Enable(const CWnd* page, std::initializer_list<int> ids, BOOL enable) {
  for (int id : ids)
    if (CWnd* w = page->GetDlgItem(id)) w->EnableWindow(enable);
}

int Number(const CWnd* page, int id) { return static_cast<int>(page->GetDlgItemInt(id, nullptr, TRUE)); }

BOOL Checked(const CWnd* page, int id) { return page->IsDlgButtonChecked(id) == BST_CHECKED; }

// The radio of a group for a value 0, 1, 2 (none for any other value), and
// back: the index of the checked one, -1 when none is.
void CheckChoice(CWnd* page, const int (&ids)[3], int value) {
  // Example: value 1 checks the second radio and clears the other two; value -1 clears all three.
  for (int i = 0; i < 3; ++i) page->CheckDlgButton(ids[i], i == value ? BST_CHECKED : BST_UNCHECKED);
}
int CheckedChoice(const CWnd* page, const int (&ids)[3]) {
  for (int i = 0; i < 3; ++i)
    if (Checked(page, ids[i])) return i;
  return -1;
}

// The conversions of a printf format, to use a translated format only when
// it takes what the code passes.
std::string Conversions(const std::string& format) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    while (j < format.size() && std::strchr("0123456789.-+ #", format[j])) ++j;
    if (j < format.size()) out += format[j];
    i = j;
  }
  return out;
}

// Each group is ordered so that a radio's index is the value the record stores; e.g. mode 2 is the
// burst radio.
const int kModeRadios[3] = {IDC_MODE_NORMAL, IDC_MODE_SYNCH, IDC_MODE_BURST};
const int kDATestRadios[3] = {IDC_DATEST_ALWAYS, IDC_DATEST_FIRST, IDC_DATEST_NEVER};
const int kSpinUpRadios[3] = {IDC_SPINUP_ALWAYS, IDC_SPINUP_FIRST, IDC_SPINUP_NEVER};

// Highest sectors-per-read value the sectors spin allows, in every mode.
constexpr int kMaxSectors = 27;

}  // namespace

BOOL IsLetterDriveRecord(const TDriveInfo& info) {
  // Only on NT does a record whose adapter number is at or above the ASPI adapter count name a
  // drive letter rather than a SCSI address; elsewhere no record is a letter record.
  return g_bWinNT && info.HostadapterNumber >= MaxHostAdapters();
}

// ---- CDriveTab -------------------------------------------------------------

CDriveTab::CDriveTab() : CSettingsPage(IDD_DRIVE_GENERAL) {
  // Edits of the name and address and the two check boxes mark the page modified; the two combo
  // boxes have their own handlers below.
  for (int id : {IDC_DRIVE_NAME, IDC_ADAPTER, IDC_TARGET, IDC_LUN})
    ON_EN_CHANGE(id, &CDriveTab::OnSettingChanged);
  ON_BN_CLICKED(IDC_READ_CDTEXT, &CDriveTab::OnSettingChanged);
  ON_BN_CLICKED(IDC_NEW_TOC, &CDriveTab::OnSettingChanged);
  // The list's selection reaches the page once the user confirmed it.
  ON_CBN_SELCHANGE(IDC_DRIVE_TYPE, &CDriveTab::OnSelEndOkType);
  ON_CBN_SELCHANGE(IDC_SPEED, &CDriveTab::OnSelEndOkSpeed);
}

CComboBox* CDriveTab::Combo(int id) const { return dynamic_cast<CComboBox*>(GetDlgItem(id)); }

BOOL CDriveTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  const TDriveInfo& info = *m_pDriveInfo;
  if (CComboBox* types = Combo(IDC_DRIVE_TYPE)) {
    CMapInfo map;
    // The type list holds 22 entries indexed like the record's Type, which is what the selection
    // below and OnApply rely on.
    for (int i = 0; i < 22; ++i) types->AddString(map.GetTypName(i));
  }
  // m_nSpeed must be set before FillSpeedList, which selects the item whose data equals it.
  m_nSpeed = info.Speed;
  FillSpeedList();

  if (CComboBox* types = Combo(IDC_DRIVE_TYPE)) types->SetCurSel(info.Type >= 0 && info.Type < 22 ? info.Type : -1);
  if (auto* name = dynamic_cast<CEdit*>(GetDlgItem(IDC_DRIVE_NAME)))
    name->LimitTextBytes(static_cast<int>(sizeof info.ProductID - 1));
  SetDlgItemText(IDC_DRIVE_NAME, std::string(kelsettings::FieldText(info.ProductID)).c_str());

  CheckDlgButton(IDC_READ_CDTEXT, info.CDTextMode == 1 ? BST_CHECKED : BST_UNCHECKED);
  // The check box is the inverse of ReadStandardTOC: it is checked when the stored value is 0.
  CheckDlgButton(IDC_NEW_TOC, info.ReadStandardTOC == 0 ? BST_CHECKED : BST_UNCHECKED);
  EnableTocOptions();
  // ExtendedTOCFormat 1 selects hex, 2 selects BCD, and any other value selects automatic.
  // CheckedTocFormat maps back the same way, so a stored 5 reads back as 0 and counts as a change
  // on the next command.
  const int toc = info.ExtendedTOCFormat == 1 ? IDC_TOC_HEX : info.ExtendedTOCFormat == 2 ? IDC_TOC_BCD : IDC_TOC_AUTO;
  CheckRadioButton(IDC_TOC_AUTO, IDC_TOC_BCD, toc);

  if (IsLetterDriveRecord(info)) {
    for (int id : {IDC_ADAPTER_LABEL, IDC_ADAPTER, IDC_ADAPTER_SPIN, IDC_TARGET_SPIN, IDC_LUN_LABEL, IDC_LUN,
                   IDC_LUN_SPIN})
      if (CWnd* w = GetDlgItem(id)) w->ShowWindow(SW_HIDE);
    const char letter[2] = {info.ID >= 0 && info.ID < 26 ? static_cast<char>('A' + info.ID) : '?', 0};
    // The buddy of the hidden spin shows the letter, not a number.
    if (CSpinButtonCtrl* spin = SpinOf(this, IDC_TARGET_SPIN)) spin->SetBuddy(nullptr);
    SetDlgItemText(IDC_TARGET, letter);
    SetDlgItemText(IDC_TARGET_LABEL, AfxLoadString(IDS_DRIVE_LABEL).c_str());
  } else {
    CWinKel32App* app = GetKelApp();
    // The target range comes from the map for the drive's adapter, or 8 targets without a map; a
    // count of 0 still gives 0..0.
    const int targets = app && app->m_pDriveMap ? app->m_pDriveMap->GetMaximumHostAdapterTargets(info.HostadapterNumber) : 8;
    // Every adapter the ASPI layer reports (one per SCSI host, so often
    // more than 8), and the drive's own, so that an unchanged OK keeps it.
    const int lastAdapter = std::max({7, MaxHostAdapters() - 1, info.HostadapterNumber});
    // Example: 2 adapters and a drive on adapter 0 give 0..7; 12 adapters give 0..11.
    SetSpin(this, IDC_ADAPTER_SPIN, 0, lastAdapter, info.HostadapterNumber);
    SetSpin(this, IDC_TARGET_SPIN, 0, targets > 0 ? targets - 1 : 0, info.ID);
    SetSpin(this, IDC_LUN_SPIN, 0, 7, info.LUN);
  }
  SetModified(FALSE);  // filling the controls is no change
  m_bInitialized = TRUE;
  return TRUE;
}

void CDriveTab::FillSpeedList() {
  CComboBox* speeds = Combo(IDC_SPEED);
  if (!speeds) return;
  speeds->ResetContent();
  // With speed control off or no drive object, both speed controls are disabled and the list stays
  // empty, so m_nSpeed keeps the loaded speed.
  if (SpeedControlOff() || !m_pDrive) {
    Enable(this, {IDC_SPEED, IDC_SPEED_LABEL}, FALSE);
    return;
  }
  // The table is built before GetSupportedSpeeds and GetSpeed read it.
  m_pDrive->InitSpeedTable();
  int item = speeds->AddString(AfxLoadString(IDS_SPEED_DEFAULT).c_str());
  // The first item is the default speed with data 0, so a stored speed of 0, or one the table
  // lacks, selects it.
  speeds->SetItemData(item, 0);
  std::string format = AfxLoadString(IDS_SPEED_FORMAT);
  // A translated format is used only when its sole conversion is %f, matching the double that is
  // passed; otherwise the built-in format applies.
  if (Conversions(format) != "f") format = "%4.01f X";
  for (int i = 0; i < m_pDrive->GetSupportedSpeeds(); ++i) {
    // -2 and -1 are shown as reserved and maximum, and 0 is left out. Any other value is divided
    // by 176400 and printed: 705600 / 176400 = 4.0, shown as " 4.0 X".
    const int v = m_pDrive->GetSpeed(static_cast<unsigned char>(i));
    std::string text;
    if (v == -2) {
      text = AfxLoadString(IDS_SPEED_RESERVED);
    } else if (v == -1) {
      text = AfxLoadString(IDS_SPEED_MAXIMUM);
    } else if (v != 0) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<double>(static_cast<float>(v) * (1.0f / 176400.0f)));
      text = buffer;
    }
    if (text.empty()) continue;
    item = speeds->AddString(text.c_str());
    // The value goes through intptr_t so that -1 and -2 come back negative when the item data is
    // read back.
    speeds->SetItemData(item, static_cast<uintptr_t>(static_cast<intptr_t>(v)));
  }
  int chosen = 0;
  for (int i = 0; i < speeds->GetCount(); ++i)
    if (static_cast<int>(static_cast<intptr_t>(speeds->GetItemData(i))) == m_nSpeed) {
      chosen = i;
      break;
    }
  speeds->SetCurSel(chosen);
}

void CDriveTab::EnableTocOptions() {
  // The TOC format radios are enabled only while the "new TOC" box is checked.
  Enable(this, {IDC_TOC_GROUP, IDC_TOC_AUTO, IDC_TOC_HEX, IDC_TOC_BCD}, Checked(this, IDC_NEW_TOC));
}

int CDriveTab::CheckedTocFormat() const {
  // Inverse of the mapping in OnInitDialog: hex gives 1, BCD gives 2, and automatic gives 0.
  if (Checked(this, IDC_TOC_HEX)) return 1;
  if (Checked(this, IDC_TOC_BCD)) return 2;
  return 0;
}

void CDriveTab::OnSelEndOkType() {
  // Any confirmed type choice marks the page modified, even the record's own type.
  SetModified(TRUE);
  CComboBox* types = Combo(IDC_DRIVE_TYPE);
  const int chosen = types ? types->GetCurSel() : -1;
  if (chosen < 0 || SpeedControlOff() || !m_pDrive) return;
  // The drive answers the speed table for the chosen type; its own record
  // keeps its type until the sheet's copy replaces it.
  TDriveInfo& live = m_pDrive->GetInfo();
  const int previous = live.Type;
  live.Type = chosen;
  // The refill keeps m_nSpeed selected when the new table has it and falls back to the default
  // item otherwise; m_nSpeed itself is not changed.
  FillSpeedList();
  live.Type = previous;
}

void CDriveTab::OnSelEndOkSpeed() {
  CComboBox* speeds = Combo(IDC_SPEED);
  const int item = speeds ? speeds->GetCurSel() : -1;
  if (item < 0) return;
  m_nSpeed = static_cast<int>(static_cast<intptr_t>(speeds->GetItemData(item)));
  // Choosing the stored speed again doesn't clear an earlier modified mark.
  if (m_nSpeed != m_pDriveInfo->Speed) SetModified(TRUE);
}

BOOL CDriveTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (m_bInitialized) {
    // Every command reapplies the TOC enabling, so clicking the check box enables or disables the
    // radios at once.
    EnableTocOptions();
    if (CheckedTocFormat() != m_pDriveInfo->ExtendedTOCFormat) SetModified(TRUE);
  }
  return CSettingsPage::OnCommand(wParam, lParam);
}

BOOL CDriveTab::Refuse(int focusId, UINT textId) {
  // Switches the sheet to its first page before focusing the field and showing the message; the
  // FALSE returned becomes OnApply's result.
  if (CPropertySheet* sheet = GetSheet()) sheet->SetActivePage(0);
  if (CWnd* w = GetDlgItem(focusId)) w->SetFocus();
  AfxMessageBox(AfxLoadString(textId).c_str(), MB_OK | MB_ICONEXCLAMATION);
  return FALSE;
}

BOOL CDriveTab::OnApply() {
  TDriveInfo& info = *m_pDriveInfo;
  const std::string name = GetDlgItemText(IDC_DRIVE_NAME);
  if (name.empty()) return Refuse(IDC_DRIVE_NAME, IDS_NEED_DRIVE_NAME);
  const int adapter = Number(this, IDC_ADAPTER), target = Number(this, IDC_TARGET), lun = Number(this, IDC_LUN);
  const int adapters = MaxHostAdapters();
  // On NT the address is a letter address when either the record's adapter or the entered one is
  // at or above the adapter count. A letter record's target field holds the letter, not a number,
  // so such an address is neither checked nor stored.
  const BOOL letter = g_bWinNT && (info.HostadapterNumber >= adapters || adapter >= adapters);
  // The device is queried only when the address changed or there is no drive object. E.g. entering
  // target 3 on adapter 0 calls GetDeviceType(0, 3, lun), and any answer other than CD-ROM or WORM
  // refuses the apply with the focus on the target.
  if (!letter && !(adapter == info.HostadapterNumber && target == info.ID && lun == info.LUN && m_pDrive)) {
    const int type = GetDeviceType(adapter, target, lun);
    if (type == kDeviceNone) return Refuse(IDC_TARGET, IDS_NO_DEVICE_FOUND);
    if (type != kDeviceCdRom && type != kDeviceWorm) return Refuse(IDC_TARGET, IDS_DEVICE_UNSUPPORTED);
  }
  // The name field holds 16 bytes and its terminator; an unchanged name
  // leaves the field's bytes as they are.
  if (name != kelsettings::FieldText(info.ProductID)) {
    // The field is zeroed first, so bytes of a longer old name can't remain behind the new one.
    std::memset(info.ProductID, 0, sizeof info.ProductID);
    kelsettings::CopyTextField(info.ProductID, name);
  }
  // With no selection, Type stays as it was.
  if (CComboBox* types = Combo(IDC_DRIVE_TYPE); types && types->GetCurSel() >= 0) info.Type = types->GetCurSel();
  if (!letter) {
    info.HostadapterNumber = adapter;
    info.ID = target;
    info.LUN = lun;
  }
  // m_nSpeed holds the loaded speed unless a speed was chosen, so a disabled speed list keeps the
  // stored value.
  info.Speed = m_nSpeed;
  info.CDTextMode = Checked(this, IDC_READ_CDTEXT) ? 1 : 0;
  // Inverted as on loading: a checked box stores 0.
  info.ReadStandardTOC = Checked(this, IDC_NEW_TOC) ? 0 : 1;
  info.ExtendedTOCFormat = CheckedTocFormat();
  SetModified(FALSE);
  return TRUE;
}

// ---- CCopyTab --------------------------------------------------------------

CCopyTab::CCopyTab() : CSettingsPage(IDD_DRIVE_COPY) {
  // Only edits and check boxes are bound here; mode radio changes are found in OnCommand by
  // comparing with the record.
  for (int id : {IDC_SECTORS, IDC_SYNCH_SECTORS, IDC_MAX_TRIES, IDC_MIN_TRIES})
    ON_EN_CHANGE(id, &CCopyTab::OnSettingChanged);
  for (int id : {IDC_PARANOID, IDC_USE_C2, IDC_SPIN_DOWN, IDC_SWAP_CHANNELS})
    ON_BN_CLICKED(id, &CCopyTab::OnSettingChanged);
}

CSpinButtonCtrl* CCopyTab::Spin(int id) const { return SpinOf(this, id); }

// 0 normal, 1 synch, 2 burst, or -1 when no radio is checked.
int CCopyTab::CheckedMode() const { return CheckedChoice(this, kModeRadios); }

void CCopyTab::EnableForMode(int mode) {
  // The synch sector count is editable only in synch mode, and burst mode disables C2, spin-down
  // and paranoid. Synch mode needs at least 2 sectors per read, the other modes 1.
  Enable(this, {IDC_SYNCH_SECTORS, IDC_SYNCH_SPIN}, mode == 1);
  Enable(this, {IDC_USE_C2, IDC_SPIN_DOWN, IDC_PARANOID}, mode != 2);
  SetSpinRange(this, IDC_SECTORS_SPIN, mode == 1 ? 2 : 1, kMaxSectors);
}

void CCopyTab::EnableParanoid(BOOL enable) {
  Enable(this, {IDC_MAX_TRIES_LABEL, IDC_MAX_TRIES, IDC_MAX_TRIES_SPIN, IDC_MIN_TRIES_LABEL, IDC_MIN_TRIES,
                IDC_MIN_TRIES_SPIN},
         enable);
}

BOOL CCopyTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  const TDriveInfo& info = *m_pDriveInfo;
  // A stored mode outside 0..2 checks no radio and leaves the mode-dependent controls untouched.
  const int mode = info.Mode >= 0 && info.Mode <= 2 ? info.Mode : -1;
  SetSpin(this, IDC_SECTORS_SPIN, mode == 1 ? 2 : 1, kMaxSectors, info.MaxSektors);
  if (mode >= 0) EnableForMode(mode);
  CheckChoice(this, kModeRadios, mode);
  // The synchronisation count goes up to half the sectors per read.
  SetSpin(this, IDC_SYNCH_SPIN, 1, std::max(1, info.MaxSektors / 2), info.SynchSektors);

  CheckDlgButton(IDC_PARANOID, info.UseParanoidMode ? BST_CHECKED : BST_UNCHECKED);
  // The retry controls are editable only with paranoid on and outside burst mode.
  EnableParanoid(info.UseParanoidMode && info.Mode != 2);
  SetSpin(this, IDC_MAX_TRIES_SPIN, 2, 99, info.MaximumTries);
  // The expected identical reads never exceed the read retries shown.
  const int maxTries = Spin(IDC_MAX_TRIES_SPIN) ? Spin(IDC_MAX_TRIES_SPIN)->GetPos() : info.MaximumTries;
  SetSpin(this, IDC_MIN_TRIES_SPIN, 2, maxTries, info.MinimumTries);

  CheckDlgButton(IDC_USE_C2, info.UseC2ErrorInfo ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_SPIN_DOWN, info.SpinDown ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_SWAP_CHANNELS, info.SwapChannels ? BST_CHECKED : BST_UNCHECKED);
  // A letter record can't select burst mode.
  if (IsLetterDriveRecord(info)) Enable(this, {IDC_MODE_BURST}, FALSE);
  SetModified(FALSE);
  m_bInitialized = TRUE;
  return TRUE;
}

BOOL CCopyTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (m_bInitialized) {
    // This runs on every command once the page is initialised, so each click or edit re-checks the
    // mode, the sectors and the retry limits.
    const int mode = CheckedMode();
    if (mode >= 0) {
      if (mode != m_pDriveInfo->Mode) SetModified(TRUE);
      EnableForMode(mode);
      if (mode == 1) {
        int n = Number(this, IDC_SECTORS);
        // Synch mode raises a sector count of 0 or 1 to 2, in both the spin and the edit.
        if (n <= 1) {
          n = 2;
          if (CSpinButtonCtrl* s = Spin(IDC_SECTORS_SPIN)) s->SetPos(2);
          SetDlgItemText(IDC_SECTORS, "2");
        }
        // Example: 7 sectors allow 1..3 synch sectors and a typed 5 becomes 3; 2 sectors allow
        // only 1.
        SetSpinRange(this, IDC_SYNCH_SPIN, 1, std::max(1, n / 2));
        if (Number(this, IDC_SYNCH_SECTORS) > n / 2) {
          if (CSpinButtonCtrl* s = Spin(IDC_SYNCH_SPIN)) s->SetPos(std::max(1, n / 2));
          SetDlgItemText(IDC_SYNCH_SECTORS, std::to_string(std::max(1, n / 2)).c_str());
        }
      }
    }
    EnableParanoid(Checked(this, IDC_PARANOID) && mode != 2);
    // Fewer read retries pull the expected identical reads down with them.
    const int maxTries = Number(this, IDC_MAX_TRIES);
    // With fewer than 2 retries, or a field that reads as less, the minimum is left alone.
    // Example: a maximum of 5 and a minimum of 8 sets the minimum to 5.
    if (maxTries >= 2) {
      SetSpinRange(this, IDC_MIN_TRIES_SPIN, 2, maxTries);
      if (Number(this, IDC_MIN_TRIES) > maxTries) {
        if (CSpinButtonCtrl* s = Spin(IDC_MIN_TRIES_SPIN)) s->SetPos(maxTries);
        SetDlgItemText(IDC_MIN_TRIES, std::to_string(maxTries).c_str());
      }
    }
  }
  return CSettingsPage::OnCommand(wParam, lParam);
}

BOOL CCopyTab::OnApply() {
  TDriveInfo& info = *m_pDriveInfo;
  const int mode = CheckedMode();
  // With no radio checked, the mode and the two burst-dependent flags keep their values. Burst
  // mode stores C2 and spin-down as 0 whatever the boxes show.
  if (mode >= 0) {
    info.Mode = mode;
    if (mode == 2) {
      info.UseC2ErrorInfo = 0;
      info.SpinDown = 0;
    } else {
      info.UseC2ErrorInfo = Checked(this, IDC_USE_C2) ? 1 : 0;
      info.SpinDown = Checked(this, IDC_SPIN_DOWN) ? 1 : 0;
    }
  }
  info.UseParanoidMode = Checked(this, IDC_PARANOID) ? 1 : 0;
  // The record is packed: std::min takes references, so compare copies.
  const int maxTries = Number(this, IDC_MAX_TRIES);
  info.MaximumTries = maxTries;
  // Example: a typed minimum of 8 with a maximum of 5 stores 5.
  info.MinimumTries = std::min(Number(this, IDC_MIN_TRIES), maxTries);
  info.MaxSektors = Number(this, IDC_SECTORS);
  info.SynchSektors = Number(this, IDC_SYNCH_SECTORS);
  info.SwapChannels = Checked(this, IDC_SWAP_CHANNELS) ? 1 : 0;
  SetModified(FALSE);
  return TRUE;
}

// ---- CAdvancedCopyTab ------------------------------------------------------

CAdvancedCopyTab::CAdvancedCopyTab() : CSettingsPage(IDD_DRIVE_ADVANCED) {}

BOOL CAdvancedCopyTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  const TDriveInfo& info = *m_pDriveInfo;
  // A stored value outside 0..2 checks no radio in that group.
  CheckChoice(this, kDATestRadios, info.PerformDATest);
  CheckChoice(this, kSpinUpRadios, info.SpinUpMode);
  // The spin-up time is editable unless the spin-up mode is 2, the "never" radio; its range is
  // 1..60 seconds or whatever unit the record uses.
  Enable(this, {IDC_SPINUP_TIME, IDC_SPINUP_TIME_SPIN}, info.SpinUpMode != 2);
  SetSpin(this, IDC_SPINUP_TIME_SPIN, 1, 60, info.SpinUpTime);
  SetModified(FALSE);
  m_bInitialized = TRUE;
  return TRUE;
}

BOOL CAdvancedCopyTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (m_bInitialized) {
    // A group with no checked radio counts as -1, which differs from any stored value of 0..2 and
    // so marks the page modified.
    if (CheckedChoice(this, kDATestRadios) != m_pDriveInfo->PerformDATest) SetModified(TRUE);
    const int spinUp = CheckedChoice(this, kSpinUpRadios);
    if (spinUp >= 0) {
      if (spinUp != m_pDriveInfo->SpinUpMode) SetModified(TRUE);
      Enable(this, {IDC_SPINUP_TIME, IDC_SPINUP_TIME_SPIN}, spinUp != 2);
    }
  }
  return CSettingsPage::OnCommand(wParam, lParam);
}

BOOL CAdvancedCopyTab::OnApply() {
  TDriveInfo& info = *m_pDriveInfo;
  // A group with no checked radio leaves its field unchanged.
  if (const int test = CheckedChoice(this, kDATestRadios); test >= 0) info.PerformDATest = test;
  if (const int spinUp = CheckedChoice(this, kSpinUpRadios); spinUp >= 0) info.SpinUpMode = spinUp;
  // Uses the mode just stored: with mode 2 the old time is kept.
  if (info.SpinUpMode != 2) info.SpinUpTime = Number(this, IDC_SPINUP_TIME);
  SetModified(FALSE);
  return TRUE;
}

// ---- CDriveInfoTab ---------------------------------------------------------

CDriveInfoTab::CDriveInfoTab() : CSettingsPage(IDD_DRIVE_INFO) {}

BOOL CDriveInfoTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  auto* list = dynamic_cast<CListBox*>(GetDlgItem(IDC_FEATURE_LIST));
  if (!list) return TRUE;
  list->ResetContent();
  // Without a drive object the list stays empty.
  if (!m_pDrive) return TRUE;
  m_pDrive->Lasterror();
  const TDriveCapabilities caps = m_pDrive->Get_DriveCapabilities();
  // A nonzero error after the query shows only the "no features" line.
  if (m_pDrive->Lasterror() != 0) {
    list->AddString(AfxLoadString(IDS_NO_FEATURES).c_str());
    return TRUE;
  }
  // Each feature with its line when set and, for the first three, when clear.
  struct Line {
    // Member pointer to one capability field; set and clear are string resource ids, where 0 means
    // no line.
    int32_t TDriveCapabilities::*field;
    UINT set, clear;
  };
  static const Line kLines[] = {
      {&TDriveCapabilities::CDDASupported, 428, 429}, {&TDriveCapabilities::AccurateStream, 430, 431},
      {&TDriveCapabilities::C2Pointers, 432, 433},    {&TDriveCapabilities::ISRC, 434, 0},
      {&TDriveCapabilities::UPC, 435, 0},             {&TDriveCapabilities::BarCode, 436, 0},
      {&TDriveCapabilities::MultiSession, 437, 0},    {&TDriveCapabilities::ReadCDR, 438, 0},
      {&TDriveCapabilities::WriteCDR, 439, 0},        {&TDriveCapabilities::ReadCDRW, 440, 0},
      {&TDriveCapabilities::WriteCDRW, 441, 0},       {&TDriveCapabilities::ReadDVDR, 442, 0},
      {&TDriveCapabilities::WriteDVDR, 443, 0},       {&TDriveCapabilities::ReadDVDRAM, 444, 0},
      {&TDriveCapabilities::WriteDVDRAM, 445, 0},     {&TDriveCapabilities::ReadDVDROM, 446, 0},
  };
  for (const Line& line : kLines) {
    // A nonzero field picks the set line and a zero field the clear one. From the fourth entry on,
    // a clear feature adds no line, so beyond the first three only the features the drive has are
    // listed.
    const UINT id = caps.*line.field ? line.set : line.clear;
    if (id) list->AddString(AfxLoadString(id).c_str());
  }
  return TRUE;
}
