#include "app/winkel32app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <thread>

#include "app/childfrm.h"
#include "app/drivedlgs.h"
#include "pages/cddbtab.h"
#include "pages/generalsheet.h"
#include "pages/waveformattab.h"
#include "settings/langmodule.h"
#include "settings/layoutstore.h"
#include "app/mainfrm.h"
#include "app/scriptdlg.h"
#include "app/senseerror.h"
#include "app/singleinstance.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "copy/copyhost.h"
#include "copy/copyjob.h"
#include "copy/copyprogressdlg.h"
#include "discinfo/dialogs/batchlistdlg.h"
#include "copy/outputname.h"
#include "copy/plugin.h"
#include "discinfo/dialogs/freedbui.h"
#include "discinfo/disctext.h"
#include "discinfo/freedblookup.h"
#include "discinfo/freedbrequest.h"
#include "discinfo/trace.h"
#include "engine/aspi.h"
#include "engine/mapdrive.h"
#include "platform/acm/msacm.h"
#include "platform/path/path.h"
#include "platform/path/win32_files.h"
#include "platform/profile/pluginkeys.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "platform/res/restable.h"
#include "platform/ui/docview.h"
#include "platform/ui/resources.h"
#include "platform/ui/toolkitlang.h"
#include "resources/afxres.h"
#include "resources/formatpages_ids.h"
#include "resources/resource.h"
#include "resources/script_ids.h"
#include "resources/shell_ids.h"

extern const KelResourceBlob KelProgramResources;

int g_bWinNT = 0;
int g_bCDDBDebug = 0;

