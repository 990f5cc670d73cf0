/*
 * Implements the two View-menu dialogs. The column chooser copies the stored column layout into
 * two list boxes. Hidden types go in the left list, and shown types go in the right list in
 * display order. Buttons or accelerator keys move items between and within the lists, and the
 * buttons are re-evaluated after every command. On OK the right list's order becomes positions,
 * which are saved. The drive chooser lists each record of the application's drive map with a check
 * box set from its slot's visibility, and writes the boxes back on OK unless a drive is busy.
 */
#include "app/drivedlgs.h"

#include <QShortcut>
#include <QWidget>
#include <cstdio>
#include <string>

#include "app/drivepages.h"
#include "app/winkel32app.h"
#include "engine/mapdrive.h"
#include "platform/ui/keys.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/drivedlgs_ids.h"
#include "resources/shell_ids.h"

namespace {

// The column headers by column type.
const UINT kHeaderIds[kelsettings::kColumnTypeCount] = {
    IDS_COLUMN_TRACK,       IDS_COLUMN_PLAYTIME,    IDS_COLUMN_STARTTIME, IDS_COLUMN_DISKSPACE, IDS_COLUMN_COPYPROTECTION,
    IDS_COLUMN_PREEMPHASIS, IDS_COLUMN_TRACKNUMBER, IDS_COLUMN_ARTIST,    IDS_COLUMN_ISRC};

// Reads a fixed-size character field that need not end in a NUL: the text stops at the first NUL
// or after size bytes, so a field filled to its last byte gives all size characters.
std::string Field(const char* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n]) ++n;
  return std::string(text, n);
}

// A format of the string table with its %s filled in order (a format with
// other or fewer conversions takes what it has).
std::string FillStrings(const std::string& format, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // A %s past the last argument is copied as it stands; e.g. "%s on %s" with the single argument
    // "D" gives "D on %s".
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace

// ---- CChooseColumnsDlg -----------------------------------------------------

CChooseColumnsDlg::CChooseColumnsDlg(CWnd* parent) : CDialog(IDD_CHOOSE_COLUMNS, parent) {
  // -1 marks every type as hidden and every slot as empty until OnInitDialog loads the stored
  // layout.
  for (int& p : m_nColumnPos) p = -1;
  for (int& t : m_nColumnType) t = -1;
  // The four buttons and the accelerator keys, which send the same command ids, all end up in
  // these handlers.
  ON_BN_CLICKED(IDC_SHOW_COLUMN, &CChooseColumnsDlg::OnDisplayColumn);
  ON_BN_CLICKED(IDC_HIDE_COLUMN, &CChooseColumnsDlg::OnHideColumn);
  ON_BN_CLICKED(IDC_COLUMN_UP, &CChooseColumnsDlg::OnMoveUp);
  ON_BN_CLICKED(IDC_COLUMN_DOWN, &CChooseColumnsDlg::OnMoveDown);
}

CChooseColumnsDlg::~CChooseColumnsDlg() = default;

CListBox* CChooseColumnsDlg::Available() const { return dynamic_cast<CListBox*>(GetDlgItem(IDC_AVAILABLE_COLUMNS)); }
CListBox* CChooseColumnsDlg::Selected() const { return dynamic_cast<CListBox*>(GetDlgItem(IDC_SELECTED_COLUMNS)); }

BOOL CChooseColumnsDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // AutoLoad attaches each bitmap button to its dialog control and its images, which the tooltips
  // and UpdateButtons then use.
  m_btnShow.AutoLoad(IDC_SHOW_COLUMN, this);
  m_btnHide.AutoLoad(IDC_HIDE_COLUMN, this);
  m_btnUp.AutoLoad(IDC_COLUMN_UP, this);
  m_btnDown.AutoLoad(IDC_COLUMN_DOWN, this);

  // TTS_ALWAYSTIP shows the tips even when the dialog is not the active window; the control only
  // sees the mouse messages that PreTranslateMessage relays to it.
  m_toolTip.Create(this, TTS_ALWAYSTIP);
  m_toolTip.Activate(TRUE);
  m_toolTip.AddTool(&m_btnHide, IDS_TIP_HIDE_COLUMN);
  m_toolTip.AddTool(&m_btnShow, IDS_TIP_SHOW_COLUMN);
  m_toolTip.AddTool(&m_btnUp, IDS_TIP_COLUMN_UP);
  m_toolTip.AddTool(&m_btnDown, IDS_TIP_COLUMN_DOWN);
  m_toolTip.SetTopMost();

  // A key of the dialog's accelerator table sends its button's command,
  // whether the button is enabled or not; the handlers check.
  const CResourceSource* res = AfxGetResourceSource();
  if (const kelres::AcceleratorTable* table = res ? res->Accelerators(IDR_COLUMNS_ACCEL) : nullptr;
      table && GetWidget()) {
    for (const auto& e : table->entries) {
      QKeySequence key = kelui::AcceleratorKey(e.flags, e.key);
      if (key.isEmpty()) continue;
      // Each shortcut is a child of the dialog's widget and is destroyed with it; m_accelerators
      // only keeps the pointers.
      auto* shortcut = new QShortcut(key, GetWidget());
      shortcut->setContext(Qt::WindowShortcut);
      const UINT command = e.command;
      auto fire = [this, command] { SendMessage(WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0); };
      QObject::connect(shortcut, &QShortcut::activated, fire);
      // A key that another shortcut also uses raises activatedAmbiguously instead of activated;
      // connecting both keeps such a key sending its command.
      QObject::connect(shortcut, &QShortcut::activatedAmbiguously, fire);
      m_accelerators.push_back(shortcut);
    }
  }

  // The positions exactly as the track lists read them.
  const kelsettings::TColumnLayout layout = kelsettings::LoadColumnLayout(0);
  // Position gives each type's index among the shown columns, or -1; TypeAt gives the type at each
  // index and is read below until its first negative entry.
  for (int t = 0; t < kelsettings::kColumnTypeCount; ++t) m_nColumnPos[t] = layout.Position[t];
  for (int i = 0; i <= kelsettings::kColumnTypeCount; ++i) m_nColumnType[i] = layout.TypeAt[i];

  CListBox* available = Available();
  CListBox* selected = Selected();
  if (available && selected) {
    // Hidden types go to the left list in type order, each item carrying its type as item data, so
    // later moves never depend on the header text.
    for (int t = 0; t < kelsettings::kColumnTypeCount; ++t)
      if (m_nColumnPos[t] < 0) {
        const int item = available->AddString(AfxLoadString(kHeaderIds[t]).c_str());
        available->SetItemData(item, static_cast<uintptr_t>(t));
      }
    // The right list stops at the first -1 slot or after kColumnTypeCount entries.
    for (int i = 0; i < kelsettings::kColumnTypeCount && m_nColumnType[i] >= 0; ++i) {
      const int item = selected->AddString(AfxLoadString(kHeaderIds[m_nColumnType[i]]).c_str());
      selected->SetItemData(item, static_cast<uintptr_t>(m_nColumnType[i]));
    }
    // Both lists start with their first item selected, so UpdateButtons enables Show as soon as
    // any column is hidden.
    available->SetCurSel(0);
    selected->SetCurSel(0);
  }
  UpdateButtons();
  m_bInitialized = TRUE;
  return TRUE;
}

