// The application object, its message loop with the idle hook, and the
// application-wide helpers (message boxes, the main window).
#pragma once
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class CDocTemplate;
class CDocument;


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
  virtual BOOL PreTranslateMessage(MSG* msg);
  // GetMessage, PreTranslateMessage, DispatchMessage; FALSE on WM_QUIT.
  virtual BOOL PumpMessage();
  virtual BOOL IsIdleMessage(MSG* msg);
  virtual int DoMessageBox(LPCSTR text, UINT type, UINT helpId);

  void AddDocTemplate(CDocTemplate* t);
  const std::vector<CDocTemplate*>& GetDocTemplates() const { return templates_; }
  void OnAppExit();

  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

 private:
  std::vector<CDocTemplate*> templates_;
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
