#include "platform/ui/winapp.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#ifdef KEL_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include "platform/ui/docview.h"
#include "platform/ui/frame.h"
#include "platform/ui/labels.h"
#include "platform/res/strings.h"
#include "platform/ui/resources.h"

namespace {
std::atomic<CWinApp*> g_app{nullptr};
const CResourceSource* g_resources = nullptr;

std::string PromptPart(const std::string& s, bool tip) {
  auto nl = s.find('\n');
  if (nl == std::string::npos) return tip ? std::string() : s;
  return tip ? s.substr(nl + 1) : s.substr(0, nl);
}
}  // namespace

void AfxSetResourceSource(const CResourceSource* source) {
  g_resources = source;
  // The texts made below this layer come from the same table.
  if (source) {
    kelres::SetStringSource([source](uint32_t id) {
      const std::string* s = source->String(id);
      return s ? *s : std::string();
    });
  } else {
    kelres::SetStringSource(nullptr);
  }
}
const CResourceSource* AfxGetResourceSource() { return g_resources; }

std::string AfxLoadString(UINT id) {
  const std::string* s = g_resources ? g_resources->String(id) : nullptr;
  return s ? *s : std::string();
}

std::string AfxFormatString(UINT id, ...) {
  const std::string format = AfxLoadString(id);
  va_list args, again;
  va_start(args, id);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format.c_str(), args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), format.c_str(), again);
    out.resize(size_t(n));
  }
  va_end(again);
  return out;
}

std::string AfxFormatString1(UINT id, const std::string& arg) {
  const std::string text = AfxLoadString(id);
  std::string out;
  bool used = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (text[i + 1] == 's' && !used) {
        out += arg;
        used = true;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string AfxCommandPrompt(UINT id) { return PromptPart(AfxLoadString(id), false); }
std::string AfxCommandTip(UINT id) { return PromptPart(AfxLoadString(id), true); }

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName ? appName : "") {
  g_app.store(this);
  ON_COMMAND(ID_APP_EXIT, &CWinApp::OnAppExit);
}

CWinApp::~CWinApp() {
  CWinApp* me = this;
  g_app.compare_exchange_strong(me, nullptr);
  delete closeForSignal_;
  if (idleWakeWnd_) kelui::DestroyMessageWindow(idleWakeWnd_);
  for (CDocTemplate* t : templates_) delete t;
}

void CWinApp::WakeIdleIn(UINT ms) {
  const DWORD now = GetTickCount();
  if (idleWakeArmed_ && static_cast<int32_t>(idleWakeDue_ - (now + ms)) <= 0) return;
  if (!idleWakeWnd_) {
    idleWakeWnd_ = kelui::CreateMessageWindow([this](HWND hwnd, UINT msg, WPARAM id, LPARAM) -> LRESULT {
      if (msg == WM_TIMER) {
        KillTimer(hwnd, id);
        idleWakeArmed_ = false;
      }
      return 0;
    });
  }
  idleWakeArmed_ = SetTimer(idleWakeWnd_, 1, ms, nullptr) != 0;
  idleWakeDue_ = now + ms;
}

void CWinApp::BeginCloseForSignal() {
  if (closeForSignal_) return;
  closeSent_ = false;
  closeForSignal_ = new QTimer();
  closeForSignal_->setInterval(50);
  QObject::connect(closeForSignal_, &QTimer::timeout, [this] { CloseForSignalStep(); });
  closeForSignal_->start();
  // The first step at once; the timer repeats it while work still runs.
  CloseForSignalStep();
}

void CWinApp::CloseForSignalStep() {
  // A modal dialog or message box first: cancelled, as Escape would.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    return;
  }
  if (!StopWorkForClose()) {
    // Work told to stop (a copy whose window waited for Close) ends within
    // a few milliseconds: look again soon, not a whole step later.
    closeForSignal_->setInterval(5);
    return;
  }
  closeForSignal_->setInterval(50);
  if (!m_pMainWnd) {
    if (!closeSent_) PostQuitMessage(0);  // no window yet: the loop ends as after a close
    closeForSignal_->stop();
    return;
  }
  const DWORD now = GetTickCount();
  if (!closeSent_ || now - lastClose_ >= 500) {
    closeSent_ = true;
    lastClose_ = now;
    m_pMainWnd->PostMessage(WM_CLOSE);
  }
}

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const int saved = errno;
  const char c = 1;
  if (write(g_signalPipe[1], &c, 1) < 0) {
    // The pipe is full: a close is under way already.
  }
  errno = saved;
}

}  // namespace

