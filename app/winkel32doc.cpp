#include "app/winkel32doc.h"

#include <QAbstractButton>
#include <QToolBar>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/copytrackdlg.h"
#include "app/copytracksdlg.h"
#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32view.h"
#include "copy/copyjob.h"
#include "copy/outputname.h"
#include "copy/overwritedlg.h"
#include "copy/plugin.h"
#include "discinfo/cdinfo.h"
#include "engine/mapdrive.h"
#include "engine/scsicd.h"
#include "platform/path/path.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/copydialogs_ids.h"
#include "resources/copy_ids.h"
#include "resources/resource.h"
#include "resources/shell_ids.h"

namespace {

constexpr DWORD kPollPeriod = 700;
constexpr long kTwoSeconds = 150;

std::string Field(const char* s, size_t size) { return std::string(s, strnlen(s, size)); }

bool HasTrackNumberCode(const char* pattern) {
  for (const char* code : {"%u", "%U", "%z", "%Z"})
    if (std::strstr(pattern, code)) return true;
  return false;
}

// Keeps the poll, automatic copies, lookups and other copies away from a
// drive while a copy command waits for its dialog.
class DriveHold {
 public:
  DriveHold(CWinKel32App* app, int drive) : app_(app), drive_(drive), was_(app->IsDriveBusy(drive)) {
    app_->SetDriveBusy(drive_, TRUE);
  }
  ~DriveHold() { app_->SetDriveBusy(drive_, was_); }
  DriveHold(const DriveHold&) = delete;
  DriveHold& operator=(const DriveHold&) = delete;

 private:
  CWinKel32App* app_;
  int drive_;
  BOOL was_;
};

// A path as the file system resolves it for the comparison of output
// files: one separator kind, no doubled separators, letters in one case
// (output often goes to media that ignore the case).
std::string OutputKey(const std::string& path) {
  std::string key;
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return key;
}

}  // namespace

CWinKel32Doc::CWinKel32Doc() {
  ON_COMMAND(ID_STOP, &CWinKel32Doc::OnStop);
  ON_COMMAND(ID_PAUSE, &CWinKel32Doc::OnPause);
  ON_COMMAND(ID_EJECT, &CWinKel32Doc::OnEject);
  ON_COMMAND(ID_SKIP_BACK, &CWinKel32Doc::OnSkipBack);
  ON_COMMAND(ID_SKIP, &CWinKel32Doc::OnSkip);
}

CWinKel32Doc::~CWinKel32Doc() {
  delete m_pCD;
  delete m_pCDInfo;
}

BOOL CWinKel32Doc::OnNewDocument() {
  if (!CDocument::OnNewDocument()) return FALSE;
  CWinKel32App* app = GetKelApp();
  if (!app || app->m_nOpeningDrive < 0 || !app->m_pDriveMap) return FALSE;
  if (app->m_nOpeningDrive >= app->m_pDriveMap->GetMaxDrives()) return FALSE;
  m_nDrive = app->m_nOpeningDrive;
  m_pCD = new CSCSICD(app->m_pDriveMap->GetInfo(m_nDrive));
  m_pCDInfo = new CCDInfo(m_pCD);
  UpdateTitle();
  m_bCDPresent = m_pCD->Get_DriveStatus().DriveReady != 0 ? TRUE : FALSE;
  m_pCD->Lasterror();
  return TRUE;
}

void CWinKel32Doc::UpdateTitle() {
  CWinKel32App* app = GetKelApp();
  if (!app || !app->m_pDriveMap || m_nDrive < 0 || m_nDrive >= app->m_pDriveMap->GetMaxDrives()) return;
  const TDriveInfo& info = app->m_pDriveMap->GetInfo(m_nDrive);
  std::string vendor = Field(info.VendorID, sizeof info.VendorID);
  std::string product = Field(info.ProductID, sizeof info.ProductID);
  char title[512];
  if (info.HostadapterNumber < app->m_pDriveMap->GetMaxHostAdapters() || !g_bWinNT) {
    snprintf(title, sizeof title, "%s %s   ID:%d   LUN:%d", vendor.c_str(), product.c_str(), info.ID, info.LUN);
  } else {
    std::string format = AfxLoadString(IDS_TITLE_LETTER);
    char letter[2] = {static_cast<char>('A' + info.ID), 0};
    // The format comes from the string table and has three %s.
    std::string text = format;
    const std::string args[3] = {vendor, product, letter};
    std::string out;
    int used = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && used < 3) {
        out += args[used++];
        ++i;
      } else {
        out += text[i];
      }
    }
    snprintf(title, sizeof title, "%s", out.c_str());
  }
  SetTitle(title);
}

