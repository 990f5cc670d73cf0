/*
 * Builds and runs the modal "General Program Settings" sheet. The five pages are made on the stack
 * and added in tab order. Each page gets the sheet's working copy through m_pSettings. The result
 * of DoModal is returned unchanged.
 */
#include "pages/generalsheet.h"

#include "pages/databasetab.h"
#include "pages/flagstab.h"
#include "pages/proxytab.h"
#include "pages/settingspage.h"
#include "pages/userinterfacetab.h"
#include "pages/wavefiletab.h"
#include "platform/ui/resources.h"
#include "resources/settingspages_ids.h"

INT_PTR RunGeneralSettingsSheet(CWnd* parent, TSettings* settings) {
  CSettingsSheet sheet(AfxLoadString(IDS_GENERAL_SETTINGS).c_str(), settings, parent);
  TSettings* work = sheet.Work();
  CFlagsTab flags;
  CUserInterfaceTab userInterface;
  CWavefileTab wavefile;
  CDatabaseTab database;
  CProxyTab proxy;
  // Every page points at Work(), not at settings itself, so Cancel leaves the caller's record
  // untouched.
  flags.m_pSettings = work;
  userInterface.m_pSettings = work;
  wavefile.m_pSettings = work;
  database.m_pSettings = work;
  proxy.m_pSettings = work;
  sheet.AddPage(&flags);
  sheet.AddPage(&userInterface);
  sheet.AddPage(&wavefile);
  sheet.AddPage(&database);
  sheet.AddPage(&proxy);
  return sheet.DoModal();
}
