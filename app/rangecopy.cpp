// The drive document's copies of one range into one chosen file: Copy range
// (a range inside an audio track, chosen in the copy-selection dialog) and
// Copy all tracks to one file (the disc's first run of audio tracks). Both
// run on the user-interface thread through CRangeCopyMT, whose pump keeps
// the windows alive while the engine reads.
//
// From the dialog's OK until the command returns, the drive stays busy, the
// view stays disabled and every command of every window is refused, so that
// nothing can reach the drive, the document or the view under the copy's
// feet (the wait for Close and the normalize pass included).
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/copyselection.h"
#include "app/senseerror.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "copy/copyerrors.h"
#include "copy/copyprogressdlg.h"
#include "copy/outputname.h"
#include "copy/plugintag.h"
#include "copy/rangecopymt.h"
#include "copy/rangerule.h"
#include "copy/waveoutput.h"
#include "discinfo/cdinfo.h"
#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/scsicd.h"
#include "platform/path/path.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/rangecopy_ids.h"

namespace {

constexpr DWORD kPollPeriod = 700;

std::string CurrentFolder() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  return ec ? std::string() : cwd;
}

// Delivers every waiting message of this thread to its window, with the
// application's idle work after each (before the copy starts).
void DeliverWaiting() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    if (CWinApp* app = AfxGetApp()) app->OnIdle(0);
  }
}

// The normalize pass's step while the writer's Done runs on this thread.
void PumpUiMessages() {
  if (!kelui::IsUiThread()) return;
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  }
}

// The drive, its view and every command held from OK until the command
// returns.
class CommandHold {
 public:
  CommandHold(CWinKel32App* app, int drive, CWnd* view) : app_(app), drive_(drive), view_(view) {
    kelui::HoldCommands(true);
    if (app_) app_->SetDriveBusy(drive_, TRUE);
    if (view_) view_->EnableWindow(FALSE);
  }
  ~CommandHold() {
    if (view_) view_->EnableWindow(TRUE);
    if (app_) app_->SetDriveBusy(drive_, FALSE);
    kelui::HoldCommands(false);
  }
  CommandHold(const CommandHold&) = delete;
  CommandHold& operator=(const CommandHold&) = delete;

 private:
  CWinKel32App* app_;
  int drive_;
  CWnd* view_;
};

}  // namespace

void CWinKel32Doc::PollNow() {
  m_dwLastPoll = GetTickCount() - kPollPeriod;
  OnIdle();
}

BOOL CWinKel32Doc::FindAudioRun(int32_t* start, int32_t* length) const {
  if (!m_pCD) return FALSE;
  // The disc's tracks in the order of its list (its first track need not be 1).
  const int n = m_pCD->ReadTrackCount();
  TTrackList first{}, last{};
  int i = 0;
  while (i < n && !(ReadTrack(TrackNumberAt(i), first) && !first.DataTrack)) ++i;
  if (i == n) return FALSE;
  last = first;
  for (++i; i < n; ++i) {
    TTrackList t;
    if (!ReadTrack(TrackNumberAt(i), t) || t.DataTrack) break;
    last = t;
  }
  // The last audio track's length already ends where a data track's pregap
  // of the same session begins (the table of contents reader takes it off).
  if (start) *start = first.Start;
  if (length) *length = last.Start + last.Length - first.Start;
  return TRUE;
}

