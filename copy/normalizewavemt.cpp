#include "copy/normalizewavemt.h"

#include <algorithm>

#include "engine/errors.h"

CNormalizeWaveMT::~CNormalizeWaveMT() { Done(1); }

void CNormalizeWaveMT::Init(const char* tempFileName) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Peak = 0;
  m_pFile = tempFileName && *tempFileName ? std::fopen(tempFileName, "w+b") : nullptr;
  if (!m_pFile) {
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
    if (std::fclose(m_pFile) != 0 && !abort) m_LastError = ERR_FILE_WRITE;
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
    std::fclose(m_pFile);
    m_pFile = nullptr;
    m_LastError = ERR_FILE_WRITE;
  }
}