namespace {

const char kApixKey[] = "System\\CurrentControlSet\\Services\\VxD\\APIX";
const char kAspi32Key[] = "SYSTEM\\CurrentControlSet\\Services\\ASPI32\\Parameters";

std::string LoadText(UINT id) { return AfxLoadString(id); }

void ShowMessage(UINT id) { AfxMessageBox(LoadText(id).c_str(), MB_OK | MB_ICONEXCLAMATION); }

// "ExcludeMiniports" of an open key: true when it was missing or not empty
// (it is then set to the empty string).
bool RepairExcludeMiniports(HKEY key) {
  char value[260] = {};
  DWORD type = 0, size = sizeof value;
  LONG r = RegQueryValueExA(key, "ExcludeMiniports", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  if (r == ERROR_SUCCESS && value[0] == '\0') return false;
  const BYTE empty[1] = {0};
  RegSetValueExA(key, "ExcludeMiniports", 0, REG_SZ, empty, 1);
  return true;
}

// The program's resource table (English), parsed once, on a worker that the
// application object starts: the parse overlaps the toolkit's start, and the
// first use waits for it. Never destroyed, so that a process that ends before
// the parse does leaves the worker to the system.
class ProgramResourceParse {
 public:
  void Start() {
    std::call_once(started_, [this] {
      worker_ = std::thread([this] { parsed_ = table_.Parse(KelProgramResources.data, KelProgramResources.size, nullptr); });
    });
  }
  const kelres::ResourceTable* Table() {
    Start();
    std::call_once(joined_, [this] { worker_.join(); });
    return parsed_ ? &table_ : nullptr;
  }

 private:
  std::once_flag started_, joined_;
  std::thread worker_;
  kelres::ResourceTable table_;  // the worker's until it has been joined
  bool parsed_ = false;          // likewise
};

ProgramResourceParse& ProgramResourcesParse() {
  static auto* parse = new ProgramResourceParse;
  return *parse;
}

const kelres::ResourceTable* ProgramResources() { return ProgramResourcesParse().Table(); }

// The program's title (string 57344) from its own resources, which also
// names its profile; empty without them. Read from its record alone, while
// the whole table is still being parsed.
std::string ProgramTitle() {
  std::string title;
  return kelres::FindBlobString(KelProgramResources.data, KelProgramResources.size, AFX_IDS_APP_TITLE, &title)
             ? title
             : std::string();
}

// The copy job's view of the application: its drive flags, the flags of a
// copy from several drives and the drive error messages.
class CAppCopyHost : public ICopyHost {
 public:
  void SetDriveBusy(int drive, BOOL busy) override {
    if (CWinKel32App* app = GetKelApp()) app->SetDriveBusy(drive, busy);
  }
  BOOL BatchCopyRunning() override {
    CWinKel32App* app = GetKelApp();
    return app && app->m_bBatchCopy.load() ? TRUE : FALSE;
  }
  void SetStopBatch(BOOL stop) override {
    if (CWinKel32App* app = GetKelApp()) app->m_bStopBatch.store(stop ? 1 : 0);
  }
  void SetCopyJobDone() override {
    if (CWinKel32App* app = GetKelApp()) app->m_bCopyJobDone.store(1);
  }
  UINT ReportSenseError(CSCSICD* drive, BOOL quiet) override { return ::ReportSenseError(drive, quiet); }
};

CAppCopyHost g_copyHost;

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

CWinKel32App* GetKelApp() { return dynamic_cast<CWinKel32App*>(AfxGetApp()); }

CWinKel32App::CWinKel32App() : CWinApp(ProgramTitle().c_str()) {
  ProgramResourcesParse().Start();
  kelcopy::SetCopyHost(&g_copyHost);
  keldisc::SetTextLoader(&AfxLoadString);
  SetProgramCodecList(&m_acmCodecs);
  kelsettings::ClearSettings(m_settings);
  std::memset(m_driveSlots, 0, sizeof m_driveSlots);
  ON_COMMAND(ID_RESET_DRIVES, &CWinKel32App::OnResetDrives);
  ON_UPDATE_COMMAND_UI(ID_RESET_DRIVES, &CWinKel32App::OnUpdateDriveCommands);
  ON_COMMAND(ID_VIEW_COLUMNS, &CWinKel32App::OnViewColumns);
  ON_COMMAND(ID_VIEW_DRIVES, &CWinKel32App::OnViewDrives);
  ON_UPDATE_COMMAND_UI(ID_VIEW_DRIVES, &CWinKel32App::OnUpdateViewDrives);
  ON_UPDATE_COMMAND_UI(ID_APP_EXIT, &CWinKel32App::OnUpdateDriveCommands);
  ON_COMMAND(ID_EDIT_BATCH, &CWinKel32App::OnEditBatchQuery);
  ON_COMMAND(ID_WAVE_FORMAT, &CWinKel32App::OnWaveFormat);
  ON_COMMAND(ID_GENERAL_SETTINGS, &CWinKel32App::OnGeneralSettings);
  ON_COMMAND(ID_FREEDB_HOMEPAGE, &CWinKel32App::OnOpenFreedbHome);
  ON_COMMAND(ID_EDIT_SCRIPT, &CWinKel32App::OnEditScript);
  ON_UPDATE_COMMAND_UI(ID_EDIT_BATCH, &CWinKel32App::OnUpdateEditBatchQuery);
  ON_COMMAND(ID_CHECK_UPDATES, &CWinKel32App::OnCheckForUpdates);
  ON_UPDATE_COMMAND_UI(ID_CHECK_UPDATES, &CWinKel32App::OnUpdateCheckForUpdates);
  ON_COMMAND(ID_APP_ABOUT, &CWinKel32App::OnAppAbout);
}

CWinKel32App::~CWinKel32App() {
  if (ProgramCodecList() == &m_acmCodecs) SetProgramCodecList(nullptr);
  kelcopy::SetCopyHost(nullptr);
  keldisc::SetTextLoader(nullptr);
  delete m_pDriveMap;
}

int CWinKel32App::DriveCount() const {
  int n = m_pDriveMap ? m_pDriveMap->GetMaxDrives() : 0;
  return n < kDriveSlotCount ? n : kDriveSlotCount;
}

BOOL CWinKel32App::IsDriveBusy(int drive) const {
  if (drive < 0 || drive >= kDriveSlotCount) return FALSE;
  auto& busy = const_cast<uint32_t&>(m_driveSlots[drive].Busy);
  return std::atomic_ref<uint32_t>(busy).load() != 0;
}

void CWinKel32App::SetDriveBusy(int drive, BOOL busy) {
  if (drive < 0 || drive >= kDriveSlotCount) return;
  std::atomic_ref<uint32_t>(m_driveSlots[drive].Busy).store(busy ? 1u : 0u);
  // Set on another thread (a copy job): the command states and the drive's
  // poll come round again as after a message.
  if (!kelui::IsUiThread())
    if (const DWORD ui = kelui::UiThreadId()) PostThreadMessage(ui, WM_NULL, 0, 0);
}

BOOL CWinKel32App::AnyDriveBusy() const {
  for (int i = 0; i < DriveCount(); ++i)
    if (IsDriveBusy(i)) return TRUE;
  return FALSE;
}

void CWinKel32App::SetDetectedSlots() {
  for (int i = 0; i < DriveCount(); ++i) {
    m_driveSlots[i].Visible = 1;
    SetDriveBusy(i, FALSE);
    if (m_bDisableSpeed) m_pDriveMap->GetInfo(i).Speed = 0;
  }
}

void CWinKel32App::UpdateCompressionRatio() { m_dCompressionRatio = OutputDivisor(m_settings); }

void CWinKel32App::CheckOutputFormat(kelsettings::Messages* messages) {
  if (m_settings.Driver < 0) m_settings.Driver = 0;
  const int drivers = m_acmCodecs.m_nDrivers;
  if (m_settings.Driver > drivers) {
    CPlugInEnum finder;
    const uint32_t id = static_cast<uint32_t>(m_settings.PlugInUniqueID);
    CPlugIn* plugIn = finder.FindById(id);
    if (!plugIn) {
      // The user's choice goes: say which plug-in and what the folder held.
      m_settings.Driver = 0;
      if (messages) {
        std::string text = AfxFormatString1(IDS_PLUGIN_DROPPED, std::to_string(id));
        text += "\n" + (finder.m_Problems.empty() ? AfxLoadString(IDS_PLUGIN_NOT_OFFERED)
                                                   : AfxLoadString(IDS_PLUGIN_LIBRARIES_UNUSABLE));
        for (const std::string& problem : finder.m_Problems) text += "\n" + problem;
        messages->push_back(text);
      }
    } else {
      TPlugInInfo info;
      if (plugIn->GetPlugInInfo(&info) && (m_settings.Mode < 0 || m_settings.Mode >= info.ModeCount))
        m_settings.Mode = 0;
      delete plugIn;
    }
  }
  if (m_settings.Driver >= 1 && m_settings.Driver <= drivers) {
    std::lock_guard<std::recursive_mutex> lock(m_acmCodecs.m_Lock);
    m_acmCodecs.EnumFormats(m_settings.Driver - 1);
    if (m_settings.Mode < 0 || m_settings.Mode >= m_acmCodecs.m_nFormats) m_settings.Mode = 0;
  }
  UpdateCompressionRatio();
}

void CWinKel32App::OnEditScript() {
  CScriptDlg dlg(m_scriptList, m_strScriptFile, m_pMainWnd);
  dlg.DoModal();
}

void CWinKel32App::OnWaveFormat() {
  RunWaveFormatSheet(m_pMainWnd, &m_settings);
  OnWaveFormatChosen();
}

void CWinKel32App::OnWaveFormatChosen() {
  // Whatever the sheet returned, the application's format list is that of
  // the stored driver (the pages enumerate into a list of their own).
  if (m_settings.Driver >= 1 && m_settings.Driver <= m_acmCodecs.m_nDrivers) {
    std::lock_guard<std::recursive_mutex> lock(m_acmCodecs.m_Lock);
    m_acmCodecs.EnumFormats(m_settings.Driver - 1);
  }
  UpdateCompressionRatio();
}

void CWinKel32App::OnGeneralSettings() { RunGeneralSettingsSheet(m_pMainWnd, &m_settings); }

void CWinKel32App::OnOpenFreedbHome() { OpenFreedbHomePage(m_pMainWnd); }

void CWinKel32App::OpenDriveWindows() {
  for (m_nOpeningDrive = 0; m_pDocTemplate && m_nOpeningDrive < DriveCount(); ++m_nOpeningDrive)
    if (m_driveSlots[m_nOpeningDrive].Visible) m_pDocTemplate->OpenDocumentFile(nullptr);
  m_nOpeningDrive = -1;
}

BOOL CWinKel32App::InitInstance() {
  if (!CheckSingleInstance()) return FALSE;
  TDrivePreparation drives;
  if (m_pfnPrepareDrives) drives = m_pfnPrepareDrives();
  kelsettings::UseProgramProfile();

  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  g_bWinNT = version.dwPlatformId == VER_PLATFORM_WIN32_NT;

  // Language: the module of the program folder that matches the setting
  // gives every resource (the English ones fill its gaps); without one the
  // program's own English resources. The setting becomes the language used.
  kelsettings::LoadLanguage(m_settings);
  g_hLanguageModule = FindLanguageModule(m_settings.Language, m_settings);
  static CTableResources<kelres::ResourceTable> english(ProgramResources());
  static std::unique_ptr<kellang::CModuleResources> translated;
  if (g_hLanguageModule) {
    if (auto table = kellang::ModuleTable(g_hLanguageModule))
      translated = std::make_unique<kellang::CModuleResources>(std::move(table), ProgramResources());
  }
  if (translated) {
    AfxSetResourceSource(translated.get());
    kelui::InstallToolkitTranslations(m_settings.Language);
  }
  else if (ProgramResources())
    AfxSetResourceSource(&english);
  // The codecs' format texts end in the user's words for the channels, and
  // plug-ins are told the language of the texts around theirs.
  kelacm::SetChannelNames(AfxLoadString(IDS_CHANNELS_MONO), AfxLoadString(IDS_CHANNELS_STEREO));
  kelprofile::SetPluginLanguage(translated ? static_cast<uint16_t>(m_settings.Language) : uint16_t(0x0409));

  // A refused stand-in drives file is said in the window, with the sample
  // disc that then stands in, so that it is not taken for the user's image.
  if (!drives.refusedDevices.empty()) {
    std::string text = AfxFormatString1(IDS_DEVICES_REFUSED, drives.refusedDevices.c_str());
    if (!drives.sampleCue.empty()) text += "\n" + AfxFormatString1(IDS_SAMPLE_DRIVE_USED, drives.sampleCue.c_str());
    m_loadMessages.push_back(text);
  }
  if (!drives.sampleError.empty())
    m_loadMessages.push_back(AfxFormatString1(IDS_SAMPLE_DRIVE_FAILED, drives.sampleError.c_str()));

  m_bASPILoaded = LoadASPI();
  if (!m_bASPILoaded) {
    HKEY key = nullptr;
    if (!g_bWinNT) {
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApixKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        ShowMessage(IDS_NO_ASPI);
        return FALSE;
      }
      bool changed = RepairExcludeMiniports(key);
      RegCloseKey(key);
      ShowMessage(changed ? IDS_ASPI_CONFIG_CHANGED : IDS_ASPI_NOT_LOADED);
      return FALSE;
    }
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAspi32Key, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RepairExcludeMiniports(key);
      RegCloseKey(key);
    }
  }

