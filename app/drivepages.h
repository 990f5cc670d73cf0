// The pages of the "Drive Settings" sheet: "General" (name, address, drive
// type, speed, CD-Text and table-of-contents options), "Copy" (read mode,
// sector counts, error handling, repeated reads, channel swap), "Advanced"
// (audio-read test and spin-up) and "Info" (what the drive reports). The
// three editing pages point at the sheet's copy of the drive record and
// write into it only when they apply.
#pragma once
#include "pages/settingspage.h"
#include "engine/driveinfo.h"

class CSCSICD;
class CComboBox;
class CSpinButtonCtrl;

// Whether a record names a drive reached by its device letter: an adapter
// number at or above the ASPI adapter count, on the NT family.
BOOL IsLetterDriveRecord(const TDriveInfo& info);

class CDriveTab : public CSettingsPage {
 public:
  CDriveTab();

  TDriveInfo* m_pDriveInfo = nullptr;
  CSCSICD* m_pDrive = nullptr;
  int m_nSpeed = 0;
  BOOL m_bInitialized = FALSE;

  BOOL OnInitDialog() override;
  BOOL OnApply() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  void FillSpeedList();
  void EnableTocOptions();
  void OnSelEndOkType();
  void OnSelEndOkSpeed();

 private:
  int CheckedTocFormat() const;
  BOOL Refuse(int focusId, UINT textId);
  CComboBox* Combo(int id) const;
};

class CCopyTab : public CSettingsPage {
 public:
  CCopyTab();

  TDriveInfo* m_pDriveInfo = nullptr;
  BOOL m_bInitialized = FALSE;

  BOOL OnInitDialog() override;
  BOOL OnApply() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  // The checked mode radio as 0, 1, 2; -1 when none is.
  int CheckedMode() const;
  void EnableForMode(int mode);
  void EnableParanoid(BOOL enable);
  CSpinButtonCtrl* Spin(int id) const;
};

class CAdvancedCopyTab : public CSettingsPage {
 public:
  CAdvancedCopyTab();

  TDriveInfo* m_pDriveInfo = nullptr;
  BOOL m_bInitialized = FALSE;

  BOOL OnInitDialog() override;
  BOOL OnApply() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

class CDriveInfoTab : public CSettingsPage {
 public:
  CDriveInfoTab();

  CSCSICD* m_pDrive = nullptr;

  BOOL OnInitDialog() override;
};