void kelui::InstallTerminationSignals() {
  if (g_signalPipe[0] >= 0 || !QCoreApplication::instance()) return;
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char buf[64];
    while (read(g_signalPipe[0], buf, sizeof buf) > 0) {
    }
    if (CWinApp* app = AfxGetApp()) app->BeginCloseForSignal();
  });
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup, a background job
    sigaction(sig, &sa, nullptr);
  }
}

namespace {
// The worker that reads the font configuration and then fills the toolkit's
// font list. Started and joined on the user-interface thread only; never
// destroyed, so that a process that ends while it still reads leaves it to
// the system.
struct FontReader {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  bool applicationReady = false;  // guarded by mutex
  bool awaited = false;           // guarded by mutex
};
FontReader* g_fontReader = nullptr;
}  // namespace

void kelui::StartReadingFontConfiguration() {
#ifdef KEL_HAVE_FONTCONFIG
  if (g_fontReader) return;
  auto* reader = new FontReader;
  reader->thread = std::thread([reader] {
    // fontconfig installs the configuration that the first caller
    // completes; a second caller meanwhile reads its own and drops it.
    FcInit();
    // The toolkit's list of the fonts (its font database, which has a lock
    // of its own) once its application exists, unless it is awaited before.
    std::unique_lock<std::mutex> lock(reader->mutex);
    reader->changed.wait(lock, [reader] { return reader->applicationReady || reader->awaited; });
    if (!reader->applicationReady) return;
    lock.unlock();
    QFontDatabase::families();
  });
  g_fontReader = reader;
#endif
}

void kelui::FillFontListAhead() {
  FontReader* reader = g_fontReader;
  if (!reader || !QGuiApplication::instance()) return;
  {
    std::lock_guard<std::mutex> lock(reader->mutex);
    if (reader->awaited) return;
    reader->applicationReady = true;
  }
  reader->changed.notify_all();
}

void kelui::AwaitFontConfiguration() {
  FontReader* reader = g_fontReader;
  if (!reader || !reader->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(reader->mutex);
    reader->awaited = true;
  }
  reader->changed.notify_all();
  reader->thread.join();
}

CWinApp* AfxGetApp() { return g_app.load(); }
CWnd* AfxGetMainWnd() {
  CWinApp* a = AfxGetApp();
  return a ? a->m_pMainWnd : nullptr;
}

void CWinApp::AddDocTemplate(CDocTemplate* t) { templates_.push_back(t); }

void CWinApp::OnAppExit() {
  if (m_pMainWnd)
    m_pMainWnd->SendMessage(WM_CLOSE);
  else
    PostQuitMessage(0);
}

int CWinApp::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

BOOL CWinApp::OnIdle(LONG count) {
  if (count > 0) return FALSE;
  if (auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd)) frame->OnIdleUpdateCmdUI();
  for (CDocTemplate* t : templates_) t->OnIdle();
  return TRUE;
}

BOOL CWinApp::PreTranslateMessage(MSG* msg) {
  for (CWnd* w = CWnd::FromHandle(msg->hwnd); w; w = w->GetParent())
    if (w->PreTranslateMessage(msg)) return TRUE;
  return FALSE;
}

BOOL CWinApp::PumpMessage() {
  if (!GetMessage(&m_msgCur, nullptr, 0, 0)) return FALSE;
  if (!PreTranslateMessage(&m_msgCur)) {
    TranslateMessage(&m_msgCur);
    DispatchMessage(&m_msgCur);
  }
  return TRUE;
}

BOOL CWinApp::IsIdleMessage(MSG* msg) {
  return msg->message != WM_KICKIDLE && msg->message != WM_IDLEUPDATECMDUI;
}

namespace {
constexpr DWORD kBatchYieldMs = 15;
}  // namespace