void CWinKel32Doc::OnCloseDocument() {
  std::vector<CView*> views = GetViews();
  for (CView* v : views)
    if (auto* view = dynamic_cast<CWinKel32View*>(v)) view->SaveLayout();
  CDocument::OnCloseDocument();
}

BOOL CWinKel32Doc::IsBusy() const {
  CWinKel32App* app = GetKelApp();
  return app && app->IsDriveBusy(m_nDrive);
}

BOOL CWinKel32Doc::ReadTrack(int number, TTrackList& track) const {
  if (!m_pCD || number < 1 || number > 99) return FALSE;
  std::memset(&track, 0, sizeof track);
  track.TrackNumber = static_cast<uint8_t>(number);
  return m_pCD->ReadTrackInfo(track) != 0;
}

BOOL CWinKel32Doc::ButtonPressed(UINT id) const {
  CWinKel32App* app = GetKelApp();
  auto* frame = app ? dynamic_cast<CMainFrame*>(app->m_pMainWnd) : nullptr;
  if (!frame) return FALSE;
  CToolBar& bar = frame->m_wndPlayerBar;
  int index = bar.CommandToIndex(id);
  if (index < 0 || !bar.GetToolBar()) return FALSE;
  auto* button = qobject_cast<QAbstractButton*>(bar.GetToolBar()->widgetForAction(bar.GetButtonAction(index)));
  return button && button->isDown();
}

void CWinKel32Doc::OnIdle() {
  // No drive is polled while a copy runs on this thread: an insertion seen
  // now would start a copy beside it; it is seen once the copy has ended.
  if (!m_pCD || IsBusy() || kelui::CommandsHeld()) return;
  DWORD now = GetTickCount();
  if (!m_AudioStatus.Playing && now - m_dwLastPoll < kPollPeriod) return;
  m_dwLastPoll = now;
  m_pCD->EnterDriveBusy();
  TDriveStatus status = m_pCD->Get_DriveStatus();
  int error = m_pCD->Lasterror();
  if (status.DriveReady && error == 0) {
    if (m_pCD->MediaChanged()) {
      ++m_nDiscChanges;
      m_bCDPresent = TRUE;
      // A copy of the list, so that the loop never walks a changing vector.
      std::vector<CView*> views = GetViews();
      CWinKel32App* app = GetKelApp();
      for (CView* v : views) {
        auto* view = dynamic_cast<CWinKel32View*>(v);
        if (!view) continue;
        view->OnRefresh();
        if (app && app->m_settings.AutoCopy && !app->m_bBatchCopy.load()) {
          // Data tracks are left out: they hold no audio to copy.
          std::vector<int> tracks = AudioTrackIndexes();
          if (!tracks.empty()) CopyTracks(tracks.data(), static_cast<int>(tracks.size()), view, TRUE);
        }
      }
    }
    m_AudioStatus = m_pCD->Get_AudioStatus_Info();
    m_pCD->Lasterror();
  } else if (m_pCD->MediaChanged()) {
    ++m_nDiscChanges;
    m_bCDPresent = FALSE;
    std::memset(&m_AudioStatus, 0, sizeof m_AudioStatus);
    std::vector<CView*> views = GetViews();
    for (CView* v : views)
      if (auto* view = dynamic_cast<CWinKel32View*>(v)) view->OnMediaRemoved();
  }
  m_pCD->Lasterror();
  m_pCD->LeaveDriveBusy();
  if (m_AudioStatus.Playing && ButtonPressed(ID_REWIND)) Rewind();
  if (m_AudioStatus.Playing && ButtonPressed(ID_FORWARD)) Forward();
}

