// The copy job: a list of tracks of one drive copied into one file each on
// a worker thread, with its progress window, the output writer, one
// extraction object per track, playlists and the final status.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "copy/progressreporter.h"
#include "copy/scriptlist.h"
#include "settings/settings.h"
#include "platform/ui/winuser.h"

class CBaseCD;
class CBaseWaveMT;
class CCDAdress;
class CCDInfo;
class CCopyProgressDlg;
class CSCSICD;
class CTrackCopyMT;
class CWaveOutput;
class CWnd;
struct TCopyProgress;

// Handed by the copy commands to CopyJobThreadProc, which frees it.
struct TCopyJob {
  HWND ViewWindow;          // the issuing window: disabled while the job runs
  int32_t* Tracks;          // track indexes counted from 0, new[]-allocated, owned
  int32_t TrackCount;
  int32_t DriveIndex;       // the drive's slot
  CSCSICD* Drive;           // not owned
  TSettings SettingsSnapshot;
  CCDInfo* CDInfo;
  BOOL OwnsCDInfo;          // 1: deleted with the record
  BOOL Automatic;           // disc insertion or copy from several drives
  // The script and its switch, taken with the settings snapshot: edits of
  // the live list during the copy do not reach the job.
  CScriptList Script;
  BOOL UseScript;
};

// The worker thread of a copy job; returns 0.
DWORD CopyJobThreadProc(void* job);
// Starts the thread (normal priority, running at once) and returns; the
// thread owns the record from here. FALSE when no thread could be started
// (the record is freed then and the drive's busy flag cleared).
BOOL StartCopyJob(TCopyJob* job);
// Copy job threads that have not ended yet.
int RunningCopyJobs();

class CTrackCopyJob {
 public:
  // Runs the whole job before it returns.
  CTrackCopyJob(CBaseCD* drive, int32_t* tracks, int32_t count, CCDInfo* info, TSettings settings,
                CWnd* parent, BOOL automatic, const CScriptList* script = nullptr, BOOL useScript = FALSE);
  // Hides, destroys and deletes the progress window.
  ~CTrackCopyJob();
  CTrackCopyJob(const CTrackCopyJob&) = delete;
  CTrackCopyJob& operator=(const CTrackCopyJob&) = delete;

  void PumpMessages(int waiting);

  // The engine's callbacks, forwarded by CTrackCopyMT.
  void WriteInit();
  void WritePercent(float percent);
  void WriteReading();
  void WriteReadingEnd();
  void WriteSynch();
  void WriteSynchEnd();
  void WriteFlushing();
  void WriteFlushingEnd();
  void WriteSynchError();
  void WriteBufferUnderrun(CCDAdress address);
  void WriteReRead(CCDAdress address, long count);
  void WriteSektorsSkipped(CCDAdress address, long count);
  void WriteMinimumSektorsNotReached(CCDAdress address, long count, unsigned long copies);
  void WriteDone();
  void OnIdle(int waiting);

  int32_t m_nState = 1;  // 0 only after a clean automatic copy that closed by itself
  CCopyProgressDlg* m_pProgressDlg = nullptr;
  CBaseCD* m_pCD = nullptr;
  std::atomic<CTrackCopyMT*> m_pEngine{nullptr};
  CWnd* m_pParent = nullptr;
  CCDInfo* m_pCDInfo = nullptr;
  CBaseWaveMT* m_pFedWriter = nullptr;
  int32_t* m_pTracks = nullptr;
  int32_t m_nTracks = 0;
  uint32_t m_nJobBytes = 0;
  uint32_t m_nBytesBefore = 0;
  uint32_t m_nItemBytes = 0;
  int32_t m_nCurrent = 0;
  TSettings m_settings;
  uint32_t m_dwTrackStart = 0;
  uint32_t m_dwJobStart = 0;
  uint32_t m_nReadingCalls = 0;
  uint32_t m_nFlushState = 0;
  uint32_t m_nLastTenths = 0;

 private:
  // Why a track did not end whole, for the one way out of a failed track.
  struct TTrackFailure {
    std::string Reason;
    bool ShowBox;
    bool Cancelled;  // stopped by the user: no line, the window closes at once
    long FailedSector;
    bool OutputOpen;  // the writer is still to be finished with abort
    bool NamesFile = true;  // the lines name the track's file and its kept audio
    // A writer's failure (512, 513): the reason is made once the writer is
    // finished, with the file and the system's reason.
    int WriterCode = 0;
  };
  struct TTrackStep;

  void Run(BOOL automatic);
  // The steps of one track: the writer opened for its file, the track read
  // into it, the file finished (drain, Done, playlists, script).
  std::optional<TTrackFailure> OpenOutput(TTrackStep& step);
  std::optional<TTrackFailure> CopyTrack(const TTrackStep& step);
  std::optional<TTrackFailure> FinishTrack(const TTrackStep& step);
  // The writer is finished with abort when it is still open, the window
  // says which track failed and why and stays until it is closed; a copy
  // stopped by the user ends at once.
  void EndFailed(const TTrackFailure& failure, const std::string& outputPath);
  void RestoreScreenSaver();
  // A track that did not end whole: the status line naming it and the
  // reason (not for a stop by the user), the message box of the reason, and
  // the name under which its incomplete audio stays, when there is one.
  // The failure line of the current track (naming failedSector, when it is
  // 0 or more, as disc time and sector), the message box, the kept audio.
  void ReportFailedTrack(const std::string& reason, const std::string& outputPath, bool showBox, bool cancelled,
                         long failedSector = -1);
  void WaitForClose();
  // Runs the script for the file just written; false when Close ended the
  // wait for a command (the copy then ends as stopped by the user).
  bool RunScript(const char* fullPath, const char* folder, int index);
  // The progress posts, on this job's counters and window.
  CCopyProgressReporter Reporter();
  void PostText(const std::string& text);
  bool CancelRequested() const;

  CScriptList m_script;
  BOOL m_bUseScript = FALSE;
  std::unique_ptr<CCopyProgressDlg> m_progressDlg;  // m_pProgressDlg while the job runs
  std::unique_ptr<CWaveOutput> m_output;
  CSCSICD* m_pSCSI = nullptr;  // the drive, when it is one of the SCSI drives
  int m_bUseC2 = 0;            // the drive's settings at the start of the job
  int m_nSpinDown = 0;
  uint32_t m_nElementBytes = 0;  // of the writer's ring
  DWORD m_nMaxTransfer = 0;      // the drive's transfer limit (0: none named)
  // The sectors of the current track's blocks, for its synchronisation
  // failures (read by the engine's reader thread).
  std::atomic<long> m_nBlockSectors{0};
  // What the job's files may have that the disc has not, over all tracks.
  CCopyDifferences m_differences;
  bool m_bScreenSaverOff = false;
};
