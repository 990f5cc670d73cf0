/*
 * Creates and drives the writer of one output file. The constructor picks the wave, codec or
 * plug-in writer from the format index; with normalization it adds a first-pass writer, which
 * FillWriter hands to the extraction engine instead. Init starts the real writer at once, or, when
 * normalizing, only the first pass into a temporary file. Done then finishes that pass and starts
 * the real writer. It reads the temporary file back with every sample scaled so the measured peak
 * becomes MaxLevel, and removes an output left incomplete by a full disk. The message step is one
 * function shared by all instances behind a mutex.
 */
#include "copy/waveoutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "copy/acmcodeclist.h"
#include "copy/acmwavesavemt.h"
#include "copy/pluginwavemt.h"
#include "engine/driveinfo.h"
#include "engine/errors.h"
#include "platform/os/win32.h"
#include "platform/path/path.h"
#include "platform/path/win32_files.h"

namespace {

// Guards only the handle of the shared message step, not the running of it.
std::mutex g_StepLock;
std::function<void()> g_MessageStep;

// Copies the step under the lock and runs it after the lock is released. A step that calls
// SetMessageStep therefore does not deadlock on the non-recursive mutex, and a replacement cannot
// destroy the function while it runs.
void MessageStep() {
  std::function<void()> step;
  {
    std::lock_guard<std::mutex> lock(g_StepLock);
    step = g_MessageStep;
  }
  if (step) step();
}

// Multiplies, clamps to the 16-bit range, truncates toward zero and returns the bit pattern
// unsigned so it can be packed into a 32-bit frame. Example: 20000 at gain 1.8 gives 36000,
// clamped to 32767; -101 at gain 1.5 gives -151.5, truncated to -151.
uint16_t Scale(int16_t sample, double gain) {
  double x = double(sample) * gain;
  if (x > 32767.0) return static_cast<uint16_t>(int16_t(32767));
  if (x < -32768.0) return static_cast<uint16_t>(int16_t(-32768));
  return static_cast<uint16_t>(static_cast<int16_t>(std::trunc(x)));
}

}  // namespace

void CWaveOutput::SetMessageStep(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(g_StepLock);
  g_MessageStep = std::move(step);
}

CWaveOutput::CWaveOutput(int formatIndex, int ringMegabytes, int highPriority, int sectorsPerElement,
                         uint32_t extraPerSector, int normalize)
    : m_FormatIndex(formatIndex), m_SectorsPerElement(sectorsPerElement), m_bNormalize(normalize) {
  // Zeroing leaves FileName empty and MaxLevel 0 until Init, and the empty m_TempFile keeps the
  // destructor from deleting anything.
  std::memset(&m_Params, 0, sizeof m_Params);
  m_TempFile[0] = 0;
  // The ring size in bytes is computed in 64 bits; the ring itself caps it.
  const uint64_t ring = uint64_t(std::max(1, ringMegabytes)) * 1048576u;
  // Example: 8 gives 8388608 bytes; zero or a negative count becomes 1 megabyte, and 4096 or more
  // is capped at 0xFFFFFFFF bytes.
  const uint32_t ringBytes = static_cast<uint32_t>(std::min<uint64_t>(ring, 0xFFFFFFFFu));
  if (normalize) m_pNormalizeWriter = new CNormalizeWaveMT(ringBytes, highPriority, sectorsPerElement, extraPerSector);
  // With normalization the real writer is fed only from the temporary file by WriteScaled, so it
  // gets a fixed 1 MB ring while the first pass takes the configured size.
  const uint32_t realRing = normalize ? 1048576u : ringBytes;
  const int drivers = ProgramCodecDriverCount();
  // Example with 3 codec drivers: 1 to 3 pick the codec writer with driver 0 to 2, 4 and above the
  // plug-in writer, and 0 or a negative index the wave writer.
  if (formatIndex >= 1 && formatIndex <= drivers) {
    m_pAcmWriter = new CAcmWaveSaveMT(realRing, highPriority, sectorsPerElement, extraPerSector);
    m_pWriter = m_pAcmWriter;
  } else if (formatIndex > drivers) {
    m_pPlugInWriter = new CPlugInWaveMT(realRing, highPriority, sectorsPerElement, extraPerSector);
    m_pWriter = m_pPlugInWriter;
  } else {
    m_pWaveWriter = new CWaveSaveMT(realRing, highPriority, sectorsPerElement, extraPerSector);
    m_pWriter = m_pWaveWriter;
  }
}

