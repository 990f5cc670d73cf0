// A named semaphore shared by every process of the user: one lock file per
// unit in the user's runtime folder, "<name>-<uid>.<k>", each taken with
// flock. A unit whose holder ends, also by a crash, is free again at once.
#pragma once
#include <string>

namespace kelos {

class InstanceSlots {
 public:
  // Units above kMaxUnits are counted as kMaxUnits.
  static constexpr int kMaxUnits = 64;

  InstanceSlots() = default;
  ~InstanceSlots() { Release(); }
  InstanceSlots(const InstanceSlots&) = delete;
  InstanceSlots& operator=(const InstanceSlots&) = delete;

  // Prepares units 1..kMaxUnits of name; false (with *why) when the runtime
  // folder cannot hold the lock files.
  bool Open(const std::string& name, int units, std::string* why = nullptr);
  // Takes one free unit without waiting; false when all are held (or the
  // lock files cannot be made: *failed is then set).
  bool TryTake(bool* failed = nullptr);
  // Gives the held unit back; nothing when none is held.
  void Release();
  bool Held() const { return m_fd >= 0; }

 private:
  std::string m_base;
  int m_units = 0;
  int m_fd = -1;
};

}  // namespace kelos