void CWinKel32Doc::CopyRange(int track, CWnd* view) {
  CWinKel32App* app = GetKelApp();
  if (!app || !m_pCD || !m_pCDInfo || IsBusy() || kelui::CommandsHeld()) return;
  PollNow();
  TTrackList t;
  if (!ReadTrack(TrackNumberAt(track), t) || t.DataTrack) return;
  if (m_AudioStatus.Playing || m_AudioStatus.Paused) m_pCD->Stop_Audio();
  m_pCD->Lasterror();

  const TSettings snapshot = app->m_settings;
  if (snapshot.LastPath[0] && chdir(snapshot.LastPath) != 0) {
    // A folder that is gone: the dialog opens in the current one.
  }
  char fileName[kNameFieldSize];
  m_pCDInfo->BuildFileName(track, 0, snapshot.FileOpt, snapshot.ReplaceSpace, fileName);
  std::string filter, extension;
  RangeCopyFilter(snapshot, &filter, &extension);
  const unsigned changes = m_nDiscChanges;

  TRangeChoice choice;
  choice.Start = t.Start;
  choice.Length = t.Length;
  choice.UseScript = app->m_bUseScript;
  if (!ChooseRange(extension.substr(1).c_str(), fileName, filter.c_str(), view, &choice)) return;
  kelsettings::CopyTextField(app->m_settings.LastPath, CurrentFolder());
  app->m_bUseScript = choice.UseScript;

  if (!DriveStillOurs(changes)) return;
  // The dialog's rule again, on the disc as the drive lists it now.
  if (!RangeIsCopyable(m_pCD, choice.Start, choice.Length)) return;

  TPlugInTagInfo tag;
  std::memset(&tag, 0, sizeof tag);
  tag.Size = sizeof tag;
  const char* name = m_pCDInfo->GetTrackName(track);
  const char* artist = m_pCDInfo->GetTrackArtist(track);
  kelsettings::CopyTextField(tag.TrackName, name ? name : "");
  kelsettings::CopyTextField(tag.DiscTitle, m_pCDInfo->m_szTitle);
  kelsettings::CopyTextField(tag.Artist, artist && *artist ? artist : m_pCDInfo->m_szArtist);
  kelsettings::CopyTextField(tag.Category, m_pCDInfo->m_szCategory);
  tag.TrackIndex = static_cast<uint8_t>(track);
  RunRangeCopy(choice.Path.c_str(), choice.Start, choice.Length, snapshot, tag, view);
}

void CWinKel32Doc::CopyAllToOneFile(CWnd* view) {
  CWinKel32App* app = GetKelApp();
  if (!app || !m_pCD || !m_pCDInfo || IsBusy() || kelui::CommandsHeld()) return;
  PollNow();
  int32_t start = 0, length = 0;
  if (!FindAudioRun(&start, &length)) return;
  if (m_AudioStatus.Playing || m_AudioStatus.Paused) m_pCD->Stop_Audio();
  m_pCD->Lasterror();

  const TSettings snapshot = app->m_settings;
  if (snapshot.LastPath[0] && chdir(snapshot.LastPath) != 0) {
    // A folder that is gone: the dialog opens in the current one.
  }
  char fileName[sizeof m_pCDInfo->m_szTitle];
  kelsettings::CopyTextField(fileName, m_pCDInfo->m_szTitle);
  m_pCDInfo->ReplaceInvalidChars(fileName);
  std::string filter, extension;
  RangeCopyFilter(snapshot, &filter, &extension);
  const unsigned changes = m_nDiscChanges;

  CFileDialog dlg(FALSE, extension.substr(1).c_str(), fileName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                  filter.c_str(), view);
  if (dlg.DoModal() != IDOK) return;
  kelsettings::CopyTextField(app->m_settings.LastPath, CurrentFolder());

  if (!DriveStillOurs(changes)) return;
  // The run as the disc now lists it (the same disc: the same run).
  if (!FindAudioRun(&start, &length) || !RangeIsCopyable(m_pCD, start, length)) return;

  TPlugInTagInfo tag;
  std::memset(&tag, 0, sizeof tag);
  tag.Size = sizeof tag;
  kelsettings::CopyTextField(tag.DiscTitle, m_pCDInfo->m_szTitle);
  kelsettings::CopyTextField(tag.Artist, m_pCDInfo->m_szArtist);
  kelsettings::CopyTextField(tag.Category, m_pCDInfo->m_szCategory);
  tag.TrackIndex = 0;
  RunRangeCopy(dlg.GetPathName().c_str(), start, length, snapshot, tag, view);
}

BOOL CWinKel32Doc::DriveStillOurs(unsigned changes) {
  // While the dialog was open another command may have started on the
  // drive, or the disc may have been changed; a preview the dialog started
  // still plays.
  if (IsBusy() || kelui::CommandsHeld()) return FALSE;
  if (!DiscUnchangedSince(changes) || IsBusy()) return FALSE;
  if (m_AudioStatus.Playing || m_AudioStatus.Paused) m_pCD->Stop_Audio();
  m_pCD->Lasterror();
  return TRUE;
}

