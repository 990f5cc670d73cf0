// The page "Output File": the base output folder, the extended path and
// file name patterns with their previews, blanks to underscores, and the
// default file name.
#pragma once
#include "pages/settingspage.h"
#include "platform/ui/controls.h"

class CWavefileTab : public CSettingsPage {
 public:
  CWavefileTab();

  TSettings* m_pSettings = nullptr;  // Wavefile, LastPath, PathOpt, FileOpt, ReplaceSpace
  CBitmapButton m_btnBrowse;
  CToolTipCtrl m_toolTip;
  char m_szPathOpt[kSettingsTextField] = {};
  char m_szFileOpt[kSettingsTextField] = {};

  BOOL OnInitDialog() override;
  BOOL OnApply() override;
  BOOL PreTranslateMessage(MSG* msg) override;

  void OnBrowse();
  void OnEditPath();
  void OnEditFilename();

  // A pattern expanded with the sample texts of the previews.
  static std::string Preview(const char* pattern);

 private:
  void EditPattern(char (&pattern)[kSettingsTextField], BOOL fileName, int previewId);
};
