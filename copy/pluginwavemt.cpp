#include "copy/pluginwavemt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "engine/errors.h"
#include "engine/wavesavemt.h"
#include "platform/path/path.h"

CPlugInWaveMT::CPlugInWaveMT(uint32_t ringBytes, int highPriority, int sectorsPerElement, uint32_t extraPerSector)
    : CBaseWaveMT(ringBytes, highPriority, sectorsPerElement, extraPerSector) {}

CPlugInWaveMT::~CPlugInWaveMT() { Done(1); }

void CPlugInWaveMT::ReleaseAll() {
  delete m_pPlugIn;
  m_pPlugIn = nullptr;
  m_Semaphore.Close();
  m_bStreamOpen = false;
  m_nStream = 0;
}

void CPlugInWaveMT::Init(const char* fileName, uint32_t uniqueId, int mode, int maxInstances,
                         const TPlugInTagInfo* tags) {
  if (m_pPlugIn || m_bStreamOpen) Done(1);  // an Init without Done: that file stays incomplete
  m_nStream = 0;
  m_bStreamOpen = false;
  m_nStreamError = 0;
  m_LastError = 0;
  auto fail = [this](int code) {
    ReleaseAll();
    m_LastError = code;
  };
  m_Final = fileName ? fileName : "";
  if (m_Final.empty()) return fail(ERR_NO_FILENAME);

  CPlugInEnum finder;
  m_pPlugIn = finder.FindById(uniqueId);
  if (!m_pPlugIn || !m_pPlugIn->IsLoaded()) return fail(ERR_FILE_OPEN);
  // The output name was built from the mode's extension: one that cannot
  // name a file is refused.
  TPlugInFormatInfo format;
  if (m_pPlugIn->GetFormatInfo(mode, &format) && !PlugInExtension(format, nullptr)) return fail(ERR_FILE_OPEN);

  if (maxInstances > 0) {
    char name[64];
    std::snprintf(name, sizeof name, "WinKel32_PlugIn_Synch%d", static_cast<int>(uniqueId));
    if (!m_Semaphore.Open(name, maxInstances)) return fail(ERR_FILE_OPEN);
    for (;;) {
      bool broken = false;
      if (m_Semaphore.TryTake(&broken)) break;
      if (broken) return fail(ERR_FILE_OPEN);
      Sleep(100);
      if (m_WaitStep && !m_WaitStep()) return fail(ERR_COPY_STOPPED);
    }
  }

  m_Temp = KelIncompleteFileName(m_Final);
  const std::string posix = kelpath::ToPosix(m_Temp);
  unlink(posix.c_str());  // an earlier incomplete file (a link goes, never what it names)
  int fd = open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(ERR_FILE_OPEN);
  close(fd);

  if (m_pPlugIn->InitStream(posix.c_str(), mode, tags, &m_nStream) != 0) {
    unlink(posix.c_str());
    return fail(ERR_FILE_OPEN);
  }
  m_bStreamOpen = true;
  if (!StartThread()) {
    m_pPlugIn->CloseStream(&m_nStream);
    unlink(posix.c_str());
    return fail(ERR_NO_WAVE_MEMORY);
  }
}

void CPlugInWaveMT::WritePuffer(int32_t frames, const DWORD* data) {
  if (!m_pPlugIn || !m_bStreamOpen || frames <= 0) return;
  if (m_pPlugIn->WriteBuffer(&m_nStream, frames, data) != 0) {
    int expected = 0;
    m_nStreamError.compare_exchange_strong(expected, ERR_FILE_WRITE);
    m_LastError = ERR_FILE_WRITE;
  }
}

void CPlugInWaveMT::Done(int abort) {
  const int dropped = StopThread(abort);
  if (!m_pPlugIn) {
    ReleaseAll();
    return;
  }
  const bool hadStream = m_bStreamOpen;
  int code = m_nStreamError.load();
  if (hadStream && m_pPlugIn->CloseStream(&m_nStream) != 0 && !code) code = ERR_FILE_OPEN;
  ReleaseAll();
  if (!hadStream) return;
  if (!code && dropped) code = ERR_FILE_WRITE;
  if (!code && abort) code = ERR_COPY_STOPPED;
  const std::string temp = kelpath::ToPosix(m_Temp);
  struct stat st;
  if (!code && (lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)) code = ERR_FILE_OPEN;
  if (!code && std::rename(temp.c_str(), kelpath::ToPosix(m_Final).c_str()) != 0) code = ERR_FILE_OPEN;
  // A file with nothing in it is no file at all.
  if (code && lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(temp.c_str());
  m_nStreamError = 0;
  if (code) m_LastError = code;
}
