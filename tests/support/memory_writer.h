// A wave sink that keeps every frame it is handed, for tests of the fillers.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/basewavemt.h"

namespace kelt {

class MemoryWriter : public CBaseWaveMT {
 public:
  explicit MemoryWriter(int sectorsPerElement, uint32_t extraPerSector = 0, uint32_t ringBytes = 1 << 20)
      : CBaseWaveMT(ringBytes, 0, sectorsPerElement, extraPerSector) {}
  ~MemoryWriter() override { StopThread(1); }
  bool Init() { return StartThread() != FALSE; }
  int Done(int abort = 0) { return StopThread(abort); }
  void WritePuffer(int32_t frames, const DWORD* data) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // A held writer stands still (a slow output), until let go or aborted.
    while (held_ && !m_bAbort.load()) heldCv_.wait_for(lock, std::chrono::milliseconds(5));
    frames_.insert(frames_.end(), data, data + frames);
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = on;
    heldCv_.notify_all();
  }
  std::vector<DWORD> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  // Room for that many frames, so that a long copy is not moved over and
  // over as it grows.
  void Reserve(size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.reserve(frames);
  }
  // The frames, handed over without a copy; the writer keeps none.
  std::vector<DWORD> TakeFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(frames_);
  }
  void FailWith(int code) { m_LastError.store(code); }

 private:
  std::mutex mutex_;
  std::condition_variable heldCv_;
  bool held_ = false;  // under mutex_
  std::vector<DWORD> frames_;
};

}  // namespace kelt
