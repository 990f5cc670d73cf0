// The window-message surface of the user-interface layer: handles, message
// records, message and notification ids, styles, message-box flags, and the
// message-queue calls. Values are the Windows ones, so that code written
// against them reads and behaves as it would there.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/os/win32.h"

struct HWND__;
typedef HWND__* HWND;
struct HMENU__;
typedef HMENU__* HMENU;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;
typedef int INT;
typedef intptr_t INT_PTR;

struct POINT {
  LONG x, y;
};
struct SIZE {
  LONG cx, cy;
};
struct RECT {
  LONG left, top, right, bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

#define LOWORD(l) (static_cast<WORD>(static_cast<uintptr_t>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<uintptr_t>(l) >> 16) & 0xFFFF))
#define MAKELONG(a, b) (static_cast<LONG>(static_cast<DWORD>(static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))

// ---- messages --------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_NCPAINT 0x0085
#define WM_KEYDOWN 0x0100
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_ENTERIDLE 0x0121
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_MOUSELAST 0x020E
#define WM_MDINEXT 0x0224
#define WM_USER 0x0400
#define WM_APP 0x8000

// Framework-private messages (the values MFC uses).
#define WM_IDLEUPDATECMDUI 0x0363
#define WM_KICKIDLE 0x036A

// WM_ENTERIDLE wParam: what went idle.
#define MSGF_DIALOGBOX 0
#define MSGF_MENU 2

// PeekMessage options.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
// Takes the message without letting the toolkit handle its events first.
#define PM_NOYIELD 0x0002

// ---- notification codes (HIWORD of WM_COMMAND's wParam) --------------------
#define BN_CLICKED 0
#define EN_CHANGE 0x0300
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define CLBN_CHKCHANGE 40
#define CBN_SELCHANGE 1
#define CBN_EDITCHANGE 5

// ---- dialog and control ids ------------------------------------------------
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDC_STATIC (-1)

// ---- styles (the values that templates carry) -----------------------------
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
// The same bits as WS_GROUP and WS_TABSTOP, in the style of a window with a
// frame.
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u

#define BS_PUSHBUTTON 0x0
#define BS_DEFPUSHBUTTON 0x1
#define BS_CHECKBOX 0x2
#define BS_AUTOCHECKBOX 0x3
#define BS_RADIOBUTTON 0x4
#define BS_3STATE 0x5
#define BS_AUTO3STATE 0x6
#define BS_GROUPBOX 0x7
#define BS_AUTORADIOBUTTON 0x9
#define BS_OWNERDRAW 0xB
#define BS_TYPEMASK 0xF

#define ES_CENTER 0x0001
#define ES_RIGHT 0x0002
#define ES_MULTILINE 0x0004
#define ES_PASSWORD 0x0020
#define ES_READONLY 0x0800
#define ES_NUMBER 0x2000

#define SS_CENTER 0x1
#define SS_RIGHT 0x2
#define SS_ICON 0x3
#define SS_BITMAP 0xE
#define SS_ETCHEDHORZ 0x10
#define SS_TYPEMASK 0x1F
#define SS_NOPREFIX 0x80
#define SS_ENDELLIPSIS 0x4000
#define SS_PATHELLIPSIS 0x8000
#define SS_WORDELLIPSIS 0xC000
#define SS_ELLIPSISMASK 0xC000

#define LBS_SORT 0x0002
#define LBS_MULTIPLESEL 0x0008
#define LBS_OWNERDRAWFIXED 0x0010
#define LBS_HASSTRINGS 0x0040
#define LBS_EXTENDEDSEL 0x0800

#define CBS_SIMPLE 0x1
#define CBS_DROPDOWN 0x2
#define CBS_DROPDOWNLIST 0x3
#define CBS_SORT 0x100

#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BST_INDETERMINATE 2

// ---- message boxes ---------------------------------------------------------
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONMASK 0x000000F0u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

// ---- the message queue -----------------------------------------------------
// A thread gets its queue with its first window, its first PeekMessage or
// GetMessage call, or EnsureMessageQueue. Widgets live on the thread that
// created the QApplication (the user-interface thread); a thread without Qt
// waits for its messages on a condition variable.
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Same thread: calls the window at once. Another thread: queues the call for
// the owner, which makes it in its next pump step (or while it waits in one
// of our waits); the caller blocks until then, handling sends addressed to
// its own windows meanwhile, and gets the handler's result. 0 for a window
// that does not exist (or goes away before the owner handled it).
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// One message (posted, then WM_QUIT, then a due WM_TIMER) for hwnd (null:
// any window of the thread and thread messages) in [first, last] (both 0:
// all). Every call first lets Qt process its pending events and makes the
// sends waiting for this thread.
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove);
// Waits for a message; FALSE when it is WM_QUIT, -1 for an invalid window.
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT first, UINT last);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
void PostQuitMessage(int exitCode);
BOOL WaitMessage();
// MsgWaitForMultipleObjects (platform/os/win32.h) waits on this queue too.
// Timers deliver WM_TIMER (wParam = id, lParam = the callback) through the
// owner's queue; with a callback DispatchMessage calls it instead of the
// window. A null window gets a fresh id back.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

