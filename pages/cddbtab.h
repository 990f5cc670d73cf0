// The freedb page: server, path and port of the CDDB script, the e-mail
// address, what happens with unknown discs and with several matches in
// batch mode, a refresh of the server list from the server, and the logo
// that opens the freedb home page.
#pragma once
#include <QPixmap>
#include <string>

#include "pages/settingspage.h"
#include "platform/ui/controls.h"

class CServerList;

// The home page of the default freedb server, which the logo and the
// application's "Open freedb homepage" command open.
std::string FreedbHomePage();
// Opens it with the desktop's default handler; says so when that fails.
void OpenFreedbHomePage(CWnd* owner);

class CCDDBTab : public CSettingsPage {
 public:
  CCDDBTab();
  ~CCDDBTab() override;

  // DefaultCDDBServer, CDDBPath, DefaultCDDBPort, CDDBEmail, CDDBQueryMode,
  // CDDBBatchMode, CDDBAllowSubmission
  TSettings* m_pSettings = nullptr;
  QPixmap m_bmpHover;   // bitmap 399, while the mouse is over the logo
  QPixmap m_bmpNormal;  // bitmap 400
  CToolTipCtrl m_toolTip;
  BOOL m_bHover = FALSE;
  BOOL m_bInitialized = FALSE;
  // Loaded when the page is made; stored when it goes (also after Cancel).
  CServerList* m_pServerList = nullptr;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  BOOL OnApply() override;

  void FillServerCombo();
  void OnGetServerList();
  void OnServerSelected();
  // Mouse over the page, in page coordinates.
  void OnMouseMove(POINT point);
  void OnLButtonDown(POINT point);

 private:
  // The mouse message at a page point, to the logo's tooltip.
  void RelayToToolTip(UINT message, POINT point);
  bool OverLogo(POINT point) const;
  void SetHover(BOOL hover);
  int CheckedQueryMode() const;
  // Checks the server, path, port and address fields as Apply does and
  // writes them into *into; false (after the field's message) when one is
  // refused, and then *into is unchanged.
  bool TakeServerFields(TSettings* into, std::string* server, std::string* email);
  int CheckedBatchMode() const;
  QObject* mouseFilter_ = nullptr;
};
