// The page "Proxy": how HTTP requests reach the network (directly, by the
// system's proxy settings, or through a proxy of their own with optional
// authentication).
#pragma once
#include "pages/settingspage.h"

class CProxyTab : public CSettingsPage {
 public:
  CProxyTab();

  // UseHTTPProxy, ProxyName, ProxyPort, ProxyAuthentification,
  // ProxyUserName, ProxyPassword
  TSettings* m_pSettings = nullptr;
  BOOL m_bInitialized = FALSE;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnApply() override;

 private:
  int CheckedMode() const;
  void UpdateEnabling();
};
