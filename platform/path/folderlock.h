// platform/path: the lock that processes take on a folder while they read a
// file of it, change it and put a new copy in its place (the settings store,
// the INI files). It is an flock on the folder itself, so that no lock file
// is left beside the files; a holder that dies lets go of it.
#pragma once
#include <string>

namespace kelpath {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { Release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Waits up to about ten seconds for the lock; false with the reason.
  bool Acquire(const std::string& folder, std::string* why);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kelpath
