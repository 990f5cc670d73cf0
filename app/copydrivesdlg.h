// "Copy from selected drives": the visible drives with check boxes; OK
// copies every track of each checked drive's disc, one drive after the
// other, as automatic copies, before the dialog closes.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "resources/copydrives_ids.h"
#include "resources/drivedlgs_ids.h"

constexpr UINT IDD_COPY_DRIVES = 141;
constexpr int IDC_COPY_DRIVES_LIST = 1030;

class CCopyDrivesDlg : public CDialog {
 public:
  explicit CCopyDrivesDlg(CWnd* parent);

  // Item data: the drive's index in the engine's drive list.
  CCheckListBox m_checkList;

  BOOL OnInitDialog() override;
  // The batch.
  void OnOK() override;
  // Escape and the close box: nothing while the batch runs.
  void OnCancel() override;

  // The list entry of a drive: its letter on the pass-through route, else
  // its host adapter, target and LUN; then vendor and product.
  static std::string DriveEntry(int drive);
  BOOL BatchRunning() const { return m_bRunning; }

 private:
  // Takes one waiting message and delivers it; TRUE when there was one.
  BOOL DeliverOne();
  BOOL m_bRunning = FALSE;
  BOOL m_bQuit = FALSE;
  int m_nQuitCode = 0;
};
