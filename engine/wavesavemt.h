// The engine's PCM file writers: a RIFF WAVE file with the canonical 44-byte
// header, or the bare sample data (raw). Both reduce the 44100 Hz 16-bit
// stereo frames on request to 22050 or 11025 Hz, to one channel (mixed, or
// either channel alone) and to 8 bits.
//
// CWaveSaveMT writes on the writer thread of CBaseWaveMT; CWaveSave is its
// single-thread twin, written to directly by the single-thread engine.
//
// A file is written under "<stem>.incomplete<ext>" next to its final name and
// renamed to the final name only when it is whole: every sample written, the
// header patched, the data synced to the disk and the file closed; the
// folder is synced after the rename. A copy that
// fails or is stopped therefore leaves its partial audio (with a header that
// describes what was written, so it plays) under a name that says it is
// incomplete, and never replaces an earlier finished file of the same name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/basewavemt.h"
#include "engine/kel32api.h"
#include "engine/outputfile.h"

// The name a file is written under until it is whole: "a/Track 01.wav" ->
// "a/Track 01.incomplete.wav"; a name without extension gets ".incomplete".
KEL_API std::string KelIncompleteFileName(const std::string& name);

namespace kel_detail {

// One output file with its converter and 256 KB staging buffer; shared by
// both writers. Not thread-safe by itself: CWaveSaveMT guards it.
class WaveFile {
 public:
  ~WaveFile();
  // Validates, opens the file under its incomplete name and writes the
  // header; returns 0 or the writer error code.
  int Open(const char* name, BYTE rate, BYTE channels, BYTE bits, int writeHeader);
  // Converts and stages frames; returns ERR_FILE_WRITE at the write that
  // failed, 0 otherwise (also while discarding after a failure).
  int Write(int32_t frames, const DWORD* data);
  // Writes the staged rest, patches the header, flushes and closes; renames
  // to the final name when `whole` and nothing failed. Returns ERR_FILE_WRITE
  // when any write of this stream failed, else 0. Does nothing when no file
  // is open.
  int Close(bool whole);
  bool IsOpen() const { return m_pFile != nullptr; }
  // The system's reason (errno) of the first failure since Open, 0 when
  // nothing failed.
  int SystemError() const { return m_nSystemError; }
  // Where the link stood that refused the file, else empty.
  const std::string& FailedAt() const { return m_Output.FailedAt(); }

 private:
  bool Flush(uint32_t bytes);
  void NoteSystemError();
  void Release();

  BYTE m_Mode = 0;
  FILE* m_pFile = nullptr;
  BYTE* m_pStage = nullptr;
  uint32_t m_nStaged = 0;  // output frames in the staging buffer
  uint32_t m_nBytes = 0;   // sample data bytes written
  uint32_t m_nWriteOut = 0;  // of them, those whose write-out has been started
  BYTE m_nStep = 1;
  int m_bHeader = 0;
  int m_nError = 0;        // the stream's first write failure, kept until Close
  int m_nSystemError = 0;  // its errno
  std::string m_Final;
  std::string m_Temp;
  CKelOutputFile m_Output;
};

}  // namespace kel_detail

class KEL_API CWaveSaveMT : public CBaseWaveMT {
 public:
  CWaveSaveMT(uint32_t ringBytes, int highPriority, int sectorsPerElement,
              uint32_t extraPerSector);
  // Stops a writer thread that is still running (Done with abort).
  ~CWaveSaveMT() override;

  // rate: 1, 2 or 4 (x 11025 Hz); channels: 1 mono mix, 2 stereo, 3 the
  // second channel, 4 the first; bits: 8 or 16. Lasterror afterwards: 0 or
  // ERR_BAD_CHANNELS, ERR_BAD_BITS, ERR_BAD_FREQUENCY, ERR_NO_FILENAME,
  // ERR_NO_WAVE_MEMORY, ERR_FILE_OPEN, ERR_FILE_WRITE.
  void Init(const char* fileName, BYTE rate, BYTE channels, BYTE bits, int writeHeader);
  // Stops the writer (draining the ring unless abort) and finishes the file.
  // A file that is not whole (a write failed, audio was dropped, or abort)
  // keeps its incomplete name, and Lasterror afterwards gives the reason:
  // ERR_FILE_WRITE for a failed write, even when the filler had already read
  // and cleared that code, else ERR_COPY_STOPPED for an abort. A Done
  // without an open file does nothing.
  void Done(int abort);

  void WritePuffer(int32_t frames, const DWORD* data) override;

 private:
  std::mutex m_Lock;  // the file: Init/Done on the owner, WritePuffer on the writer thread
  kel_detail::WaveFile m_File;
};

// The single-thread sink base of the single-thread engine.
class KEL_API CBaseWave {
 public:
  CBaseWave() = default;
  virtual void WritePuffer(int32_t frames, const DWORD* data) = 0;
  virtual ~CBaseWave() = default;
  CBaseWave(const CBaseWave&) = delete;
  CBaseWave& operator=(const CBaseWave&) = delete;

  int Lasterror() {
    int e = m_LastError;
    m_LastError = 0;
    return e;
  }

 protected:
  int m_LastError = 0;
};

class KEL_API CWaveSave : public CBaseWave {
 public:
  // Everything CWaveSaveMT::Init does, without a thread; see Lasterror.
  CWaveSave(const char* fileName, BYTE rate, BYTE channels, BYTE bits, int writeHeader);
  // Finishes the file as CWaveSaveMT::Done without abort does; a file with a
  // failed write keeps its incomplete name.
  ~CWaveSave() override;

  // Finishes the file now: the staged rest, the header, the close and, unless
  // `failed` (a copy that ended with an error), the rename to the final name.
  // Returns 0 when all of that worked, else ERR_FILE_WRITE (also kept for
  // Lasterror); a failed file keeps its incomplete name either way. Later
  // writes and a second Finish do nothing.
  int Finish(int failed);

  void WritePuffer(int32_t frames, const DWORD* data) override;

 private:
  kel_detail::WaveFile m_File;
};