BOOL IsWindow(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace kelui {

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// A window handle of the calling thread that only receives messages (our
// stand-in for a message-only window); widgets register through CWnd.
HWND CreateMessageWindow(WindowProc proc);
BOOL DestroyMessageWindow(HWND hwnd);
// Replaces the procedure of a registered window (CWnd uses it).
void SetWindowProc(HWND hwnd, WindowProc proc);

void EnsureMessageQueue();
// Makes the calling thread, which holds the QApplication, the user-interface
// thread: its queue is woken through Qt's event dispatcher.
void AttachUiThread();
// The thread that created the QApplication, once it has a queue.
bool IsUiThread();
DWORD UiThreadId();
// Runs fn on the user-interface thread and waits for it (at once when called
// there). The caller handles sends to its own windows meanwhile, so a worker
// may create and show a window through it while the UI thread sends to the
// worker. Returns false when there is no user-interface thread.
bool RunOnUiThread(const std::function<void()>& fn);
// Queues fn for the user-interface thread without waiting: it runs when that
// thread next delivers its posted messages, in order with them (also when
// called there). Returns false when there is no user-interface thread.
bool PostToUiThread(std::function<void()> fn);
// What destroys windows, documents or menus asked for by a handler: fn runs
// once that handler has returned, at the user-interface thread's next pass
// of the toolkit's events, as the toolkit's own deferred deletion does.
// Called elsewhere than on the user-interface thread, or without one, it
// runs at once.
void AfterHandler(std::function<void()> fn);

// Moves a window handle to the user-interface thread's queue: its sends and
// posts are handled there from now on (posts already queued for it move
// along, in order). For a window whose widgets live on the user-interface
// thread but whose object another thread constructs. FALSE when there is no
// user-interface thread or no such window.
BOOL MoveWindowToUiThread(HWND hwnd);

// A posted message with this id that never reaches a window procedure goes
// to discard exactly once instead (so that a record its lParam carries can
// be freed): its window is destroyed while the message waits in a queue, it
// is dispatched to a handle that no longer exists, or the queue's thread
// ends with it queued. A message taken with PeekMessage and never
// dispatched stays the taker's. Null removes the hook.
using DiscardProc = void (*)(const MSG& msg);
void SetPostedMessageDiscard(UINT msg, DiscardProc discard);
// Posts of msg to the waiting user-interface thread may gather for up to
// ms before it wakes for them (0 removes it): a stream of such posts is
// taken a batch per ms instead of a batch per kBatchHold, in order. A post
// of any other message still wakes the thread at once.
void SetPostedMessageLatency(UINT msg, DWORD ms);

// Counts Qt input events (keys, mouse, focus); a pump goes idle again when
// it changed, as Windows resets idle after an input message.
uint64_t InputEventCount();
// How often a post or send has woken the user-interface thread's event
// dispatcher so far.
uint64_t DispatcherWakeCount();
// The timers of a thread's queue that belong to no window
// (SetTimer(nullptr, ...)); 0 for a thread without a queue.
size_t ThreadTimerCount(DWORD threadId);

}  // namespace kelui
