// The modeless freedb access window: a log of the running lookup under a
// blinking logo. Close only sets m_bClosed, which cancels a running lookup;
// the owner stops the timer, enables Close, and hides, destroys and deletes
// the window.
#pragma once
#include <QPixmap>

#include "platform/ui/dialog.h"

class CFreedbAccessDlg : public CDialog {
 public:
  static constexpr UINT_PTR kBlinkTimer = 0x4242;

  // Creates the window at once (hidden); parent may be null.
  explicit CFreedbAccessDlg(CWnd* parent = nullptr);
  ~CFreedbAccessDlg() override;

  // Appends text as the last, selected log line, widens the list's
  // horizontal range to the widest line, then handles every waiting
  // message so that the log is painted.
  void AddLine(const char* text);

  BOOL OnInitDialog() override;
  // Return, Escape, Close and the close box all only set m_bClosed.
  void OnOK() override;
  void OnCancel() override;
  void OnTimer(UINT_PTR id) override;
  void OnDestroy() override;

  BOOL m_bClosed = FALSE;
  int m_nMaxWidth = 0;
  UINT_PTR m_nTimer = 0;
  DWORD m_dwStart = 0;
  QPixmap m_Logo1, m_Logo2;
  BOOL m_bFirstImage = TRUE;
};
