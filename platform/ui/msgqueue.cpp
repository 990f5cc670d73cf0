// Per-thread message queues, window handles, sends, timers and WM_QUIT.
//
// All queues share one mutex; each queue has a condition variable for
// threads without Qt. The user-interface thread waits inside Qt instead
// (processEvents with WaitForMoreEvents) and is woken through its event
// dispatcher, so that paint and input keep flowing while it waits. Posted
// messages wake it once a batch: the first post after it last found its
// queue empty wakes the dispatcher, the others only queue. A thread that
// took posted messages and is about to wait again does not ask to be woken
// by the next post at once: it looks at its queue again after kBatchHold,
// so that a stream of posts (a copy's progress) wakes it about once a
// frame, not once a post.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <algorithm>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/kelos.h"
#include "platform/ui/winuser.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

struct SendRecord {
  MSG msg{};
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  Clock::time_point due;
};

struct ThreadQueue {
  DWORD threadId = 0;
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SendRecord>> sends;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  std::condition_variable cv;
  QAbstractEventDispatcher* dispatcher = nullptr;  // the UI thread only
  // A wake-up of the dispatcher is on its way and the thread has not yet
  // found its queue empty since: further posts need not wake it again.
  bool wakePending = false;
  // A posted message was taken since the thread last found its queue empty,
  // and one without a latency of its own (SetPostedMessageLatency).
  bool tookPosted = false;
  bool tookPrompt = false;
  // The hold is a message latency's: a prompt post ends it.
  bool longHold = false;
  std::chrono::milliseconds tookLatency{0};  // the shortest latency taken
  // While set, wakePending stays raised and the thread wakes by itself at
  // this time to take what was posted meanwhile.
  std::optional<Clock::time_point> holdUntil;
  // Input arrivals, and the count when the thread last looked at its queue
  // (MsgWaitForMultipleObjects wakes for input it has not seen).
  uint64_t inputSeq = 0;
  uint64_t seenSeq = 0;
  // Set on an arrival while the thread waits in MsgWaitForMultipleObjects.
  HANDLE inputEvent = nullptr;
  bool inputWaiting = false;
  ~ThreadQueue() {
    if (inputEvent) CloseHandle(inputEvent);
  }
};

struct WindowEntry {
  std::shared_ptr<ThreadQueue> owner;
  std::shared_ptr<kelui::WindowProc> proc;
};

std::mutex g_mu;
std::map<HWND, WindowEntry> g_windows;
std::map<DWORD, std::weak_ptr<ThreadQueue>> g_queues;
uintptr_t g_nextHandle = 0x10000;
UINT_PTR g_nextTimerId = 0x7F00;
std::shared_ptr<ThreadQueue> g_uiQueue;
HWND g_uiCallWindow = nullptr;
std::atomic<uint64_t> g_inputEvents{0};
std::atomic<uint64_t> g_dispatcherWakes{0};
QTimer* g_wakeTimer = nullptr;  // UI thread only
std::map<UINT, kelui::DiscardProc> g_discards;  // under g_mu
std::map<UINT, std::chrono::milliseconds> g_latencies;  // under g_mu
// How long a waiting user-interface thread that has just taken posted
// messages lets further posts gather before it looks again.
constexpr auto kBatchHold = std::chrono::milliseconds(15);

// Takes the posted messages of q that have a discard hook and match
// (g_mu held); the caller hands them to RunDiscards once it let go of g_mu.
template <class Pred>
std::vector<std::pair<MSG, kelui::DiscardProc>> TakeDiscardsLocked(ThreadQueue& q, Pred match) {
  std::vector<std::pair<MSG, kelui::DiscardProc>> out;
  if (g_discards.empty()) return out;
  for (auto it = q.posted.begin(); it != q.posted.end();) {
    auto d = g_discards.find(it->message);
    if (d != g_discards.end() && d->second && match(*it)) {
      out.emplace_back(*it, d->second);
      it = q.posted.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void RunDiscards(const std::vector<std::pair<MSG, kelui::DiscardProc>>& d) {
  for (const auto& [m, fn] : d) fn(m);
}

constexpr UINT kRunFunction = WM_USER + 0x7E01;
constexpr UINT kRunPostedFunction = WM_USER + 0x7E02;  // lParam: a heap std::function

// Holds the calling thread's queue and takes it down when the thread ends:
// its windows go away and the senders waiting for it get 0.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (!q) return;
    std::vector<std::pair<MSG, kelui::DiscardProc>> dropped;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      dropped = TakeDiscardsLocked(*q, [](const MSG&) { return true; });
      q->alive = false;
      for (auto it = g_windows.begin(); it != g_windows.end();)
        it = it->second.owner == q ? g_windows.erase(it) : std::next(it);
      for (auto& s : q->sends) {
        s->done = true;
        s->sender->cv.notify_all();
      }
      q->sends.clear();
      g_queues.erase(q->threadId);
    }
    RunDiscards(dropped);
  }
};
thread_local QueueHolder t_queue;

