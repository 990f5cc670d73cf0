// A small disk of its own at a folder for the life of the object: a tmpfs of
// a given size mounted there (a real full disk, a real read-only disk).
// Works() is false where mounting is not allowed (not root): skip then.
#pragma once
#include <sys/mount.h>

#include <string>

namespace kt {

class MountedDisk {
 public:
  // options: tmpfs options, e.g. "size=200k".
  MountedDisk(const std::string& path, const std::string& options) : path_(path) {
    works_ = mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~MountedDisk() {
    if (works_) umount2(path_.c_str(), MNT_DETACH);
  }
  MountedDisk(const MountedDisk&) = delete;
  MountedDisk& operator=(const MountedDisk&) = delete;
  bool Works() const { return works_; }
  // From now on nothing can be written on it (EROFS).
  bool MakeReadOnly() {
    return works_ && mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }

 private:
  std::string path_;
  bool works_ = false;
};

}  // namespace kt
