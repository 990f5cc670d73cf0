#include "platform/path/fdio.h"

#include <unistd.h>

#include <cerrno>

namespace kelpath {
namespace {

// Calls step(bytes done so far) until size bytes are done, again after an
// interrupted call; *done counts them. A call that moves nothing (the end of
// the file, a full device) ends the loop: false when that is short of size
// and endIsError. False on an error.
template <class Step>
bool Repeat(size_t size, bool endIsError, size_t* done, Step step) {
  *done = 0;
  while (*done < size) {
    const ssize_t n = step(*done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return !endIsError;
    *done += size_t(n);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  size_t done;
  return Repeat(size, true, &done, [&](size_t at) { return write(fd, p + at, size - at); });
}

bool WriteAllAt(int fd, const void* data, size_t size, uint64_t at) {
  const auto* p = static_cast<const char*>(data);
  size_t done;
  return Repeat(size, true, &done, [&](size_t d) { return pwrite(fd, p + d, size - d, off_t(at + d)); });
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  size_t done;
  return Repeat(size, true, &done, [&](size_t at) { return read(fd, p + at, size - at); });
}

bool ReadAt(int fd, void* data, size_t size, uint64_t at, size_t* got) {
  auto* p = static_cast<char*>(data);
  return Repeat(size, false, got, [&](size_t d) { return pread(fd, p + d, size - d, off_t(at + d)); });
}

}  // namespace kelpath