DWORD CWinKel32Doc::NextPollIn(DWORD now) const {
  if (!m_pCD || IsBusy() || kelui::CommandsHeld()) return kNoPollDue;
  if (m_AudioStatus.Playing) return 0;
  // A poll later than now (now was read before it) counts as now.
  const DWORD since = static_cast<int32_t>(now - m_dwLastPoll) < 0 ? 0 : now - m_dwLastPoll;
  return since < kPollPeriod ? kPollPeriod - since : 0;
}

int CWinKel32Doc::TrackNumberAt(int index) const { return m_pCD ? m_pCD->ReadTrackNumberAt(index) : 0; }

void CWinKel32Doc::PlayTrack(BYTE index) {
  TTrackList track;
  if (!ReadTrack(TrackNumberAt(index), track) || track.DataTrack) return;
  CCDAdress start;
  start.SetHSG(track.Start);
  m_pCD->Play_Audio(start, track.Length);
  m_pCD->Lasterror();
}

void CWinKel32Doc::OnPause() {
  OnIdle();
  if (!m_pCD) return;
  if (m_AudioStatus.Paused)
    m_pCD->Resume_Audio();
  else
    m_pCD->Pause_Audio();
  m_pCD->Lasterror();
}

void CWinKel32Doc::OnStop() {
  OnIdle();
  if (!m_pCD) return;
  if (m_AudioStatus.Playing || m_AudioStatus.Paused) {
    m_pCD->Stop_Audio();
    m_pCD->Lasterror();
  }
}

void CWinKel32Doc::OnEject() {
  OnIdle();
  if (!m_pCD) return;
  if (!m_bCDPresent) {
    DWORD before = GetTickCount();
    m_pCD->CloseTray();
    m_pCD->Lasterror();
    // A close that takes this long moved a tray that was open.
    if (GetTickCount() - before > kPollPeriod) return;
  }
  if (m_AudioStatus.Playing || m_AudioStatus.Paused) {
    m_pCD->Stop_Audio();
    m_pCD->Lasterror();
  }
  m_pCD->EjectDisk();
  m_pCD->Lasterror();
}

void CWinKel32Doc::PlayTrackNumber(int number, BOOL keepPaused) {
  TTrackList track;
  if (!ReadTrack(number, track) || track.DataTrack) return;
  CCDAdress start;
  start.SetHSG(track.Start);
  m_pCD->Play_Audio(start, track.Length);
  m_pCD->Lasterror();
  if (keepPaused) {
    m_pCD->Pause_Audio();
    m_pCD->Lasterror();
  }
}

void CWinKel32Doc::OnSkipBack() {
  if (!m_pCD || !m_bCDPresent || IsBusy() || !(m_AudioStatus.Playing || m_AudioStatus.Paused)) return;
  int target = m_AudioStatus.Track;
  if (m_AudioStatus.Relative.GetHSG() <= kTwoSeconds) {
    if (m_AudioStatus.Track <= 1) return;
    target = m_AudioStatus.Track - 1;
  }
  PlayTrackNumber(target, m_AudioStatus.Paused);
}

void CWinKel32Doc::OnSkip() {
  if (!m_pCD || !m_bCDPresent || IsBusy() || !(m_AudioStatus.Playing || m_AudioStatus.Paused)) return;
  if (m_AudioStatus.Track >= m_pCD->ReadMaxTracks()) return;
  PlayTrackNumber(m_AudioStatus.Track + 1, m_AudioStatus.Paused);
}

void CWinKel32Doc::Rewind() {
  if (!m_pCD || m_AudioStatus.Relative.GetHSG() < kTwoSeconds) return;
  TTrackList track;
  if (!ReadTrack(m_AudioStatus.Track, track)) return;
  long from = m_AudioStatus.Absolute.GetHSG() - 2 * kTwoSeconds;
  CCDAdress start;
  start.SetHSG(from);
  m_pCD->Play_Audio(start, track.Start + track.Length - from);
  m_pCD->Lasterror();
}

void CWinKel32Doc::Forward() {
  if (!m_pCD) return;
  TTrackList track;
  if (!ReadTrack(m_AudioStatus.Track, track)) return;
  if (m_AudioStatus.Relative.GetHSG() >= track.Length - kTwoSeconds) return;
  long from = m_AudioStatus.Absolute.GetHSG();
  CCDAdress start;
  start.SetHSG(from);
  m_pCD->Play_Audio(start, track.Start + track.Length - from);
  m_pCD->Lasterror();
}