int CWinApp::Run() {
  bool idle = true;
  LONG idleCount = 0;
  uint64_t input = kelui::InputEventCount();
  MSG peek;
  for (;;) {
    // Looks at the queue alone: the toolkit's events are taken by the wait
    // below (which does not block while any is pending) and between the
    // messages of a batch, so an idle turn costs no pass of its own.
    while (idle && !PeekMessage(&peek, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD))
      if (!OnIdle(idleCount++)) idle = false;
    if (!PeekMessage(&peek, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD)) {
      WaitMessage();
      if (kelui::InputEventCount() != input) {
        input = kelui::InputEventCount();
        idle = true;
        idleCount = 0;
      }
      continue;
    }
    // A batch of messages is handled with one pass of the toolkit's events
    // every kBatchYieldMs, not one pass per message.
    DWORD yielded = GetTickCount();
    UINT look = PM_NOREMOVE;
    do {
      if (!PumpMessage()) return ExitInstance();
      if (IsIdleMessage(&m_msgCur)) {
        idle = true;
        idleCount = 0;
      }
      look = PM_NOREMOVE | PM_NOYIELD;
      if (GetTickCount() - yielded >= kBatchYieldMs) {
        look = PM_NOREMOVE;
        yielded = GetTickCount();
      }
    } while (PeekMessage(&peek, nullptr, 0, 0, look));
  }
}

BOOL CWinApp::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  return CCmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

int CWnd::RunModalLoop(CWnd* owner, UINT why) {
  inModal_ = true;
  modalResult_ = -1;
  bool idle = true;
  uint64_t input = kelui::InputEventCount();
  // A window owned by a child window (a dialog of a view) belongs to that
  // child's top-level window, which gets the idle notifications.
  CWnd* top = owner && owner->GetWidget() ? kelui::OwnerWindow(owner->GetWidget()) : nullptr;
  HWND ownerWnd = top ? top->m_hWnd : owner ? owner->m_hWnd : nullptr;
  MSG m;
  while (ContinueModal()) {
    // Looking at the queue also runs the toolkit's events: a click there
    // may end this window, and then nothing more is handled inside its
    // loop (input queued behind the click goes to the owner once the
    // window's caller has taken over its result).
    const bool waiting = PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
    if (!ContinueModal()) break;
    if (!waiting && idle) {
      if (ownerWnd) ::SendMessage(ownerWnd, WM_ENTERIDLE, why, reinterpret_cast<LPARAM>(m_hWnd));
      idle = false;
      continue;
    }
    if (!waiting) {
      WaitMessage();
      if (kelui::InputEventCount() != input) {
        input = kelui::InputEventCount();
        idle = true;
      }
      continue;
    }
    if (!GetMessage(&m, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(m.wParam));
      inModal_ = false;
      return -1;
    }
    CWinApp* app = AfxGetApp();
    if (!(app && app->PreTranslateMessage(&m))) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
    idle = true;
  }
  return modalResult_;
}

void CWnd::EndModalLoop(int result) {
  modalResult_ = result;
  inModal_ = false;
  PostMessage(WM_NULL);  // wakes the loop
}