  m_bDisableSpeed = kelsettings::LoadDisableSpeed(&m_loadMessages);

  g_bCDDBDebug = SameText(m_lpCmdLine, "CDDBDEBUG");
  keldisc::SetTraceEnabled(g_bCDDBDebug != 0);
  if (SameText(m_lpCmdLine, "NOTEST")) {
    m_bNoTest = TRUE;
    m_pDriveMap = new CMapDrive(0);
  } else if (kelsettings::StoredMaxDrives(&m_loadMessages) < 0) {
    m_pDriveMap = new CMapDrive(1);
    if (m_pDriveMap->GetMaxDrives() == 0) {
      HKEY key = nullptr;
      if (!g_bWinNT) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApixKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
          ShowMessage(IDS_NO_DEVICE);
          return FALSE;
        }
        bool changed = RepairExcludeMiniports(key);
        RegCloseKey(key);
        ShowMessage(changed ? IDS_NO_DRIVES_CHANGED : IDS_NO_DRIVES);
        return FALSE;
      }
      if (m_bASPILoaded &&
          RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAspi32Key, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        bool changed = RepairExcludeMiniports(key);
        RegCloseKey(key);
        ShowMessage(changed ? IDS_NO_DRIVES_CHANGED : IDS_NO_DRIVES);
        return FALSE;
      }
    }
    SetDetectedSlots();
  } else {
    m_pDriveMap = new CMapDrive(0);
    if (kelsettings::StoredMaxHostAdapters(&m_loadMessages) != m_pDriveMap->GetMaxHostAdapters()) {
      m_pDriveMap->Reset();
      SetDetectedSlots();
    } else {
      kelsettings::LoadDriveList(*m_pDriveMap, m_driveSlots, m_bDisableSpeed, &m_loadMessages);
    }
  }

  kelsettings::LoadSettings(m_settings, &m_loadMessages);
  m_bSettingsLoaded = TRUE;

  CheckOutputFormat(&m_loadMessages);

  // Own version: the version block compiled into the program.
  if (const kelres::ResourceTable* res = ProgramResources(); res && res->Version()) {
    const uint16_t* v = res->Version()->productVersion;
    m_settings.VersionInfoMS = uint32_t(v[0]) << 16 | v[1];
    m_settings.VersionInfoLS = uint32_t(v[2]) << 16 | v[3];
  }

  kelsettings::LoadOutputFolders(m_settings, &m_loadMessages);
  if (m_settings.LastPath[0] && chdir(m_settings.LastPath) != 0) {
    // A folder that no longer exists leaves the current folder as it is.
  }

  // The script: the stored file when it exists (looked up by its exact
  // name); otherwise no file and an empty list.
  kelsettings::TScriptSetting script = kelsettings::LoadScriptSetting(&m_loadMessages);
  m_strScriptFile.clear();
  struct stat scriptStat;
  if (!script.ScriptFile.empty() && stat(kelpath::ToPosix(script.ScriptFile).c_str(), &scriptStat) == 0 &&
      S_ISREG(scriptStat.st_mode)) {
    m_strScriptFile = script.ScriptFile;
    // What was read before a damaged line stays; the message comes once,
    // with the others after the main window shows.
    if (!m_scriptList.Load(m_strScriptFile.c_str()))
      m_loadMessages.push_back(AfxLoadString(IDS_SCRIPT_READ_ERROR) + "\n" + m_strScriptFile);
  }
  m_bUseScript = script.UseScript;

  kelsettings::CaptureAutoPlay(m_settings);

  // freedb lookups show their access window, choices and messages.
  // While a lookup's window is open (the query, the read and the window's
  // time on screen) an update check that one of its requests triggered
  // waits, so that one lookup makes one check.
  keldisc::TFreedbUi freedbUi = keldlg::MakeFreedbUi(&m_settings);
  freedbUi.OpenAccessWindow = [this, open = freedbUi.OpenAccessWindow](CCDInfo& info) {
    ++m_nFreedbLookups;
    if (open) open(info);
  };
  freedbUi.CloseAccessWindow = [this, close = freedbUi.CloseAccessWindow](CCDInfo& info, bool wait, bool keep) {
    if (close) close(info, wait, keep);
    if (m_nFreedbLookups > 0) --m_nFreedbLookups;
  };
  keldisc::InstallFreedbClient(std::move(freedbUi));
  keldisc::SetUpdateCheckTrigger(TriggerAutoUpdateCheck);
  keldisc::SetMessagePump([this] {
    // A termination signal ends the wait for a server as a quit would: the
    // program's close then need not wait for the request's time-out.
    if (ClosingForSignal()) return false;
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return true;
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    ::SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    return true;
  });

  m_pDocTemplate = new CMultiDocTemplate(IDR_KELTYPE, RUNTIME_CLASS(CWinKel32Doc), RUNTIME_CLASS(CChildFrame),
                                         RUNTIME_CLASS(CWinKel32View));
  AddDocTemplate(m_pDocTemplate);

  auto* frame = new CMainFrame;
  if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE)) return FALSE;
  m_pMainWnd = frame;

  OpenDriveWindows();

  int show = m_nCmdShow;
  if (kelprofile::GetProfileInt(kelsettings::kLayoutSection, "IsZoomed", 0)) show = SW_SHOWMAXIMIZED;
  if (kelprofile::GetProfileInt(kelsettings::kLayoutSection, "IsIconic", 0)) show = SW_SHOWMINIMIZED;
  frame->ShowWindow(show);
  frame->UpdateWindow();

  if (!m_loadMessages.empty()) {
    std::string text;
    for (const std::string& m : m_loadMessages) text += (text.empty() ? "" : "\n") + m;
    m_loadMessages.clear();
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
  }
  return TRUE;
}