// ---- copy commands -------------------------------------------------------------

std::vector<int> CWinKel32Doc::AudioTrackIndexes() const {
  std::vector<int> tracks;
  const int n = m_pCD ? m_pCD->ReadTrackCount() : 0;
  for (int i = 0; i < n && i < 99; ++i) {
    TTrackList track;
    if (ReadTrack(TrackNumberAt(i), track) && !track.DataTrack) tracks.push_back(i);
  }
  return tracks;
}

void CWinKel32Doc::CopyAllTracks(CWnd* view) {
  CWinKel32App* app = GetKelApp();
  std::vector<int> tracks = AudioTrackIndexes();
  if (tracks.empty()) {
    if (app) app->m_bCopyJobDone.store(1);
    return;
  }
  CopyTracks(tracks.data(), static_cast<int>(tracks.size()), view, TRUE);
}

void CWinKel32Doc::CopyTracks(const int* tracks, int count, CWnd* view, BOOL automatic) {
  CWinKel32App* app = GetKelApp();
  if (!app) return;
  auto done = [app] { app->m_bCopyJobDone.store(1); };
  // A drive that copies or queries already starts nothing; a waiting copy
  // from several drives goes on.
  if (!m_pCD || !m_pCDInfo || !tracks || count <= 0 || IsBusy()) {
    done();
    return;
  }

  OnIdle();
  if (m_AudioStatus.Playing || m_AudioStatus.Paused) m_pCD->Stop_Audio();
  m_pCD->Lasterror();

  const bool showDialog = app->m_settings.DisplayCopyDlg && !automatic;
  if (showDialog) {
    // The dialog's sheets may change the patterns: the names are checked
    // on the patterns set when it closes.
    const unsigned changes = m_nDiscChanges;
    INT_PTR result;
    {
      DriveHold hold(app, m_nDrive);
      CCopyTracksDlg dlg(m_pCDInfo, &app->m_settings, tracks, count, view);
      dlg.m_bUseScript = app->m_bUseScript;
      result = dlg.DoModal();
      if (result == IDOK) app->m_bUseScript = dlg.m_bUseScript;
    }
    if (result != IDOK || !DiscUnchangedSince(changes)) return;
  }
  if (!NamesUnique(tracks, count)) {
    done();
    return;
  }

  TSettings snapshot = app->m_settings;
  if (!AnchorSnapshot(snapshot) || !PrepareOutputHeld(*m_pCDInfo, tracks, count, snapshot, view)) {
    done();
    return;
  }
  // The job's own copy of the names, so that renaming tracks while it
  // copies touches nothing it reads.
  auto* names = new CCDInfo(m_pCD);
  names->CopyNames(*m_pCDInfo);
  if (!StartJob(tracks, count, view, snapshot, names, automatic)) done();
}

BOOL CWinKel32Doc::AnchorSnapshot(TSettings& snapshot) const {
  if (AnchorOutputFolders(snapshot)) return TRUE;
  AfxMessageBox(AfxFormatString1(IDS_COPY_CREATE_DIR_FAILED, std::string(kelsettings::FieldText(snapshot.LastPath))).c_str(),
                MB_OK | MB_ICONEXCLAMATION);
  return FALSE;
}

BOOL CWinKel32Doc::PrepareOutputHeld(const CCDInfo& info, const int* tracks, int count, const TSettings& snapshot,
                                     CWnd* view) {
  // The questions wait in message loops: the drive stays busy meanwhile, so
  // that no poll reloads the names asked about and no automatic copy starts
  // on it; a disc changed meanwhile ends the command without a copy.
  CWinKel32App* app = GetKelApp();
  const unsigned changes = m_nDiscChanges;
  BOOL ready;
  {
    DriveHold hold(app, m_nDrive);
    ready = PrepareOutput(info, tracks, count, snapshot, view);
  }
  return ready && DiscUnchangedSince(changes);
}

