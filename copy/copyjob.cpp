#include "copy/copyjob.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "copy/copyerrors.h"
#include "copy/copyhost.h"
#include "copy/copyprogressdlg.h"
#include "copy/outputname.h"
#include "copy/plugintag.h"
#include "copy/progressreporter.h"
#include "copy/trackcopymt.h"
#include "copy/waveoutput.h"
#include "discinfo/cdinfo.h"
#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/scsicd.h"
#include "engine/wavesavemt.h"
#include "platform/os/kelos.h"
#include "platform/os/process.h"
#include "platform/path/path.h"
#include "platform/path/textfile.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/copy_ids.h"
#include "resources/copyjob_ids.h"
#include "resources/script_ids.h"

namespace {

std::atomic<int> g_runningJobs{0};

// A bounded copy into a zeroed 260-byte tag field (at most 259 bytes).
void CopyTag(char (&field)[260], const char* text) { kelsettings::CopyTextField(field, text ? text : ""); }

const char* OrEmpty(const char* s) { return s ? s : ""; }

// A sector as the disc time the track list shows: hours, minutes, seconds
// and frames from the start of the disc, the 150 frames before sector 0
// included.
std::string DiscTimeText(long sector) {
  const long frames = sector + 150;
  char text[32];
  std::snprintf(text, sizeof text, "%.2ld:%.2ld:%.2ld.%.2ld", frames / 270000, frames % 270000 / 4500,
                frames % 4500 / 75, frames % 75);
  return text;
}

// The record with everything it owns.
void FreeJob(TCopyJob* job) {
  if (job->OwnsCDInfo) delete job->CDInfo;
  delete[] job->Tracks;
  delete job;
}

}  // namespace

int RunningCopyJobs() { return g_runningJobs.load(); }

// ---- the thread --------------------------------------------------------------

DWORD CopyJobThreadProc(void* param) {
  auto* job = static_cast<TCopyJob*>(param);
  kelos::SetThreadName("kel-copy-job");
  ICopyHost* host = kelcopy::GetCopyHost();
  CWnd* view = nullptr;
  kelui::RunOnUiThread([&] {
    view = CWnd::FromHandle(job->ViewWindow);
    if (view) view->EnableWindow(FALSE);
  });
  if (host) host->SetDriveBusy(job->DriveIndex, TRUE);
  job->Drive->LockDoor(TRUE);
  job->Drive->Lasterror();

  auto copy = std::make_unique<CTrackCopyJob>(job->Drive, job->Tracks, job->TrackCount, job->CDInfo,
                                              job->SettingsSnapshot, view, job->Automatic, &job->Script,
                                              job->UseScript);

  job->Drive->LockDoor(FALSE);
  job->Drive->Lasterror();
  if (host) host->SetDriveBusy(job->DriveIndex, FALSE);
  if (copy->m_nState == 0 && !(host && host->BatchCopyRunning())) {
    job->Drive->EjectDisk();
    job->Drive->Lasterror();
  }
  if (host) host->SetCopyJobDone();
  kelui::RunOnUiThread([&] {
    if (CWnd* v = CWnd::FromHandle(job->ViewWindow)) v->EnableWindow(TRUE);
  });
  FreeJob(job);
  copy.reset();
  g_runningJobs.fetch_sub(1);
  return 0;
}

BOOL StartCopyJob(TCopyJob* job) {
  g_runningJobs.fetch_add(1);
  HANDLE thread = CreateThread(nullptr, 0, CopyJobThreadProc, job, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
    return TRUE;
  }
  g_runningJobs.fetch_sub(1);
  if (ICopyHost* host = kelcopy::GetCopyHost()) {
    host->SetDriveBusy(job->DriveIndex, FALSE);
    host->SetCopyJobDone();
  }
  FreeJob(job);
  return FALSE;
}

// ---- the job -----------------------------------------------------------------

CTrackCopyJob::CTrackCopyJob(CBaseCD* drive, int32_t* tracks, int32_t count, CCDInfo* info, TSettings settings,
                             CWnd* parent, BOOL automatic, const CScriptList* script, BOOL useScript)
    : m_pCD(drive), m_pParent(parent), m_pCDInfo(info), m_pTracks(tracks), m_nTracks(count), m_settings(settings) {
  if (script) m_script = *script;
  m_bUseScript = useScript;
  Run(automatic);
}

