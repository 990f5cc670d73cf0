/*
 * Edits a script list in place: each list-box line mirrors one entry's command, while the edit and
 * the two check boxes show the selected entry, and every change in them is written back to that
 * entry at once. Two flags keep the dialog from reacting to its own writes: m_bFilling is set
 * while it rewrites the list box or its selection, and m_bEditNotify is cleared while it sets the
 * edit or enables controls. m_bModified marks unsaved changes, and m_saved holds the list as it
 * was at opening or at the last load or save, which OnOK puts back on "No".
 */
#include "app/scriptdlg.h"

#include <algorithm>
#include <cstring>

#include <QApplication>
#include <QWidget>

#include "platform/ui/filedialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/script_ids.h"

// m_saved starts as a copy of the caller's list; the handlers are bound to control ids here.
CScriptDlg::CScriptDlg(CScriptList& list, std::string& scriptFile, CWnd* parent)
    : CDialog(IDD_SCRIPT, parent), m_list(list), m_strScriptFile(scriptFile), m_saved(list) {
  // The accelerators are only loaded here; OnInitDialog attaches them with a filter.
  m_hAccel = LoadAccelerators(IDR_SCRIPT_ACCEL);
  ON_BN_CLICKED(IDC_SCRIPT_NEW, &CScriptDlg::OnNew);
  ON_BN_CLICKED(IDC_SCRIPT_DELETE, &CScriptDlg::OnDelete);
  ON_BN_CLICKED(IDC_SCRIPT_UP, &CScriptDlg::OnMoveUp);
  ON_BN_CLICKED(IDC_SCRIPT_DOWN, &CScriptDlg::OnMoveDown);
  ON_BN_CLICKED(IDC_SCRIPT_OPEN, &CScriptDlg::OnOpen);
  ON_BN_CLICKED(IDC_SCRIPT_LOAD, &CScriptDlg::OnLoad);
  ON_BN_CLICKED(IDC_SCRIPT_SAVE, &CScriptDlg::OnSaveButton);
  ON_BN_CLICKED(IDC_SCRIPT_WAIT, &CScriptDlg::OnWaitForEnd);
  ON_BN_CLICKED(IDC_SCRIPT_SHELL, &CScriptDlg::OnCommandProcessor);
  ON_LBN_SELCHANGE(IDC_SCRIPT_LIST, &CScriptDlg::OnSelChangeList);
  ON_EN_CHANGE(IDC_SCRIPT_COMMAND, &CScriptDlg::OnChangeCommand);
}

CListBox* CScriptDlg::List() const { return dynamic_cast<CListBox*>(GetDlgItem(IDC_SCRIPT_LIST)); }
CEdit* CScriptDlg::Edit() const { return dynamic_cast<CEdit*>(GetDlgItem(IDC_SCRIPT_COMMAND)); }

// Callers treat any negative result, LB_ERR included, as no selection.
int CScriptDlg::Selection() const {
  CListBox* list = List();
  return list ? list->GetCurSel() : LB_ERR;
}

// With m_bFilling set, OnSelChangeList and OnCommand ignore the change, so callers show the entry
// themselves.
void CScriptDlg::Select(int index) {
  m_bFilling = true;
  if (CListBox* list = List()) list->SetCurSel(index);
  m_bFilling = false;
}