namespace {

class CMessageBoxWnd : public CWnd {};

// The box's text in a label that wraps a word too long for the line (a
// path) anywhere and asks for the height of all its lines, in the place of
// the box's own label, which would let such a word run off the box. The
// box's own label keeps the text (QMessageBox::text), hidden.
void UseWrappingText(QMessageBox* box) {
  auto* own = box->findChild<QLabel*>("qt_msgbox_label");
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  const int index = own && grid ? grid->indexOf(own) : -1;
  if (index < 0) return;
  int row = 0, column = 0, rows = 1, columns = 1;
  grid->getItemPosition(index, &row, &column, &rows, &columns);
  auto* text = new kelui::WrapLabel(box);
  text->setObjectName("kel_msgbox_text");
  text->setText(own->text());
  text->setAlignment(own->alignment());
  grid->removeWidget(own);
  own->hide();
  grid->addWidget(text, row, column, rows, columns);
}

int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  kelui::AwaitFontConfiguration();
  CWnd* ownerObj = CWnd::FromHandle(owner);
  if (!ownerObj) ownerObj = AfxGetMainWnd();
  QWidget* parent = ownerObj ? ownerObj->GetWidget() : nullptr;
  auto* box = new QMessageBox(parent);
  box->setTextFormat(Qt::PlainText);  // a text from outside is shown as it is, never as markup
  box->setText(QString::fromUtf8(text.c_str()));
  box->setWindowTitle(QString::fromUtf8(caption.c_str()));
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: box->setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box->setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box->setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box->setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct B {
    QMessageBox::StandardButton qt;
    int id;
  };
  std::vector<B> buttons;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
  }
  QMessageBox::StandardButtons all;
  for (auto& b : buttons) all |= b.qt;
  box->setStandardButtons(all);
  size_t def = (type & MB_DEFMASK) >> 8;
  if (def < buttons.size()) box->setDefaultButton(buttons[def].qt);
  // Escape (and the close box) answer IDCANCEL where there is a Cancel
  // button, and the only button of a one-button box.
  int escapeId = buttons.size() == 1 ? buttons[0].id : -1;
  for (auto& b : buttons)
    if (b.id == IDCANCEL) escapeId = IDCANCEL;
  for (auto& b : buttons)
    if (b.id == escapeId) box->setEscapeButton(b.qt);

  UseWrappingText(box);

  CMessageBoxWnd loop;
  loop.Attach(box, true);
  box->setWindowModality(Qt::ApplicationModal);
  int result = escapeId;
  QObject::connect(box, &QMessageBox::buttonClicked, [&](QAbstractButton* clicked) {
    auto sb = box->standardButton(clicked);
    for (auto& b : buttons)
      if (b.qt == sb) result = b.id;
    loop.EndModalLoop(result);
  });
  QObject::connect(box, &QDialog::rejected, [&] { loop.EndModalLoop(result); });
  box->show();
  int r = loop.RunModalLoop(ownerObj, MSGF_DIALOGBOX);
  QObject::disconnect(box, nullptr, nullptr, nullptr);
  // -1: a WM_QUIT ended the loop; the box then answers as Escape would.
  if (r == -1) return result == -1 ? IDCANCEL : result;
  return r;
}

}  // namespace

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  int result = 0;
  std::string t = text ? text : "", c = caption ? caption : "";
  if (c.empty() && AfxGetApp()) c = AfxGetApp()->m_pszAppName;
  if (!kelui::RunOnUiThread([&] { result = ShowMessageBox(owner, t, c, type); })) return 0;
  return result;
}

int CWinApp::DoMessageBox(LPCSTR text, UINT type, UINT) {
  CWnd* main = m_pMainWnd;
  return ::MessageBox(main ? main->m_hWnd : nullptr, text, m_pszAppName.c_str(), type);
}

int AfxMessageBox(LPCSTR text, UINT type, UINT helpId) {
  CWinApp* app = AfxGetApp();
  if (app) return app->DoMessageBox(text, type, helpId);
  return ::MessageBox(nullptr, text, nullptr, type);
}

int AfxMessageBox(UINT idPrompt, UINT type, UINT helpId) {
  std::string s = AfxLoadString(idPrompt);
  return AfxMessageBox(s.c_str(), type, helpId == UINT(-1) ? idPrompt : helpId);
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) { return ::MessageBox(m_hWnd, text, caption, type); }

int AfxWinMain(int argc, char** argv) {
  static int s_argc;
  s_argc = argc;
  kelui::StartReadingFontConfiguration();
  QApplication qapp(s_argc, argv);
  kelui::FillFontListAhead();
  kelui::AttachUiThread();
  kelui::InstallTerminationSignals();
  CWinApp* app = AfxGetApp();
  if (!app) {
    kelui::AwaitFontConfiguration();
    return -1;
  }
  int code;
  const bool started = app->InitApplication() && app->InitInstance();
  kelui::AwaitFontConfiguration();
  if (started)
    code = app->Run();
  else
    code = app->ExitInstance();
  return code;
}

namespace {
std::atomic<UINT> g_lastBeep{0xFFFFFFFFu};
std::atomic<uint64_t> g_beeps{0};
}  // namespace

BOOL MessageBeep(UINT type) {
  g_lastBeep.store(type);
  g_beeps.fetch_add(1);
  if (QCoreApplication::instance()) kelui::RunOnUiThread([] { QApplication::beep(); });
  return TRUE;
}

UINT kelui::LastMessageBeep() { return g_lastBeep.load(); }
uint64_t kelui::MessageBeepCount() { return g_beeps.load(); }