CTrackCopyJob::~CTrackCopyJob() {
  if (m_pProgressDlg) {
    m_pProgressDlg->SetCancelWaiter(0);
    m_pProgressDlg->Show(SW_HIDE);
    m_pProgressDlg->Destroy();
    PumpMessages(0);
    m_pProgressDlg = nullptr;
    m_progressDlg.reset();
  }
}

bool CTrackCopyJob::CancelRequested() const { return m_pProgressDlg && m_pProgressDlg->m_bCancel.load(); }

CCopyProgressReporter CTrackCopyJob::Reporter() {
  return CCopyProgressReporter(m_pProgressDlg, m_nReadingCalls, m_nFlushState, m_nLastTenths);
}

void CTrackCopyJob::PostText(const std::string& text) { Reporter().PostText(text); }

void CTrackCopyJob::WaitForClose() {
  if (!m_pProgressDlg) return;
  // Sleeps on this thread's queue until something arrives: every raise of
  // the flag (the window's button, CancelAll) posts to it, so no timer
  // needs to look in between.
  m_pProgressDlg->SetCancelWaiter(GetCurrentThreadId());
  for (;;) {
    PumpMessages(0);
    if (CancelRequested()) break;
    WaitMessage();
  }
  m_pProgressDlg->SetCancelWaiter(0);
}

void CTrackCopyJob::ReportFailedTrack(const std::string& reason, const std::string& outputPath, bool showBox,
                                      bool cancelled, long failedSector) {
  const char* name = m_pCDInfo ? m_pCDInfo->GetTrackName(m_pTracks[m_nCurrent]) : nullptr;
  if (!cancelled) {
    std::string line = failedSector >= 0 ? AfxFormatString(IDS_TRACK_FAILED_AT, OrEmpty(name),
                                                           DiscTimeText(failedSector).c_str(), failedSector,
                                                           reason.c_str())
                                         : AfxFormatString(IDS_TRACK_FAILED, OrEmpty(name), reason.c_str());
    for (char& c : line)
      if (c == '\n') c = ' ';
    PostText(line);
  }
  // Shown on the user-interface thread, modal to the progress window, while
  // this thread waits for the answer.
  if (showBox) MessageBox(m_pProgressDlg->m_hWnd, reason.c_str(), nullptr, MB_OK | MB_ICONEXCLAMATION);
  const std::string kept = KelIncompleteFileName(outputPath);
  struct stat st;
  if (!outputPath.empty() && lstat(kept.c_str(), &st) == 0 && S_ISREG(st.st_mode))  // ours, not a planted link
    PostText(AfxFormatString(IDS_INCOMPLETE_KEPT, kept.c_str()));
}

// What one track needs across the steps of its copy.
struct CTrackCopyJob::TTrackStep {
  int Position = 0;  // in the job's list
  int Index = 0;     // the track's index on the disc
  TTrackList Track{};
  char Folder[kNameFieldSize] = {};
  char FileName[kNameFieldSize] = {};
  char FullPath[260] = {};
};