// Something arrived for q (g_mu held).
void NoteInputLocked(ThreadQueue& q) {
  ++q.inputSeq;
  if (q.inputWaiting && q.inputEvent) SetEvent(q.inputEvent);
}

void WakeLocked(ThreadQueue& q) {
  NoteInputLocked(q);
  q.cv.notify_all();
  if (q.dispatcher) {
    q.wakePending = true;
    g_dispatcherWakes.fetch_add(1, std::memory_order_relaxed);
    q.dispatcher->wakeUp();
  }
}

// A timer of q's own thread was set (g_mu held). The thread is not waiting
// now: a thread with the toolkit arms its wake-up for the next timer each
// time before it waits, so its dispatcher needs no wake-up of its own.
void NoteTimerLocked(ThreadQueue& q) {
  NoteInputLocked(q);
  q.cv.notify_all();
}

bool HasLatencyLocked(UINT msg) { return !g_latencies.empty() && g_latencies.count(msg) != 0; }

// A posted message: the user-interface thread is woken once for a batch of
// posts, until it next finds nothing to take; a message without a latency
// ends a hold that only messages with one began (g_mu held).
void WakeForPostLocked(ThreadQueue& q, UINT msg) {
  NoteInputLocked(q);
  q.cv.notify_all();
  if (q.dispatcher && q.longHold && !HasLatencyLocked(msg)) {
    q.longHold = false;
    g_dispatcherWakes.fetch_add(1, std::memory_order_relaxed);
    q.dispatcher->wakeUp();
    return;
  }
  if (q.dispatcher && !q.wakePending) {
    q.wakePending = true;
    g_dispatcherWakes.fetch_add(1, std::memory_order_relaxed);
    q.dispatcher->wakeUp();
  }
}

// The thread found nothing (more) to take: the next post wakes it (g_mu held).
void FoundEmptyLocked(ThreadQueue& q) {
  q.wakePending = false;
  q.tookPosted = false;
  q.tookPrompt = false;
  q.longHold = false;
  q.holdUntil.reset();
}

// The thread found nothing (more) to take and is about to wait (g_mu held).
// When it has just taken posted messages, more are likely on their way:
// posts keep from waking it until the hold ends, when it looks by itself.
// A hold that passed without anything taken ends the batching.
void FoundEmptyBeforeWaitLocked(ThreadQueue& q) {
  if (q.dispatcher && q.tookPosted) {
    // Only messages that may wait (progress): they gather for their
    // latency, the shortest of those taken.
    auto hold = std::chrono::duration_cast<std::chrono::milliseconds>(kBatchHold);
    if (!q.tookPrompt && q.tookLatency.count() > 0) hold = std::max(hold, q.tookLatency);
    q.longHold = hold > kBatchHold;
    q.tookPosted = false;
    q.tookPrompt = false;
    q.tookLatency = std::chrono::milliseconds(0);
    q.wakePending = true;
    q.holdUntil = Clock::now() + hold;
    return;
  }
  if (q.holdUntil && Clock::now() < *q.holdUntil) return;  // woken early by something else
  FoundEmptyLocked(q);
}

std::shared_ptr<ThreadQueue> MyQueue() {
  if (!t_queue.q) {
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(g_mu);
    g_queues[q->threadId] = q;
    t_queue.q = q;
  }
  return t_queue.q;
}

bool InRange(UINT msg, UINT first, UINT last) {
  return (first == 0 && last == 0) || (msg >= first && msg <= last);
}

