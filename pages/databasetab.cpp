/*
 * Lets the user choose which disc-name sources are asked and in what order, using two list boxes
 * whose item data are source codes. OnInitDialog splits the three record positions between the
 * lists, and the move buttons shift lines across or within them and mark the page modified.
 * OnApply turns the order of the selected list back into positions. UpdateButtons runs after every
 * command so only the moves the current selection allows are enabled; OnSettings opens a one-page
 * sheet for the selected source, and CCDPlayerTab is that sheet's page for the CD Player database.
 */
#include "pages/databasetab.h"

#include <algorithm>
#include <vector>

#include "pages/cddbtab.h"
#include "platform/ui/resources.h"
#include "resources/settingspages_ids.h"

namespace {

// The three positions of the record, in the order in which sources of the
// same position are listed.
struct Source {
  // The source code stored as item data in both lists.
  uintptr_t code;
  // The record field holding the source's line in the selected list, negative when unused; as a
  // member pointer it lets one loop read and write all three fields.
  TPackedInt32 TSettings::*position;
};
constexpr Source kSources[] = {
    {kSourceCDPlayer, &TSettings::UseCDPlayer},
    {kSourceCDText, &TSettings::UseCDText},
    {kSourceFreedb, &TSettings::UseCDDB},
};

}  // namespace

// Any code other than the CD Player or freedb code gets the CD-Text name.
std::string CDatabaseTab::SourceName(uintptr_t code) {
  switch (code) {
    case kSourceCDPlayer: return AfxLoadString(IDS_SOURCE_CDPLAYER);
    case kSourceFreedb: return AfxLoadString(IDS_SOURCE_FREEDB);
    default: return AfxLoadString(IDS_SOURCE_CDTEXT);
  }
}

CDatabaseTab::CDatabaseTab() : CSettingsPage(IDD_CDDATABASE) {
  ON_BN_CLICKED(IDC_MOVE_LEFT, &CDatabaseTab::OnMoveLeft);
  ON_BN_CLICKED(IDC_MOVE_RIGHT, &CDatabaseTab::OnMoveRight);
  ON_BN_CLICKED(IDC_MOVE_UP, &CDatabaseTab::OnMoveUp);
  ON_BN_CLICKED(IDC_MOVE_DOWN, &CDatabaseTab::OnMoveDown);
  ON_BN_CLICKED(IDC_DB_SETTINGS, &CDatabaseTab::OnSettings);
}

CListBox* CDatabaseTab::Selected() const { return dynamic_cast<CListBox*>(GetDlgItem(IDC_DB_SELECTED)); }
CListBox* CDatabaseTab::Available() const { return dynamic_cast<CListBox*>(GetDlgItem(IDC_DB_AVAILABLE)); }

BOOL CDatabaseTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  m_btnMoveDown.AutoLoad(IDC_MOVE_DOWN, this);
  m_btnMoveUp.AutoLoad(IDC_MOVE_UP, this);
  m_btnMoveLeft.AutoLoad(IDC_MOVE_LEFT, this);
  m_btnMoveRight.AutoLoad(IDC_MOVE_RIGHT, this);
  m_toolTip.Create(this, TTS_ALWAYSTIP);
  m_toolTip.Activate(TRUE);
  m_toolTip.AddTool(&m_btnMoveLeft, IDS_TIP_MOVE_LEFT);
  m_toolTip.AddTool(&m_btnMoveRight, IDS_TIP_MOVE_RIGHT);
  m_toolTip.AddTool(&m_btnMoveUp, IDS_TIP_MOVE_UP);
  m_toolTip.AddTool(&m_btnMoveDown, IDS_TIP_MOVE_DOWN);
  kelui::AttachAccelerators(this, IDR_MOVE_KEYS);

  CListBox* selected = Selected();
  CListBox* available = Available();
  // Unused sources (any negative position) in the fixed order; the others
  // by position, sources of one position in the fixed order.
  std::vector<const Source*> used;
  // Example: UseCDPlayer 1, UseCDText -1 and UseCDDB 0 put CD-Text in the available list and
  // freedb, then CD Player, in the selected one.
  for (const Source& s : kSources) {
    if (m_pSettings->*s.position < 0) {
      const int at = available->AddString(SourceName(s.code).c_str());
      available->SetItemData(at, s.code);
    } else {
      used.push_back(&s);
    }
  }
  // stable_sort keeps the kSources order for equal positions, so two sources both at 0 are listed
  // in that fixed order.
  std::stable_sort(used.begin(), used.end(),
                   [&](const Source* a, const Source* b) { return m_pSettings->*a->position < m_pSettings->*b->position; });
  for (const Source* s : used) {
    const int at = selected->AddString(SourceName(s->code).c_str());
    selected->SetItemData(at, s->code);
  }
  available->SetCurSel(0);
  selected->SetCurSel(0);
  UpdateButtons();
  SetModified(FALSE);
  m_bInitialized = TRUE;
  return TRUE;
}

void CDatabaseTab::UpdateButtons() {
  CListBox* selected = Selected();
  CListBox* available = Available();
  const int sel = selected->GetCurSel();
  const int count = selected->GetCount();
  m_btnMoveRight.EnableWindow(available->GetCurSel() != LB_ERR);
  m_btnMoveLeft.EnableWindow(sel != LB_ERR);
  m_btnMoveUp.EnableWindow(sel != LB_ERR && sel > 0);
  m_btnMoveDown.EnableWindow(sel != LB_ERR && sel < count - 1);
  // The settings button stays off for CD-Text, which has no page of its own in OnSettings.
  if (CWnd* settings = GetDlgItem(IDC_DB_SETTINGS))
    settings->EnableWindow(sel != LB_ERR && selected->GetItemData(sel) != kSourceCDText);
}

