// The kernel object behind a HANDLE. Every handle is a reference-counted
// object; waitable objects (events, threads) override Wait. Other layers
// (devices of the pass-through route) derive their own kinds.
#pragma once
#include <atomic>
#include <cstdint>

namespace kelos {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Waits up to ms milliseconds (0xFFFFFFFF = forever) for the object to be
  // signalled; returns true when it was (and consumes it for auto-reset).
  // Objects that are not waitable return false at once.
  virtual bool Wait(uint32_t ms) { (void)ms; return false; }
  virtual bool Waitable() const { return false; }
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; deletes the object on the last one.
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<int> refs_{1};
};

// A handle that is neither null nor INVALID_HANDLE_VALUE.
inline bool IsValid(KernelObject* h) {
  return h != nullptr && reinterpret_cast<uintptr_t>(h) != ~uintptr_t(0);
}

}  // namespace kelos