BOOL CScriptDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_btnNew.AutoLoad(IDC_SCRIPT_NEW, this);
  m_btnDelete.AutoLoad(IDC_SCRIPT_DELETE, this);
  m_btnMoveUp.AutoLoad(IDC_SCRIPT_UP, this);
  m_btnMoveDown.AutoLoad(IDC_SCRIPT_DOWN, this);
  m_btnOpen.AutoLoad(IDC_SCRIPT_OPEN, this);
  m_toolTip.Create(this, TTS_ALWAYSTIP);
  m_toolTip.Activate(TRUE);
  m_toolTip.SetTopMost();
  m_toolTip.AddTool(&m_btnNew, IDS_SCRIPT_TIP_NEW);
  m_toolTip.AddTool(&m_btnDelete, IDS_SCRIPT_TIP_DELETE);
  m_toolTip.AddTool(&m_btnMoveUp, IDS_SCRIPT_TIP_UP);
  m_toolTip.AddTool(&m_btnMoveDown, IDS_SCRIPT_TIP_DOWN);
  m_toolTip.AddTool(&m_btnOpen, IDS_SCRIPT_TIP_OPEN);
  // One byte stays free for the terminating zero, matching StoreCommand's copy of at most sizeof
  // Command - 1 bytes.
  if (CEdit* edit = Edit()) edit->LimitTextBytes(int(sizeof(TScriptCommand::Command) - 1));
  // Insert and Delete belong to the command edit while it has the focus.
  kelui::AttachAccelerators(this, m_hAccel, [this](UINT command) {
    // Returning true lets the accelerator run; every other command always passes.
    if (command != IDC_SCRIPT_NEW && command != IDC_SCRIPT_DELETE) return true;
    CWnd* edit = GetDlgItem(IDC_SCRIPT_COMMAND);
    QWidget* focus = QApplication::focusWidget();
    // False while the command edit has the focus, so Insert and Delete reach the text.
    return !(focus && edit && focus == edit->GetWidget());
  });
  // This selects and shows entry 0 while m_bEditNotify is still FALSE, so showing it does not
  // store it back.
  FillList(TRUE);
  if (CListBox* list = List()) list->SetFocus();
  m_bEditNotify = TRUE;
  UpdateEnabling();
  return FALSE;  // the focus is set
}

BOOL CScriptDlg::PreTranslateMessage(MSG* msg) {
  m_toolTip.RelayEvent(msg);
  return CDialog::PreTranslateMessage(msg);
}

BOOL CScriptDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Not while the dialog rewrites the list box: a line replaced for a
  // changed command would disable the edit that is being typed in.
  if (m_bFilling) return CDialog::OnCommand(wParam, lParam);
  // Before and after the handler, so the enabling follows selections that the handler itself makes
  // or removes, as in New and Delete; the flag also stops recursion through UpdateEnabling.
  if (m_bEditNotify) UpdateEnabling();
  const BOOL handled = CDialog::OnCommand(wParam, lParam);
  if (m_bEditNotify) UpdateEnabling();
  return handled;
}

void CScriptDlg::UpdateEnabling() {
  // The edit, both check boxes and Open are usable only while a line is selected.
  const BOOL any = Selection() >= 0;
  m_bEditNotify = FALSE;
  for (int id : {IDC_SCRIPT_COMMAND, IDC_SCRIPT_WAIT, IDC_SCRIPT_SHELL, IDC_SCRIPT_OPEN})
    if (CWnd* w = GetDlgItem(id); w && w->IsWindowEnabled() != any) w->EnableWindow(any);
  // Leaves notifications on whatever they were before the call.
  m_bEditNotify = TRUE;
}

void CScriptDlg::FillList(BOOL select) {
  CListBox* list = List();
  if (!list) return;
  m_bFilling = true;
  list->ResetContent();
  for (const TScriptCommand& c : m_list) list->AddString(c.Command);
  // The old selection is dropped; FillList(FALSE) callers select afterwards.
  list->SetCurSel(-1);
  m_bFilling = false;
  // OnSelChangeList shows entry 0, and may also drop empty entries.
  if (m_list.GetCount() > 0 && select) {
    Select(0);
    OnSelChangeList();
  }
}

// Index -1 clears the edit and unchecks both boxes; the caller's notify state is put back
// afterwards.
void CScriptDlg::ShowEntry(int index) {
  TScriptCommand c;
  m_list.GetAt(c, index);
  const BOOL notify = m_bEditNotify;
  m_bEditNotify = FALSE;
  SetDlgItemText(IDC_SCRIPT_COMMAND, index >= 0 ? c.Command : "");
  CheckDlgButton(IDC_SCRIPT_WAIT, index >= 0 && c.WaitForEnd ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_SCRIPT_SHELL, index >= 0 && c.UseCommandProcessor ? BST_CHECKED : BST_UNCHECKED);
  m_bEditNotify = notify;
}

