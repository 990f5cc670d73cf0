// The CD Information dialog: disc artist, title and category, playing time,
// number of tracks, bar code and both disc ids. The only button is OK.
#pragma once
#include "platform/ui/dialog.h"

class CBaseCD;
class CCDInfo;

class CCDInfoDlg : public CDialog {
 public:
  CCDInfoDlg(CCDInfo* info, CBaseCD* drive, CWnd* parent = nullptr);
  BOOL OnInitDialog() override;

  CCDInfo* m_pInfo;
  CBaseCD* m_pCD;
};
