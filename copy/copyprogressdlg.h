// The modeless "Copying data" window of every copy: item and job progress
// with times and speeds, the read, write and synchronisation indicators, the
// ring usage, the status lines and one Cancel/Close button that only raises
// m_bCancel.
//
// The widgets live on the user-interface thread. The copy threads own the
// window in the design's sense: every public call below may be made from
// any thread and reaches the window on the user-interface thread (the
// caller waits for it, handling sends to its own windows meanwhile).
// WM_COPYPROGRESS is posted to m_hWnd.
#pragma once
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "copy/copyprogress.h"
#include "platform/ui/dialog.h"

// Icon resources of the window.
constexpr UINT IDI_READ1 = 148;
constexpr UINT IDI_WRITEON = 149;
constexpr UINT IDI_WRITEOFF = 150;
constexpr UINT IDI_READ2 = 151;
constexpr UINT IDI_READ3 = 152;
constexpr UINT IDI_SYNCHIDLE = 154;
constexpr UINT IDI_NOSYNCH = 157;

constexpr UINT IDD_COPYPROGRESS = 143;
constexpr int IDC_READICON = 1044;
constexpr int IDC_WRITEICON = 1045;
constexpr int IDC_SYNCHICON = 1046;
constexpr int IDC_ITEMPROGRESS = 1031;
constexpr int IDC_TOTALPROGRESS = 1032;
constexpr int IDC_STATUSLIST = 1034;
constexpr int IDC_ITEMPERCENT = 1035;
constexpr int IDC_TOTALPERCENT = 1036;
constexpr int IDC_BUFFERUSAGE = 1037;
constexpr int IDC_ITEMREMAINING = 1052;
constexpr int IDC_ITEMTIME = 1053;
constexpr int IDC_TOTALREMAINING = 1054;
constexpr int IDC_TOTALTIME = 1055;
constexpr int IDC_ITEMSPEED = 1088;
constexpr int IDC_TOTALSPEED = 1089;

class CCopyProgressDlg : public CDialog {
 public:
  // Creates the window from dialog 143, hidden, with parent as its parent.
  explicit CCopyProgressDlg(CWnd* parent);
  ~CCopyProgressDlg() override;

  // The button (or the close box) was used. Written by the window, read by
  // the copy threads.
  std::atomic<int> m_bCancel{0};

  // Icon "handles": the resource ids of the active module's icons.
  UINT m_hIconRead1 = IDI_READ1, m_hIconRead2 = IDI_READ2, m_hIconRead3 = IDI_READ3;
  UINT m_hIconWriteOn = IDI_WRITEON, m_hIconWriteOff = IDI_WRITEOFF;
  UINT m_hIconSynchIdle = IDI_SYNCHIDLE, m_hIconNoSynch = IDI_NOSYNCH;

  int m_nMaxLineWidth = 0;  // widest status line so far, pixels
  int m_nReadFrame = 1;     // frame of the read animation, 1..3

  // WM_COPYPROGRESS: updates the window by kind, frees the record; returns 1.
  LRESULT OnCopyProgress(WPARAM kind, LPARAM record);
  // Appends a status line, selects it and widens the horizontal extent.
  void AddStatusLine(const char* text);
  void OnCancel() override;
  // Raises m_bCancel of every progress window that exists, as its Cancel
  // (or Close) button would: the program's close on a termination signal.
  static void CancelAll();
  // The thread (id) that waits for the button, 0 for none: raising
  // m_bCancel through the button or CancelAll posts it a WM_NULL, so that
  // it can sleep in WaitMessage meanwhile.
  void SetCancelWaiter(DWORD threadId) { m_dwCancelWaiter = threadId; }
  DWORD CancelWaiter() const { return m_dwCancelWaiter.load(); }

  // The owners' direct calls (STM_SETICON, PBM_SETRANGE, the caption, the
  // button's text, show and hide, destruction).
  void SetControlIcon(int controlId, UINT icon);
  void SetItemRange(int low, int high);
  void SetCaption(const std::string& text);
  void SetCancelText(const std::string& text);
  // The button becomes Close: m_bCancel is cleared and the button gets
  // text in one step on the window's thread, so that every press of the
  // button that reads Close raises the flag after it was cleared.
  void OfferClose(const std::string& text);
  void Show(int cmd);
  // Hides and destroys the window (the object stays until deleted).
  void Destroy();