// Deletes the temporary file as well when Done never ran for the current file.
CWaveOutput::~CWaveOutput() {
  delete m_pNormalizeWriter;
  delete m_pWriter;
  if (m_TempFile[0]) DeleteFileA(m_TempFile);
}

// Exactly one of the three writer pointers is set, so the last line runs only for the wave writer.
// m_bRealStarted is set first, so Done and LastFailure read the real writer's error even when its
// Init fails.
void CWaveOutput::StartRealWriter() {
  m_bRealStarted = true;
  if (m_pPlugInWriter) {
    // A step set by SetWaitStep decides whether the wait goes on; without one, messages are pumped
    // and true keeps waiting.
    m_pPlugInWriter->SetWaitStep([this] {
      if (m_WaitStep) return m_WaitStep();
      MessageStep();
      return true;
    });
    m_pPlugInWriter->Init(m_Params.FileName, static_cast<uint32_t>(m_Params.PlugInUniqueID), m_Params.Mode,
                          m_Params.MaxInstances, m_Params.TagInfo);
    return;
  }
  if (m_pAcmWriter) {
    // The codec list is 0-based while format index 1 is its first driver.
    m_pAcmWriter->Init(m_Params.FileName, ProgramCodecList(), m_FormatIndex - 1, m_Params.Mode, m_Params.Quality,
                       m_Params.WriteHeader);
    return;
  }
  m_pWaveWriter->Init(m_Params.FileName, m_Params.Frequency, m_Params.Channels, m_Params.Bits, m_Params.WriteHeader);
}

// Called by Done for every file, also when normalization aborted before the real writer was
// started.
void CWaveOutput::FinishRealWriter(int abort) {
  if (m_pPlugInWriter)
    m_pPlugInWriter->Done(abort);
  else if (m_pAcmWriter)
    m_pAcmWriter->Done(abort);
  else
    m_pWaveWriter->Done(abort);
}

// Clears the per-file state first, so Lasterror and LastFailure describe only this file.
void CWaveOutput::Init(TWaveOutputParams params) {
  m_Params = params;
  // A name that fills the whole array keeps its terminator.
  m_Params.FileName[sizeof m_Params.FileName - 1] = 0;
  m_PassError = 0;
  m_bRealStarted = false;
  m_bRemoved = false;
  m_PassFile.clear();
  if (!m_pNormalizeWriter) {
    StartRealWriter();
    return;
  }
  char folder[MAX_PATH + 1] = {};
  m_TempFile[0] = 0;
  // When no temporary name can be obtained, m_TempFile stays empty; whether the first pass started
  // is then taken from its error below.
  if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "KEL", 0, m_TempFile) == 0)
    m_TempFile[0] = 0;
  // Keeps the name for LastFailure after Done has cleared m_TempFile.
  m_PassFile = m_TempFile;
  m_pNormalizeWriter->Init(m_TempFile);
  m_PrePassStarted = m_pNormalizeWriter->PeekError() == 0;
}

// Peak 16384 with MaxLevel 32767 gives a gain just under 2; a silent pass (peak 0) is copied at
// gain 1. Each element is filled with up to one element's frames, scaled and signalled to the real
// writer.
bool CWaveOutput::WriteScaled() {
  FILE* file = CNormalizeWaveMT::OpenForGainPass(m_TempFile);
  if (!file) return false;
  const uint32_t peak = m_pNormalizeWriter->PeakMagnitude();
  const double gain = peak == 0 ? 1.0 : double(m_Params.MaxLevel) / double(peak);
  // Frames per element: SektorsPerBlock sectors times 588, since a 2352-byte sector holds 588
  // four-byte stereo frames.
  const size_t perElement = size_t(SektorsPerBlock(m_SectorsPerElement)) * 588;
  bool ok = true;
  for (;;) {
    MessageStep();
    WAVEBUFFER* element;
    // Polls every 20 ms, pumping messages, until the real writer frees an element.
    while (!(element = m_pWriter->GetBuffer())) {
      MessageStep();
      Sleep(20);
    }
    size_t got = std::fread(element->Data, 4, perElement, file);
    if (got == 0) break;  // the element stays unsignalled; the writer's stop clears it
    for (size_t i = 0; i < got; ++i) {
      DWORD f = element->Data[i];
      // Both 16-bit halves of the frame are scaled on their own with the same gain.
      uint16_t low = Scale(static_cast<int16_t>(f & 0xFFFF), gain);
      uint16_t high = Scale(static_cast<int16_t>(f >> 16), gain);
      element->Data[i] = DWORD(high) << 16 | low;
    }
    element->Samples = static_cast<int32_t>(got);
    element->SilenceBefore = 0;
    element->Ready = 1;
    m_pWriter->SignalBuffer();
    // A short read is the last block; it is signalled before leaving, so its frames are written.
    if (got < perElement) break;
  }
  // Tells a read error apart from the end of the file, since both end the loop the same way.
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  return ok;
}

