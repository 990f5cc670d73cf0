// The Edit Batch List dialog: one line per place of "CDDBBATCH.INI" (the
// CD Player id and the track count); Delete Entry removes the selected
// disc from the file at once, Close only ends the dialog.
#pragma once
#include "platform/ui/dialog.h"

class CBatchListDlg : public CDialog {
 public:
  explicit CBatchListDlg(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnDeleteEntry();

 private:
  CListBox* List() const;
  void UpdateDeleteButton();
  bool initialized_ = false;
};
