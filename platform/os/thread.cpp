// platform/os: threads as waitable handles.
//
// A Thread object carries two kinds of references: one per open handle and
// one held by the running thread itself, dropped when its function has
// returned. So CloseHandle of a running thread detaches it safely: the object
// lives until the thread has ended and the last handle is closed.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <time.h>

#include "platform/os/kelos.h"
#include "platform/os/os_internal.h"

namespace kelos {
namespace {

class Thread : public WaitableObject {
 public:
  bool SignaledLocked() const override { return finished; }

  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID param = nullptr;
  DWORD id = 0;
  // Guarded by Lock():
  DWORD suspendCount = 0;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  pid_t tid = 0;  // the kernel's id once the thread runs
};

// GetCurrentThread(): a pseudo handle that the handle functions resolve to
// the caller's thread. Waiting on it never ends (as on Windows).
class CurrentThreadObject : public WaitableObject {
 public:
  bool SignaledLocked() const override { return false; }
};

std::atomic<DWORD> g_nextId{0x104};
thread_local Thread* t_self = nullptr;       // set in threads started here
thread_local DWORD t_id = 0;
thread_local int t_foreignPriority = THREAD_PRIORITY_NORMAL;  // other threads

DWORD NewThreadId() { return g_nextId.fetch_add(4, std::memory_order_relaxed); }

pid_t OsThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

int BaseNice() {
  static const int base = [] {
    errno = 0;
    int n = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return errno ? 0 : n;
  }();
  return base;
}

bool ValidPriority(int p) {
  return (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST) ||
         p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_TIME_CRITICAL;
}

// Applies a Windows priority as a nice value relative to the process's one.
// Raising needs a privilege on Linux; without it the call fails and the
// thread keeps its nice value, which is not an error for the caller.
void ApplyPriority(pid_t tid, int priority) {
  int nice = BaseNice();
  switch (priority) {
    case THREAD_PRIORITY_IDLE: nice = 19; break;
    case THREAD_PRIORITY_LOWEST: nice += 4; break;
    case THREAD_PRIORITY_BELOW_NORMAL: nice += 2; break;
    case THREAD_PRIORITY_ABOVE_NORMAL: nice -= 2; break;
    case THREAD_PRIORITY_HIGHEST: nice -= 4; break;
    case THREAD_PRIORITY_TIME_CRITICAL: nice -= 10; break;
    default: break;
  }
  if (nice < -20) nice = -20;
  if (nice > 19) nice = 19;
  errno = 0;
  int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0 && current == nice) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

std::mutex g_endedLock;
std::map<std::string, double>& Ended() {  // guarded by g_endedLock
  static auto* ended = new std::map<std::string, double>();
  return *ended;
}

// Adds the calling thread's CPU time to the table of ended threads.
void NoteThreadEnd() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return;
  char name[16] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  std::lock_guard<std::mutex> lock(g_endedLock);
  Ended()[name] += double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void* ThreadEntry(void* arg) {
  auto* t = static_cast<Thread*>(arg);
  t_self = t;
  t_id = t->id;
  {
    int priority;
    std::unique_lock<std::mutex> lock(t->Lock());
    t->tid = OsThreadId();
    while (t->suspendCount > 0) t->Condition().wait(lock);
    priority = t->priority;
    if (priority != THREAD_PRIORITY_NORMAL) ApplyPriority(0, priority);
  }
  DWORD code = t->start(t->param);
  NoteThreadEnd();
  {
    std::lock_guard<std::mutex> lock(t->Lock());
    t->exitCode = code;
    t->finished = true;
    t->NotifyLocked();
  }
  t_self = nullptr;
  t->Release();  // the running thread's reference
  return nullptr;
}

CurrentThreadObject& Pseudo() {
  static auto* pseudo = new CurrentThreadObject();
  return *pseudo;
}

// The Thread behind a handle; for the pseudo handle, the caller's own Thread
// (null for threads not started by CreateThread: *foreign is then true).
Thread* Resolve(HANDLE h, bool* foreign) {
  *foreign = false;
  if (!IsValid(h)) return nullptr;
  if (h == &Pseudo()) {
    if (t_self) return t_self;
    *foreign = true;
    return nullptr;
  }
  return dynamic_cast<Thread*>(h);
}

}  // namespace

namespace detail {
KernelObject* CurrentThreadPseudo() { return &Pseudo(); }
}  // namespace detail

namespace {
std::atomic<int> g_failThreadCreations{0};
}  // namespace

void FailThreadCreationForTests(int count) { g_failThreadCreations.store(count); }

void SetThreadName(const char* name) {
  char kept[16] = {};
  std::snprintf(kept, sizeof kept, "%s", name ? name : "");
  pthread_setname_np(pthread_self(), kept);
}

std::map<std::string, double> EndedThreadCpu() {
  std::lock_guard<std::mutex> lock(g_endedLock);
  return Ended();
}

bool ThreadCreationRefused() {
  int left = g_failThreadCreations.load();
  while (left > 0 && !g_failThreadCreations.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

}  // namespace kelos

using kelos::Thread;

HANDLE CreateThread(LPVOID, size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (kelos::ThreadCreationRefused()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* t = new Thread();
  t->start = start;
  t->param = param;
  t->id = kelos::NewThreadId();
  t->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  t->AddRef();  // the running thread's reference

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize > 0) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = stackSize < minimum ? minimum : stackSize;
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t pt;
  int rc = pthread_create(&pt, &attr, kelos::ThreadEntry, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    t->Release();
    t->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = t->id;
  return t;
}

DWORD ResumeThread(HANDLE thread) {
  bool foreign;
  Thread* t = kelos::Resolve(thread, &foreign);
  if (foreign) return 0;
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  std::lock_guard<std::mutex> lock(t->Lock());
  const DWORD previous = t->suspendCount;
  if (t->suspendCount > 0) t->suspendCount--;
  if (previous == 1) t->NotifyLocked();
  return previous;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (!kelos::ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool foreign;
  Thread* t = kelos::Resolve(thread, &foreign);
  if (foreign) {
    kelos::t_foreignPriority = priority;
    kelos::ApplyPriority(0, priority);
    return TRUE;
  }
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(t->Lock());
  t->priority = priority;
  // A thread that has not passed its start gate applies the value itself.
  if (t->tid != 0 && !t->finished && t->suspendCount == 0) kelos::ApplyPriority(t->tid, priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  bool foreign;
  Thread* t = kelos::Resolve(thread, &foreign);
  if (foreign) return kelos::t_foreignPriority;
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  std::lock_guard<std::mutex> lock(t->Lock());
  return t->priority;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  bool foreign;
  Thread* t = kelos::Resolve(thread, &foreign);
  if (!t && !foreign) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (foreign) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(t->Lock());
  *exitCode = t->finished ? t->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (kelos::t_id == 0) kelos::t_id = kelos::NewThreadId();
  return kelos::t_id;
}

HANDLE GetCurrentThread() { return &kelos::Pseudo(); }
