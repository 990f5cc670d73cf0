// The program's one entry for writing copied audio: the writer chosen by the
// output format, and with normalization a first pass into a temporary file
// whose frames are scaled to the wanted peak while Done writes the output.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "copy/normalizewavemt.h"
#include "engine/wavesavemt.h"

struct TPlugInTagInfo;
class CAcmWaveSaveMT;
class CPlugInWaveMT;

struct TWaveOutputParams {
  char FileName[260];
  uint8_t Frequency;     // rate code 1, 2 or 4
  uint8_t Channels;      // channels code 1..4
  uint8_t Bits;          // 8 or 16
  int32_t WriteHeader;   // 1 unless the raw format is chosen
  int32_t PlugInUniqueID;
  int32_t Mode;
  int32_t MaxInstances;
  int32_t Quality;
  uint16_t MaxLevel;     // the peak that normalization scales to
  TPlugInTagInfo* TagInfo;
};

// What the system said about the file of a failed write.
struct TWriteFailure {
  std::string File;     // the output file, the normalize pass's temporary file, or
                        // where a symbolic link stood in the way
  int SystemError = 0;  // errno of the first failure, 0 when the system gave none
  bool Removed = false; // the file was removed (a full disk is not kept full)
};

class CWaveOutput {
 public:
  // formatIndex: the Driver setting (0 the wave writer, 1 up to the codec
  // driver count of the program's codec list the codec writer with driver
  // formatIndex - 1, above that the plug-in writer); ringMegabytes: BufferSize.
  CWaveOutput(int formatIndex, int ringMegabytes, int highPriority, int sectorsPerElement,
              uint32_t extraPerSector, int normalize);
  ~CWaveOutput();
  CWaveOutput(const CWaveOutput&) = delete;
  CWaveOutput& operator=(const CWaveOutput&) = delete;

  void Init(TWaveOutputParams params);
  // Finishes the file. A file that failed because the disk is full (or the
  // quota used up) is removed, incomplete name and all, so that it does not
  // keep the disk full; any other failed file keeps its incomplete name.
  void Done(int abort);
  int Lasterror();
  // The file and the system's reason of the current file's failure, valid
  // until the next Init (File names the output when nothing failed).
  TWriteFailure LastFailure() const;
  // ENOSPC and EDQUOT.
  static bool IsDiskFull(int systemError);

  // The writer that the extraction engine fills: the first pass when
  // normalizing, else the real writer.
  CBaseWaveMT* FillWriter() { return m_pNormalizeWriter ? static_cast<CBaseWaveMT*>(m_pNormalizeWriter) : m_pWriter; }

  // One step of the thread's message pump, run while the gain pass waits;
  // the user interface sets it so that the copy's windows stay alive.
  static void SetMessageStep(std::function<void()> step);
  // One step of the copy's wait for a plug-in's instance unit: pumps the
  // copy's messages and returns false when the copy is cancelled, which ends
  // the wait (the file is then not opened). Without one the message step runs.
  void SetWaitStep(std::function<bool()> step) { m_WaitStep = std::move(step); }

  int m_FormatIndex;
  int m_SectorsPerElement;
  int m_bNormalize;
  TWaveOutputParams m_Params;
  CBaseWaveMT* m_pWriter = nullptr;  // one of the three below
  CWaveSaveMT* m_pWaveWriter = nullptr;
  CAcmWaveSaveMT* m_pAcmWriter = nullptr;
  CPlugInWaveMT* m_pPlugInWriter = nullptr;
  CNormalizeWaveMT* m_pNormalizeWriter = nullptr;
  char m_TempFile[260];

 private:
  void StartRealWriter();
  void FinishRealWriter(int abort);
  std::function<bool()> m_WaitStep;
  // The gain pass: false when the temporary file could not be read back.
  bool WriteScaled();
  int m_PassError = 0;  // a failure of the gain pass itself
  bool m_PrePassStarted = false;  // Init opened the temporary file
  bool m_bRealStarted = false;    // the real writer was started for this file
  bool m_bRemoved = false;        // Done removed the failed output file
  std::string m_PassFile;         // this file's temporary file, for messages
};
