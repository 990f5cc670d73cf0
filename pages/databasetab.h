// The page "CD-Database": which sources of disc names are asked, and in
// which order (the CD Player database, freedb, CD-Text), with the settings
// of the selected source in a small sheet of its own; and the CD Player
// database's page of that sheet.
#pragma once
#include <cstdint>

#include "pages/settingspage.h"
#include "platform/ui/controls.h"

// Source codes, the item data of both lists.
enum : uintptr_t { kSourceCDPlayer = 0, kSourceFreedb = 1, kSourceCDText = 2 };

class CDatabaseTab : public CSettingsPage {
 public:
  CDatabaseTab();

  TSettings* m_pSettings = nullptr;  // UseCDPlayer, UseCDDB, UseCDText, and the source pages' fields
  CBitmapButton m_btnMoveDown, m_btnMoveUp, m_btnMoveLeft, m_btnMoveRight;
  CToolTipCtrl m_toolTip;
  BOOL m_bInitialized = FALSE;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnApply() override;

  void UpdateButtons();
  void OnMoveLeft();
  void OnMoveRight();
  void OnMoveUp();
  void OnMoveDown();
  void OnSettings();

  // The source text of a code (string 394, 395 or 425).
  static std::string SourceName(uintptr_t code);

 private:
  CListBox* Selected() const;
  CListBox* Available() const;
  // Moves the selected line of from to the end of to.
  void MoveAcross(CListBox* from, CListBox* to, int buttonId);
  void MoveWithin(int delta, int buttonId);
};

class CCDPlayerTab : public CSettingsPage {
 public:
  CCDPlayerTab();

  TSettings* m_pSettings = nullptr;  // UpdateCDPlayer
  BOOL m_bInitialized = FALSE;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnApply() override;
};
