// platform/os: events, waits, threads, critical sections (run under TSan).
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/os/kelos.h"
#include "platform/os/waitable.h"

namespace {

// Counts through TickElapsed, so a 32-bit tick wrap between start and now still yields the small
// elapsed value.
DWORD ElapsedSince(DWORD start) { return kelos::TickElapsed(start, GetTickCount()); }

}  // namespace

TEST(OsEvent, ManualResetStaysSignalled) {
  // No attributes, manual reset TRUE, initially not signalled, no name.
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  // Successful waits leave a manual-reset event signalled; only ResetEvent clears it.
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(e));
}

TEST(OsEvent, AutoResetReleasesOneWait) {
  // Auto reset: each successful wait consumes the signal.
  HANDLE e = CreateEventA(nullptr, FALSE, TRUE, nullptr);  // initially signalled
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  SetEvent(e);
  SetEvent(e);  // no count: still one
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(OsEvent, AutoResetWakesExactlyOneOfManyWaiters) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  // Four threads wait up to 300 ms each; only the one that takes the auto-reset signal counts.
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, 300) == WAIT_OBJECT_0) woke++;
    });
  // Gives the threads time to block. A thread that arrives after the set still takes the unclaimed
  // signal, so exactly one wakes either way.
  Sleep(50);
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 1);
  CloseHandle(e);
}

namespace {

// The voluntary context switches of one thread of this process so far: a
// thread that blocks in a wait and is woken counts one more.
long VoluntarySwitches(pid_t tid) {
  // Reads this thread's status file under /proc and parses the number after the 24-character
  // "voluntary_ctxt_switches:" prefix; returns -1 when the file or the line is missing.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

}  // namespace

// Many threads wait without a time limit, each on an event of its own (half
// of them through WaitForMultipleObjects). Setting one event wakes its
// waiter and leaves every other thread asleep.
TEST(OsEvent, SetEventWakesOnlyThatEventsWaiter) {
  constexpr int kThreads = 12;
  HANDLE events[kThreads];
  // Never set; it is index 0 of each multi-wait list, so a woken multi-wait must report index 1.
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (auto& e : events) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Each thread publishes its kernel thread id so the main thread can read its /proc counters.
  std::atomic<pid_t> tids[kThreads];
  std::atomic<int> woke[kThreads];
  for (int i = 0; i < kThreads; ++i) tids[i] = 0, woke[i] = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      tids[i] = static_cast<pid_t>(syscall(SYS_gettid));
      // Odd-numbered threads wait through WaitForMultipleObjects, even-numbered ones through
      // WaitForSingleObject.
      if (i % 2) {
        HANDLE h[2] = {never, events[i]};
        if (WaitForMultipleObjects(2, h, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) woke[i] = 1;
      } else if (WaitForSingleObject(events[i], INFINITE) == WAIT_OBJECT_0) {
        woke[i] = 1;
      }
    });
  // Waits until every thread has published its id; the sleep below then lets them all block.
  for (auto& t : tids)
    while (t.load() == 0) Sleep(1);
  Sleep(100);  // every thread is asleep in its wait

  // With 12 threads, a design that woke every sleeper on each SetEvent would sum 11 + 10 + ... + 0
  // = 66 here.
  long extra = 0;  // wake-ups of threads whose event was not set
  // Events are set in order. Before each set, the counters of threads not yet woken are sampled,
  // and any rise afterwards counts as an extra wake-up.
  for (int k = 0; k < kThreads; ++k) {
    long before[kThreads];
    // Only threads after k still wait; earlier ones have been joined.
    for (int i = k + 1; i < kThreads; ++i) before[i] = VoluntarySwitches(tids[i]);
    SetEvent(events[k]);
    threads[k].join();
    EXPECT_EQ(woke[k].load(), 1);
    // Leaves time for any wrong wake-up to happen before the counters are read again.
    Sleep(5);
    for (int i = k + 1; i < kThreads; ++i) {
      EXPECT_EQ(woke[i].load(), 0);
      extra += VoluntarySwitches(tids[i]) - before[i];
    }
  }
  // One wake-up for every thread still waiting after each SetEvent would be
  // kThreads * (kThreads - 1) / 2; a stray one of the system's is allowed.
  EXPECT_LE(extra, 2);
  for (auto& e : events) CloseHandle(e);
  CloseHandle(never);
}

