// The classic mode's save dialog: the file dialog with a panel that lists
// the numbers of the selected tracks and carries the "Use script" switch;
// the name typed there becomes the prefix of the track names.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui/filedialog.h"

class CCopyTrack : public CFileDialog {
 public:
  CCopyTrack(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
             DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = nullptr,
             CWnd* pParentWnd = nullptr);

  const int32_t* m_pTracks = nullptr;  // indexes counted from 0
  int32_t m_nTracks = 0;
  BOOL m_bUseScript = FALSE;           // preset by the caller, read back after the dialog
  std::string m_strTitle;

  BOOL OnInitDialog() override;
  void OnUseScript();

  // "01, 02, 05" for the indexes 0, 1 and 4.
  static std::string TrackNumbers(const int32_t* tracks, int32_t count);
};