// The idle work runs at most once in this many milliseconds.
constexpr DWORD kIdlePeriod = 90;

DWORD CWinKel32App::NextIdleWorkIn(DWORD now) const {
  if (m_bUpdateCheckDeferred) return 0;
  DWORD next = CWinKel32Doc::kNoPollDue;
  if (m_pDocTemplate)
    for (CDocument* d : m_pDocTemplate->GetDocuments())
      if (auto* doc = dynamic_cast<CWinKel32Doc*>(d)) next = std::min(next, doc->NextPollIn(now));
  return next;
}

BOOL CWinKel32App::OnIdle(LONG count) {
  DWORD now = GetTickCount();
  if (now - m_dwLastIdle < kIdlePeriod) {
    // Count 0: a message or input came since the last turn, which may have
    // changed what the command states show: a turn follows once the period
    // has passed. A further call without one in between changes nothing;
    // the turn itself asked for the next.
    if (count == 0) WakeIdleIn(kIdlePeriod - (now - m_dwLastIdle) + 1);
    return FALSE;
  }
  m_dwLastIdle = now;
  RunDeferredUpdateCheck();
  CWinApp::OnIdle(0);
  AskForNextIdleWork();
  return TRUE;
}

void CWinKel32App::AskForNextIdleWork() {
  const DWORD now = GetTickCount();
  const DWORD next = NextIdleWorkIn(now);
  if (next == CWinKel32Doc::kNoPollDue) return;
  const DWORD since = now - m_dwLastIdle;
  WakeIdleIn(std::max(next, since < kIdlePeriod ? kIdlePeriod - since : 0) + 1);
}