TEST(OsEvent, TimeoutDoesNotEndEarly) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD start = GetTickCount();
  // Nobody sets e, so the wait runs its full 80 ms; 75 allows 5 ms of tick resolution.
  EXPECT_EQ(WaitForSingleObject(e, 80), WAIT_TIMEOUT);
  // A timed-out wait has waited at least its time (clock granularity aside).
  EXPECT_GE(ElapsedSince(start), 75u);
  CloseHandle(e);
}

TEST(OsEvent, SetFromAnotherThreadEndsAnInfiniteWait) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread t([&] {
    // The delay makes it likely that the set arrives while the main thread is already blocked in
    // its INFINITE wait.
    Sleep(30);
    SetEvent(e);
  });
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  t.join();
  CloseHandle(e);
}

TEST(OsHandles, InvalidHandles) {
  // A null handle makes the wait return WAIT_FAILED with ERROR_INVALID_HANDLE.
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
  // Clearing the last error first shows that CloseHandle(nullptr) itself sets
  // ERROR_INVALID_HANDLE.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(SetEvent(nullptr));
  // Fails on null. On a valid handle it adds a reference under the same handle value, as the next
  // test relies on.
  EXPECT_FALSE(DuplicateHandleRef(nullptr));
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE list[2] = {e, nullptr};
  // One invalid entry fails the whole wait, even though e is signalled and comes first.
  EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  // A count of zero is rejected.
  EXPECT_EQ(WaitForMultipleObjects(0, list, FALSE, 0), WAIT_FAILED);
  CloseHandle(e);
}

TEST(OsHandles, DuplicateKeepsTheObjectAlive) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The handle now holds two references; each CloseHandle drops one, and the object lives until
  // the second.
  EXPECT_TRUE(DuplicateHandleRef(e));
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_TRUE(SetEvent(e));  // the second reference still holds it
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(e));
}

TEST(OsWaitMultiple, AnyReturnsLowestSignalledIndex) {
  HANDLE h[3];
  for (auto& x : h) x = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // All three are auto reset, so each successful wait-any consumes only the signal it reports.
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 10), WAIT_TIMEOUT);
  SetEvent(h[2]);
  SetEvent(h[1]);
  // With 1 and 2 both set, the lowest index, 1, is reported and consumed; the next wait reports 2,
  // and then nothing is left.
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
  std::thread t([&] {
    Sleep(30);
    SetEvent(h[0]);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 2000), WAIT_OBJECT_0);
  t.join();
  for (auto x : h) CloseHandle(x);
}

TEST(OsWaitMultiple, AllWaitsForEveryObjectAndTakesThemTogether) {
  // a is auto reset; b is manual reset.
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE h[2] = {a, b};
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 20), WAIT_TIMEOUT);
  // Wait-all must not have consumed a's signal while b was missing.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  // The poll just above consumed a's signal, so a is set again before the real wait-all.
  SetEvent(a);
  std::thread t([&] {
    Sleep(30);
    SetEvent(b);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 2000), WAIT_OBJECT_0);
  t.join();
  // A completed wait-all consumes the auto-reset a and leaves the manual b set.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);   // auto reset: taken
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // manual: stays
  CloseHandle(a);
  CloseHandle(b);
}

namespace {
// A waitable kind of another layer that only overrides Wait.
class ForeignFlag : public kelos::KernelObject {
 public:
  // Reporting itself as waitable lets WaitForMultipleObjects accept it next to real events.
  bool Waitable() const override { return true; }
  // Polls once a millisecond, taking the flag atomically. With ms = 0 it checks once and returns;
  // with ms = 2 it checks three times with two 1 ms sleeps between.
  bool Wait(uint32_t ms) override {
    for (uint32_t i = 0;; ++i) {
      if (flag.exchange(false)) return true;
      if (i >= ms) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Set by another thread and cleared by the Wait that takes it; exchange stops two waiters from
  // both taking one set.
  std::atomic<bool> flag{false};
};
}  // namespace

TEST(OsWaitMultiple, ForeignWaitableObjectsArePolled) {
  // Passed as a HANDLE directly and released with CloseHandle at the end, not with delete.
  auto* f = new ForeignFlag();
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE h[2] = {e, f};
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 10), WAIT_TIMEOUT);
  std::thread t([&] {
    Sleep(20);
    f->flag = true;
  });
  // The mixed wait polls the foreign object and reports its index, 1; the flag is consumed, so the
  // poll right after times out.
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 2000), WAIT_OBJECT_0 + 1);
  t.join();
  EXPECT_EQ(WaitForSingleObject(f, 0), WAIT_TIMEOUT);
  CloseHandle(e);
  CloseHandle(f);
}