void CScriptDlg::ReplaceLine(int index) {
  CListBox* list = List();
  if (!list) return;
  TScriptCommand c;
  m_list.GetAt(c, index);
  m_bFilling = true;
  // Done under m_bFilling so that OnCommand skips UpdateEnabling while the line is replaced.
  list->DeleteString(index);
  list->InsertString(index, c.Command);
  list->SetCurSel(index);
  m_bFilling = false;
}

// The entry is read first so its switches are kept. The field is zeroed and filled with at most
// sizeof Command - 1 bytes, so it always ends in a zero; with an 8-byte field, a 10-character text
// keeps its first 7.
void CScriptDlg::StoreCommand(int index) {
  TScriptCommand c;
  m_list.GetAt(c, index);
  std::memset(c.Command, 0, sizeof c.Command);
  const std::string text = GetDlgItemText(IDC_SCRIPT_COMMAND);
  std::strncpy(c.Command, text.c_str(), sizeof c.Command - 1);
  m_list.SetAt(index, c);
}

void CScriptDlg::OnNew() {
  // A new entry has an empty command and both switches on; it stays until the selection moves,
  // when OnSelChangeList removes empty entries.
  TScriptCommand c{};
  c.WaitForEnd = 1;
  c.UseCommandProcessor = 1;
  m_list.Append(c);
  FillList(FALSE);
  Select(m_list.GetCount() - 1);
  ShowEntry(m_list.GetCount() - 1);
  UpdateEnabling();
  if (CEdit* edit = Edit()) edit->SetFocus();
  m_bModified = TRUE;
}

void CScriptDlg::OnDelete() {
  const int i = Selection();
  if (i < 0) return;
  m_list.RemoveAt(i);
  FillList(FALSE);
  Select(i > 0 ? i - 1 : 0);
  OnSelChangeList();
  if (CListBox* list = List()) list->SetFocus();
  m_bModified = TRUE;
}

void CScriptDlg::OnMoveUp() {
  const int i = Selection();
  // Returns for the top line (0) and for no selection (negative).
  if (i <= 0) return;
  m_list.Swap(i, i - 1);
  // The same entry stays selected after the swap, so the edit does not need to be shown again.
  FillList(FALSE);
  Select(i - 1);
  m_bModified = TRUE;
}

void CScriptDlg::OnMoveDown() {
  const int i = Selection();
  // Returns for the last line, which has nothing below it.
  if (i < 0 || i >= m_list.GetCount() - 1) return;
  m_list.Swap(i, i + 1);
  FillList(FALSE);
  Select(i + 1);
  m_bModified = TRUE;
}

void CScriptDlg::OnSelChangeList() {
  if (m_bFilling) return;
  int i = Selection();
  if (i < 0) {
    ShowEntry(-1);
    return;
  }
  // Empty entries go; the entry that was clicked stays selected (or the
  // one after it when it was an empty one itself).
  int before = 0, k = 0;
  // This counts the empty entries above the clicked line. With "a", "", "b": clicking "b" (i=2)
  // gives before=1, and i becomes 1 in "a", "b". Clicking the empty line (i=1) gives before=0 and
  // i=1, which is "b", the one after. If all entries are empty, the count is 0 and i becomes -1.
  for (auto c = m_list.begin(); c != m_list.end() && k < i; ++c, ++k) before += c->Command[0] == 0;
  if (m_list.RemoveEmpty()) {
    FillList(FALSE);
    // The clamp picks the new last line when the clicked line was an empty last one.
    i = std::min(i - before, m_list.GetCount() - 1);
    Select(i);
  }
  ShowEntry(i);
  m_bEditNotify = TRUE;
}

// Runs on each keystroke: the entry and its list line follow the text at once.
void CScriptDlg::OnChangeCommand() {
  if (!m_bEditNotify) return;
  const int i = Selection();
  if (i < 0) return;
  StoreCommand(i);
  ReplaceLine(i);
  m_bModified = TRUE;
}

void CScriptDlg::OnWaitForEnd() { StoreCheck(IDC_SCRIPT_WAIT, &TScriptCommand::WaitForEnd); }