BOOL CDatabaseTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CSettingsPage::OnCommand(wParam, lParam);
  // Refreshes the buttons after every command, list selection changes included, but only once
  // OnInitDialog has filled the lists and while the window exists.
  if (m_bInitialized && GetWidget()) UpdateButtons();
  return handled;
}

BOOL CDatabaseTab::PreTranslateMessage(MSG* msg) {
  // Each message reaches the tooltip first so it sees the mouse over the move buttons.
  m_toolTip.RelayEvent(msg);
  return CSettingsPage::PreTranslateMessage(msg);
}

void CDatabaseTab::MoveAcross(CListBox* from, CListBox* to, int buttonId) {
  const int sel = from->GetCurSel();
  // With nothing selected there is nothing to move; the button that asked is disabled and both
  // lists stay as they are.
  if (sel == LB_ERR) {
    if (CWnd* b = GetDlgItem(buttonId)) b->EnableWindow(FALSE);
    return;
  }
  const std::string text = from->GetText(sel);
  const uintptr_t code = from->GetItemData(sel);
  const int at = to->AddString(text.c_str());
  to->SetItemData(at, code);
  to->SetCurSel(at);
  from->DeleteString(sel);
  const int left = from->GetCount();
  if (left > 0) from->SetCurSel(std::min(sel, left - 1));
  UpdateButtons();
  SetModified(TRUE);
}

void CDatabaseTab::OnMoveRight() { MoveAcross(Available(), Selected(), IDC_MOVE_RIGHT); }
void CDatabaseTab::OnMoveLeft() { MoveAcross(Selected(), Available(), IDC_MOVE_LEFT); }

void CDatabaseTab::MoveWithin(int delta, int buttonId) {
  CListBox* selected = Selected();
  const int sel = selected->GetCurSel();
  const int to = sel + delta;
  if (sel == LB_ERR || to < 0 || to >= selected->GetCount()) {
    if (CWnd* b = GetDlgItem(buttonId)) b->EnableWindow(FALSE);
    return;
  }
  const std::string text = selected->GetText(sel);
  const uintptr_t code = selected->GetItemData(sel);
  selected->DeleteString(sel);
  const int at = selected->InsertString(to, text.c_str());
  selected->SetItemData(at, code);
  selected->SetCurSel(at);
  UpdateButtons();
  SetModified(TRUE);
}

void CDatabaseTab::OnMoveUp() { MoveWithin(-1, IDC_MOVE_UP); }
void CDatabaseTab::OnMoveDown() { MoveWithin(+1, IDC_MOVE_DOWN); }

void CDatabaseTab::OnSettings() {
  CListBox* selected = Selected();
  const int sel = selected->GetCurSel();
  if (sel == LB_ERR) {
    if (CWnd* b = GetDlgItem(IDC_DB_SETTINGS)) b->EnableWindow(FALSE);
    return;
  }
  const uintptr_t code = selected->GetItemData(sel);
  if (code == kSourceCDText) return;
  // The source's sheet edits the same record as this page: its OK writes
  // into it, and only this sheet's OK stores the record.
  CSettingsSheet sheet(SourceName(code).c_str(), m_pSettings, this);
  // Both pages live for the length of the call, but only the page of the selected source is added
  // to the sheet.
  CCDPlayerTab cdPlayer;
  CCDDBTab cddb;
  if (code == kSourceCDPlayer) {
    cdPlayer.m_pSettings = sheet.Work();
    sheet.AddPage(&cdPlayer);
  } else {
    cddb.m_pSettings = sheet.Work();
    sheet.AddPage(&cddb);
  }
  sheet.DoModal();
}

BOOL CDatabaseTab::OnApply() {
  // Every position is reset first, so a source missing from the selected list ends up at -1.
  for (const Source& s : kSources) m_pSettings->*s.position = -1;
  CListBox* selected = Selected();
  // Each source's position becomes its line index: with freedb above CD Player, UseCDDB gets 0,
  // UseCDPlayer 1 and UseCDText -1.
  for (int i = 0; i < selected->GetCount(); ++i)
    for (const Source& s : kSources)
      if (s.code == selected->GetItemData(i)) m_pSettings->*s.position = i;
  SetModified(FALSE);
  return TRUE;
}

// ---- CCDPlayerTab ----------------------------------------------------------

CCDPlayerTab::CCDPlayerTab() : CSettingsPage(IDD_CDPLAYER) {}

BOOL CCDPlayerTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  CheckDlgButton(IDC_UPDATE_CDPLAYER, m_pSettings->UpdateCDPlayer ? BST_CHECKED : BST_UNCHECKED);
  SetModified(FALSE);
  m_bInitialized = TRUE;
  return TRUE;
}

BOOL CCDPlayerTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CSettingsPage::OnCommand(wParam, lParam);
  // Marks the page only when the box differs from the stored flag; turning the box back does not
  // clear the mark.
  if (m_bInitialized && GetWidget() &&
      (IsDlgButtonChecked(IDC_UPDATE_CDPLAYER) == BST_CHECKED) != (m_pSettings->UpdateCDPlayer != 0))
    SetModified(TRUE);
  return handled;
}

BOOL CCDPlayerTab::OnApply() {
  m_pSettings->UpdateCDPlayer = IsDlgButtonChecked(IDC_UPDATE_CDPLAYER) == BST_CHECKED ? 1 : 0;
  SetModified(FALSE);
  return TRUE;
}
