// The codec writer: converts the copied frames through an ACM stream and
// writes a RIFF WAVE file with a format, a fact and a data chunk, or the bare
// compressed stream.
//
// The file is written under KelIncompleteFileName of its name (created anew;
// a symbolic link at either name refuses it, CKelOutputFile) and renamed to
// its name only when it is whole: every frame converted, the encoder
// drained, the sizes completed and the file closed.
#pragma once
#include <cstdint>
#include <vector>

#include "copy/acmcodeclist.h"
#include "engine/basewavemt.h"
#include "engine/outputfile.h"
#include "platform/mmio/mmio.h"

class CAcmWaveSaveMT : public CBaseWaveMT {
 public:
  static constexpr DWORD kSourceBytes = 131072;
  static constexpr DWORD kOfferBytes = 65536;
  static constexpr DWORD kDestBytes = 65536;

  CAcmWaveSaveMT(uint32_t ringBytes, int highPriority, int sectorsPerElement, uint32_t extraPerSector);
  ~CAcmWaveSaveMT() override;

  // Lasterror afterwards: 0, ERR_CODEC_OPEN (a driver or format index outside
  // the lists, a driver, stream or header that cannot be opened),
  // ERR_NO_WAVE_MEMORY, ERR_FILE_OPEN or ERR_FILE_WRITE. A failed Init leaves
  // nothing open and no file.
  void Init(const char* fileName, CAcmCodecList* list, int driverIndex, int formatIndex, int quality,
            int writeHeader);
  // Converts the rest, drains the encoder, completes the sizes, closes and
  // renames the file. A file that is not whole keeps its incomplete name and
  // Lasterror gives the reason (ERR_CODEC_CONVERT, ERR_FILE_WRITE for a
  // failed write, close, sync or rename, or ERR_COPY_STOPPED after an
  // abort). Without Init: nothing.
  void Done(int abort);

  void WritePuffer(int32_t frames, const DWORD* data) override;

  // What the fact chunk holds for this many source frames: frames at the
  // destination's rate.
  uint32_t FactCount() const;

 private:
  // One conversion of up to one offer; false when it made no progress or
  // failed (a failure sets 529 and drops the offered bytes).
  bool ConvertOnce(bool blockAlign, bool* failed);
  void Release();
  void Fail(int code);

  HMMIO m_hFile = nullptr;
  MMCKINFO m_ckRiff{};
  MMCKINFO m_ckSub{};
  MMCKINFO m_ckFact{};
  HACMDRIVER m_hDriver = nullptr;
  HACMSTREAM m_hStream = nullptr;
  ACMSTREAMHEADER m_Header{};
  uint64_t m_nSourceFrames = 0;  // frames handed to the writer
  uint32_t m_nStaged = 0;
  uint16_t m_nDestAlign = 1;
  int m_bWriteHeader = 1;

  std::vector<BYTE> m_Format;  // the destination record, copied at Init
  uint32_t m_nDestRate = 44100;
  BYTE* m_pSource = nullptr;
  BYTE* m_pDest = nullptr;
  bool m_bPrepared = false;
  int m_nStreamError = 0;  // the first failure of this file, kept until Done
  std::string m_Final;
  std::string m_Temp;
  CKelOutputFile m_Output;
};
