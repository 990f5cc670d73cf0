/*
 * Runs the Drive Settings sheet on a work copy of a drive record. Around each OK or Apply,
 * OnCommand clears applied_, lets the base sheet handle the click and, unless OnApplied ran
 * meanwhile, rolls the work copy back to the accepted one. RunDriveSettingsSheet copies the
 * accepted record back to the caller, and OnConfigureDrive keeps the drive busy while the sheet is
 * open.
 */
#include "app/drivesheet.h"

#include <cstring>

#include "app/drivepages.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "engine/mapdrive.h"
#include "engine/scsicd.h"
#include "platform/ui/resources.h"
#include "resources/drivedlgs_ids.h"

CDriveSheet::CDriveSheet(LPCSTR caption, const TDriveInfo& record, CWnd* parent) : CPropertySheet(caption, parent) {
  // Both copies start equal, so a refused first Apply rolls back to the unchanged record.
  std::memcpy(&work_, &record, sizeof work_);
  std::memcpy(&accepted_, &record, sizeof accepted_);
}

void CDriveSheet::OnApplied() {
  std::memcpy(&accepted_, &work_, sizeof accepted_);
  applied_ = true;
}

BOOL CDriveSheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const bool applying = HIWORD(wParam) == BN_CLICKED && !lParam && (id == IDOK || id == ID_APPLY_NOW);
  // Cleared first, so afterwards applied_ tells whether this very click reached OnApplied.
  applied_ = false;
  const BOOL handled = CPropertySheet::OnCommand(wParam, lParam);
  // A page that refused leaves nothing that pages before it stored.
  if (applying && !applied_) std::memcpy(&work_, &accepted_, sizeof work_);
  return handled;
}

INT_PTR RunDriveSettingsSheet(CWnd* parent, CSCSICD* drive, TDriveInfo* record) {
  CDriveSheet sheet(AfxLoadString(IDS_DRIVE_SETTINGS).c_str(), *record, parent);
  CDriveTab general;
  CCopyTab copy;
  CAdvancedCopyTab advanced;
  CDriveInfoTab features;
  sheet.AddPage(&general);
  sheet.AddPage(&copy);
  sheet.AddPage(&advanced);
  sheet.AddPage(&features);
  general.m_pDriveInfo = copy.m_pDriveInfo = advanced.m_pDriveInfo = sheet.Work();
  general.m_pDrive = features.m_pDrive = drive;
  const INT_PTR result = sheet.DoModal();
  // Copied back however the sheet ended; after Cancel this is what the last accepted Apply left,
  // or the original record when none was accepted.
  std::memcpy(record, &sheet.Accepted(), sizeof *record);
  return result;
}

void CWinKel32View::OnUpdateConfigureDrive(CCmdUI* ui) {
  if (CWinKel32App* app = GetKelApp())
    app->OnUpdateDriveCommands(ui);
  else
    ui->Enable(FALSE);
}

void CWinKel32View::OnConfigureDrive() {
  CWinKel32Doc* doc = GetDocument();
  CWinKel32App* app = GetKelApp();
  if (!doc || !app || !app->m_pDriveMap || doc->m_nDrive < 0 || doc->m_nDrive >= app->m_pDriveMap->GetMaxDrives())
    return;
  // The open disc object's record wins over the drive map's entry for the same index.
  TDriveInfo* record = doc->m_pCD ? &doc->m_pCD->GetInfo() : &app->m_pDriveMap->GetInfo(doc->m_nDrive);
  // While the sheet is open its drive counts as busy: no poll and no
  // automatic copy reach it; cleared however the sheet ends.
  struct BusyMark {
    CWinKel32App* app;
    int drive;
    // Runs on every way out of this method, so the busy mark is cleared even if the sheet throws.
    ~BusyMark() { app->SetDriveBusy(drive, FALSE); }
  } busy{app, doc->m_nDrive};
  app->SetDriveBusy(doc->m_nDrive, TRUE);
  RunDriveSettingsSheet(this, doc->m_pCD, record);
  doc->UpdateTitle();
}
