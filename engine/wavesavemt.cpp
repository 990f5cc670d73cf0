#include "engine/wavesavemt.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/errors.h"
#include "platform/path/fdio.h"

namespace {

// Output leaves in whole blocks of this size: a few writes a second at a
// drive's pace.
constexpr uint32_t kStageBytes = 256 * 1024;
// The disk gets the written data in steps of this many bytes while the copy
// runs, so that the sync at the file's end waits for the last step alone.
constexpr uint32_t kWriteOutBytes = 4u << 20;

// Output bytes per taken frame, by conversion mode (2 x channels + bits/8 - 3).
constexpr uint32_t kOutBytes[8] = {1, 2, 2, 4, 1, 2, 1, 2};

inline int32_t Low(DWORD f) { return static_cast<int16_t>(f & 0xFFFF); }
inline int32_t High(DWORD f) { return static_cast<int16_t>(f >> 16); }
inline BYTE To8(int32_t s) { return static_cast<BYTE>((s >> 8) + 128); }

inline void Put16(BYTE* p, int32_t s) {
  p[0] = static_cast<BYTE>(s & 0xFF);
  p[1] = static_cast<BYTE>((s >> 8) & 0xFF);
}

inline void Put32(BYTE* p, uint32_t v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
  p[2] = BYTE(v >> 16);
  p[3] = BYTE(v >> 24);
}

// One taken frame as the mode's output value.
inline void Convert(BYTE mode, DWORD f, BYTE* out) {
  switch (mode) {
    case 0: out[0] = static_cast<BYTE>((Low(f) + High(f) + 65536) >> 9); break;
    case 1: Put16(out, (Low(f) + High(f)) >> 1); break;
    case 2: out[0] = To8(Low(f)); out[1] = To8(High(f)); break;
    case 3: Put32(out, f); break;
    case 4: out[0] = To8(High(f)); break;
    case 5: Put16(out, High(f)); break;
    case 6: out[0] = To8(Low(f)); break;
    default: Put16(out, Low(f)); break;
  }
}

// Writes n bytes; returns how many reached the file.
size_t WriteSome(FILE* f, const void* p, size_t n) { return std::fwrite(p, 1, n, f); }

bool WriteAll(FILE* f, const void* p, size_t n) { return WriteSome(f, p, n) == n; }

}  // namespace

std::string KelIncompleteFileName(const std::string& name) {
  size_t base = name.find_last_of("/\\");
  base = (base == std::string::npos) ? 0 : base + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= base) return name + ".incomplete";
  return name.substr(0, dot) + ".incomplete" + name.substr(dot);
}

