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

  // Creates the temporary file exclusively (a plain file already at the
  // name is replaced; a link or anything else there is refused) and starts
  // the writer thread; ERR_FILE_OPEN when the file cannot be created.
  void Init(const char* tempFileName);
  // The temporary file opened again for the gain pass, never through a link;
  // null when that fails.
  static FILE* OpenForGainPass(const char* tempFileName);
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
