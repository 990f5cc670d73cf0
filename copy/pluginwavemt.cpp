#include "copy/pluginwavemt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "engine/errors.h"
#include "engine/wavesavemt.h"
#include "platform/path/fdio.h"
#include "platform/path/path.h"

// The hand-over between the writer thread and the stream's call thread.
// Everything in it is under lock, except frames and stream, which only the
// call thread touches while a write is pending.
struct CPlugInWaveMT::Calls {
  std::mutex lock;
  std::condition_variable changed;
  CPlugIn* plugIn = nullptr;  // the writer's; the call thread's once left behind
  uint32_t stream = 0;
  std::vector<DWORD> frames;
  bool pending = false;  // a write handed over and not yet returned
  int result = 0;
  int error = 0;  // errno after a failed write, on the call thread
  bool quit = false;
  bool leftBehind = false;
  std::unique_ptr<kelos::InstanceSlots> semaphore;  // given over when left behind

  static void Run(std::shared_ptr<Calls> c) {
    std::unique_lock<std::mutex> l(c->lock);
    for (;;) {
      c->changed.wait(l, [&] { return c->pending || c->quit; });
      if (!c->pending) return;
      l.unlock();
      // A plug-in that writes its file itself leaves the system's reason of
      // a failed write in errno.
      errno = 0;
      const int r = c->plugIn->WriteBuffer(&c->stream, static_cast<int>(c->frames.size()), c->frames.data());
      const int error = errno;
      l.lock();
      c->result = r;
      c->error = r != 0 ? error : 0;
      c->pending = false;
      c->changed.notify_all();
      if (c->leftBehind) break;
    }
    // The writer has gone on without this stream: end it here.
    CPlugIn* plugIn = c->plugIn;
    c->plugIn = nullptr;
    std::unique_ptr<kelos::InstanceSlots> semaphore = std::move(c->semaphore);
    l.unlock();
    plugIn->CloseStream(&c->stream);
    delete plugIn;
  }
};

CPlugInWaveMT::CPlugInWaveMT(uint32_t ringBytes, int highPriority, int sectorsPerElement, uint32_t extraPerSector)
    : CBaseWaveMT(ringBytes, highPriority, sectorsPerElement, extraPerSector) {}

CPlugInWaveMT::~CPlugInWaveMT() { Done(1); }

void CPlugInWaveMT::ReleaseAll() {
  const int fd = m_nOutputFd.exchange(-1);
  if (fd >= 0) close(fd);
  delete m_pPlugIn;
  m_pPlugIn = nullptr;
  m_pSemaphore.reset();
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
  m_nSystemError = 0;
  m_FailedFile.clear();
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
    m_pSemaphore = std::make_unique<kelos::InstanceSlots>();
    if (!m_pSemaphore->Open(name, maxInstances)) return fail(ERR_FILE_OPEN);
    for (;;) {
      bool broken = false;
      if (m_pSemaphore->TryTake(&broken)) break;
      if (broken) return fail(ERR_FILE_OPEN);
      Sleep(100);
      if (m_WaitStep && !m_WaitStep()) return fail(ERR_COPY_STOPPED);
    }
  }

  m_Temp = KelIncompleteFileName(m_Final);
  const std::string posix = kelpath::ToPosix(m_Temp);
  // Output folders may be shared: nothing at either name is followed.
  int fd = m_Output.Create(kelpath::ToPosix(m_Final));
  if (fd < 0) {
    NoteSystemError(errno);
    m_FailedFile = m_Output.FailedAt();
    return fail(ERR_FILE_OPEN);
  }
  m_nOutputFd = fd;
  m_nSinceWriteBack = 0;

  errno = 0;
  if (m_pPlugIn->InitStream(posix.c_str(), mode, tags, &m_nStream) != 0) {
    NoteSystemError(errno);
    unlink(posix.c_str());
    return fail(ERR_FILE_OPEN);
  }
  m_bStreamOpen = true;
  m_bLeftBehind = false;
  m_pCalls = std::make_shared<Calls>();
  m_pCalls->plugIn = m_pPlugIn;
  m_pCalls->stream = m_nStream;
  try {
    m_CallThread = std::thread(&Calls::Run, m_pCalls);
  } catch (const std::system_error&) {
    m_pCalls.reset();
  }
  if (!m_pCalls || !StartThread()) {
    EndCalls();
    m_pPlugIn->CloseStream(&m_nStream);
    unlink(posix.c_str());
    return fail(ERR_NO_WAVE_MEMORY);
  }
}