void CTrackCopyJob::Run(BOOL automatic) {
  ICopyHost* host = kelcopy::GetCopyHost();
  m_nState = 1;
  if (host) host->SetStopBatch(TRUE);

  // The issuing window is looked up by its handle at the end: it may be
  // gone by then.
  const HWND parent = m_pParent ? m_pParent->GetSafeHwnd() : nullptr;
  m_progressDlg = std::make_unique<CCopyProgressDlg>(m_pParent);
  m_pProgressDlg = m_progressDlg.get();
  // The engine's Copy waits on this thread's queue: Cancel posts to it, so
  // that the stop does not wait for the next look at the flag.
  m_pProgressDlg->SetCancelWaiter(GetCurrentThreadId());
  m_pProgressDlg->Show(SW_SHOW);

  m_pSCSI = dynamic_cast<CSCSICD*>(m_pCD);
  TDriveInfo info{};
  if (m_pSCSI) info = m_pSCSI->GetInfo();
  m_bUseC2 = info.UseC2ErrorInfo;
  m_nSpinDown = info.SpinDown;
  m_nMaxTransfer = m_pCD->GetMaxTransferBytes();
  const int sectorsPerBuffer = SektorsPerElement(info.MaxSektors, info.UseC2ErrorInfo != 0, m_nMaxTransfer);
  const uint32_t extraPerSector = info.UseC2ErrorInfo ? kC2SectorBytes : 0;
  m_pProgressDlg->SetCaption(AfxFormatString(IDS_COPYING_FROM, info.VendorID, info.ProductID, int(info.ID)));
  m_pProgressDlg->SetItemRange(0, 100);
  m_pProgressDlg->SetControlIcon(IDC_SYNCHICON, m_pCD->GetMode() == 1 ? m_pProgressDlg->m_hIconSynchIdle
                                                                      : m_pProgressDlg->m_hIconNoSynch);
  PumpMessages(0);

  m_nBytesBefore = 0;
  m_nJobBytes = 0;
  m_nCurrent = 0;
  // The packed record's fields go in as values: make_unique would bind
  // references to them.
  m_output = std::make_unique<CWaveOutput>(+m_settings.Driver, +m_settings.BufferSize, +m_settings.UseHighPriority,
                                           sectorsPerBuffer, extraPerSector, +m_settings.Normalize);
  m_pFedWriter = m_output->FillWriter();
  m_nElementBytes = m_pFedWriter->ElementBytes();
  // A plug-in writer that waits for its instance unit keeps the window alive
  // and gives up when the copy is cancelled.
  m_output->SetWaitStep([this] {
    PumpMessages(0);
    return !CancelRequested();
  });
  for (int i = 0; i < m_nTracks; ++i) {
    TTrackList track{};
    track.TrackNumber = static_cast<uint8_t>(m_pCD->ReadTrackNumberAt(m_pTracks[i]));
    if (m_pCD->ReadTrackInfo(track)) m_nJobBytes += uint32_t(track.Length) * 2352u;
  }

  if (m_settings.DisableScreenSaver) {
    BOOL active = FALSE;
    if (SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &active, 0) && active) {
      SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDWININICHANGE);
      m_bScreenSaverOff = true;
    }
  }

  m_dwJobStart = GetTickCount();
  DWORD pauseStamp = GetTickCount();
  for (int i = 0; i < m_nTracks; ++i) {
    m_nCurrent = i;
    TTrackStep step;
    step.Position = i;
    step.Index = m_pTracks[i];
    m_dwTrackStart = GetTickCount();
    m_dwJobStart += GetTickCount() - pauseStamp;

    step.Track.TrackNumber = static_cast<uint8_t>(m_pCD->ReadTrackNumberAt(step.Index));
    m_pCD->ReadTrackInfo(step.Track);
    m_nItemBytes = uint32_t(step.Track.Length) * 2352u;

    std::optional<TTrackFailure> failure = OpenOutput(step);
    if (!failure) failure = CopyTrack(step);
    if (!failure) failure = FinishTrack(step);
    if (failure) {
      EndFailed(*failure, step.FullPath);
      return;
    }
    pauseStamp = GetTickCount();
  }

  RestoreScreenSaver();
  // A file that may differ from the disc is named in the last line, sounds
  // the warning and keeps an automatic copy's window open and its disc in.
  const bool clean = m_differences.Clean();
  const std::string last = m_differences.ClosingLine(long(m_nJobBytes / kAudioSectorBytes));
  if (m_settings.PlaySound) MessageBeep(clean ? MB_OK : MB_ICONEXCLAMATION);
  // Posted like the progress of the copy, so that it comes after every line
  // the copy posted.
  PostText(last);
  m_pProgressDlg->OfferClose(AfxLoadString(IDS_CLOSE));
  if (automatic && clean) {
    m_nState = 0;
    if (host) host->SetStopBatch(FALSE);
  } else {
    WaitForClose();
  }
  kelui::RunOnUiThread([parent] {
    if (CWnd* w = CWnd::FromHandle(parent)) w->SetFocus();
  });
  PumpMessages(0);
  m_output.reset();
  m_pFedWriter = nullptr;
}

std::optional<CTrackCopyJob::TTrackFailure> CTrackCopyJob::OpenOutput(TTrackStep& step) {
  if (!m_pCDInfo->BuildPathName(m_settings.LastPath, step.Index, 0, m_settings.PathOpt, m_settings.ReplaceSpace,
                                step.Folder))
    return TTrackFailure{AfxFormatString1(IDS_COPY_FOLDER_TOO_LONG, step.Folder), true, false, -1, false, false};
  m_pCDInfo->BuildFileName(step.Index, 0, m_settings.FileOpt, m_settings.ReplaceSpace, step.FileName);
  BuildOutputFileName(step.Folder, step.FileName, m_settings, step.FullPath);

  TPlugInTagInfo tag;
  std::memset(&tag, 0, sizeof tag);
  tag.Size = sizeof tag;
  CopyTag(tag.TrackName, m_pCDInfo->GetTrackName(step.Index));
  CopyTag(tag.DiscTitle, m_pCDInfo->m_szTitle);
  const char* artist = m_pCDInfo->GetTrackArtist(step.Index);
  CopyTag(tag.Artist, artist && *artist ? artist : m_pCDInfo->m_szArtist);
  CopyTag(tag.Category, m_pCDInfo->m_szCategory);
  tag.TrackIndex = static_cast<uint8_t>(step.Index);

  TWaveOutputParams params;
  FillOutputParams(step.FullPath, m_settings, &tag, &params);
  m_output->Init(params);
  if (int code = m_output->Lasterror()) {
    const bool cancelled = code == ERR_COPY_STOPPED;  // the wait for a plug-in's unit was cancelled
    return TTrackFailure{cancelled ? EngineErrorText(code) : WriterErrorText(code), true, cancelled, -1, true, true,
                         cancelled ? 0 : code};
  }
  return std::nullopt;
}

