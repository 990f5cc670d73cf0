/*
 * Builds the per-user paths of the lock and record files and implements ProcessMutex and
 * SharedRecord over them. Both Open methods first Close any earlier state, derive the path through
 * ProcessObjectPath and open the file through OpenPrivateFile. The mutex then takes flock on that
 * descriptor, and the record sizes the file and maps it. Close undoes all of it and leaves the
 * object ready for another Open.
 */
#include "platform/os/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path/path.h"

namespace kelos {
namespace {

// Opens (or creates) a regular file of the private folder for reading and
// writing, never through a link, and makes sure it belongs to this user
// and no one else can reach it.
int OpenPrivateFile(const std::string& path, std::string* why) {
  // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link; the 0600 mode
  // applies only to a file this call creates.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (why) *why = "cannot open '" + path + "': " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // An existing path may be a folder, a device or another user's file, so it is refused rather
  // than used under this name.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    if (why) *why = "'" + path + "' is not a file of this user";
    close(fd);
    return -1;
  }
  // Only the permission bits are compared; an existing file with a wider mode is narrowed, and a
  // failing fchmod is ignored.
  if ((st.st_mode & 07777) != 0600) fchmod(fd, 0600);
  return fd;
}

void SleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the time still left back into ts, so after a signal the loop sleeps only for
  // the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

}  // namespace

std::string ProcessObjectPath(const std::string& name, const char* suffix, std::string* why) {
  std::string reason;
  const std::string folder = kelpath::RuntimeFolder(&reason);
  if (folder.empty()) {
    if (why) *why = reason.empty() ? "no private runtime folder" : reason;
    return "";
  }
  std::string file = name;
  // Slashes become underscores so the name stays one file inside the folder: "a/b" for uid 1000
  // with ".lock" gives "a_b-1000.lock".
  for (char& c : file)
    if (c == '/' || c == '\\') c = '_';
  return kelpath::Join(folder, file + "-" + std::to_string(geteuid()) + suffix);
}

bool ProcessMutex::Open(const std::string& name, std::string* why) {
  Close();
  path_ = ProcessObjectPath(name, ".lock", why);
  if (path_.empty()) return false;
  fd_ = OpenPrivateFile(path_, why);
  return fd_ >= 0;
}

bool ProcessMutex::Lock(uint32_t timeoutMs) {
  if (fd_ < 0) return false;
  // flock is not counted, so a second Lock while held returns true at once, and one Unlock
  // releases it.
  if (held_) return true;
  const uint64_t start = NowMs();
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const uint64_t spent = NowMs() - start;
    if (spent >= timeoutMs) return false;
    // Sleeps 10 ms, or less when the deadline is nearer: timeoutMs 25 with 20 spent sleeps 5;
    // timeoutMs 0 returns after the single try.
    SleepMs(long(timeoutMs - spent < 10 ? timeoutMs - spent : 10));
  }
}

void ProcessMutex::Unlock() {
  if (fd_ >= 0 && held_) flock(fd_, LOCK_UN);
  held_ = false;
}

void ProcessMutex::Close() {
  Unlock();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool SharedRecord::Open(const std::string& name, size_t size, bool writable, std::string* why) {
  Close();
  if (size == 0) {
    if (why) *why = "a record needs at least one byte";
    return false;
  }
  path_ = ProcessObjectPath(name, ".map", why);
  if (path_.empty()) return false;
  fd_ = OpenPrivateFile(path_, why);
  if (fd_ < 0) return false;
  struct stat st {};
  // A file of the right size is left alone; otherwise ftruncate grows it with zero bytes or cuts
  // it to size.
  if (fstat(fd_, &st) != 0 || (uint64_t(st.st_size) != size && ftruncate(fd_, off_t(size)) != 0)) {
    if (why) *why = "cannot size '" + path_ + "': " + std::strerror(errno);
    Close();
    return false;
  }
  void* p = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    if (why) *why = "cannot map '" + path_ + "': " + std::strerror(errno);
    Close();
    return false;
  }
  data_ = p;
  size_ = size;
  writable_ = writable;
  return true;
}

void SharedRecord::Close() {
  if (data_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  writable_ = false;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace kelos