TEST(OsNamedEvent, SharedByNameAndRemovedWithTheLastHandle) {
  const char* name = "KelTestEvent";
  // Before any create, opening by name fails with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(OpenEventA(0, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, name);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  // Creating an existing name returns the same handle and sets ERROR_ALREADY_EXISTS; the new reset
  // and initial-state flags are ignored.
  HANDLE b = CreateEventA(nullptr, FALSE, TRUE, name);  // flags of the existing one win
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(a, b);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  // Opening by name returns that same handle and adds a reference.
  HANDLE c = OpenEventA(0, FALSE, name);
  ASSERT_EQ(c, a);
  SetEvent(c);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  // References: create 1, second create 2, open 3, duplicate 4. The three closes leave 1, the open
  // in the expectation brings it to 2, and the two closes below reach 0, which removes the name.
  EXPECT_TRUE(DuplicateHandleRef(c));
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(c);
  EXPECT_NE(OpenEventA(0, FALSE, name), nullptr) << "one duplicated reference is still open";
  CloseHandle(c);  // the reference from OpenEventA just above
  CloseHandle(c);  // the duplicate
  EXPECT_EQ(OpenEventA(0, FALSE, name), nullptr);
  // A new event under the old name reports ERROR_SUCCESS and starts in its own not-signalled
  // state.
  HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, name);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  CloseHandle(fresh);
}

TEST(OsNamedEvent, ConcurrentCreateAndClose) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 300; ++k) {
        // Creates and last closes of one name race across four threads × 300 rounds; every create
        // must return a handle that SetEvent still accepts.
        HANDLE h = CreateEventA(nullptr, TRUE, FALSE, "KelRace");
        if (!h || !SetEvent(h)) failures++;
        // Also reached with a null h, in which case CloseHandle just fails.
        CloseHandle(h);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Once every thread has closed its handles, the name is gone.
  EXPECT_EQ(OpenEventA(0, FALSE, "KelRace"), nullptr);
}

namespace {
// Returns its parameter as the exit code, so 99 passed in comes back as 99.
DWORD ReturnParam(LPVOID p) { return DWORD(reinterpret_cast<uintptr_t>(p)); }

// Shared by a test and its thread: go releases the thread, ran counts its starts, and seenId holds
// the id the thread sees for itself.
struct Gate {
  HANDLE go;
  std::atomic<int> ran{0};
  DWORD seenId = 0;
};
DWORD WaitForGate(LPVOID p) {
  auto* g = static_cast<Gate*>(p);
  // Written before the thread blocks and read only after the thread has ended.
  g->seenId = GetCurrentThreadId();
  g->ran++;
  WaitForSingleObject(g->go, INFINITE);
  // The fixed exit code the tests check.
  return 7;
}
}  // namespace

TEST(OsThread, ExitCodeAndWait) {
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, ReturnParam, reinterpret_cast<LPVOID>(uintptr_t(99)), 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  // A finished thread's handle becomes signalled and stays so.
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 99u);
  EXPECT_TRUE(CloseHandle(t));
}

TEST(OsThread, StillActiveWhileRunning) {
  Gate g;
  g.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  // A 64 KiB stack size is accepted.
  HANDLE t = CreateThread(nullptr, 64 * 1024, WaitForGate, &g, 0, &id);
  ASSERT_NE(t, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  // STILL_ACTIVE is reported while the thread runs, blocked on g.go.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
  SetEvent(g.go);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(g.seenId, id) << "GetCurrentThreadId inside the thread";
  CloseHandle(t);
  CloseHandle(g.go);
}

TEST(OsThread, SuspendedStartAndResume) {
  Gate g;
  // go starts signalled, so the thread would end at once if it ran; ran stays 0 only because the
  // thread is suspended.
  g.go = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, WaitForGate, &g, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  Sleep(50);
  EXPECT_EQ(g.ran.load(), 0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  // Priority can be set on a suspended thread and is still reported after the thread has ended.
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_ABOVE_NORMAL));
  // Returns the previous suspend count: 1 from the creation, then 0 on a thread that already runs.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(g.ran.load(), 1);
  EXPECT_EQ(ResumeThread(t), 0u);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_ABOVE_NORMAL);
  CloseHandle(t);
  CloseHandle(g.go);
}

