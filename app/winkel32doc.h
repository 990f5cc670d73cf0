// The document of one visible CD drive. For now it only knows its drive
// index and names its window after the drive; polling, the drive object and
// the player commands come with the drive document itself.
#pragma once
#include "platform/ui/docview.h"

class CCDInfo;

class CWinKel32Doc : public CDocument {
 public:
  CWinKel32Doc();
  ~CWinKel32Doc() override;

  DWORD m_dwLastPoll = 0;
  int m_nDrive = -1;
  CCDInfo* m_pCDInfo = nullptr;

  // Refused unless the application is opening the window of a drive.
  BOOL OnNewDocument() override;
  void UpdateTitle();
};