int CWinKel32App::ExitInstance() {
  // A start that ended before it chose its language leaves no worker behind.
  kellang::DropEarlyProbe();
  if (m_pDriveMap) {
    if (!m_bNoTest) kelsettings::SaveDriveList(*m_pDriveMap, m_driveSlots);
    delete m_pDriveMap;
    m_pDriveMap = nullptr;
  }
  if (m_bSettingsLoaded) {
    kelsettings::TScriptSetting script;
    script.ScriptFile = m_strScriptFile;
    script.UseScript = m_bUseScript;
    kelsettings::SaveSettings(m_settings, script);
  }
  // The resources in use are parsed copies: the module can go.
  if (g_hLanguageModule) FreeLibrary(g_hLanguageModule);
  g_hLanguageModule = nullptr;
  if (m_bSettingsLoaded) kelsettings::RestoreAutoPlay(m_settings);
  kelprofile::Flush();
  if (m_bASPILoaded) {
    if (!FreeASPI())
      ShowMessage(IDS_ASPI_UNLOAD_FAILED);
    else
      m_bASPILoaded = 0;
  }
  keldisc::SetUpdateCheckTrigger(nullptr);
  keldisc::SetMessagePump(nullptr);
  keldisc::RemoveFreedbClient();
  return CWinApp::ExitInstance();
}