std::optional<CTrackCopyJob::TTrackFailure> CTrackCopyJob::CopyTrack(const TTrackStep& step) {
  TDriveInfo now{};
  if (m_pSCSI) now = m_pSCSI->GetInfo();
  const int i = step.Position;
  const int audioTest = (now.PerformDATest == 2 || (now.PerformDATest == 1 && i > 0)) ? 0 : 1;
  const uint32_t spinUp = (now.SpinUpMode == 0 || (now.SpinUpMode == 1 && i == 0)) ? uint32_t(now.SpinUpTime) : 0;
  CCDAdress start;
  start.SetHSG(step.Track.Start);
  m_nBlockSectors.store(
      CCopyDifferences::BlockSectors(m_pCD->GetMaxSektors(), m_bUseC2 != 0, m_nMaxTransfer, m_nElementBytes,
                                     step.Track.Length));
  auto engine = std::make_unique<CTrackCopyMT>(this, m_pCD, m_pFedWriter, start, step.Track.Length,
                                               +m_settings.KillZero, audioTest, spinUp, +m_settings.UseHighPriority,
                                               m_bUseC2, m_nSpinDown, 0);
  if (int code = engine->Lasterror()) {
    const bool cancelled = code == ERR_COPY_STOPPED;
    return TTrackFailure{EngineErrorText(code), true, cancelled, -1, true};
  }
  // Cancel acts on the engine only while it is published here.
  struct Published {
    std::atomic<CTrackCopyMT*>& slot;
    ~Published() { slot.store(nullptr); }
  } published{m_pEngine};
  m_pEngine.store(engine.get());
  PumpMessages(0);

  engine->Copy();
  if (int code = engine->Lasterror()) {
    const bool cancelled = code == ERR_COPY_STOPPED;
    // A failed drive command is explained from the drive's sense data.
    ICopyHost* host = kelcopy::GetCopyHost();
    const bool sense = code == ERR_SCSI_COMMAND && m_pSCSI && host;
    std::string reason = sense ? AfxLoadString(host->ReportSenseError(m_pSCSI, FALSE)) : EngineErrorText(code);
    // A read that failed names the first sector that did not read.
    const long failedSector =
        code == ERR_READ_FAILED || code == ERR_SCSI_COMMAND ? engine->GetFailedAdress().GetHSG() : -1;
    // A write that failed: the writer tells the file and the reason.
    const int writerCode = code == ERR_FILE_WRITE ? code : 0;
    return TTrackFailure{std::move(reason), !sense, cancelled, failedSector, true, true, writerCode};
  }
  return std::nullopt;
}