namespace kel_detail {

WaveFile::~WaveFile() {
  // An owner that never finished the file: it stays incomplete.
  Close(false);
}

void WaveFile::Release() {
  delete[] m_pStage;
  m_pStage = nullptr;
  m_nStaged = 0;
}

int WaveFile::Open(const char* name, BYTE rate, BYTE channels, BYTE bits, int writeHeader) {
  Close(false);
  m_nBytes = 0;
  m_nWriteOut = 0;
  m_nError = 0;
  m_nSystemError = 0;
  m_bHeader = writeHeader;

  if (channels < 1 || channels > 4) return ERR_BAD_CHANNELS;
  if (bits != 8 && bits != 16) return ERR_BAD_BITS;
  if (rate != 1 && rate != 2 && rate != 4) return ERR_BAD_FREQUENCY;
  if (!name || !*name) return ERR_NO_FILENAME;

  m_Mode = static_cast<BYTE>(2 * channels + bits / 8 - 3);
  m_pStage = new (std::nothrow) BYTE[kStageBytes];
  if (!m_pStage) return ERR_NO_WAVE_MEMORY;
  m_nStep = static_cast<BYTE>(4 / rate);

  m_Final = name;
  m_Temp = KelIncompleteFileName(m_Final);
  // Output folders may be shared: nothing at either name is followed.
  const int fd = m_Output.Create(m_Final);
  m_pFile = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (!m_pFile) {
    NoteSystemError();
    if (fd >= 0) {
      close(fd);
      std::remove(m_Temp.c_str());
    }
    Release();
    return ERR_FILE_OPEN;
  }
  // Output leaves in whole blocks from the staging buffer; without a second
  // buffer in stdio every write reaches the file at once, so the data count
  // is what the file holds and a failure shows at the write that met it.
  std::setvbuf(m_pFile, nullptr, _IONBF, 0);

  if (m_bHeader) {
    const uint32_t oneChannel = (channels == 2) ? 1 : 2;
    const uint32_t bytesPerSample = 3 - bits / 8;  // 2 for 8 bits, 1 for 16
    BYTE riff[8] = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    BYTE fmt[28] = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    Put32(fmt + 8, 16);
    fmt[12] = 1;  // PCM
    fmt[14] = static_cast<BYTE>(channels == 2 ? 2 : 1);
    Put32(fmt + 16, rate * 11025u);
    Put32(fmt + 20, rate * 44100u / bytesPerSample / oneChannel);
    fmt[24] = static_cast<BYTE>(4 / bytesPerSample / oneChannel);
    fmt[26] = bits;
    BYTE data[8] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
    if (!WriteAll(m_pFile, riff, 8) || !WriteAll(m_pFile, fmt, 28) ||
        !WriteAll(m_pFile, data, 8)) {
      NoteSystemError();
      // Nothing of the audio exists yet: no file is left behind.
      std::fclose(m_pFile);
      m_pFile = nullptr;
      std::remove(m_Temp.c_str());
      Release();
      return ERR_FILE_WRITE;
    }
  }
  return 0;
}

void WaveFile::NoteSystemError() {
  if (!m_nSystemError) m_nSystemError = errno ? errno : EIO;
}

bool WaveFile::Flush(uint32_t bytes) {
  const size_t written = WriteSome(m_pFile, m_pStage, bytes);
  if (written != bytes) {
    NoteSystemError();
    // The part of the block that reached the file counts in whole output
    // frames, so that the header of the incomplete file describes them.
    const uint32_t frame = kOutBytes[m_Mode];
    m_nBytes += uint32_t(written) / frame * frame;
    m_nError = ERR_FILE_WRITE;
    return false;
  }
  m_nBytes += bytes;
  m_nStaged = 0;
  if (m_nBytes - m_nWriteOut >= kWriteOutBytes) {
    const uint32_t header = m_bHeader ? 44 : 0;
    kelpath::StartWriteOut(fileno(m_pFile), uint64_t(header) + m_nWriteOut, m_nBytes - m_nWriteOut);
    m_nWriteOut = m_nBytes;
  }
  return true;
}

int WaveFile::Write(int32_t frames, const DWORD* data) {
  if (frames <= 0 || !m_pFile || m_nError) return 0;
  const int32_t step = m_nStep;
  if (frames < step) return 0;
  const uint32_t size = kOutBytes[m_Mode];
  const uint32_t capacity = kStageBytes / size;
  if (m_Mode == 3 && step == 1 && std::endian::native == std::endian::little) {
    // 44.1 kHz 16-bit stereo: the frames are the file's bytes as they are,
    // staged in whole runs.
    int32_t i = 0;
    while (i < frames) {
      const uint32_t n = std::min<uint32_t>(capacity - m_nStaged, uint32_t(frames - i));
      std::memcpy(m_pStage + m_nStaged * 4, data + i, size_t(n) * 4);
      m_nStaged += n;
      i += int32_t(n);
      if (m_nStaged == capacity && !Flush(kStageBytes)) return ERR_FILE_WRITE;
    }
    return 0;
  }
  for (int32_t i = 0; i + step <= frames; i += step) {
    Convert(m_Mode, data[i], m_pStage + m_nStaged * size);
    if (++m_nStaged == capacity && !Flush(kStageBytes)) return ERR_FILE_WRITE;
  }
  return 0;
}

int WaveFile::Close(bool whole) {
  if (!m_pFile) {
    Release();
    return 0;
  }
  if (m_nStaged && !m_nError) Flush(m_nStaged * kOutBytes[m_Mode]);
  Release();

  bool ok = !m_nError;
  // After a failure the header still describes the samples that were written
  // whole, so that the incomplete file plays; its own result does not matter.
  std::clearerr(m_pFile);
  if (m_bHeader) {
    BYTE v[4];
    Put32(v, m_nBytes + 36);
    bool patched = std::fseek(m_pFile, 4, SEEK_SET) == 0 && WriteAll(m_pFile, v, 4);
    Put32(v, m_nBytes);
    patched = patched && std::fseek(m_pFile, 40, SEEK_SET) == 0 && WriteAll(m_pFile, v, 4);
    ok = ok && patched;
  }
  // Write errors that stdio or the file system defer show here; the data
  // are on the disk before the file gets its final name.
  auto step = [this](bool done) {
    if (!done) NoteSystemError();
    return done;
  };
  ok = step(std::fflush(m_pFile) == 0) && ok;
  ok = step(kelpath::SyncData(fileno(m_pFile), m_Temp)) && ok;
  ok = step(std::fclose(m_pFile) == 0) && ok;
  m_pFile = nullptr;

  if (ok && whole && !step(m_Output.Commit())) ok = false;
  if (!ok) m_nError = ERR_FILE_WRITE;
  int result = m_nError;
  m_nError = 0;
  return result;
}

}  // namespace kel_detail

