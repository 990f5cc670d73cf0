// Waitable kernel objects that WaitForMultipleObjects can wait on together.
// All of them share one process-wide lock and condition variable: a state
// change (SetEvent, a thread's end) happens under WaitLock() and is followed
// by NotifyWaiters(). A layer that derives its own waitable kind (a device
// handle, a semaphore) derives from WaitableObject and follows the same rule;
// a kind that only overrides KernelObject::Wait is still accepted by the wait
// functions, which then poll it.
#pragma once
#include <condition_variable>
#include <mutex>

#include "platform/os/handle.h"

namespace kelos {

std::mutex& WaitLock();
// Wakes every waiter; call after changing a state under WaitLock() (the lock
// may be held or released).
void NotifyWaiters();

class WaitableObject : public KernelObject {
 public:
  bool Waitable() const override { return true; }
  // Waits under the shared lock; consumes the signal of an auto-reset kind.
  bool Wait(uint32_t ms) override;

  // Both are called with WaitLock() held.
  virtual bool SignaledLocked() const = 0;
  // Takes the signal after a successful wait (auto-reset kinds reset here).
  virtual void ConsumeLocked() {}
};

}  // namespace kelos
