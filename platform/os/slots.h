// A named semaphore shared by every process of the user: one lock file per
// unit in the user's runtime folder, "<name>-<uid>.<k>", each taken with
// flock. A unit whose holder ends, also by a crash, is free again at once.
//
// As a system semaphore keeps the count of its creation while any handle to
// it is open, the first object to open a name fixes its count: it writes the
// count into "<name>-<uid>.count", and every open object holds a shared lock
// on that file, so that later objects read the count instead of using their
// own. Once the last object is closed (or its process ended), the next one
// to open the name fixes the count anew.
#pragma once
#include <string>

namespace kelos {

class InstanceSlots {
 public:
  // Units above kMaxUnits are counted as kMaxUnits.
  static constexpr int kMaxUnits = 64;

  InstanceSlots() = default;
  ~InstanceSlots() { Close(); }
  InstanceSlots(const InstanceSlots&) = delete;
  InstanceSlots& operator=(const InstanceSlots&) = delete;

  // Opens the semaphore of name with units units, or with the count that an
  // object already open on that name fixed; false (with *why) when the
  // runtime folder cannot hold the lock files.
  bool Open(const std::string& name, int units, std::string* why = nullptr);
  // Takes one free unit without waiting; false when all are held (or the
  // lock files cannot be made: *failed is then set).
  bool TryTake(bool* failed = nullptr);
  // Gives the held unit back; nothing when none is held.
  void Release();
  // Release, and the semaphore is no longer open through this object.
  void Close();
  bool Held() const { return m_fd >= 0; }
  // The count in force since Open (0 when not open).
  int Units() const { return m_units; }

 private:
  std::string m_base;
  int m_units = 0;
  int m_fd = -1;
  int m_countFd = -1;  // shared lock while open
};

}  // namespace kelos
