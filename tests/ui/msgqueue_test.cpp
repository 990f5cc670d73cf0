// The message model: posts and sends across threads, peeking, WM_QUIT in
// nested loops, timers and calls made on the user-interface thread.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/winapp.h"
#include "ui_fixture.h"

namespace {

struct Log {
  std::mutex mu;
  std::vector<std::pair<UINT, WPARAM>> items;
  void Add(UINT m, WPARAM w) {
    std::lock_guard<std::mutex> lock(mu);
    items.emplace_back(m, w);
  }
  std::vector<std::pair<UINT, WPARAM>> Get() {
    std::lock_guard<std::mutex> lock(mu);
    return items;
  }
};

constexpr UINT kPosted = WM_USER + 1;
constexpr UINT kSent = WM_USER + 2;
constexpr UINT kDone = WM_USER + 3;

TEST(MessageQueue, PostsAndSendsFromAWorkerArriveInOrderWithTheSendsResult) {
  Log log;
  HWND w = kelui::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    log.Add(m, wp);
    return m == kSent ? static_cast<LRESULT>(wp * 10) : 0;
  });
  std::atomic<LRESULT> sendResult{0};
  std::thread worker([&] {
    for (WPARAM i = 1; i <= 3; ++i) PostMessage(w, kPosted, i, 0);
    sendResult = SendMessage(w, kSent, 7, 0);
    PostMessage(w, kPosted, 4, 0);
    PostMessage(w, kDone, 0, 0);
  });
  MSG m;
  bool done = false;
  while (!done && GetMessage(&m, nullptr, 0, 0)) {
    DispatchMessage(&m);
    done = m.message == kDone;
  }
  worker.join();
  EXPECT_EQ(sendResult.load(), 70);
  auto items = log.Get();
  std::vector<WPARAM> posted;
  size_t sentAt = 0, fourAt = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].first == kPosted) posted.push_back(items[i].second);
    if (items[i].first == kSent) sentAt = i;
    if (items[i].first == kPosted && items[i].second == 4) fourAt = i;
  }
  EXPECT_EQ(posted, (std::vector<WPARAM>{1, 2, 3, 4}));
  EXPECT_LT(sentAt, fourAt);  // 4 was posted after the send returned
  kelui::DestroyMessageWindow(w);
}

// The UI thread sends to a window of a worker, whose handler sends back to
// the UI thread: each side handles the other's send while it waits.
TEST(MessageQueue, NestedSendsBetweenTwoThreadsDoNotDeadlock) {
  HWND uiWnd = kelui::CreateMessageWindow([](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    return m == kSent ? static_cast<LRESULT>(wp + 1) : 0;
  });
  std::atomic<HWND> workerWnd{nullptr};
  std::atomic<DWORD> workerId{0};
  std::thread worker([&] {
    workerWnd = kelui::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
      if (m == kSent) return SendMessage(uiWnd, kSent, wp * 2, 0) * 3;
      return 0;
    });
    workerId = GetCurrentThreadId();
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0)) DispatchMessage(&m);
    EXPECT_EQ(m.wParam, 5u);
    kelui::DestroyMessageWindow(workerWnd);
  });
  while (!workerWnd.load()) std::this_thread::yield();
  EXPECT_EQ(SendMessage(workerWnd, kSent, 4, 0), (4 * 2 + 1) * 3);
  while (!PostThreadMessage(workerId, WM_QUIT, 5, 0)) std::this_thread::yield();
  worker.join();
  kelui::DestroyMessageWindow(uiWnd);
}

TEST(MessageQueue, PeekRemovesExactlyOneMessageAndHonoursFilters) {
  Log log;
  HWND a = kelui::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    log.Add(m, wp);
    return 0;
  });
  HWND b = kelui::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  PostMessage(a, kPosted, 1, 0);
  PostMessage(b, kPosted + 10, 2, 0);
  PostMessage(a, kPosted, 3, 0);
  MSG m{};
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessage(&m, b, 0, 0, PM_REMOVE));  // by window
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, kPosted + 5, kPosted + 20, PM_REMOVE));  // by range
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(log.Get().empty());  // peeking dispatches nothing
  kelui::DestroyMessageWindow(a);
  kelui::DestroyMessageWindow(b);
}

