#include "copy/normalizewavemt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/errors.h"

CNormalizeWaveMT::~CNormalizeWaveMT() { Done(1); }

namespace {

// The temporary folder may be shared: the name that was reserved for this
// copy (a plain file, empty or left by an earlier pass) is removed and the
// file created anew exclusively, so that a link planted at the name is
// refused and never followed.
FILE* CreateTemporary(const char* name) {
  if (!name || !*name) return nullptr;
  struct stat st;
  if (lstat(name, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
      return nullptr;
    }
    if (unlink(name) != 0) return nullptr;
  }
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w+b");
  if (!f) close(fd);
  return f;
}

}  // namespace

FILE* CNormalizeWaveMT::OpenForGainPass(const char* tempFileName) {
  const int fd = open(tempFileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "r+b");
  if (!f) close(fd);
  return f;
}

void CNormalizeWaveMT::Init(const char* tempFileName) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Peak = 0;
  m_nSystemError = 0;
  m_pFile = CreateTemporary(tempFileName);
  if (!m_pFile) {
    NoteSystemError(errno ? errno : ENOENT);
    m_LastError = ERR_FILE_OPEN;
    return;
  }
  m_LastError = 0;
  if (!StartThread()) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
    m_LastError = ERR_NO_WAVE_MEMORY;
  }
}

void CNormalizeWaveMT::Done(int abort) {
  StopThread(abort);
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_pFile) {
    if (std::fclose(m_pFile) != 0 && !abort) {
      NoteSystemError(errno);
      m_LastError = ERR_FILE_WRITE;
    }
    m_pFile = nullptr;
  }
}

void CNormalizeWaveMT::WritePuffer(int32_t frames, const DWORD* data) {
  if (frames <= 0) return;
  std::lock_guard<std::mutex> lock(m_Lock);
  if (!m_pFile) return;
  uint32_t peak = m_Peak.load();
  for (int32_t i = 0; i < frames; ++i) {
    int16_t low = static_cast<int16_t>(data[i] & 0xFFFF);
    int16_t high = static_cast<int16_t>(data[i] >> 16);
    peak = std::max({peak, static_cast<uint32_t>(std::abs(int32_t(low))), static_cast<uint32_t>(std::abs(int32_t(high)))});
  }
  m_Peak = peak;
  if (std::fwrite(data, 4, size_t(frames), m_pFile) != size_t(frames)) {
    NoteSystemError(errno);
    std::fclose(m_pFile);
    m_pFile = nullptr;
    m_LastError = ERR_FILE_WRITE;
  }
}
