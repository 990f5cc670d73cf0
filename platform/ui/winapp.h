// The application object, its message loop with the idle hook, and the
// application-wide helpers (message boxes, the main window).
#pragma once
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class CDocTemplate;
class CDocument;


class QTimer;

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCSTR appName = nullptr);
  ~CWinApp() override;

  CWnd* m_pMainWnd = nullptr;
  std::string m_pszAppName;
  MSG m_msgCur{};

  virtual BOOL InitApplication() { return TRUE; }
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance();
  // The message loop: while no message waits, OnIdle(0), OnIdle(1), ...
  // until it returns FALSE; any message (or Qt input) starts idle again.
  virtual int Run();
  // count 0: updates the main window's toolbars and status bar and runs
  // every document's idle hook; TRUE then, FALSE for higher counts.
  virtual BOOL OnIdle(LONG count);
  // Starts the idle handler again in ms milliseconds, through a one-shot
  // timer of the user-interface thread: its message wakes whichever loop
  // runs then (Run, or a modal loop, which sends WM_ENTERIDLE), so that an
  // OnIdle with nothing to do yet can return FALSE instead of sleeping. An
  // earlier wake already asked for stands.
  void WakeIdleIn(UINT ms);
  virtual BOOL PreTranslateMessage(MSG* msg);
  // GetMessage, PreTranslateMessage, DispatchMessage; FALSE on WM_QUIT.
  virtual BOOL PumpMessage();
  virtual BOOL IsIdleMessage(MSG* msg);
  virtual int DoMessageBox(LPCSTR text, UINT type, UINT helpId);

  // SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, Ctrl+C) close
  // the program as its Exit command does, so that the settings and the
  // layout are written as at a normal close. At the signal and from then on
  // every 50 ms on the user-interface thread (every 5 ms while
  // StopWorkForClose answers FALSE): an open modal dialog or message box is
  // cancelled; then StopWorkForClose is asked; once it answers TRUE the main
  // window is sent WM_CLOSE (again every half second while it refuses).
  // The program stops its work in StopWorkForClose (it is called again and
  // again) and answers TRUE when none runs any more.
  virtual BOOL StopWorkForClose() { return TRUE; }
  // What a termination signal starts (also for tests); a second signal
  // while it runs changes nothing.
  void BeginCloseForSignal();
  bool ClosingForSignal() const { return closeForSignal_ != nullptr; }

  void AddDocTemplate(CDocTemplate* t);
  const std::vector<CDocTemplate*>& GetDocTemplates() const { return templates_; }
  void OnAppExit();

  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

 private:
  void CloseForSignalStep();

  std::vector<CDocTemplate*> templates_;
  HWND idleWakeWnd_ = nullptr;
  bool idleWakeArmed_ = false;
  DWORD idleWakeDue_ = 0;
  QTimer* closeForSignal_ = nullptr;
  bool closeSent_ = false;
  DWORD lastClose_ = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// The program's entry: makes the QApplication (with argc/argv), then
// InitApplication, InitInstance and, when that succeeded, Run; ExitInstance
// in either case. Returns the exit code.
int AfxWinMain(int argc, char** argv);

int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT idPrompt, UINT type = MB_OK, UINT helpId = UINT(-1));
// Shown on the user-interface thread, modal to owner; a caller on another
// thread waits for the answer.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// The system sound of a message-box kind (MB_OK, MB_ICONEXCLAMATION, ...):
// the toolkit's beep; the last kind is kept for the tests.
BOOL MessageBeep(UINT type);
namespace kelui {
// Routes SIGTERM, SIGHUP and SIGINT to the application's
// BeginCloseForSignal on the user-interface thread (AfxWinMain calls it; a
// signal that the process was started ignoring stays ignored). Needs the
// QApplication.
void InstallTerminationSignals();
// The desktop's font configuration (fontconfig's files and caches) is read
// by the toolkit when it first needs a font, which takes about as long as
// the rest of the start before the first window. AfxWinMain has a worker
// read it meanwhile; AwaitFontConfiguration waits for that worker (at once
// when there is none), so that the toolkit finds the configuration read
// instead of reading it a second time. Both are for the user-interface
// thread; the first frame's contents, the first message box and AfxWinMain's
// end wait.
void StartReadingFontConfiguration();
// Once the QApplication exists: the same worker then also fills the
// toolkit's list of the fonts, which the first text measured would fill.
void FillFontListAhead();
void AwaitFontConfiguration();
UINT LastMessageBeep();
uint64_t MessageBeepCount();
}  // namespace kelui

// The screen-saver switch, over the desktop's screen-saver interface
// (org.freedesktop.ScreenSaver on the session bus). SPI_GETSCREENSAVEACTIVE
// answers TRUE while such a saver answers and this program does not hold it
// off; SPI_SETSCREENSAVEACTIVE with FALSE holds it off (an inhibition that
// ends with the process at the latest), with TRUE lets it go again. Without
// the interface the saver counts as not active and nothing is switched.
#define SPI_GETSCREENSAVEACTIVE 0x0010
#define SPI_SETSCREENSAVEACTIVE 0x0011
#define SPIF_SENDWININICHANGE 0x0002
BOOL SystemParametersInfo(UINT action, UINT param, void* value, UINT winIni);