TEST(MessageQueue, PeekLetsQtProcessItsPendingEvents) {
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  MSG m;
  for (int i = 0; i < 50 && !ran; ++i) PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_TRUE(ran);
}

// A pump that takes a backlog of messages lets Qt run once, not for each.
TEST(MessageQueue, PeekWithNoYieldLeavesQtsEventsForLater) {
  HWND w = kelui::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  PostMessage(w, kPosted, 1, 0);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD));
  EXPECT_EQ(m.message, kPosted);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD));
  EXPECT_FALSE(ran) << "Qt ran inside a look that was told not to let it";
  for (int i = 0; i < 50 && !ran; ++i) PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_TRUE(ran);
  kelui::DestroyMessageWindow(w);
}

// A worker queues a call for the user-interface thread and goes on at once;
// the call runs there at its next pump, between the posts made before and
// after it.
TEST(MessageQueue, PostToUiThreadRunsThereInOrderWithPostsWithoutWaiting) {
  Log log;
  HWND w = kelui::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    log.Add(m, wp);
    return 0;
  });
  std::atomic<bool> onUi{false};
  std::thread worker([&] {
    PostMessage(w, kPosted, 1, 0);
    EXPECT_TRUE(kelui::PostToUiThread([&] {
      onUi = kelui::IsUiThread();
      log.Add(kSent, 2);
    }));
    PostMessage(w, kPosted, 3, 0);
  });
  worker.join();  // this thread has not pumped: the worker never waited for it
  EXPECT_TRUE(log.Get().empty());
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  EXPECT_TRUE(onUi.load());
  using Item = std::pair<UINT, WPARAM>;
  EXPECT_EQ(log.Get(), (std::vector<Item>{{kPosted, 1}, {kSent, 2}, {kPosted, 3}}));
  kelui::DestroyMessageWindow(w);
}

// A worker's burst of posts wakes the user-interface thread at most once
// (not at all while a wake-up is still on its way from the thread's last
// batch: it is not waiting); a post to the thread asleep in GetMessage
// wakes it.
TEST(MessageQueue, ABatchOfPostsWakesTheUserInterfaceThreadOnce) {
  Log log;
  HWND w = kelui::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    log.Add(m, wp);
    return 0;
  });
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  for (int round = 0; round < 2; ++round) {
    const uint64_t before = kelui::DispatcherWakeCount();
    std::thread worker([&] {
      for (WPARAM i = 0; i < 500; ++i) PostMessage(w, kPosted, i, 0);
    });
    worker.join();
    EXPECT_LE(kelui::DispatcherWakeCount() - before, 1u) << "round " << round;
    int taken = 0;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessage(&m);
      ++taken;
    }
    EXPECT_EQ(taken, 500);
  }
  // A post to a thread asleep in GetMessage wakes it.
  std::thread late([&] {
    Sleep(50);
    PostMessage(w, kDone, 7, 0);
  });
  ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, kDone);
  late.join();
  const auto items = log.Get();
  ASSERT_EQ(items.size(), 1000u);
  for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(items[i].second, WPARAM(i % 500)) << "in order";
  kelui::DestroyMessageWindow(w);
}

// A worker that posts each next message as soon as the previous one was
// handled (as a copy's reader thread streams progress) finds the
// user-interface thread back in GetMessage every time. The thread gathers
// such posts instead of being woken for each; every one still arrives, in
// order, without any other event to wake it.
TEST(MessageQueue, AStreamOfPostsToAWaitingThreadIsGatheredNotWokenForEach) {
  constexpr int kPosts = 40;
  std::mutex mu;
  std::condition_variable cv;
  int handled = 0;
  std::vector<WPARAM> order;
  HWND w = kelui::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m != kPosted) return 0;
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(wp);
    ++handled;
    cv.notify_all();
    return 0;
  });
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  const uint64_t before = kelui::DispatcherWakeCount();
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i) {
      PostMessage(w, kPosted, WPARAM(i), 0);
      std::unique_lock<std::mutex> lock(mu);
      // Generous: the thread looks again within a frame, never much later.
      if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return handled > i; })) break;
    }
    PostMessage(w, kDone, 0, 0);
  });
  while (GetMessage(&m, nullptr, 0, 0) && m.message != kDone) DispatchMessage(&m);
  worker.join();
  const uint64_t wakes = kelui::DispatcherWakeCount() - before;
  ASSERT_EQ(handled, kPosts);
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(order[size_t(i)], WPARAM(i)) << "in order";
  EXPECT_LE(wakes, uint64_t(kPosts / 2)) << "a wake-up per post";
  kelui::DestroyMessageWindow(w);
}

