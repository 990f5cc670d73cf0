// The Save As dialog of a range copy: the file dialog with a panel below
// its own controls, in which the user sets the range inside the disc as
// sector numbers or CD times, plays it through the drive's audio output
// (optionally in a loop) and can take the play position as the range's
// start or end. OK is refused unless the range lies on the disc's audio.
#pragma once
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/filedialog.h"
#include "resources/copyselection_ids.h"

class CBaseCD;
class CWinKel32Doc;

class CCopySelection : public CFileDialog {
 public:
  CCopySelection(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags, LPCSTR lpszFilter,
                 CWnd* pParentWnd);

  // Set by the caller before DoModal; m_nStart, m_nLength and m_bUseScript
  // are read back after IDOK, when the range has passed the range rule.
  CBaseCD* m_pDrive = nullptr;
  int m_nStart = 0;
  int m_nLength = 0;
  CWinKel32Doc* m_pDoc = nullptr;
  BOOL m_bUseScript = FALSE;
  std::string m_strTitle;
  CBitmapButton m_btnPlay, m_btnStop, m_btnBegin, m_btnEnd;
  BOOL m_bWasPlaying = FALSE;
  BOOL m_bAlive = FALSE;

  // A disc time "mm:ss.ff" (the disc time runs 150 frames ahead of the
  // sector number) to its sector; a text that is no time gives 0, and so
  // does any time before sector 0. Seconds above 59 count as 59, frames
  // above 74 as 74; numbers too large for an int saturate.
  static int ParseCDTime(std::string text);
  // The time text of sector s: "%.2d:%.2d.%.2d" of s + 150.
  static std::string CDTimeText(int sector);
  // What OK and Play both accept: start >= 0, length >= 1, the range
  // inside the disc (its last track's end) and every sector of it on an
  // audio track.
  static BOOL IsValidRange(CBaseCD* drive, int start, int length);

  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

  void OnPlay();
  void OnStop();
  void OnSectorMode();
  void OnTimeMode();
  void OnSetBegin();
  void OnSetEnd();
  void OnUseScript();

 protected:
  // TRUE refuses the range and keeps the dialog open.
  BOOL OnFileNameOK() override;

 private:
  // The range from the fields of the current mode into m_nStart and
  // m_nLength; in time mode both time fields are written again.
  void ReadRange();
  void EnablePlayButtons(BOOL enable);
  int FieldNumber(int id) const;
  void SetNumber(int id, long long value);
  void SetPlayPosition(int timeField, int sectorField);
};