bool MatchesWindow(HWND msgWnd, HWND filter) {
  return !filter || msgWnd == filter;
}

// Takes (or looks at) one message; g_mu held.
bool TakeLocked(ThreadQueue& q, MSG* out, HWND hwnd, UINT first, UINT last, bool remove) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (MatchesWindow(it->hwnd, hwnd) && InRange(it->message, first, last)) {
      *out = *it;
      if (remove) {
        auto latency = g_latencies.empty() ? g_latencies.end() : g_latencies.find(it->message);
        if (latency == g_latencies.end())
          q.tookPrompt = true;
        else if (q.tookLatency.count() == 0 || latency->second < q.tookLatency)
          q.tookLatency = latency->second;
        q.posted.erase(it);
        q.tookPosted = true;
      }
      return true;
    }
  }
  if (q.quit && InRange(WM_QUIT, first, last)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  if (InRange(WM_TIMER, first, last)) {
    const auto now = Clock::now();
    Timer* best = nullptr;
    for (auto& t : q.timers)
      if (t.due <= now && MatchesWindow(t.hwnd, hwnd) && (!best || t.due < best->due)) best = &t;
    if (best) {
      *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), GetTickCount(), {0, 0}};
      if (remove) best->due = now + std::chrono::milliseconds(best->elapse);
      return true;
    }
  }
  return false;
}

std::shared_ptr<kelui::WindowProc> ProcOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second.proc;
}

LRESULT CallWindow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto proc = ProcOf(hwnd);
  return proc && *proc ? (*proc)(hwnd, msg, wp, lp) : 0;
}

// Makes every send waiting for this thread; true when there was one.
bool ProcessSends(ThreadQueue& q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SendRecord> rec;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      if (q.sends.empty()) return any;
      rec = q.sends.front();
      q.sends.pop_front();
    }
    any = true;
    LRESULT r = CallWindow(rec->msg.hwnd, rec->msg.message, rec->msg.wParam, rec->msg.lParam);
    std::lock_guard<std::mutex> lock(g_mu);
    rec->result = r;
    rec->done = true;
    rec->sender->cv.notify_all();
  }
}

std::optional<Clock::time_point> NextTimerLocked(const ThreadQueue& q) {
  std::optional<Clock::time_point> next;
  for (auto& t : q.timers)
    if (!next || t.due < *next) next = t.due;
  return next;
}

bool OnUiThreadWithQt(const ThreadQueue& q) {
  return q.dispatcher != nullptr && QCoreApplication::instance() != nullptr;
}

void ArmWakeTimer(ThreadQueue& q) {
  std::optional<Clock::time_point> next;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    next = NextTimerLocked(q);
    if (q.holdUntil && (!next || *q.holdUntil < *next)) next = q.holdUntil;
  }
  if (!g_wakeTimer) return;
  if (!next) {
    g_wakeTimer->stop();
    return;
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
  g_wakeTimer->start(static_cast<int>(std::max<long long>(0, ms) + 1));
}

// Blocks until something for this thread may have arrived.
void WaitForWork(ThreadQueue& q) {
  bool qt;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    qt = OnUiThreadWithQt(q);
  }
  if (qt) {
    ArmWakeTimer(q);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return;
  }
  std::unique_lock<std::mutex> lock(g_mu);
  auto ready = [&] { return !q.posted.empty() || !q.sends.empty() || q.quit; };
  if (ready()) return;
  if (auto next = NextTimerLocked(q))
    q.cv.wait_until(lock, *next, ready);
  else
    q.cv.wait(lock, ready);
}

// Qt's own loops (a QEventLoop::exec we did not start) still deliver the
// program's messages; our pumps never run such a loop themselves.
void OnAboutToBlock() {
  auto q = t_queue.q;
  if (!q) return;
  ProcessSends(*q);
  if (QThread::currentThread()->loopLevel() == 0) return;
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE) && m.message != WM_QUIT) {
    PeekMessage(&m, nullptr, 0, 0, PM_REMOVE);
    DispatchMessage(&m);
  }
  {
    // Also when a WM_QUIT stopped the look: nothing posted is left.
    std::lock_guard<std::mutex> lock(g_mu);
    if (q->posted.empty()) FoundEmptyBeforeWaitLocked(*q);
  }
  ArmWakeTimer(*q);
}