std::optional<CTrackCopyJob::TTrackFailure> CTrackCopyJob::FinishTrack(const TTrackStep& step) {
  int abort = 0;
  while (m_pFedWriter->GetBufferFullRatio() >= 0.01) {
    WritePercent(100.0f);
    // Steps of 200 ms, each ended as soon as the writer has emptied the
    // ring, so that the next track does not wait for the rest of a step.
    m_pFedWriter->WaitForEmpty(200);
    PumpMessages(0);
    if (CancelRequested()) {
      abort = 1;
      break;
    }
  }
  if (m_settings.Normalize) PostText(AfxLoadString(IDS_NORMALIZING));
  m_output->Done(abort);
  // The file is whole only when the writer (and the gain pass) reported
  // nothing; a file finished early by Close is not whole either.
  // Close during the wait for a plug-in's instance unit (the output of a
  // normalized file starts here) ends the copy as stopped by the user.
  const int writerCode = m_output->Lasterror();
  const bool cancelled = abort || writerCode == ERR_COPY_STOPPED;
  if (cancelled || writerCode)
    return TTrackFailure{cancelled ? EngineErrorText(ERR_COPY_STOPPED) : WriterErrorText(writerCode), true, cancelled,
                         -1, false, true, cancelled ? 0 : writerCode};
  WritePercent(100.0f);
  m_nBytesBefore += m_nItemBytes;

  // A playlist that cannot be written (a link planted at its name is
  // never followed) is named in the window; the copy goes on.
  auto addToPlaylist = [&](const std::string& playlist) {
    if (!kelpath::WriteTextFile(playlist, std::string(step.FullPath) + "\n", true))
      PostText(AfxFormatString(IDS_PLAYLIST_FAILED, playlist.c_str()));
  };
  if (m_settings.WriteLocalPlaylist) addToPlaylist(std::string(step.Folder) + m_settings.LocalPlaylistName);
  if (m_settings.WriteGlobalPlaylist) addToPlaylist(kelpath::MapDefaultPath(m_settings.GlobalPlaylistName));
  // Close during a waited command: the copy ends as stopped by the user,
  // with the message box and without a line about the file.
  if (!RunScript(step.FullPath, step.Folder, step.Index))
    return TTrackFailure{EngineErrorText(ERR_COPY_STOPPED), true, true, -1, false, false};
  return std::nullopt;
}

void CTrackCopyJob::RestoreScreenSaver() {
  if (m_bScreenSaverOff) SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDWININICHANGE);
  m_bScreenSaverOff = false;
}

void CTrackCopyJob::EndFailed(const TTrackFailure& failure, const std::string& outputPath) {
  if (failure.OutputOpen) m_output->Done(1);
  std::string reason = failure.Reason;
  if (failure.WriterCode) {
    const TWriteFailure why = m_output->LastFailure();
    reason = WriterFailureText(failure.WriterCode, why.File, why.SystemError, why.Removed);
  }
  ReportFailedTrack(reason, failure.NamesFile ? outputPath : std::string(), failure.ShowBox, failure.Cancelled,
                    failure.FailedSector);
  m_output.reset();
  m_pFedWriter = nullptr;
  RestoreScreenSaver();
  if (failure.Cancelled) return;
  m_pProgressDlg->OfferClose(AfxLoadString(IDS_CLOSE));
  WaitForClose();
}

// ---- the script ------------------------------------------------------------------

bool CTrackCopyJob::RunScript(const char* fullPath, const char* folder, int index) {
  const int count = m_script.GetCount();
  if (!m_bUseScript || count == 0) return true;
  PostText(AfxLoadString(IDS_EXECUTING_SCRIPT));
  const std::string path = fullPath;
  const size_t cut = path.find_last_of("\\/");
  const std::string fileName = cut == std::string::npos ? path : path.substr(cut + 1);
  // Why a line is not run, when the list of lines says more than "Error in
  // script" (0: nothing more).
  auto reasonText = [](CScriptList::ExpandFailure why) -> UINT {
    switch (why) {
      case CScriptList::ExpandFailure::TooLong: return IDS_SCRIPT_TOO_LONG;
      case CScriptList::ExpandFailure::Joins: return IDS_SCRIPT_VALUE_JOINS;
      case CScriptList::ExpandFailure::ReadAgain: return IDS_SCRIPT_VALUE_READ_AGAIN;
      case CScriptList::ExpandFailure::InPattern: return IDS_SCRIPT_VALUE_PATTERN;
      default: return 0;
    }
  };
  // Walked in order, each entry once: the list is linked, not indexed.
  for (const TScriptCommand& entry : m_script) {
    char line[260];
    BOOL wait = FALSE;
    CScriptList::ExpandFailure failure = CScriptList::ExpandFailure::None;
    int failedAt = -1;
    if (!CScriptList::ExpandEntry(entry, line, &wait, fileName.c_str(), folder, m_pCDInfo->m_szTitle,
                                  OrEmpty(m_pCDInfo->GetTrackName(index)), OrEmpty(m_pCDInfo->GetTrackArtist(index)),
                                  m_pCDInfo->m_szCategory, m_pCDInfo->m_szArtist, &failure, &failedAt)) {
      PostText(entry.Command);
      if (const UINT reason = reasonText(failure)) {
        // The placeholder named as the user wrote it ("%T").
        const std::string placeholder =
            failedAt >= 0 ? std::string(entry.Command + failedAt, 2) : std::string();
        PostText(placeholder.empty() ? AfxLoadString(reason) : AfxFormatString(reason, placeholder.c_str()));
      }
      PostText(AfxLoadString(IDS_SCRIPT_ERROR));
      return true;
    }
    PostText(line);
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE,
                        entry.UseCommandProcessor ? CREATE_VIA_COMMAND_PROCESSOR : 0, nullptr, nullptr, &startup,
                        &process)) {
      PostText(AfxLoadString(IDS_SCRIPT_NOT_STARTED));
      return true;
    }
    CloseHandle(process.hThread);
    if (wait) {
      for (;;) {
        const DWORD got = WaitForSingleObject(process.hProcess, 200);
        if (got == WAIT_OBJECT_0) break;
        if (got != WAIT_TIMEOUT) {
          PostText(AfxLoadString(IDS_SCRIPT_FAILED));
          CloseHandle(process.hProcess);
          return true;
        }
        PumpMessages(0);
        if (CancelRequested()) {
          // The command goes on by itself and is reaped when it ends.
          CloseHandle(process.hProcess);
          return false;
        }
      }
      DWORD code = 0;
      if (!GetExitCodeProcess(process.hProcess, &code)) {
        PostText(AfxLoadString(IDS_SCRIPT_FAILED));
        CloseHandle(process.hProcess);
        return true;
      }
      PostText(AfxFormatString(IDS_RETURN_VALUE, int(code)));
    }
    CloseHandle(process.hProcess);
  }
  return true;
}