void CWinKel32Doc::RunRangeCopy(const char* path, int32_t start, int32_t length, const TSettings& snapshot,
                                const TPlugInTagInfo& tagInfo, CWnd* view) {
  CWinKel32App* app = GetKelApp();
  if (!m_pCD || !path || !*path || length <= 0) return;
  CommandHold hold(app, m_nDrive, view);

  // The folder of the chosen file becomes the current one: the free-space
  // query asks about it.
  std::string folder = path;
  const size_t cut = folder.find_last_of("/\\");
  folder = cut == std::string::npos ? std::string() : cut == 0 ? std::string("/") : folder.substr(0, cut);
  if (!folder.empty() && chdir(folder.c_str()) != 0) {
    // A folder that cannot be entered: the writer's Init reports it.
  }
  if (!RangeFitsCurrentFolder(length, snapshot)) {
    AfxMessageBox(AfxLoadString(IDS_NO_DISKSPACE_RANGE).c_str(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }

  const TDriveInfo info = m_pCD->GetInfo();
  const int sectorsPerElement =
      SektorsPerElement(info.MaxSektors, info.UseC2ErrorInfo != 0, m_pCD->GetMaxTransferBytes());
  const uint32_t extraPerSector = info.UseC2ErrorInfo ? kC2SectorBytes : 0;
  auto* output = new CWaveOutput(snapshot.Driver, snapshot.BufferSize, snapshot.UseHighPriority, sectorsPerElement,
                                 extraPerSector, snapshot.Normalize);
  CBaseWaveMT* fed = output->FillWriter();
  CWaveOutput::SetMessageStep(&PumpUiMessages);

  TPlugInTagInfo tag = tagInfo;
  TWaveOutputParams params;
  FillOutputParams(path, snapshot, &tag, &params);
  output->Init(params);
  if (int code = output->Lasterror()) {
    output->Done(1);
    const TWriteFailure why = output->LastFailure();
    if (code == ERR_COPY_STOPPED)
      ShowEngineError(code);  // the wait for a plug-in's instance unit was cancelled
    else
      ShowWriterFailure(code, why.File, why.SystemError, why.Removed);
    delete output;
    return;
  }

  m_pCD->LockDoor(1);
  m_pCD->Lasterror();
  const int audioTest = info.PerformDATest == 2 ? 0 : 1;
  const uint32_t spinUp = (info.SpinUpMode == 0 || info.SpinUpMode == 1) ? uint32_t(info.SpinUpTime) : 0;
  CCDAdress from;
  from.SetHSG(start);
  CRangeCopyMT engine(m_pCD, fed, from, length, snapshot.KillZero, audioTest, spinUp, snapshot.UseHighPriority,
                      info.UseC2ErrorInfo, info.SpinDown, 0);
  engine.m_pParent = view;
  engine.m_pFedWriter = fed;
  engine.m_pDrive = m_pCD;
  engine.m_nMode = m_pCD->GetMode();
  engine.m_nSectors = length;
  engine.m_pProgressDlg = new CCopyProgressDlg(view);
  engine.m_bHighPriority = snapshot.UseHighPriority;
  engine.m_pLiveSettings = app ? &app->m_settings : nullptr;
  if (int code = engine.Lasterror()) {
    ShowEngineError(code);
    output->Done(1);
    delete output;
    m_pCD->LockDoor(0);
    m_pCD->Lasterror();
    engine.SetFailed();
    return;  // the engine's destructor closes the window that never showed
  }

  DeliverWaiting();
  bool screenSaverOff = false;
  if (snapshot.DisableScreenSaver) {
    BOOL active = FALSE;
    if (SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &active, 0) && active) {
      SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDWININICHANGE);
      screenSaverOff = true;
    }
  }
  engine.Copy();
  if (screenSaverOff) SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDWININICHANGE);
  // The door opens again now; the drive and the view stay held until the
  // window is closed.
  m_pCD->LockDoor(0);
  m_pCD->Lasterror();

  if (int code = engine.Lasterror()) {
    output->Done(1);
    const TWriteFailure why = output->LastFailure();
    if (code == ERR_SCSI_COMMAND)
      ::ReportSenseError(m_pCD, FALSE);
    else if (code == ERR_FILE_WRITE)
      ShowWriterFailure(code, why.File, why.SystemError, why.Removed);
    else
      ShowEngineError(code);
    engine.SetFailed();
  } else {
    output->Done(0);
    // The file is whole only when the writer (and the normalize pass)
    // reported nothing; otherwise it stays under its incomplete name. Close
    // during the wait for a plug-in's instance unit stops the copy.
    if (int writerCode = output->Lasterror()) {
      const TWriteFailure why = output->LastFailure();
      if (writerCode == ERR_COPY_STOPPED)
        ShowEngineError(writerCode);
      else
        ShowWriterFailure(writerCode, why.File, why.SystemError, why.Removed);
      engine.SetFailed();
    }
  }
  delete output;
}  // the engine's destructor: the final line and the wait for Close