class InputCounter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::FocusIn:
      case QEvent::Shortcut:
        g_inputEvents.fetch_add(1, std::memory_order_relaxed);
        break;
      default:
        break;
    }
    return QObject::eventFilter(o, e);
  }
};

}  // namespace

namespace kelui {

void EnsureMessageQueue() { MyQueue(); }

// Called once the QApplication exists, on its thread.
void AttachUiThread() {
  auto q = MyQueue();
  auto* disp = QAbstractEventDispatcher::instance();
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_uiQueue == q && q->dispatcher == disp) return;
    q->dispatcher = disp;
    g_uiQueue = q;
  }
  if (disp) {
    QObject::connect(disp, &QAbstractEventDispatcher::aboutToBlock, disp, &OnAboutToBlock);
    QObject::connect(disp, &QObject::destroyed, [q] {
      std::lock_guard<std::mutex> lock(g_mu);
      q->dispatcher = nullptr;
    });
  }
  if (auto* app = QCoreApplication::instance()) {
    app->installEventFilter(new InputCounter(app));
    g_wakeTimer = new QTimer(app);
    g_wakeTimer->setSingleShot(true);
    // A coarse timer may fire a little before the queue's timer is due,
    // and the thread would then wake once more for the rest.
    g_wakeTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(app, &QObject::destroyed, [] { g_wakeTimer = nullptr; });
  }
  if (!g_uiCallWindow) {
    g_uiCallWindow = CreateMessageWindow([](HWND, UINT msg, WPARAM, LPARAM lp) -> LRESULT {
      if (msg == kRunFunction) (*reinterpret_cast<const std::function<void()>*>(lp))();
      if (msg == kRunPostedFunction) {
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
        (*fn)();
      }
      return 0;
    });
    SetPostedMessageDiscard(kRunPostedFunction,
                            [](const MSG& m) { delete reinterpret_cast<std::function<void()>*>(m.lParam); });
  }
}

bool IsUiThread() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_uiQueue && g_uiQueue->threadId == GetCurrentThreadId();
}

DWORD UiThreadId() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_uiQueue ? g_uiQueue->threadId : 0;
}

bool RunOnUiThread(const std::function<void()>& fn) {
  HWND w;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    w = g_uiCallWindow;
  }
  if (!w) return false;
  if (IsUiThread()) {
    fn();
    return true;
  }
  SendMessage(w, kRunFunction, 0, reinterpret_cast<LPARAM>(&fn));
  return true;
}

bool PostToUiThread(std::function<void()> fn) {
  HWND w;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    w = g_uiCallWindow;
  }
  if (!w) return false;
  auto* posted = new std::function<void()>(std::move(fn));
  if (PostMessage(w, kRunPostedFunction, 0, reinterpret_cast<LPARAM>(posted))) return true;
  delete posted;
  return false;
}

void AfterHandler(std::function<void()> fn) {
  // A queued call of the toolkit: delivered by the next pass of its events,
  // which every loop of the program makes, never inside the handler that is
  // running now.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !IsUiThread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

uint64_t InputEventCount() { return g_inputEvents.load(std::memory_order_relaxed); }

uint64_t DispatcherWakeCount() { return g_dispatcherWakes.load(std::memory_order_relaxed); }

size_t ThreadTimerCount(DWORD threadId) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_queues.find(threadId);
  auto q = it == g_queues.end() ? nullptr : it->second.lock();
  if (!q) return 0;
  return static_cast<size_t>(std::count_if(q->timers.begin(), q->timers.end(), [](const Timer& t) { return !t.hwnd; }));
}

HWND CreateMessageWindow(WindowProc proc) {
  auto q = MyQueue();
  std::lock_guard<std::mutex> lock(g_mu);
  HWND h = reinterpret_cast<HWND>(g_nextHandle);
  g_nextHandle += 4;
  g_windows[h] = WindowEntry{q, std::make_shared<WindowProc>(std::move(proc))};
  return h;
}