BOOL CWinKel32App::StopWorkForClose() {
  CCopyProgressDlg::CancelAll();
  return RunningCopyJobs() == 0 && !AnyDriveBusy();
}

void CWinKel32App::ReplaceDriveWindows(std::function<void()> between) {
  // The windows go once the command's handler has returned (its menu, its
  // dialog); a drive that became busy meanwhile keeps them.
  if (m_bDriveWindowsPending) return;
  m_bDriveWindowsPending = TRUE;
  kelui::AfterHandler([this, between = std::move(between)] {
    m_bDriveWindowsPending = FALSE;
    if (AnyDriveBusy() || kelui::CommandsHeld() || !m_pMainWnd) return;
    for (CDocTemplate* t : GetDocTemplates()) t->CloseAllDocuments(FALSE);
    if (between) between();
    OpenDriveWindows();
  });
}

void CWinKel32App::OnResetDrives() {
  ReplaceDriveWindows([this] {
    if (m_pDriveMap) m_pDriveMap->Reset();
    SetDetectedSlots();
  });
}

void CWinKel32App::OnUpdateDriveCommands(CCmdUI* ui) { ui->Enable(!AnyDriveBusy() && !DriveWindowsChanging()); }

// The Edit Batch List dialog over the main window.
void CWinKel32App::OnEditBatchQuery() {
  CBatchListDlg dlg(m_pMainWnd);
  dlg.DoModal();
}

void CWinKel32App::OnUpdateEditBatchQuery(CCmdUI* ui) { ui->Enable(m_settings.UseCDDB >= 0); }

void CWinKel32App::OnViewColumns() {
  CChooseColumnsDlg dlg(m_pMainWnd);
  if (dlg.DoModal() != IDOK) return;
  for (CDocTemplate* t : GetDocTemplates())
    for (CDocument* d : t->GetDocuments())
      for (CView* v : d->GetViews())
        if (auto* view = dynamic_cast<CWinKel32View*>(v)) view->ReloadColumns();
}

void CWinKel32App::OnViewDrives() {
  CSelectDrivesDlg dlg(m_pMainWnd);
  if (dlg.DoModal() != IDOK) return;
  ReplaceDriveWindows(nullptr);
}

void CWinKel32App::OnUpdateViewDrives(CCmdUI* ui) {
  ui->Enable(!AnyDriveBusy() && !DriveWindowsChanging() && DriveCount() > 0);
}

BOOL CWinKel32App::DriveWindowsChanging() const {
  auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd);
  return m_bDriveWindowsPending || (frame && frame->IsClosePending());
}
