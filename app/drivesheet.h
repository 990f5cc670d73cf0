// The "Drive Settings" sheet over one drive record: its pages edit a
// private copy, which takes what every shown page stored only once all of
// them accepted an OK or Apply; the drive's record receives that copy when
// the sheet closes, whichever way.
#pragma once
#include "engine/driveinfo.h"
#include "platform/ui/propsheet.h"

class CSCSICD;

class CDriveSheet : public CPropertySheet {
 public:
  CDriveSheet(LPCSTR caption, const TDriveInfo& record, CWnd* parent);
  // What the pages write into.
  TDriveInfo* Work() { return &work_; }
  // The record as the last accepted OK or Apply left it.
  const TDriveInfo& Accepted() const { return accepted_; }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 protected:
  void OnApplied() override;

 private:
  TDriveInfo work_;
  TDriveInfo accepted_;
  bool applied_ = false;
};

// Runs the sheet modally on a copy of *record (the drive object may be
// null: no speed list, no feature list) and copies the accepted record back
// over *record. Returns the sheet's result.
INT_PTR RunDriveSettingsSheet(CWnd* parent, CSCSICD* drive, TDriveInfo* record);