TEST(MessageQueue, PostToAMissingWindowFailsAndSendReturnsZero) {
  HWND w = kelui::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
  kelui::DestroyMessageWindow(w);
  EXPECT_FALSE(PostMessage(w, kPosted, 0, 0));
  EXPECT_EQ(SendMessage(w, kPosted, 0, 0), 0);
  EXPECT_FALSE(IsWindow(w));
  MSG m;
  EXPECT_EQ(GetMessage(&m, w, 0, 0), -1);
}

// A nested loop that takes WM_QUIT ends and posts it again, so the outer
// loop ends too, with the same code.
TEST(MessageQueue, QuitTakenInANestedLoopIsPostedAgain) {
  struct Case {
    const char* name;
    std::function<int()> nested;
  };
  HWND quitter = kelui::CreateMessageWindow([](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == kPosted) PostQuitMessage(static_cast<int>(wp));
    return 0;
  });
  kelres::DialogTemplate t;
  t.cx = 100;
  t.cy = 50;
  t.caption = "nested";
  const Case cases[] = {
      {"modal loop", [] {
         CWnd loop;
         return loop.RunModalLoop(nullptr);
       }},
      {"modal dialog", [&] {
         CDialog dlg(&t, nullptr);
         return static_cast<int>(dlg.DoModal());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostMessage(quitter, kPosted, 7, 0);
    EXPECT_EQ(c.nested(), -1);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
  }
  kelui::DestroyMessageWindow(quitter);
}

std::atomic<int> g_procTicks{0};
void CountTick(HWND, UINT, UINT_PTR, DWORD) { ++g_procTicks; }

TEST(MessageQueue, TimersDeliverWmTimerThroughTheQueueUntilKilled) {
  int ticks = 0;
  HWND w = kelui::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_TIMER && wp == 42) ++ticks;
    return 0;
  });
  EXPECT_EQ(SetTimer(w, 42, 10, nullptr), 42u);
  ASSERT_TRUE(uitest::PumpUntil([&] { return ticks >= 3; }));
  EXPECT_TRUE(KillTimer(w, 42));
  EXPECT_FALSE(KillTimer(w, 42));
  const int seen = ticks;
  Sleep(40);
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(ticks, seen);

  // A thread timer: a fresh id, and the callback instead of a window.
  g_procTicks = 0;
  UINT_PTR id = SetTimer(nullptr, 0, 10, &CountTick);
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(uitest::PumpUntil([] { return g_procTicks >= 2; }));
  KillTimer(nullptr, id);
  kelui::DestroyMessageWindow(w);
}

// A callback that runs a nested loop (a modal dialog, a wait that pumps)
// still gets WM_TIMER there: its own timer fires again inside it, and so
// does a timer it set, for a window and for a thread timer alike.
int g_nestedDepth = 0, g_ticksInside = 0, g_nestedTicks = 0;
UINT_PTR g_nestedId = 0;
void NestingTick(HWND, UINT, UINT_PTR, DWORD) {
  ++g_nestedTicks;
  if (g_nestedDepth > 0) return;
  ++g_nestedDepth;
  const int before = g_nestedTicks;
  uitest::PumpUntil([&] { return g_nestedTicks >= before + 3; });
  g_ticksInside = std::max(g_ticksInside, g_nestedTicks - before);
  --g_nestedDepth;
}

