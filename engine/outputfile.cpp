/*
 * Guards a writer's output under two names. Prepare clears the incomplete name. Create then opens
 * that name exclusively without following links and notes the file's device and inode; Adopt
 * instead notes a file that someone else created. Commit renames the file to the final name only
 * if it is still that file.
 */
#include "engine/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/wavesavemt.h"
#include "platform/path/fdio.h"

bool CKelOutputFile::NoLinkAt(const std::string& name) {
  struct stat st;
  // Only a symbolic link fails; a missing name passes, because lstat fails for it.
  if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    m_FailedAt = name;
    errno = ELOOP;
    return false;
  }
  return true;
}

bool CKelOutputFile::Prepare(const std::string& final) {
  m_Final = final;
  m_Temp = KelIncompleteFileName(final);
  m_FailedAt.clear();
  m_bKnown = false;
  // m_bKnown is cleared first, so an identity noted for an earlier file never reaches Commit.
  if (!NoLinkAt(m_Final) || !NoLinkAt(m_Temp)) return false;
  struct stat st;
  if (lstat(m_Temp.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = EEXIST;
      return false;
    }
    // An earlier plain incomplete file is removed so that the exclusive create can succeed.
    if (unlink(m_Temp.c_str()) != 0) return false;
  }
  return true;
}

int CKelOutputFile::Create(const std::string& final) {
  if (!Prepare(final)) return -1;
  const int fd = open(m_Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    errno = CreateRefused(errno);
    return -1;
  }
  struct stat st;
  // When fstat fails the identity stays unknown, and Commit then skips the device and inode
  // comparison.
  if (fstat(fd, &st) == 0) {
    m_Device = uint64_t(st.st_dev);
    m_Inode = uint64_t(st.st_ino);
    m_bKnown = true;
  }
  return fd;
}

int CKelOutputFile::CreateRefused(int error) {
  // Something took the name meanwhile: a link is named as such.
  if ((error == EEXIST || error == ELOOP) && !NoLinkAt(m_Temp)) return ELOOP;
  return error;
}

bool CKelOutputFile::Adopt() {
  struct stat st;
  if (!NoLinkAt(m_Temp)) return false;
  if (lstat(m_Temp.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EEXIST;
    return false;
  }
  m_Device = uint64_t(st.st_dev);
  m_Inode = uint64_t(st.st_ino);
  m_bKnown = true;
  return true;
}

bool CKelOutputFile::Commit() {
  m_FailedAt.clear();
  if (!NoLinkAt(m_Final) || !NoLinkAt(m_Temp)) return false;
  struct stat st;
  if (lstat(m_Temp.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || (m_bKnown && (uint64_t(st.st_dev) != m_Device || uint64_t(st.st_ino) != m_Inode))) {
    // Not the file this copy wrote: it does not get the output's name.
    errno = EEXIST;
    return false;
  }
  return kelpath::RenameIntoPlace(m_Temp, m_Final);
}