BOOL CWinKel32Doc::NamesUnique(const int* tracks, int count) const {
  const TSettings& live = GetKelApp()->m_settings;
  if (HasTrackNumberCode(live.PathOpt) || HasTrackNumberCode(live.FileOpt)) return TRUE;
  const char* duplicate = m_pCDInfo->FindDuplicateName(tracks, count);
  if (!duplicate || !*duplicate) return TRUE;
  AfxMessageBox(AfxFormatString1(IDS_COPY_DUPLICATE_NAME, duplicate).c_str(), MB_OK | MB_ICONEXCLAMATION);
  return FALSE;
}

BOOL CWinKel32Doc::DiscUnchangedSince(unsigned changes) {
  // The poll kept away while the dialog was open: one now tells whether the
  // disc is still the one whose tracks were chosen.
  PollNow();
  return m_bCDPresent && m_nDiscChanges == changes;
}

BOOL CWinKel32Doc::PrepareOutput(const CCDInfo& info, const int* tracks, int count, const TSettings& snapshot,
                                 CWnd* view) {
  std::vector<std::string> folders, paths;
  for (int i = 0; i < count; ++i) {
    char folder[kNameFieldSize], fileName[kNameFieldSize], fullPath[260];
    if (!info.BuildPathName(snapshot.LastPath, tracks[i], 0, snapshot.PathOpt, snapshot.ReplaceSpace, folder)) {
      AfxMessageBox(AfxFormatString1(IDS_COPY_FOLDER_TOO_LONG, folder).c_str(), MB_OK | MB_ICONEXCLAMATION);
      return FALSE;
    }
    info.BuildFileName(tracks[i], 0, snapshot.FileOpt, snapshot.ReplaceSpace, fileName);
    BuildOutputFileName(folder, fileName, snapshot, fullPath);
    // Names that differ only before the rules for forbidden characters or
    // the cut to the field size still meet in one file: no two tracks of a
    // job write the same one.
    const std::string key = OutputKey(fullPath);
    for (int j = 0; j < i; ++j)
      if (OutputKey(paths[j]) == key) {
        const char* name = info.GetTrackName(tracks[i]);
        AfxMessageBox(AfxFormatString1(IDS_COPY_DUPLICATE_NAME, name ? name : "").c_str(), MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
      }
    folders.push_back(folder);
    paths.push_back(fullPath);
  }

  for (const std::string& folder : folders) {
    std::string path = folder;
    if (!path.empty() && kelpath::IsSeparator(path.back())) path.pop_back();
    if (!path.empty() && !kelpath::IsFolder(path) && !CreateDirectoryRecursive(path.c_str())) {
      AfxMessageBox(AfxFormatString1(IDS_COPY_CREATE_DIR_FAILED, path).c_str(), MB_OK | MB_ICONEXCLAMATION);
      return FALSE;
    }
  }

  if (snapshot.WarnOverwrite) {
    for (int i = 0; i < count; ++i) {
      if (!kelpath::Exists(paths[i])) continue;
      COverwriteDlg question(paths[i].c_str(), i < count - 1, view);
      const INT_PTR answer = question.DoModal();
      if (answer == IDC_OVERWRITE_ALL) break;
      if (answer != IDYES) return FALSE;
    }
  }

  return CheckFreeSpace(folders[0].c_str(), m_pCD, tracks, count, snapshot);
}

BOOL CWinKel32Doc::StartJob(const int* tracks, int count, CWnd* view, const TSettings& snapshot, CCDInfo* info,
                            BOOL automatic) {
  CWinKel32App* app = GetKelApp();
  // One job on a drive at a time: a copy or query that began while the
  // command waited keeps the drive.
  if (!app || IsBusy() || kelui::CommandsHeld()) {
    delete info;
    return FALSE;
  }
  auto* job = new TCopyJob{};
  job->ViewWindow = view ? view->GetSafeHwnd() : nullptr;
  job->Tracks = new int32_t[count];
  std::copy(tracks, tracks + count, job->Tracks);
  job->TrackCount = count;
  job->DriveIndex = m_nDrive;
  job->Drive = m_pCD;
  job->SettingsSnapshot = snapshot;
  job->Script = app->m_scriptList;
  job->UseScript = app->m_bUseScript;
  job->CDInfo = info;
  job->OwnsCDInfo = TRUE;
  job->Automatic = automatic;
  // Busy from here, so that no poll and no second copy reaches the drive
  // before the job's thread runs.
  app->SetDriveBusy(m_nDrive, TRUE);
  StartCopyJob(job);
  return TRUE;
}

void CWinKel32Doc::CopyTracksClassic(const int* tracks, int count, CWnd* view) {
  CWinKel32App* app = GetKelApp();
  if (!app || !m_pCD || !tracks || count <= 0 || IsBusy()) return;
  auto info = std::make_unique<CCDInfo>(m_pCD);

  OnIdle();
  if (m_AudioStatus.Playing || m_AudioStatus.Paused) m_pCD->Stop_Audio();
  m_pCD->Lasterror();

  TSettings snapshot = app->m_settings;
  std::error_code ec;
  if (snapshot.LastPath[0]) std::filesystem::current_path(snapshot.LastPath, ec);

  std::string filter, extension;
  const int drivers = ProgramCodecDriverCount();
  if (snapshot.WriteRAWFormat) {
    filter = AfxLoadString(IDS_FILTER_RAW);
    extension = ".raw";
    TAcmFormatEntry entry{};
    std::vector<BYTE> record;
    CAcmCodecList* codecs = ProgramCodecList();
    if (codecs && snapshot.Driver >= 1 && snapshot.Driver <= drivers &&
        codecs->CopyFormat(snapshot.Driver - 1, snapshot.Mode, &record, &entry) &&
        entry.FormatTag == WAVE_FORMAT_MPEGLAYER3) {
      filter = AfxLoadString(IDS_FILTER_MP3);
      extension = ".mp3";
    }
  } else {
    filter = AfxLoadString(IDS_FILTER_WAVE);
    extension = ".wav";
    if (snapshot.Driver > drivers) {
      CPlugInEnum finder;
      CPlugIn* plugIn = finder.FindById(static_cast<uint32_t>(snapshot.PlugInUniqueID));
      TPlugInFormatInfo format{};
      std::string dotted;
      if (plugIn && plugIn->GetFormatInfo(snapshot.Mode, &format) && PlugInExtension(format, &dotted)) {
        extension = dotted;
        const std::string bare = dotted.substr(1);
        filter = AfxFormatString(IDS_FILTER_PLUGIN, plugIn->m_Info.FileType, bare.c_str(), bare.c_str());
      }
      delete plugIn;
    }
  }

  const unsigned changes = m_nDiscChanges;
  std::string path, title;
  INT_PTR result;
  {
    DriveHold hold(app, m_nDrive);
    CCopyTrack dlg(FALSE, extension.c_str(), snapshot.Wavefile, OFN_HIDEREADONLY, filter.c_str(), nullptr);
    // The dialog shows index + 1 for each: given the track numbers less one,
    // it shows the numbers of a disc whose first track is not 1 too.
    std::vector<int32_t> shown;
    for (int i = 0; i < count; ++i) shown.push_back(TrackNumberAt(tracks[i]) - 1);
    dlg.m_pTracks = shown.data();
    dlg.m_nTracks = count;
    dlg.m_bUseScript = app->m_bUseScript;
    result = dlg.DoModal();
    if (result == IDOK) {
      app->m_bUseScript = dlg.m_bUseScript;
      path = dlg.GetPathName();
      title = dlg.GetFileName();
    }
  }
  if (result != IDOK || !DiscUnchangedSince(changes)) return;

  const size_t cut = path.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  if (!folder.empty()) std::filesystem::current_path(folder, ec);
  const size_t dot = title.rfind('.');
  const std::string prefix = dot == std::string::npos || dot == 0 ? std::string() : title.substr(0, dot);

  info->Reload(prefix.c_str(), FALSE, -1, -1, -1);

  if (folder.size() >= sizeof snapshot.LastPath) {
    // A folder that the record cannot hold whole is never cut into another.
    AfxMessageBox(AfxFormatString1(IDS_COPY_CREATE_DIR_FAILED, folder).c_str(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  kelsettings::CopyTextField(snapshot.LastPath, folder);
  snapshot.PathOpt[0] = 0;
  kelsettings::CopyTextField(snapshot.FileOpt, "%N");
  snapshot.ReplaceSpace = 0;
  if (!AnchorSnapshot(snapshot) || !PrepareOutputHeld(*info, tracks, count, snapshot, view)) return;
  StartJob(tracks, count, view, snapshot, info.release(), FALSE);
}