TEST(OsThread, PriorityValuesAreKept) {
  Gate g;
  g.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, WaitForGate, &g, 0, nullptr);
  // A new thread starts at normal priority.
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  for (int p : {THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_BELOW_NORMAL,
                THREAD_PRIORITY_NORMAL}) {
    EXPECT_TRUE(SetThreadPriority(t, p)) << p;  // raising may be refused by the OS: not an error
    EXPECT_EQ(GetThreadPriority(t), p);
  }
  // 5 is not an accepted priority value, so it is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SetThreadPriority(t, 5));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // A null handle gives THREAD_PRIORITY_ERROR_RETURN.
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
  SetEvent(g.go);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
  CloseHandle(g.go);
}

TEST(OsThread, CurrentThreadPseudoHandle) {
  // The pseudo handle acts on whichever thread uses it.
  HANDLE self = GetCurrentThread();
  ASSERT_TRUE(kelos::IsValid(self));
  EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_NORMAL));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(self, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A thread waiting on itself cannot end during the wait, so it times out.
  EXPECT_EQ(WaitForSingleObject(self, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(self));  // a no-op, as on Windows
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
  DWORD other = 0;
  std::thread th([&] { other = GetCurrentThreadId(); });
  th.join();
  EXPECT_NE(other, GetCurrentThreadId());
}

namespace {
// Shared by two tests: ClosingARunningThreadDetachesIt expects exactly 1, which holds only if it
// runs before WaitForSeveralThreads adds three more.
std::atomic<int> g_detachedDone{0};
DWORD SlowThenCount(LPVOID p) {
  // The event arrives as the parameter; the 20 ms sleep after it keeps the thread running past the
  // test's CloseHandle.
  WaitForSingleObject(static_cast<HANDLE>(p), 5000);
  Sleep(20);
  g_detachedDone++;
  return 3;
}
}  // namespace

TEST(OsThread, ClosingARunningThreadDetachesIt) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, SlowThenCount, go, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // Closing the only handle while the thread runs must neither stop it nor free it.
  EXPECT_TRUE(CloseHandle(t));  // the thread keeps its object alive
  SetEvent(go);
  // Polls up to 500 × 10 ms = 5 s for the thread to count its run.
  for (int i = 0; i < 500 && g_detachedDone.load() == 0; ++i) Sleep(10);
  EXPECT_EQ(g_detachedDone.load(), 1);
  Sleep(20);  // let the thread drop its last reference
  CloseHandle(go);
}

TEST(OsThread, WaitForSeveralThreads) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t[3];
  for (auto& x : t) x = CreateThread(nullptr, 0, SlowThenCount, go, 0, nullptr);
  // All three block on go, so the wait-all times out.
  EXPECT_EQ(WaitForMultipleObjects(3, t, TRUE, 30), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForMultipleObjects(3, t, TRUE, 5000), WAIT_OBJECT_0);
  for (auto x : t) {
    DWORD code = 0;
    GetExitCodeThread(x, &code);
    EXPECT_EQ(code, 3u);
    CloseHandle(x);
  }
  CloseHandle(go);
}

TEST(OsCriticalSection, RecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The owner may enter again; it must leave as many times as it entered before another thread
  // gets in.
  EnterCriticalSection(&cs);  // recursive
  std::atomic<int> tried{-1};
  std::thread other([&] {
    // Another thread's try fails while the section is held twice.
    tried = TryEnterCriticalSection(&cs);
    if (tried) LeaveCriticalSection(&cs);
  });
  other.join();
  EXPECT_EQ(tried.load(), FALSE);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);

  // 4 threads × 1000 increments reach 4000 only if no two increments overlap.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
  // Deleting the section clears its impl pointer.
  EXPECT_EQ(cs.impl, nullptr);
}