BOOL CChooseColumnsDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST) m_toolTip.RelayEvent(msg);
  return CDialog::PreTranslateMessage(msg);
}

BOOL CChooseColumnsDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Every command the dialog receives, such as a button click, refreshes the buttons; the flag
  // skips this until OnInitDialog has loaded the bitmap buttons.
  if (m_bInitialized) UpdateButtons();
  return CDialog::OnCommand(wParam, lParam);
}

void CChooseColumnsDlg::UpdateButtons() {
  CListBox* available = Available();
  CListBox* selected = Selected();
  if (!available || !selected) return;
  const int s = selected->GetCurSel();
  const int n = selected->GetCount();
  m_btnShow.EnableWindow(available->GetCurSel() >= 0);
  // Item 0 of the right list is fixed: it can't be hidden and nothing moves above it, so Up needs
  // index 2 or more. With 4 shown columns, index 1 enables Hide and Down, and index 3 enables Hide
  // and Up.
  m_btnHide.EnableWindow(s >= 1);
  m_btnUp.EnableWindow(s >= 2);
  m_btnDown.EnableWindow(s >= 1 && s < n - 1);
}

void CChooseColumnsDlg::Append(CListBox* list, int type) {
  const int item = list->AddString(AfxLoadString(kHeaderIds[type]).c_str());
  list->SetItemData(item, static_cast<uintptr_t>(type));
  list->SetCurSel(item);
}

void CChooseColumnsDlg::Remove(CListBox* list, int index) {
  list->DeleteString(index);
  const int count = list->GetCount();
  // Example: deleting index 2 of three items leaves two and selects index 1; deleting the only
  // item selects nothing.
  list->SetCurSel(count == 0 ? -1 : index < count ? index : index - 1);
}

void CChooseColumnsDlg::OnDisplayColumn() { Transfer(Available(), Selected(), 0); }

// The first shown column stays.
void CChooseColumnsDlg::OnHideColumn() { Transfer(Selected(), Available(), 1); }

void CChooseColumnsDlg::Transfer(CListBox* from, CListBox* to, int firstMovable) {
  const int index = from ? from->GetCurSel() : -1;
  if (index < firstMovable || !to) return;
  // The type is read before Remove deletes the item, and the new item's text is reloaded from the
  // string table by type.
  const int type = static_cast<int>(from->GetItemData(index));
  Append(to, type);
  Remove(from, index);
  UpdateButtons();
}

