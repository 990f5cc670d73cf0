// The page "General": AutoPlay of audio CDs, diagnostics, the thread
// priority and ring-buffer memory of copies, and the playlists.
#pragma once
#include <cstdint>

#include "pages/settingspage.h"
#include "platform/ui/controls.h"

class CFlagsTab : public CSettingsPage {
 public:
  CFlagsTab();

  // DisableAutoPlay, AutoPlayVerb, ReportBufferUnderruns,
  // DisplayOverallPerformance, UseHighPriority, BufferSize, the playlists
  TSettings* m_pSettings = nullptr;
  CBitmapButton m_btnGlobalPlaylist;
  BOOL m_bInitialized = FALSE;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnApply() override;
  void OnBrowseGlobalPlaylist();

  // The largest ring buffer in MB for a total physical memory in bytes:
  // all of it but 16 MB from 48 MB up, two thirds below, never above the
  // largest ring that the store keeps, at least 1.
  static int MemoryLimit(uint32_t totalPhys);
  // A file name that local playlists can have: not empty, not "." or "..",
  // none of the characters " * / : < > ? \ |.
  static bool IsPlaylistName(const std::string& name);

 private:
  int limit_ = 1;
  bool autoPlayChecked_ = false;  // box 1123 as it opened
};
