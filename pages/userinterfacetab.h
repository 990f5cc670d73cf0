// The page "User Interface": the language of the next start, the
// confirmations, the sound after a copy, the screen saver during copies,
// and the automatic update check with its interval.
#pragma once
#include <cstdint>

#include "pages/settingspage.h"

class CUserInterfaceTab : public CSettingsPage {
 public:
  CUserInterfaceTab();

  // Language, DisplayCopyDlg, WarnOverwrite, PlaySound, DisableScreenSaver,
  // AutoUpdate, UpdateIntervall
  TSettings* m_pSettings = nullptr;
  BOOL m_bInitialized = FALSE;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnApply() override;

  static constexpr int kMinInterval = 1;
  static constexpr int kMaxInterval = 90;
};
