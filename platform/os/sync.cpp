// platform/os: events, named events, waits, handle references, critical
// sections.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/kelos.h"
#include "platform/os/os_internal.h"

namespace kelos {

namespace {


using Clock = std::chrono::steady_clock;

class Event : public WaitableObject {
 public:
  Event(bool manual, bool initial) : manual_(manual), signaled_(initial) {}
  bool SignaledLocked() const override { return signaled_; }
  void ConsumeLocked() override {
    if (!manual_) signaled_ = false;
  }
  void SetLocked(bool on) { signaled_ = on; }

  std::string name;  // empty: unnamed
  int opens = 0;     // handles of a named event (guarded by g_namesLock)

 private:
  const bool manual_;
  bool signaled_;
};

// Named events: the table holds one reference of its own while any handle
// is open, so a lookup can never meet an object that is being deleted.
std::mutex g_namesLock;
std::map<std::string, Event*>& Names() {
  static auto* names = new std::map<std::string, Event*>();
  return *names;
}

Event* AsNamedEvent(KernelObject* h) {
  auto* e = dynamic_cast<Event*>(h);
  return e && !e->name.empty() ? e : nullptr;
}

}  // namespace

void WaitableObject::NotifyLocked() {
  if (NotifyLockedDeferred()) WakeSleepers();
}

void WaitableObject::WakeSleepers() {
  syscall(SYS_futex, &changes_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool WaitableObject::NotifyLockedDeferred() {
  cv_.notify_all();
  changes_.fetch_add(1);
  for (MultiWaiter* w : waiters_) {
    std::lock_guard<std::mutex> lock(w->mu);
    w->woken = true;
    w->cv.notify_one();
  }
  return sleepers_ > 0;
}

void WaitableObject::RemoveWaiterLocked(MultiWaiter* w) {
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it)
    if (*it == w) {
      waiters_.erase(it);
      return;
    }
}

bool WaitableObject::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (SignaledLocked()) {
      ConsumeLocked();
      return true;
    }
    if (ms == 0) return false;
    timespec rest{};
    if (ms != INFINITE) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      rest.tv_sec = static_cast<time_t>(left / 1000000000);
      rest.tv_nsec = static_cast<long>(left % 1000000000);
    }
    // Sleeps on the change counter, without the lock: a change after the
    // look above moves the counter, and the futex then does not sleep. The
    // lock is taken again as a plain lock, which costs no system call to
    // give back when nobody else wants it (a condition variable's lock,
    // taken back after a wait, always does).
    const uint32_t seen = changes_.load();
    ++sleepers_;
    lock.unlock();
    syscall(SYS_futex, &changes_, FUTEX_WAIT_PRIVATE, seen, ms == INFINITE ? nullptr : &rest, nullptr, 0);
    lock.lock();
    --sleepers_;
  }
}

namespace {

// A wait on several objects of this layer: the waiter is in every object's
// list for the length of the wait, so that only a change of one of them
// wakes it. Wait-all takes the objects' locks together, in address order,
// so that all signals are taken in one step.
DWORD WaitOnObjects(WaitableObject* const* objs, DWORD count, bool waitAll, DWORD ms) {
  std::vector<WaitableObject*> unique(objs, objs + count);
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());

  WaitableObject::MultiWaiter waiter;
  for (WaitableObject* o : unique) {
    std::lock_guard<std::mutex> lock(o->Lock());
    o->AddWaiterLocked(&waiter);
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    bool done = false;
    if (waitAll) {
      for (WaitableObject* o : unique) o->Lock().lock();
      bool all = true;
      for (WaitableObject* o : unique) all = all && o->SignaledLocked();
      if (all) {
        for (WaitableObject* o : unique) o->ConsumeLocked();
        result = WAIT_OBJECT_0;
        done = true;
      }
      for (auto it = unique.rbegin(); it != unique.rend(); ++it) (*it)->Lock().unlock();
    } else {
      for (DWORD i = 0; i < count && !done; ++i) {
        std::lock_guard<std::mutex> lock(objs[i]->Lock());
        if (objs[i]->SignaledLocked()) {
          objs[i]->ConsumeLocked();
          result = WAIT_OBJECT_0 + i;
          done = true;
        }
      }
    }
    if (done || ms == 0) break;
    std::unique_lock<std::mutex> lock(waiter.mu);
    if (ms == INFINITE) {
      waiter.cv.wait(lock, [&] { return waiter.woken; });
    } else if (!waiter.cv.wait_until(lock, deadline, [&] { return waiter.woken; })) {
      break;
    }
    waiter.woken = false;
  }
  for (WaitableObject* o : unique) {
    std::lock_guard<std::mutex> lock(o->Lock());
    o->RemoveWaiterLocked(&waiter);
  }
  return result;
}

}  // namespace

}  // namespace kelos

using kelos::Event;

