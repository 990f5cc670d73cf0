// Waitable kernel objects that WaitForMultipleObjects can wait on together.
// Each object has a lock of its own: a state change (SetEvent, a thread's
// end) happens under the object's Lock() and is followed, still under it, by
// NotifyLocked(), which wakes the threads that wait on this object and no
// other. A layer that derives its own waitable kind (a device handle, a
// semaphore) derives from WaitableObject and follows the same rule; a kind
// that only overrides KernelObject::Wait is still accepted by the wait
// functions, which then poll it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/os/handle.h"

namespace kelos {

class WaitableObject : public KernelObject {
 public:
  bool Waitable() const override { return true; }
  // Waits on the object's own condition; consumes the signal of an
  // auto-reset kind.
  bool Wait(uint32_t ms) override;

  // Both are called with Lock() held.
  virtual bool SignaledLocked() const = 0;
  // Takes the signal after a successful wait (auto-reset kinds reset here).
  virtual void ConsumeLocked() {}

  // Guards the object's state.
  std::mutex& Lock() const { return mu_; }
  // Wakes this object's waiters; call with Lock() held after a change.
  void NotifyLocked();
  // The same, except that the sleepers of Wait are only counted: the caller
  // wakes them with WakeSleepers once it has let go of Lock(), so that they
  // do not wake only to find the lock taken. True when there are some.
  bool NotifyLockedDeferred();
  void WakeSleepers();
  // The condition that NotifyLocked wakes: a kind may wait on it under
  // Lock() for a state of its own (a thread's start gate).
  std::condition_variable& Condition() { return cv_; }

  // A thread waiting on several objects at once: each object it waits on
  // holds it in its list while the wait lasts.
  struct MultiWaiter {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;  // under mu
  };
  void AddWaiterLocked(MultiWaiter* w) { waiters_.push_back(w); }
  void RemoveWaiterLocked(MultiWaiter* w);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<MultiWaiter*> waiters_;  // under mu_
  // Moves with every NotifyLocked (under mu_); Wait sleeps on it as a futex.
  std::atomic<uint32_t> changes_{0};
  int sleepers_ = 0;  // threads in Wait's sleep, under mu_
};

}  // namespace kelos