void CScriptDlg::OnCommandProcessor() { StoreCheck(IDC_SCRIPT_SHELL, &TScriptCommand::UseCommandProcessor); }

void CScriptDlg::StoreCheck(UINT box, int32_t TScriptCommand::*field) {
  const int i = Selection();
  if (i < 0) return;
  // The edit's text is stored first, then read back together with the switch being set.
  StoreCommand(i);
  TScriptCommand c;
  m_list.GetAt(c, i);
  c.*field = IsDlgButtonChecked(box) == BST_CHECKED ? 1 : 0;
  m_list.SetAt(i, c);
  m_bModified = TRUE;
}

void CScriptDlg::OnOpen() {
  const int i = Selection();
  if (i < 0) return;
  const std::string filter = AfxLoadString(IDS_PROGRAM_FILTER);
  // Programs here carry no extension: no default one, and all files shown
  // first.
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY, filter.c_str(),
                  this);
  // The filter index counts from 1, so this picks the filter string's second pair.
  dlg.m_ofn.nFilterIndex = 2;
  if (dlg.DoModal() != IDOK) return;
  std::string path = dlg.GetPathName();
  // A path with blanks stays one program name on the command line.
  if (path.find_first_of(" \t") != std::string::npos) path = "\"" + path + "\"";
  // Notifications stay off so the text is stored once, below, and not through OnChangeCommand.
  m_bEditNotify = FALSE;
  SetDlgItemText(IDC_SCRIPT_COMMAND, path.c_str());
  m_bEditNotify = TRUE;
  StoreCommand(i);
  ReplaceLine(i);
  ShowEntry(i);  // what the entry holds (a path longer than a command is cut there)
  m_bModified = TRUE;
}

void CScriptDlg::OnLoad() {
  const std::string filter = AfxLoadString(IDS_SCRIPT_FILTER);
  CFileDialog dlg(TRUE, "ksc", nullptr, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY, filter.c_str(),
                  this);
  if (dlg.DoModal() != IDOK) return;
  const std::string path = dlg.GetPathName();
  // On failure m_strScriptFile and m_saved are left unchanged, so "No" at closing restores the
  // list from before the load.
  if (!m_list.Load(path.c_str())) {
    AfxMessageBox(IDS_SCRIPT_READ_ERROR, MB_OK | MB_ICONEXCLAMATION);
    // The list holds what was read before the damage: shown, and not saved
    // anywhere yet.
    FillList(TRUE);
    m_bModified = TRUE;
    return;
  }
  m_strScriptFile = path;
  // The loaded list becomes what "No" at closing returns to.
  m_saved = m_list;
  FillList(TRUE);
  m_bModified = FALSE;
}

BOOL CScriptDlg::OnSave() {
  const std::string filter = AfxLoadString(IDS_SCRIPT_FILTER);
  const std::string proposed = m_strScriptFile.empty() ? AfxLoadString(IDS_NEW_SCRIPT) : m_strScriptFile;
  CFileDialog dlg(FALSE, "ksc", proposed.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST,
                  filter.c_str(), this);
  // On cancel or a write error, m_bModified stays as it was; OnOK relies on this.
  if (dlg.DoModal() != IDOK) return FALSE;
  const std::string path = dlg.GetPathName();
  if (!m_list.Save(path.c_str())) {
    AfxMessageBox(IDS_SCRIPT_WRITE_ERROR, MB_OK | MB_ICONEXCLAMATION);
    return FALSE;
  }
  m_strScriptFile = path;
  m_saved = m_list;
  m_bModified = FALSE;
  return TRUE;
}

void CScriptDlg::OnOK() {
  if (m_bModified) {
    // Yes saves the list and No restores m_saved into the caller's list; with Cancel, or a save
    // that did not happen, the dialog stays open.
    const int answer = AfxMessageBox(IDS_SCRIPT_SAVE_CHANGES, MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) return;
    if (answer == IDYES) {
      OnSave();
      if (m_bModified) return;
    } else {
      m_list = m_saved;
    }
  }
  EndDialog(IDOK);
}