BOOL DestroyMessageWindow(HWND hwnd) {
  std::vector<std::pair<MSG, DiscardProc>> dropped;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return FALSE;
    auto& timers = it->second.owner->timers;
    std::erase_if(timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    dropped = TakeDiscardsLocked(*it->second.owner, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    g_windows.erase(it);
  }
  RunDiscards(dropped);
  return TRUE;
}

BOOL MoveWindowToUiThread(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end() || !g_uiQueue || !g_uiQueue->alive) return FALSE;
  auto old = it->second.owner;
  if (old == g_uiQueue) return TRUE;
  for (auto m = old->posted.begin(); m != old->posted.end();) {
    if (m->hwnd == hwnd) {
      g_uiQueue->posted.push_back(*m);
      m = old->posted.erase(m);
    } else {
      ++m;
    }
  }
  for (auto t = old->timers.begin(); t != old->timers.end();) {
    if (t->hwnd == hwnd) {
      g_uiQueue->timers.push_back(*t);
      t = old->timers.erase(t);
    } else {
      ++t;
    }
  }
  it->second.owner = g_uiQueue;
  WakeLocked(*g_uiQueue);
  return TRUE;
}

void SetPostedMessageDiscard(UINT msg, DiscardProc discard) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (discard)
    g_discards[msg] = discard;
  else
    g_discards.erase(msg);
}

void SetPostedMessageLatency(UINT msg, DWORD ms) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (ms)
    g_latencies[msg] = std::chrono::milliseconds(ms);
  else
    g_latencies.erase(msg);
}

void SetWindowProc(HWND hwnd, WindowProc proc) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(hwnd);
  if (it != g_windows.end()) it->second.proc = std::make_shared<WindowProc>(std::move(proc));
}

}  // namespace kelui

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_windows.count(hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  if (processId) *processId = 0;
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? 0 : it->second.owner->threadId;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!hwnd) return PostThreadMessage(GetCurrentThreadId(), msg, wp, lp);
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) {
    SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
    return FALSE;
  }
  auto& q = *it->second.owner;
  q.posted.push_back(MSG{hwnd, msg, wp, lp, GetTickCount(), {0, 0}});
  WakeForPostLocked(q, msg);
  return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wp, LPARAM lp) {
  if (threadId == GetCurrentThreadId()) MyQueue();
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_queues.find(threadId);
  auto q = it == g_queues.end() ? nullptr : it->second.lock();
  if (!q || !q->alive) {
    SetLastError(1444);  // ERROR_INVALID_THREAD_ID
    return FALSE;
  }
  q->posted.push_back(MSG{nullptr, msg, wp, lp, GetTickCount(), {0, 0}});
  WakeForPostLocked(*q, msg);
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto me = MyQueue();
  auto rec = std::make_shared<SendRecord>();
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return 0;
    if (it->second.owner != me) {
      rec->msg = MSG{hwnd, msg, wp, lp, GetTickCount(), {0, 0}};
      rec->sender = me;
      it->second.owner->sends.push_back(rec);
      WakeLocked(*it->second.owner);
    }
  }
  if (!rec->sender) return CallWindow(hwnd, msg, wp, lp);
  for (;;) {
    ProcessSends(*me);
    std::unique_lock<std::mutex> lock(g_mu);
    me->cv.wait(lock, [&] { return rec->done || !me->sends.empty(); });
    if (rec->done) return rec->result;
  }
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  auto q = MyQueue();
  bool qt;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    qt = OnUiThreadWithQt(*q);
  }
  if (qt && !(remove & PM_NOYIELD)) QCoreApplication::processEvents(QEventLoop::AllEvents);
  ProcessSends(*q);
  std::lock_guard<std::mutex> lock(g_mu);
  q->seenSeq = q->inputSeq;
  if (TakeLocked(*q, msg, hwnd, first, last, (remove & PM_REMOVE) != 0)) return TRUE;
  // The user-interface thread waits only through WaitForWork and the
  // toolkit's own loops, which both settle the batching of posts first: a
  // look that finds nothing leaves a batch that is gathering as it is.
  if (!q->dispatcher) FoundEmptyLocked(*q);
  return FALSE;
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT first, UINT last) {
  if (hwnd && !IsWindow(hwnd)) return -1;
  auto q = MyQueue();
  for (;;) {
    ProcessSends(*q);
    {
      std::lock_guard<std::mutex> lock(g_mu);
      q->seenSeq = q->inputSeq;
      if (TakeLocked(*q, msg, hwnd, first, last, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
      FoundEmptyBeforeWaitLocked(*q);
    }
    WaitForWork(*q);
  }
}

BOOL WaitMessage() {
  auto q = MyQueue();
  ProcessSends(*q);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    q->seenSeq = q->inputSeq;
    MSG m;
    if (TakeLocked(*q, &m, nullptr, 0, 0, false)) return TRUE;
    FoundEmptyBeforeWaitLocked(*q);
  }
  WaitForWork(*q);
  return TRUE;
}

namespace {

DWORD QueueMsgWait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto q = MyQueue();
  const DWORD input = WAIT_OBJECT_0 + count;
  std::optional<Clock::time_point> nextTimer;
  HANDLE event = nullptr;
  bool qt;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    qt = OnUiThreadWithQt(*q);
    if (!qt && wakeMask) {
      nextTimer = NextTimerLocked(*q);
      if (q->inputSeq != q->seenSeq || !q->sends.empty() || (nextTimer && *nextTimer <= Clock::now())) {
        q->seenSeq = q->inputSeq;
        return input;
      }
      if (!q->inputEvent) q->inputEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      if (q->inputEvent) {
        ResetEvent(q->inputEvent);
        q->inputWaiting = true;
        event = q->inputEvent;
      }
    }
  }
  if (qt) ms = std::min(ms, kUiThreadMsgWaitMs);
  // A timer that falls due is input too.
  DWORD bound = ms;
  if (nextTimer) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*nextTimer - Clock::now()).count() + 1;
    bound = std::min<DWORD>(bound, static_cast<DWORD>(std::max<long long>(left, 0)));
  }
  HANDLE all[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) all[i] = handles[i];
  DWORD n = count;
  if (event) all[n++] = event;
  DWORD r = WAIT_TIMEOUT;
  if (n == 0) {
    Sleep(bound);
  } else if (!waitAll || count == 0) {
    r = WaitForMultipleObjects(n, all, FALSE, bound);
  } else {
    // All of the handles, or input: the handles are looked at together
    // between waits for input, in steps.
    const auto until = Clock::now() + std::chrono::milliseconds(bound);
    for (;;) {
      r = WaitForMultipleObjects(count, all, TRUE, 0);
      if (r != WAIT_TIMEOUT) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (bound != INFINITE && left <= 0) break;
      const DWORD step = bound == INFINITE ? 10u : static_cast<DWORD>(std::min<long long>(left, 10));
      if (event && WaitForSingleObject(event, step) == WAIT_OBJECT_0) {
        r = input;
        break;
      }
      if (!event) Sleep(step);
    }
  }
  if (r == WAIT_FAILED) {
    std::lock_guard<std::mutex> lock(g_mu);
    q->inputWaiting = false;
    return r;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  q->inputWaiting = false;
  if (r == WAIT_TIMEOUT && bound < ms && nextTimer) r = input;
  if (r == input) q->seenSeq = q->inputSeq;
  return r;
}

