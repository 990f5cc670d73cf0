// The first pass of a normalized copy: the frames go unchanged into a
// temporary file while their peak is noted.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "engine/basewavemt.h"

class CNormalizeWaveMT : public CBaseWaveMT {
 public:
  using CBaseWaveMT::CBaseWaveMT;
  ~CNormalizeWaveMT() override;

  // Opens (creating or truncating) the temporary file and starts the writer
  // thread; ERR_FILE_OPEN when the file cannot be opened.
  void Init(const char* tempFileName);
  // Stops the writer thread (draining the ring unless abort) and closes the file.
  void Done(int abort);
  void WritePuffer(int32_t frames, const DWORD* data) override;

  // The largest magnitude of any sample so far (-32768 counts as 32768).
  uint16_t Peak() const { return static_cast<uint16_t>(std::min<uint32_t>(m_Peak.load(), 65535)); }
  uint32_t PeakMagnitude() const { return m_Peak.load(); }

 private:
  std::mutex m_Lock;  // the file: Init/Done on the owner, WritePuffer on the writer thread
  FILE* m_pFile = nullptr;
  std::atomic<uint32_t> m_Peak{0};
};
