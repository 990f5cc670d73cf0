// The dialog "Copy selected Tracks" in front of Copy track(s): the encoder
// and its settings, the output folder and the output file names of the
// selected tracks, with the settings sheets that change them, and the
// "Use script" switch.
#pragma once
#include <cstdint>

#include "platform/ui/dialog.h"
#include "settings/settings.h"

class CCDInfo;

class CCopyTracksDlg : public CDialog {
 public:
  // settings: the live settings, which the sheets edit in place.
  // tracks: indexes counted from 0, in the order the files are listed.
  CCopyTracksDlg(CCDInfo* info, TSettings* settings, const int32_t* tracks, int32_t count, CWnd* parent);

  BOOL m_bUseScript = FALSE;  // preset by the caller, read back after OK
  CCDInfo* m_pCDInfo;
  TSettings* m_pSettings;
  const int32_t* m_pTracks;
  int32_t m_nTracks;

  BOOL OnInitDialog() override;
  void OnOK() override;

  void ShowFormat();
  void ShowOutputPath();
  void ShowFileNames();
  void OnChangeFormat();
  void OnChangeFileNames();
};

// Whether the application's script list holds a command: the "Use script"
// boxes of both copy dialogs are enabled only then.
BOOL ScriptListNotEmpty();
