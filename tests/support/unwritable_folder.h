// A folder that nobody can create files in for the life of the object: its
// write bits are taken away and, for root (whom permission bits do not
// stop), it is made immutable. Works() is false where neither holds (a
// file system without the immutable flag, run as root): skip then.
#pragma once
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kt {

class UnwritableFolder {
 public:
  explicit UnwritableFolder(const std::string& path) : path_(path) {
    chmod(path_.c_str(), 0500);
    if (geteuid() != 0) {
      works_ = true;
      return;
    }
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = works_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) close(fd);
  }
  ~UnwritableFolder() {
    if (immutable_) {
      int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) close(fd);
    }
    chmod(path_.c_str(), 0700);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  bool Works() const { return works_; }

 private:
  std::string path_;
  bool works_ = false;
  bool immutable_ = false;
};

}  // namespace kt