const bool g_msgWaitSet = (kelos::SetMsgWaitProc(&QueueMsgWait), true);

}  // namespace

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  auto proc = ProcOf(msg->hwnd);
  if (!proc) {
    // The window went away after the message was taken from its queue.
    kelui::DiscardProc discard = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      auto d = g_discards.find(msg->message);
      if (d != g_discards.end()) discard = d->second;
    }
    if (discard) discard(*msg);
    return 0;
  }
  return *proc ? (*proc)(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

void PostQuitMessage(int exitCode) {
  auto q = MyQueue();
  std::lock_guard<std::mutex> lock(g_mu);
  q->quit = true;
  q->quitCode = exitCode;
  WakeLocked(*q);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  auto q = MyQueue();
  std::lock_guard<std::mutex> lock(g_mu);
  if (hwnd) {
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end() || it->second.owner != q) return 0;
  } else {
    id = g_nextTimerId++;
  }
  elapse = std::max<UINT>(elapse, 10);
  const auto due = Clock::now() + std::chrono::milliseconds(elapse);
  for (auto& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t = Timer{hwnd, id, elapse, proc, due};
      NoteTimerLocked(*q);
      return id;
    }
  }
  q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
  NoteTimerLocked(*q);
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto q = MyQueue();
  std::lock_guard<std::mutex> lock(g_mu);
  auto n = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return n ? TRUE : FALSE;
}
