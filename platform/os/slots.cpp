#include "platform/os/slots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/path/path.h"

namespace kelos {

bool InstanceSlots::Open(const std::string& name, int units, std::string* why) {
  Release();
  std::string reason;
  const std::string folder = kelpath::RuntimeFolder(&reason);
  if (folder.empty()) {
    if (why) *why = reason.empty() ? "no runtime folder" : reason;
    return false;
  }
  m_units = units < 1 ? 1 : (units > kMaxUnits ? kMaxUnits : units);
  m_base = kelpath::Join(folder, name + "-" + std::to_string(getuid()));
  return true;
}

bool InstanceSlots::TryTake(bool* failed) {
  if (failed) *failed = false;
  if (m_fd >= 0) return true;
  if (m_base.empty()) {
    if (failed) *failed = true;
    return false;
  }
  int made = 0;
  for (int k = 0; k < m_units; ++k) {
    const std::string file = m_base + "." + std::to_string(k);
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

}  // namespace kelos
