// Two small modal dialogs of the View menu: "Choose Columns" decides which
// column types the track lists show and in which order (for every drive
// window at once); "Select drives" decides which drives have a window.
#pragma once
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "settings/layoutstore.h"

class QShortcut;

class CChooseColumnsDlg : public CDialog {
 public:
  explicit CChooseColumnsDlg(CWnd* parent = nullptr);
  ~CChooseColumnsDlg() override;

  CBitmapButton m_btnShow;  // 1209
  CBitmapButton m_btnHide;  // 1208
  CBitmapButton m_btnUp;    // 1078
  CBitmapButton m_btnDown;  // 1079
  CToolTipCtrl m_toolTip;
  int m_nColumnPos[kelsettings::kColumnTypeCount];       // -1 hidden
  int m_nColumnType[kelsettings::kColumnTypeCount + 1];  // -1 empty
  BOOL m_bInitialized = FALSE;

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;

  void UpdateButtons();
  void OnDisplayColumn();
  void OnHideColumn();
  void OnMoveUp();
  void OnMoveDown();

  CListBox* Available() const;
  CListBox* Selected() const;

 private:
  // Appends a column type to a list and selects it there.
  void Append(CListBox* list, int type);
  // Deletes item index of list and selects index, or index - 1 when it was
  // the last one.
  void Remove(CListBox* list, int index);
  // Moves the selected column of from, when its index is firstMovable or
  // more, to the end of to.
  void Transfer(CListBox* from, CListBox* to, int firstMovable);
  void Move(int from, int to);
  std::vector<QShortcut*> m_accelerators;
};

class CSelectDrivesDlg : public CDialog {
 public:
  explicit CSelectDrivesDlg(CWnd* parent = nullptr);

  CCheckListBox m_list;

  BOOL OnInitDialog() override;
  void OnOK() override;

  // The number of drives the dialog lists: the drive list's, at most the
  // number of drive slots.
  static int ListedDrives();
};