// ---- message pumps -------------------------------------------------------------

void CTrackCopyJob::PumpMessages(int waiting) {
  // The progress window lives on the user-interface thread, so its Cancel
  // reaches this thread only as the flag.
  kelcopy::PumpProgressMessages(waiting, m_settings.UseHighPriority != 0, 0, [this] {
    CTrackCopyMT* engine = m_pEngine.load();
    if (CancelRequested() && engine) engine->StopCopy();
  });
}

// ---- callbacks -----------------------------------------------------------------

void CTrackCopyJob::WriteInit() {
  const char* name = m_pCDInfo ? m_pCDInfo->GetTrackName(m_pTracks[m_nCurrent]) : nullptr;
  PostText(AfxFormatString(IDS_COPYING_TRACK, OrEmpty(name)));
  Reporter().Restart();
}

void CTrackCopyJob::WritePercent(float percent) {
  CCopyProgressReporter::TPercentFigures figures;
  figures.JobBytes = m_nJobBytes;
  figures.BytesBefore = m_nBytesBefore;
  figures.ItemBytes = m_nItemBytes;
  figures.ItemStart = m_dwTrackStart;
  figures.JobStart = m_dwJobStart;
  Reporter().Percent(percent, m_settings.DisplayOverallPerformance != 0, m_pFedWriter, figures, true);
}

void CTrackCopyJob::WriteReading() { Reporter().Reading(); }
void CTrackCopyJob::WriteReadingEnd() {}
void CTrackCopyJob::WriteSynch() { Reporter().Post(COPYPROGRESS_SYNCH); }
void CTrackCopyJob::WriteSynchEnd() { Reporter().Post(COPYPROGRESS_SYNCHEND); }
void CTrackCopyJob::WriteFlushing() { Reporter().Flushing(); }
void CTrackCopyJob::WriteFlushingEnd() { Reporter().FlushingEnd(); }
void CTrackCopyJob::WriteSynchError() {
  Reporter().SynchError();
  m_differences.SynchFailure(m_nBlockSectors.load());
}

void CTrackCopyJob::WriteBufferUnderrun(CCDAdress address) {
  if (m_settings.ReportBufferUnderruns) Reporter().Underrun(address);
}

void CTrackCopyJob::WriteReRead(CCDAdress address, long count) { Reporter().ReRead(address, count); }
void CTrackCopyJob::WriteSektorsSkipped(CCDAdress address, long count) {
  Reporter().Skipped(address, count);
  m_differences.Skipped(address, count);
}

void CTrackCopyJob::WriteMinimumSektorsNotReached(CCDAdress address, long count, unsigned long copies) {
  Reporter().MinimumNotReached(address, count, copies);
  m_differences.BelowMinimum(address, count);
}

void CTrackCopyJob::WriteDone() {
  m_pProgressDlg->SetControlIcon(IDC_WRITEICON, m_pProgressDlg->m_hIconWriteOff);
  PumpMessages(0);
}

void CTrackCopyJob::OnIdle(int waiting) { PumpMessages(waiting); }
