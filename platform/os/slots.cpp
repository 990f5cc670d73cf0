/*
 * Implements the flock-based semaphore. Open settles the count under a guard lock and keeps a
 * shared lock on the count file. TryTake scans the unit files 0 to m_units-1 for one it can lock
 * exclusively, and Release and Close undo these steps in reverse. An empty m_base means not open,
 * and m_fd >= 0 means a unit is held.
 */
#include "platform/os/slots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path/path.h"

namespace kelos {

// Ends the digit loop once the value passes this, so at most one more digit is added and the int
// cannot overflow (below 10000010).
constexpr int kMaxCountText = 1000000;

namespace {

// Keeps a count within 1..kMaxUnits: 0 or a negative number gives 1, and 100 gives 64.
int Clamp(int units) { return units < 1 ? 1 : (units > InstanceSlots::kMaxUnits ? InstanceSlots::kMaxUnits : units); }

// The count written in the count file; 0 when it holds none.
int ReadCount(int fd) {
  char text[16] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  int value = 0;
  // Reads leading digits only: "3\n" gives 3, and text with no leading digit gives 0, which Open
  // refuses.
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9' && value <= kMaxCountText; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

bool InstanceSlots::Open(const std::string& name, int units, std::string* why) {
  // Closing first means a reopen drops the old unit and the old shared lock.
  Close();
  std::string reason;
  const std::string folder = kelpath::RuntimeFolder(&reason);
  if (folder.empty()) {
    if (why) *why = reason.empty() ? "no runtime folder" : reason;
    return false;
  }
  // The uid in the file name keeps each user's files apart.
  const std::string base = kelpath::Join(folder, name + "-" + std::to_string(getuid()));
  auto fail = [&](const char* what) {
    if (why) *why = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  // The guard orders the openers, so that only one at a time looks whether
  // the semaphore is open elsewhere and, if not, fixes its count.
  const int guard = open((base + ".guard").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (guard < 0) return fail("cannot make the semaphore's guard");
  while (flock(guard, LOCK_EX) != 0 && errno == EINTR) {
  }
  const int fd = open((base + ".count").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int saved = errno;
    close(guard);
    errno = saved;
    return fail("cannot make the semaphore's count");
  }
  int count = 0;
  // The non-blocking exclusive lock succeeds only when no open object holds its shared lock on the
  // file.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Open nowhere else: this object fixes the count.
    count = Clamp(units);
    const std::string text = std::to_string(count) + "\n";
    // A failed write leaves count at 0, so Open fails instead of running with a count that was
    // never written.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size())) count = 0;
  } else {
    count = ReadCount(fd);
  }
  // This is done before the guard is closed, so that a later opener never finds the count file
  // unlocked.
  flock(fd, LOCK_SH);  // held while this object is open
  close(guard);
  if (count < 1) {
    close(fd);
    errno = EIO;
    return fail("the semaphore's count cannot be read");
  }
  m_countFd = fd;
  // Clamped again because a count read from the file can exceed kMaxUnits.
  m_units = Clamp(count);
  m_base = base;
  return true;
}

bool InstanceSlots::TryTake(bool* failed) {
  if (failed) *failed = false;
  // A unit is already held, so nothing more is taken.
  if (m_fd >= 0) return true;
  if (m_base.empty()) {
    if (failed) *failed = true;
    return false;
  }
  int made = 0;
  for (int k = 0; k < m_units; ++k) {
    const std::string file = m_base + "." + std::to_string(k);
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A unit file that cannot be opened is skipped; failed is set only when no file could be
    // opened at all.
    if (fd < 0) continue;
    ++made;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      m_fd = fd;
      return true;
    }
    close(fd);
  }
  if (made == 0 && failed) *failed = true;
  return false;
}

void InstanceSlots::Release() {
  if (m_fd < 0) return;
  flock(m_fd, LOCK_UN);
  close(m_fd);
  m_fd = -1;
}

void InstanceSlots::Close() {
  Release();
  if (m_countFd >= 0) close(m_countFd);  // ends its shared lock
  m_countFd = -1;
  m_units = 0;
  m_base.clear();
}

}  // namespace kelos
