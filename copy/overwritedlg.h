// The question before an existing output file is overwritten: Yes, All
// (no more questions; only when more tracks follow) or No.
#pragma once
#include <string>

#include "platform/ui/dialog.h"
#include "resources/copy_ids.h"

class COverwriteDlg : public CDialog {
 public:
  COverwriteDlg(const char* path, BOOL moreTracks, CWnd* parent);
  BOOL OnInitDialog() override;
  // Escape and the close box answer No: nothing is overwritten.
  void OnCancel() override;

  char m_szFile[260];
  BOOL m_bMoreTracks;

 private:
  void OnYes();
  void OnAll();
  void OnNo();
};