// ---- CWaveSaveMT ------------------------------------------------------------

CWaveSaveMT::CWaveSaveMT(uint32_t ringBytes, int highPriority, int sectorsPerElement,
                         uint32_t extraPerSector)
    : CBaseWaveMT(ringBytes, highPriority, sectorsPerElement, extraPerSector) {}

CWaveSaveMT::~CWaveSaveMT() {
  // WritePuffer must not run on a destroyed object.
  Done(1);
}

void CWaveSaveMT::Init(const char* fileName, BYTE rate, BYTE channels, BYTE bits,
                       int writeHeader) {
  bool open;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    open = m_File.IsOpen();
  }
  if (open) Done(1);  // an Init without Done: that file is left incomplete
  int code;
  m_nSystemError = 0;
  m_FailedFile.clear();
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    code = m_File.Open(fileName, rate, channels, bits, writeHeader);
    NoteSystemError(m_File.SystemError());
    if (code) m_FailedFile = m_File.FailedAt();
    if (code == 0 && !StartThread()) {
      m_File.Close(false);
      std::remove(KelIncompleteFileName(fileName).c_str());
      code = ERR_NO_WAVE_MEMORY;
    }
  }
  m_LastError = code;
}

void CWaveSaveMT::Done(int abort) {
  const int dropped = StopThread(abort);
  std::lock_guard<std::mutex> lock(m_Lock);
  if (!m_File.IsOpen()) {
    m_File.Close(false);  // frees what a failed Init allocated
    return;
  }
  int code = m_File.Close(!abort && !dropped);
  NoteSystemError(m_File.SystemError());
  if (code && m_FailedFile.empty()) m_FailedFile = m_File.FailedAt();
  if (!code && dropped) code = ERR_FILE_WRITE;
  if (!code && abort) code = ERR_COPY_STOPPED;
  if (code) m_LastError = code;
}

void CWaveSaveMT::WritePuffer(int32_t frames, const DWORD* data) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_File.Write(frames, data)) {
    NoteSystemError(m_File.SystemError());
    m_LastError = ERR_FILE_WRITE;
  }
}

// ---- CWaveSave --------------------------------------------------------------

CWaveSave::CWaveSave(const char* fileName, BYTE rate, BYTE channels, BYTE bits,
                     int writeHeader) {
  m_LastError = m_File.Open(fileName, rate, channels, bits, writeHeader);
}

CWaveSave::~CWaveSave() { m_File.Close(true); }

int CWaveSave::Finish(int failed) {
  int code = m_File.Close(!failed);
  if (code) m_LastError = code;
  return code;
}

void CWaveSave::WritePuffer(int32_t frames, const DWORD* data) {
  if (m_File.Write(frames, data)) m_LastError = ERR_FILE_WRITE;
}