TEST(MessageQueue, TimersKeepFiringInsideANestedLoopTheirCallbackRuns) {
  g_nestedTicks = g_ticksInside = 0;
  g_nestedId = SetTimer(nullptr, 0, 10, &NestingTick);
  ASSERT_NE(g_nestedId, 0u);
  ASSERT_TRUE(uitest::PumpUntil([] { return g_ticksInside > 0; }));
  KillTimer(nullptr, g_nestedId);
  EXPECT_GE(g_ticksInside, 3) << "the thread timer's own ticks inside its callback";

  int outer = 0, inner = 0;
  bool nestedDone = false;
  HWND w = kelui::CreateMessageWindow([&](HWND hwnd, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m != WM_TIMER) return 0;
    if (wp == 1 && ++outer == 1) {
      SetTimer(hwnd, 2, 10, nullptr);
      const int before = outer;
      nestedDone = uitest::PumpUntil([&] { return inner >= 2 && outer >= before + 2; });
      KillTimer(hwnd, 2);
    }
    if (wp == 2) ++inner;
    return 0;
  });
  SetTimer(w, 1, 10, nullptr);
  ASSERT_TRUE(uitest::PumpUntil([&] { return nestedDone; }));
  KillTimer(w, 1);
  kelui::DestroyMessageWindow(w);
}

// A step of WhenReady that runs a nested loop sees the steps set up before
// or during it run inside that loop.
TEST(MessageQueue, WhenReadyStepsRunInsideANestedLoopOfAnEarlierStep) {
  std::vector<int> order;
  bool nestedDone = false;
  uitest::WhenReady([] { return true; }, [&] {
    order.push_back(1);
    uitest::WhenReady([] { return true; }, [&] { order.push_back(2); });
    nestedDone = uitest::PumpUntil([&] { return order.size() >= 3; });
    order.push_back(4);
  });
  uitest::WhenReady([&] { return !order.empty(); }, [&] { order.push_back(3); });
  ASSERT_TRUE(uitest::PumpUntil([&] { return order.size() >= 4; }));
  EXPECT_TRUE(nestedDone);
  EXPECT_EQ(order.back(), 4);
}

// A ticker keeps calling inside a nested loop its own call started, and
// never again once it is gone.
TEST(MessageQueue, ATickerTicksInsideItsOwnNestedLoopAndStopsWithItsObject) {
  int ticks = 0, insideOuter = 0, depth = 0;
  {
    uitest::Ticker ticker(10, [&] {
      ++ticks;
      if (depth > 0) return;
      ++depth;
      const int before = ticks;
      uitest::PumpUntil([&] { return ticks >= before + 2; });
      insideOuter = ticks - before;
      --depth;
    });
    ASSERT_TRUE(uitest::PumpUntil([&] { return insideOuter > 0; }));
  }
  EXPECT_GE(insideOuter, 2);
  const int seen = ticks;
  uitest::PumpUntil([] { return false; }, 60);  // several periods
  EXPECT_EQ(ticks, seen);
}

TEST(MessageQueue, AWorkerThreadWaitsForItsTimersWithoutQt) {
  std::atomic<int> ticks{0};
  std::thread worker([&] {
    HWND w = kelui::CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
      if (m == WM_TIMER && ++ticks == 3) PostQuitMessage(0);
      return 0;
    });
    SetTimer(w, 1, 10, nullptr);
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0)) DispatchMessage(&m);
    kelui::DestroyMessageWindow(w);
  });
  worker.join();
  EXPECT_EQ(ticks.load(), 3);
}

