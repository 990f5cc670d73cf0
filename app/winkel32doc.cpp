#include "app/winkel32doc.h"

#include <cstring>
#include <string>

#include "app/winkel32app.h"
#include "engine/mapdrive.h"

CWinKel32Doc::CWinKel32Doc() = default;
CWinKel32Doc::~CWinKel32Doc() = default;

BOOL CWinKel32Doc::OnNewDocument() {
  CWinKel32App* app = GetKelApp();
  if (!app || app->m_nOpeningDrive < 0 || !app->m_pDriveMap) return FALSE;
  m_nDrive = app->m_nOpeningDrive;
  UpdateTitle();
  return TRUE;
}

void CWinKel32Doc::UpdateTitle() {
  CWinKel32App* app = GetKelApp();
  if (!app || !app->m_pDriveMap || m_nDrive < 0 || m_nDrive >= app->m_pDriveMap->GetMaxDrives()) return;
  const TDriveInfo& info = app->m_pDriveMap->GetInfo(m_nDrive);
  std::string title = std::string(info.VendorID, strnlen(info.VendorID, sizeof info.VendorID));
  std::string product(info.ProductID, strnlen(info.ProductID, sizeof info.ProductID));
  if (!product.empty()) title += (title.empty() ? "" : " ") + product;
  SetTitle(title.c_str());
}