// Without normalization only the real writer is finished; with it, the first pass decides whether
// the output is written at all.
void CWaveOutput::Done(int abort) {
  if (m_pNormalizeWriter) {
    if (!abort) {
      // The first pass is finished normally before its error is read.
      m_pNormalizeWriter->Done(0);
      // The first pass must be whole before the output is written from it:
      // a temporary file that failed, or an output that cannot be started,
      // gives no output file that looks finished.
      const int prePass = m_pNormalizeWriter->PeekError();
      if (prePass == 0 && m_PrePassStarted) {
        StartRealWriter();
        const int start = m_pWriter->PeekError();
        // A failed read-back sets m_PassError, which Lasterror reports ahead of the writers' codes
        // and which aborts the output below.
        if (start == 0 && !WriteScaled()) m_PassError = ERR_FILE_OPEN;
        if (start != 0) abort = 1;
      } else {
        abort = 1;
      }
      if (m_PassError) abort = 1;
    } else {
      // On abort the first pass is aborted too, and the real writer, never started, still gets
      // Done(abort) below.
      m_pNormalizeWriter->Done(abort);
    }
    // The temporary file goes in every case; clearing the name keeps the destructor from deleting
    // it again.
    if (m_TempFile[0]) DeleteFileA(m_TempFile);
    m_TempFile[0] = 0;
    m_PrePassStarted = false;
  }
  FinishRealWriter(abort);
  // The disk-full check applies only to a real writer that was started; m_bRemoved is true only
  // when unlink succeeds, and LastFailure reports it.
  if (m_bRealStarted && IsDiskFull(m_pWriter->SystemError())) {
    // Only a plain file of this copy's own goes, never what a link names.
    const std::string incomplete = kelpath::ToPosix(KelIncompleteFileName(m_Params.FileName));
    struct stat st;
    if (lstat(incomplete.c_str(), &st) == 0 && S_ISREG(st.st_mode)) m_bRemoved = unlink(incomplete.c_str()) == 0;
  }
}

bool CWaveOutput::IsDiskFull(int systemError) { return systemError == ENOSPC || systemError == EDQUOT; }

// The real writer's system error wins; the first pass's error names the temporary file. Without
// any system error, File names the output and SystemError stays 0.
TWriteFailure CWaveOutput::LastFailure() const {
  TWriteFailure f;
  f.File = m_Params.FileName;
  if (m_bRealStarted && m_pWriter->SystemError()) {
    f.SystemError = m_pWriter->SystemError();
    f.Removed = m_bRemoved;
    // A link in the way is named where it stands.
    if (!m_pWriter->FailedFile().empty()) f.File = m_pWriter->FailedFile();
  } else if (m_pNormalizeWriter && m_pNormalizeWriter->SystemError()) {
    // The temporary file is removed in any case.
    f.File = m_PassFile;
    f.SystemError = m_pNormalizeWriter->SystemError();
    f.Removed = IsDiskFull(f.SystemError);
  }
  return f;
}

// Both writers' Lasterror are called every time, even when an earlier code wins. The first nonzero
// of the pass error, the real writer and the first pass is returned, and the pass error is
// cleared.
int CWaveOutput::Lasterror() {
  // A failed gain pass aborts the real writer; its own reason comes first.
  int code = m_PassError;
  m_PassError = 0;
  int writer = m_pWriter->Lasterror();
  if (code == 0) code = writer;
  if (m_pNormalizeWriter) {
    int prePass = m_pNormalizeWriter->Lasterror();
    if (code == 0) code = prePass;
  }
  return code;
}