HANDLE CreateEventA(LPVOID, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return new Event(manualReset != FALSE, initialState != FALSE);
  }
  std::lock_guard<std::mutex> lock(kelos::g_namesLock);
  auto& names = kelos::Names();
  auto it = names.find(name);
  if (it != names.end()) {
    it->second->opens++;
    it->second->AddRef();
    SetLastError(ERROR_ALREADY_EXISTS);
    return it->second;
  }
  auto* e = new Event(manualReset != FALSE, initialState != FALSE);
  e->name = name;
  e->opens = 1;
  e->AddRef();  // the table's reference
  names[e->name] = e;
  SetLastError(ERROR_SUCCESS);
  return e;
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(kelos::g_namesLock);
  auto& names = kelos::Names();
  auto it = names.find(name);
  if (it == names.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  it->second->opens++;
  it->second->AddRef();
  return it->second;
}

static BOOL SetEventState(HANDLE h, bool on) {
  auto* e = kelos::IsValid(h) ? dynamic_cast<Event*>(h) : nullptr;
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(e->Lock());
    e->SetLocked(on);
    if (on) wake = e->NotifyLockedDeferred();
  }
  // The caller holds a handle: the object outlives the call.
  if (wake) e->WakeSleepers();
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }

BOOL kelos::SetEventAround(HANDLE h, const std::function<void()>& between) {
  auto* e = kelos::IsValid(h) ? dynamic_cast<Event*>(h) : nullptr;
  if (!e) {
    if (between) between();
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(e->Lock());
    e->SetLocked(true);
  }
  if (between) between();
  bool wake;
  {
    // The notice goes out also when the event was reset meanwhile: a woken
    // waiter looks again and sleeps on.
    std::lock_guard<std::mutex> lock(e->Lock());
    wake = e->NotifyLockedDeferred();
  }
  if (wake) e->WakeSleepers();
  return TRUE;
}
BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
  if (!kelos::IsValid(handle) || !handle->Waitable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return handle->Wait(ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  using kelos::WaitableObject;
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  WaitableObject* objs[MAXIMUM_WAIT_OBJECTS];
  bool foreign = false;
  for (DWORD i = 0; i < count; ++i) {
    if (!kelos::IsValid(handles[i]) || !handles[i]->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objs[i] = dynamic_cast<WaitableObject*>(handles[i]);
    if (!objs[i]) foreign = true;
  }
  if (!foreign) return kelos::WaitOnObjects(objs, count, waitAll != FALSE, ms);

  const auto deadline = kelos::Clock::now() + std::chrono::milliseconds(ms);
  // Some object waits its own way: poll (wait-any), or wait for each in turn
  // (wait-all; then the signals are not taken as one step).
  auto remaining = [&]() -> DWORD {
    if (ms == INFINITE) return INFINITE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - kelos::Clock::now());
    return left.count() > 0 ? DWORD(left.count()) : 0;
  };
  if (waitAll) {
    for (DWORD i = 0; i < count; ++i)
      if (!handles[i]->Wait(remaining())) return WAIT_TIMEOUT;
    return WAIT_OBJECT_0;
  }
  for (;;) {
    for (DWORD i = 0; i < count; ++i)
      if (handles[i]->Wait(0)) return WAIT_OBJECT_0 + i;
    if (ms != INFINITE && remaining() == 0) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace {
std::atomic<kelos::MsgWaitProc> g_msgWait{nullptr};
}  // namespace

void kelos::SetMsgWaitProc(MsgWaitProc proc) { g_msgWait.store(proc); }

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
  if (kelos::MsgWaitProc proc = g_msgWait.load()) return proc(count, handles, waitAll, ms, wakeMask);
  if (count == 0) {
    Sleep(ms);
    return WAIT_TIMEOUT;
  }
  return WaitForMultipleObjects(count, handles, waitAll, ms);
}

BOOL CloseHandle(HANDLE handle) {
  if (!kelos::IsValid(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (handle == kelos::detail::CurrentThreadPseudo()) return TRUE;
  if (Event* e = kelos::AsNamedEvent(handle)) {
    std::lock_guard<std::mutex> lock(kelos::g_namesLock);
    if (--e->opens == 0) {
      kelos::Names().erase(e->name);
      e->Release();  // the table's reference
    }
    e->Release();
    return TRUE;
  }
  handle->Release();
  return TRUE;
}

BOOL DuplicateHandleRef(HANDLE handle) {
  if (!kelos::IsValid(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (handle == kelos::detail::CurrentThreadPseudo()) return TRUE;
  if (Event* e = kelos::AsNamedEvent(handle)) {
    std::lock_guard<std::mutex> lock(kelos::g_namesLock);
    e->opens++;
  }
  handle->AddRef();
  return TRUE;
}

// ---- critical sections ----------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs) cs->impl = new std::recursive_mutex();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs || !cs->impl) return;
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}
