/*
 * Gives the descriptor I/O helpers and the commit steps declared in fdio.h their POSIX bodies.
 * Every whole read or write runs through Repeat, which retries after EINTR and after short counts.
 * Each commit step that succeeds reports itself to an optional test observer. The observer is
 * replaced under a mutex and copied out before it runs, and errno is saved around the call, so
 * callers still see the error state of their own step.
 */
#include "platform/path/fdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/path/path.h"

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
    // EINTR retries without counting anything. Any other error stops the loop, with *done holding
    // the bytes moved before it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return !endIsError;
    *done += size_t(n);
  }
  return true;
}

std::mutex g_observerLock;
std::function<void(const std::string&, const std::string&)> g_observer;

void Observe(const char* step, const std::string& path) {
  // Copied under the lock and called outside it, so an observer may itself call
  // SetCommitObserverForTests without deadlocking.
  std::function<void(const std::string&, const std::string&)> observer;
  {
    std::lock_guard<std::mutex> lock(g_observerLock);
    observer = g_observer;
  }
  if (observer) {
    const int saved = errno;
    observer(step, path);
    errno = saved;
  }
}

// fsync is retried for as long as it is interrupted.
int Fsync(int fd) {
  int r;
  do r = fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

void SetCommitObserverForTests(std::function<void(const std::string& step, const std::string& path)> observer) {
  std::lock_guard<std::mutex> lock(g_observerLock);
  g_observer = std::move(observer);
}

bool SyncData(int fd, const std::string& path) {
  if (Fsync(fd) != 0) return false;
  Observe("sync", path);
  return true;
}

void StartWriteOut(int fd, uint64_t from, uint64_t count) {
  if (sync_file_range(fd, off64_t(from), off64_t(count), SYNC_FILE_RANGE_WRITE) != 0) {
    // The sync at the end still writes everything.
  }
}

bool SyncFileAt(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = SyncData(fd, path);
  // errno from the sync is kept across close, so the caller sees why the sync failed rather than
  // anything close set.
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool RenameIntoPlace(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  Observe("rename", to);
  // A bare file name has no folder, so "." (the current folder) is synced instead. Failure to open
  // or sync the folder still returns true. "sync folder" is reported only when that sync
  // succeeded.
  const std::string parent = FolderOf(to);
  const std::string folder = parent.empty() ? std::string(".") : parent;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    if (Fsync(fd) == 0) Observe("sync folder", folder);
    close(fd);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  size_t done;
  return Repeat(size, true, &done, [&](size_t at) { return write(fd, p + at, size - at); });
}

bool WriteAllAt(int fd, const void* data, size_t size, uint64_t at) {
  const auto* p = static_cast<const char*>(data);
  size_t done;
  // Writes at offset at + d, so each retry continues where the last partial write ended without
  // moving the descriptor's offset.
  return Repeat(size, true, &done, [&](size_t d) { return pwrite(fd, p + d, size - d, off_t(at + d)); });
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  size_t done;
  return Repeat(size, true, &done, [&](size_t at) { return read(fd, p + at, size - at); });
}

bool ReadAt(int fd, void* data, size_t size, uint64_t at, size_t* got) {
  auto* p = static_cast<char*>(data);
  // Here the end of the file is not an error. Reading 4096 bytes at offset 1000 of a 3000-byte
  // file returns true with *got set to 2000.
  return Repeat(size, false, got, [&](size_t d) { return pread(fd, p + d, size - d, off_t(at + d)); });
}

}  // namespace kelpath
