// "Edit Scripts": edits a script list in place (the application's, for
// the copies after it), its entries' two switches, the order, and loads
// and saves ".ksc" files.
#pragma once
#include <string>

#include "copy/scriptlist.h"
#include "platform/ui/accel.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

class CScriptDlg : public CDialog {
 public:
  // list and scriptFile (the file last loaded or saved, empty for none)
  // are edited in place and outlive the dialog.
  CScriptDlg(CScriptList& list, std::string& scriptFile, CWnd* parent = nullptr);

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  // Close: asks to save a changed list (Yes, No, Cancel).
  void OnOK() override;

  void FillList(BOOL select);
  void OnNew();
  void OnDelete();
  void OnMoveUp();
  void OnMoveDown();
  void OnSelChangeList();
  void OnChangeCommand();
  void OnWaitForEnd();
  void OnCommandProcessor();
  void OnOpen();
  void OnLoad();
  // TRUE when the list was saved.
  BOOL OnSave();

  CBitmapButton m_btnNew, m_btnDelete, m_btnMoveUp, m_btnMoveDown, m_btnOpen;
  CToolTipCtrl m_toolTip;
  BOOL m_bModified = FALSE;
  BOOL m_bEditNotify = FALSE;
  HACCEL m_hAccel = nullptr;

 private:
  void OnSaveButton() { OnSave(); }
  CListBox* List() const;
  CEdit* Edit() const;
  int Selection() const;
  // Selects a line without the selection change the dialog reacts to.
  void Select(int index);
  // Replaces line index of the list box by the entry's command.
  void ReplaceLine(int index);
  void ShowEntry(int index);
  void UpdateEnabling();
  // The entry's command from the edit.
  void StoreCommand(int index);
  // The selected entry's command from the edit and its field from the check box.
  void StoreCheck(UINT box, int32_t TScriptCommand::*field);

  CScriptList& m_list;
  std::string& m_strScriptFile;
  // The list as it was at the opening or the last load or save: "No" in
  // the close question goes back to it.
  CScriptList m_saved;
  bool m_bFilling = false;  // the dialog itself changes the list box
};