  // What the window shows, for the owners' checks and the tests.
  std::vector<std::string> GetStatusLines() const;
  UINT GetControlIcon(int controlId) const;
  std::string GetControlText(int controlId) const;
  int GetProgressPos(int controlId) const;
  int GetHorizontalExtent() const;
  // How many times changed figures, texts or icons were put on the window.
  int GetFlushCount() const;

 private:
  void RaiseCancel();
  std::atomic<DWORD> m_dwCancelWaiter{0};
  // The data exchange of the design: binds the control members to the
  // built window's controls (user-interface thread).
  void DoDataExchange();
  // Widens the left-aligned labels that this font does not fit in one line
  // into the free room on their right (the template is measured for
  // MS Sans Serif, which the system's face is wider than).
  void FitLabels();
  // The control of an id: its bound member, else looked up.
  CWnd* Control(int id) const;
  // The work of the calls above, on the user-interface thread.
  void ApplyProgress(WPARAM kind, const TCopyProgress* rec);
  void AddStatusLineNow(const std::string& text);
  void SetControlIconNow(int controlId, UINT icon);
  void SetControlTextNow(int controlId, const std::string& text);
  void SetProgressNow(CWnd* bar, int pos);
  // The bars, percents, times, speeds and remaining times of a progress record.
  void ShowPercentNow(const TCopyProgress& rec);
  // Control changes wait for the next frame of the screen and then show
  // together with one repaint; what the window is asked about shows first.
  void ScheduleFlush();
  void FlushNow();
  // Runs fn on the user-interface thread (at once when there is none).
  void OnUi(const std::function<void()>& fn) const;
  // Frees the record of a WM_COPYPROGRESS that never reached a window.
  static void DiscardQueued(const MSG& msg);

  // Bound by DoDataExchange, in the design's order (null once destroyed).
  CWnd* m_ctlTotalSpeed = nullptr;      // 1089
  CWnd* m_ctlItemSpeed = nullptr;       // 1088
  CButton* m_ctlCancel = nullptr;       // 2
  CWnd* m_ctlTotalTime = nullptr;       // 1055
  CWnd* m_ctlTotalRemaining = nullptr;  // 1054
  CWnd* m_ctlItemTime = nullptr;        // 1053
  CWnd* m_ctlItemRemaining = nullptr;   // 1052
  CWnd* m_ctlWriteIcon = nullptr;       // 1045
  CWnd* m_ctlSynchIcon = nullptr;       // 1046
  CWnd* m_ctlTotalPercent = nullptr;    // 1036
  CWnd* m_ctlTotalProgress = nullptr;   // 1032
  CWnd* m_ctlReadIcon = nullptr;        // 1044
  CWnd* m_ctlItemPercent = nullptr;     // 1035
  CWnd* m_ctlItemProgress = nullptr;    // 1031
  CListBox* m_ctlStatusList = nullptr;  // 1034

  // User-interface thread only.
  std::map<UINT, QPixmap> m_icons;       // the seven icons, loaded at construction
  std::map<int, UINT> m_shownIcons;      // icon id shown by each icon static
  std::map<int, UINT> m_drawnIcons;      // icon id last put on each icon static's label
  int m_nHorizontalExtent = 0;           // LB_SETHORIZONTALEXTENT of the list
  std::map<int, std::string> m_pendingTexts;  // control id -> text to show
  std::map<int, UINT> m_pendingIcons;         // control id -> icon to show
  std::map<CWnd*, int> m_pendingPositions;    // progress bar -> position
  std::optional<TCopyProgress> m_pendingPercent;  // the last progress record not yet shown
  std::optional<double> m_pendingUsage;           // the last ring usage not yet shown
  QPointer<QTimer> m_flushTimer;
  std::chrono::steady_clock::time_point m_lastFlush{};
  int m_nFlushes = 0;
};