// A worker has its window made on the UI thread and waits for that, while
// the UI thread pumps.
// A thread without Qt waits for a handle or for input to its queue at once:
// a post ends the wait, input counts once until the thread looks at its
// queue, and a handle that is signalled wins with its index.
TEST(MessageQueue, MsgWaitEndsOnAPostOrAHandleAndCountsInputOnce) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  std::atomic<DWORD> worker{0};
  std::atomic<bool> waiting{false};
  DWORD first = 0, second = 0, third = 0, afterLook = 0, onHandle = 0;
  std::thread t([&] {
    kelui::EnsureMessageQueue();
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {}
    worker = GetCurrentThreadId();
    waiting = true;
    first = MsgWaitForMultipleObjects(1, &never, FALSE, INFINITE, QS_ALLINPUT);  // ended by the post
    second = MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT);       // seen already
    third = MsgWaitForMultipleObjects(1, &never, FALSE, 0, 0);                  // no input asked for
    PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);                                // a look, nothing new
    afterLook = MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT);
    HANDLE both[2] = {never, set};
    onHandle = MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, QS_ALLINPUT);
  });
  while (!waiting.load()) std::this_thread::yield();
  ASSERT_TRUE(PostThreadMessage(worker.load(), kPosted, 0, 0));
  t.join();
  EXPECT_EQ(first, WAIT_OBJECT_0 + 1) << "the post";
  EXPECT_EQ(second, DWORD(WAIT_TIMEOUT)) << "the same input again";
  EXPECT_EQ(third, DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(afterLook, DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(onHandle, WAIT_OBJECT_0 + 1) << "the signalled handle";
  CloseHandle(never);
  CloseHandle(set);
}

TEST(MessageQueue, RunOnUiThreadMakesWidgetsThereForAWorker) {
  EXPECT_TRUE(kelui::IsUiThread());
  QPointer<QLabel> label;
  std::atomic<bool> done{false};
  std::atomic<bool> onUi{false};
  std::thread worker([&] {
    EXPECT_FALSE(kelui::IsUiThread());
    kelui::RunOnUiThread([&] {
      onUi = kelui::IsUiThread();
      label = new QLabel("progress");
    });
    done = true;
  });
  ASSERT_TRUE(uitest::PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(onUi.load());
  ASSERT_TRUE(label);
  EXPECT_EQ(label->thread(), QThread::currentThread());
  delete label;
}

class IdleApp : public CWinApp {
 public:
  std::vector<std::string> log;
  bool timerSeen = false;
  HWND timerWindow = nullptr;
  BOOL OnIdle(LONG count) override {
    log.push_back(std::to_string(count));
    // The timer starts once the first idle round is over, so that it can
    // only come between the two rounds, however slowly Run gets going.
    if (count == 2 && !timerSeen) ::SetTimer(timerWindow, 9, 10, nullptr);
    if (count == 2 && timerSeen) PostQuitMessage(3);
    return count < 2;
  }
};

// Run calls OnIdle with rising counts until it returns FALSE; a message
// starts idle again at 0; WM_QUIT ends Run with its code.
TEST(MessageQueue, RunPacesIdleAndEndsOnQuit) {
  IdleApp app;
  HWND w = kelui::CreateMessageWindow([&](HWND h, UINT m, WPARAM id, LPARAM) -> LRESULT {
    if (m == WM_TIMER) {
      KillTimer(h, id);
      app.log.push_back("T");
      app.timerSeen = true;
    }
    return 0;
  });
  app.timerWindow = w;
  EXPECT_EQ(app.Run(), 3);
  EXPECT_EQ(app.log, (std::vector<std::string>{"0", "1", "2", "T", "0", "1", "2"}));
  kelui::DestroyMessageWindow(w);
}

class QuietApp : public CWinApp {
 public:
  BOOL OnIdle(LONG) override { return FALSE; }
};

// The program's own loop (Run: a look at the queue, then the wait) gathers
// a stream of posts that may wait, as a copy's progress is, into batches:
// the user-interface thread is woken a few times for the whole stream,
// not once for each post, and every post arrives in order.
TEST(MessageQueue, TheProgramsLoopGathersAStreamOfPostsThatMayWait) {
  constexpr UINT kStream = WM_USER + 40;
  constexpr int kPosts = 400;
  kelui::SetPostedMessageLatency(kStream, 50);
  QuietApp app;
  std::vector<WPARAM> order;
  HWND w = kelui::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == kStream) order.push_back(wp);
    if (m == kDone) PostQuitMessage(0);
    return 0;
  });
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  const uint64_t before = kelui::DispatcherWakeCount();
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i) {
      PostMessage(w, kStream, WPARAM(i), 0);
      Sleep(1);
    }
    PostMessage(w, kDone, 0, 0);
  });
  EXPECT_EQ(app.Run(), 0);
  worker.join();
  const uint64_t wakes = kelui::DispatcherWakeCount() - before;
  kelui::SetPostedMessageLatency(kStream, 0);
  ASSERT_EQ(order.size(), size_t(kPosts));
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(order[size_t(i)], WPARAM(i)) << "in order";
  EXPECT_LE(wakes, uint64_t(kPosts / 10)) << "woken for the posts one by one";
  kelui::DestroyMessageWindow(w);
}

}  // namespace
