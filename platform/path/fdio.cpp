#include "platform/path/fdio.h"

#include <unistd.h>

#include <cerrno>

namespace kelpath {

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool WriteAllAt(int fd, const void* data, size_t size, uint64_t at) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd, p, size, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
    at += uint64_t(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool ReadAt(int fd, void* data, size_t size, uint64_t at, size_t* got) {
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = pread(fd, static_cast<char*>(data) + done, size - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += size_t(n);
  }
  *got = done;
  return ok;
}

}  // namespace kelpath
