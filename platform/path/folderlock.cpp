// platform/path: the folder lock.
#include "platform/path/folderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelpath {

bool FolderLock::Acquire(const std::string& folder, std::string* why) {
  // A lock already held is released first, so calling Acquire again moves the lock to the new
  // folder.
  Release();
  fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  // Polls a non-blocking flock every 10 ms and gives up once waited reaches 10000, after about
  // 1000 tries. EINTR counts as another try.
  for (int waited = 0;; waited += 10) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      if (why) *why = std::strerror(errno);
      break;
    }
    if (waited >= 10000) {
      if (why) *why = "another process holds it";
      break;
    }
    usleep(10000);
  }
  // Every failure closes the descriptor, so Held() then returns false.
  close(fd_);
  fd_ = -1;
  return false;
}

void FolderLock::Release() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the lock
  fd_ = -1;
}

}  // namespace kelpath