void CChooseColumnsDlg::Move(int from, int to) {
  CListBox* selected = Selected();
  // Text and item data are saved before the delete and put back on the inserted item. Inserting at
  // to in the shortened list moves it by one place: in a, b, c, d, e, moving 2 to 3 gives a, b, d,
  // c, e.
  const std::string text = selected->GetText(from);
  const uintptr_t type = selected->GetItemData(from);
  selected->DeleteString(from);
  const int item = selected->InsertString(to, text.c_str());
  selected->SetItemData(item, type);
  selected->SetCurSel(item);
  UpdateButtons();
}

void CChooseColumnsDlg::OnMoveUp() {
  CListBox* selected = Selected();
  const int s = selected ? selected->GetCurSel() : -1;
  if (s >= 2) Move(s, s - 1);
}

void CChooseColumnsDlg::OnMoveDown() {
  CListBox* selected = Selected();
  const int s = selected ? selected->GetCurSel() : -1;
  if (s >= 1 && s < selected->GetCount() - 1) Move(s, s + 1);
}

void CChooseColumnsDlg::OnOK() {
  CListBox* available = Available();
  CListBox* selected = Selected();
  if (available && selected) {
    // Hidden types get -1 and each shown type gets its index in the right list. A type whose item
    // data is out of range is skipped, and types in neither list keep their loaded position.
    // Example: a right list of Track, Artist, Playtime gives these types positions 0, 1 and 2.
    for (int i = 0; i < available->GetCount(); ++i) {
      const int type = static_cast<int>(available->GetItemData(i));
      if (type >= 0 && type < kelsettings::kColumnTypeCount) m_nColumnPos[type] = -1;
    }
    for (int k = 0; k < selected->GetCount(); ++k) {
      const int type = static_cast<int>(selected->GetItemData(k));
      if (type >= 0 && type < kelsettings::kColumnTypeCount) m_nColumnPos[type] = k;
    }
  }
  // Without both lists the loaded positions are saved unchanged; the dialog ends with IDOK only
  // after saving.
  kelsettings::SaveColumnPositions(m_nColumnPos);
  EndDialog(IDOK);
}

// ---- CSelectDrivesDlg ------------------------------------------------------

CSelectDrivesDlg::CSelectDrivesDlg(CWnd* parent) : CDialog(IDD_SELECT_DRIVES, parent) {}

int CSelectDrivesDlg::ListedDrives() {
  CWinKel32App* app = GetKelApp();
  // Without the application or its drive map the count is 0, so OnInitDialog lists nothing and
  // OnOK changes nothing.
  const int n = app && app->m_pDriveMap ? app->m_pDriveMap->GetMaxDrives() : 0;
  return n < kDriveSlotCount ? n : kDriveSlotCount;
}

BOOL CSelectDrivesDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SubclassDlgItem(IDC_DRIVE_CHECKLIST, &m_list);
  CWinKel32App* app = GetKelApp();
  // app is used unchecked in the loop body: a null app makes ListedDrives return 0, so the body
  // never runs.
  for (int i = 0; i < ListedDrives(); ++i) {
    const TDriveInfo& info = app->m_pDriveMap->GetInfo(i);
    const std::string vendor = Field(info.VendorID, sizeof info.VendorID);
    const std::string product = Field(info.ProductID, sizeof info.ProductID);
    std::string text;
    if (IsLetterDriveRecord(info)) {
      // A letter record keeps the letter's index in ID: 0 gives 'A', 3 gives 'D', and anything
      // outside 0..25 gives '?'.
      const std::string letter(1, info.ID >= 0 && info.ID < 26 ? static_cast<char>('A' + info.ID) : '?');
      text = FillStrings(AfxLoadString(IDS_LETTER_DRIVE_ITEM), {letter, vendor, product});
    } else {
      char buffer[128];
      // snprintf cuts the line at 127 characters; adapter 1, ID 2, LUN 0 gives "H:1  ID:2  LUN:0
      // " followed by vendor and product.
      std::snprintf(buffer, sizeof buffer, "H:%d  ID:%d  LUN:%d   %s %s", info.HostadapterNumber, info.ID, info.LUN,
                    vendor.c_str(), product.c_str());
      text = buffer;
    }
    const int item = m_list.AddString(text.c_str());
    // The check mark comes from the slot's Visible flag. Item i stands for drive i because the
    // items were added in drive order, which OnOK relies on.
    m_list.SetCheck(item, app->m_driveSlots[i].Visible ? 1 : 0);
  }
  return TRUE;
}

void CSelectDrivesDlg::OnOK() {
  CWinKel32App* app = GetKelApp();
  // Every drive window closes after OK: while a copy or query works on a
  // drive nothing changes.
  if (app->AnyDriveBusy()) {
    AfxMessageBox(AfxLoadString(IDS_DRIVES_BUSY).c_str(), MB_OK | MB_ICONEXCLAMATION);
    EndDialog(IDCANCEL);
    return;
  }
  // Stops at the smaller of the listed drives and the list's items; a checked box sets Visible to
  // 1 and a clear one sets it to 0.
  for (int i = 0; i < ListedDrives() && i < m_list.GetCount(); ++i) app->m_driveSlots[i].Visible = m_list.GetCheck(i) ? 1 : 0;
  EndDialog(IDOK);
}