namespace {

// The scheduler state of one thread of this process ('S': asleep).
char ThreadState(pid_t tid) {
  // The state letter comes two characters after the last ')', since the thread name inside the
  // parentheses may itself hold ')' or spaces; returns '?' when the line is too short.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  std::ifstream in(path);
  std::string stat;
  std::getline(in, stat);
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

}  // namespace

// A completion that sets its event, then publishes its result: the event is
// set while the result is stored, and a waiter asleep on it wakes only
// after the result is there, for a plain wait and for a wait on several.
TEST(OsEvent, SetEventAroundWakesSleepersAfterTheStep) {
  // Runs the same check with a single wait and with a two-handle wait in which e is index 1.
  for (bool several : {false, true}) {
    SCOPED_TRACE(several ? "WaitForMultipleObjects" : "WaitForSingleObject");
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<pid_t> tid{0};
    std::atomic<int> published{0}, seenAtWake{-1};
    std::thread waiter([&] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      HANDLE h[2] = {never, e};
      const DWORD r = several ? WaitForMultipleObjects(2, h, FALSE, INFINITE) : WaitForSingleObject(e, INFINITE);
      if (r == (several ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0)) seenAtWake = published.load();
    });
    while (tid.load() == 0) Sleep(1);
    while (ThreadState(tid.load()) != 'S') Sleep(1);
    // -1 means not yet measured.
    int setDuringStep = -1, awakeDuringStep = -1;
    // SetEventAround sets e, runs the step, and only then lets sleepers wake. Inside the step a
    // zero poll sees e signalled, yet the waiter, asleep since before the call, has not woken 30
    // ms later; after the return it wakes and reads published as 1.
    EXPECT_TRUE(kelos::SetEventAround(e, [&] {
      setDuringStep = WaitForSingleObject(e, 0) == WAIT_OBJECT_0 ? 1 : 0;
      Sleep(30);  // a waiter woken by the set would be past its wait by now
      awakeDuringStep = seenAtWake.load() != -1 ? 1 : 0;
      published = 1;
    }));
    waiter.join();
    EXPECT_EQ(setDuringStep, 1);
    EXPECT_EQ(awakeDuringStep, 0);
    EXPECT_EQ(seenAtWake.load(), 1);
    CloseHandle(e);
    CloseHandle(never);
  }
  // Not an event: the step still runs.
  int ran = 0;
  // A null handle makes it return FALSE, but the step still runs.
  EXPECT_FALSE(kelos::SetEventAround(nullptr, [&] { ran = 1; }));
  EXPECT_EQ(ran, 1);
}

namespace {

// Names itself, notes the name the system lists for it, and runs until its
// own CPU clock shows 20 ms.
struct NamedWork {
  // name is passed to SetThreadName; listed receives the name read back from the thread's /proc
  // comm file.
  const char* name = nullptr;
  std::string listed;
};

DWORD NameAndSpin(LPVOID p) {
  auto* work = static_cast<NamedWork*>(p);
  // The name has 21 characters; the system keeps the first 15, "kel-test-thread".
  kelos::SetThreadName(work->name);
  std::ifstream comm("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
  std::getline(comm, work->listed);
  timespec t{};
  // Spins until this thread's own CPU clock reaches 20 ms (20000000 ns), so the time recorded for
  // it at exit is at least that.
  do clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  while (t.tv_sec == 0 && t.tv_nsec < 20000000);
  return 0;
}

}  // namespace

// A thread's name shows in the system's lists, cut to 15 bytes; once threads
// have ended, what they cost is kept under their name, summed.
TEST(OsThread, NamedThreadsAndWhatEndedOnesCostByName) {
  // Reads any total already left by threads of this name, so only the increase is measured.
  const double before = kelos::EndedThreadCpu()["kel-test-thread"];
  NamedWork work[2];
  HANDLE t[2];
  for (int i = 0; i < 2; ++i) {
    work[i].name = "kel-test-thread-named";
    t[i] = CreateThread(nullptr, 0, NameAndSpin, &work[i], 0, nullptr);
    ASSERT_NE(t[i], nullptr);
  }
  EXPECT_EQ(WaitForMultipleObjects(2, t, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE h : t) CloseHandle(h);
  EXPECT_EQ(work[0].listed, "kel-test-thread");
  EXPECT_EQ(work[1].listed, "kel-test-thread");
  const auto ended = kelos::EndedThreadCpu();
  ASSERT_EQ(ended.count("kel-test-thread"), 1u);
  // Two threads × 20 ms = 0.04 s, summed under the truncated name.
  EXPECT_GE(ended.at("kel-test-thread") - before, 0.04) << "both threads' 20 ms of CPU each";
  // Totals are keyed by the 15-byte name the system lists, not by the name requested.
  EXPECT_EQ(ended.count("kel-test-thread-named"), 0u);
}