void CPlugInWaveMT::EndCalls() {
  if (!m_pCalls) return;
  {
    std::lock_guard<std::mutex> l(m_pCalls->lock);
    m_nStream = m_pCalls->stream;
    m_pCalls->quit = true;
    m_pCalls->changed.notify_all();
  }
  if (m_CallThread.joinable()) m_CallThread.join();
  m_pCalls.reset();
}

void CPlugInWaveMT::WritePuffer(int32_t frames, const DWORD* data) {
  if (!m_pCalls || frames <= 0 || m_bLeftBehind.load()) return;
  Calls& c = *m_pCalls;
  std::unique_lock<std::mutex> l(c.lock);
  if (c.pending) return;
  c.frames.assign(data, data + frames);
  c.pending = true;
  c.changed.notify_all();
  // While the plug-in encodes, what it has put into the file so far goes on
  // its way to the disk, so that the sync at the end finds little left.
  if (++m_nSinceWriteBack >= kWriteBackElements) {
    m_nSinceWriteBack = 0;
    l.unlock();
    sync_file_range(m_nOutputFd.load(), 0, 0, SYNC_FILE_RANGE_WRITE);
    l.lock();
  }
  // Waits for the write; once the writer is told to stop, only a while.
  DWORD stopSeen = 0;
  bool stopping = false;
  while (c.pending) {
    c.changed.wait_for(l, std::chrono::milliseconds(20));
    if (!c.pending || !m_bAbort.load()) continue;
    if (!stopping) {
      stopping = true;
      stopSeen = GetTickCount();
    } else if (GetTickCount() - stopSeen >= kStopWaitMs) {
      m_bLeftBehind = true;
      m_LastError = ERR_FILE_WRITE;
      return;
    }
  }
  if (c.result != 0) {
    NoteSystemError(c.error);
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
  bool leftBehind = false;
  if (m_pCalls) {
    std::unique_lock<std::mutex> l(m_pCalls->lock);
    if (m_pCalls->pending) {
      // The plug-in has not returned from a write: the stream, the plug-in
      // and the unit go to the stream's thread, which ends them if it ever
      // returns. The file stays incomplete.
      m_pCalls->leftBehind = true;
      m_pCalls->semaphore = std::move(m_pSemaphore);
      m_pPlugIn = nullptr;
      leftBehind = true;
      l.unlock();
      m_CallThread.detach();
      m_pCalls.reset();
    }
  }
  EndCalls();
  if (hadStream && !leftBehind) {
    errno = 0;
    if (m_pPlugIn->CloseStream(&m_nStream) != 0) {
      // A plug-in that writes its file itself leaves the reason in errno.
      NoteSystemError(errno);
      if (!code) code = ERR_FILE_WRITE;
    }
  }
  // The plug-in wrote and closed the file: its data reach the disk (through
  // the descriptor of the file the writer created) before it gets its name.
  const int fd = m_nOutputFd.load();
  const bool synced = leftBehind || abort || fd < 0 || kelpath::SyncData(fd, kelpath::ToPosix(m_Temp));
  const int syncError = synced ? 0 : errno;
  ReleaseAll();
  // A write given up on is a lost write even when it returned meanwhile.
  const bool abandoned = m_bLeftBehind;
  m_bLeftBehind = false;
  if (!hadStream) return;
  if (leftBehind || abandoned) code = abort ? ERR_COPY_STOPPED : ERR_FILE_WRITE;
  if (!code && dropped) code = ERR_FILE_WRITE;
  if (!code && abort) code = ERR_COPY_STOPPED;
  const std::string temp = kelpath::ToPosix(m_Temp);
  struct stat st;
  if (!code && !synced) {
    NoteSystemError(syncError);
    code = ERR_FILE_WRITE;
  }
  // A stream that closed well without putting anything into its file, or
  // with its file gone from a folder that is still there, made no file at
  // all; a folder that went with it is a write failure of its own (below).
  if (!code) {
    const bool present = lstat(temp.c_str(), &st) == 0;
    const int missing = present ? 0 : errno;
    const std::string folder = kelpath::FolderOf(temp);
    struct stat fs;
    if ((present && S_ISREG(st.st_mode) && st.st_size == 0) ||
        (missing == ENOENT && stat(folder.empty() ? "." : folder.c_str(), &fs) == 0))
      code = ERR_FILE_OPEN;
  }
  if (!code && !m_Output.Commit()) {
    NoteSystemError(errno);
    m_FailedFile = m_Output.FailedAt();
    code = ERR_FILE_WRITE;
  }
  // A file with nothing in it is no file at all.
  if (code && lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(temp.c_str());
  m_nStreamError = 0;
  if (code) m_LastError = code;
}
