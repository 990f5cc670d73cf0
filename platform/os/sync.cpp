// platform/os: events, named events, waits, handle references, critical
// sections.
#include <chrono>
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

// Never destroyed: detached threads may still wait while the process exits.
std::mutex& WaitLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
namespace detail {
std::condition_variable& WaitCondition() {
  static auto* cv = new std::condition_variable();
  return *cv;
}
}  // namespace detail
void NotifyWaiters() { detail::WaitCondition().notify_all(); }

bool WaitableObject::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> lock(WaitLock());
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (SignaledLocked()) {
      ConsumeLocked();
      return true;
    }
    if (ms == 0) return false;
    if (ms == INFINITE) {
      detail::WaitCondition().wait(lock);
    } else {
      if (Clock::now() >= deadline) return false;
      detail::WaitCondition().wait_until(lock, deadline);
    }
  }
}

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
  {
    std::lock_guard<std::mutex> lock(kelos::WaitLock());
    e->SetLocked(on);
  }
  if (on) kelos::NotifyWaiters();
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }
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
  const auto start = kelos::Clock::now();
  const auto deadline = start + std::chrono::milliseconds(ms);

  if (!foreign) {
    std::unique_lock<std::mutex> lock(kelos::WaitLock());
    for (;;) {
      if (waitAll) {
        bool all = true;
        for (DWORD i = 0; i < count && all; ++i) all = objs[i]->SignaledLocked();
        if (all) {
          for (DWORD i = 0; i < count; ++i) objs[i]->ConsumeLocked();
          return WAIT_OBJECT_0;
        }
      } else {
        for (DWORD i = 0; i < count; ++i) {
          if (objs[i]->SignaledLocked()) {
            objs[i]->ConsumeLocked();
            return WAIT_OBJECT_0 + i;
          }
        }
      }
      if (ms == 0) return WAIT_TIMEOUT;
      if (ms == INFINITE) {
        kelos::detail::WaitCondition().wait(lock);
      } else {
        if (kelos::Clock::now() >= deadline) return WAIT_TIMEOUT;
        kelos::detail::WaitCondition().wait_until(lock, deadline);
      }
    }
  }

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
