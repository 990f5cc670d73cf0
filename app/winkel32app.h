// The program's one application object: start-up, the idle pacing of the
// user-interface thread, shut-down, and the application-wide commands.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "copy/acmcodeclist.h"
#include "copy/scriptlist.h"
#include "settings/settings.h"
#include "settings/settingsstore.h"
#include "platform/ui/winapp.h"

class CMapDrive;
class CMultiDocTemplate;

// Program-wide values outside the application object.
extern int g_bWinNT;
extern int g_bCDDBDebug;
extern void* g_hLanguageModule;

// The automatic update check after a successful freedb request and two
// minutes after start; the update check fills it in.
void TriggerAutoUpdateCheck();

class CWinKel32App : public CWinApp {
 public:
  CWinKel32App();
  ~CWinKel32App() override;

  CMapDrive* m_pDriveMap = nullptr;
  TSettings m_settings;
  TDriveSlot m_driveSlots[kDriveSlotCount];
  int m_nOpeningDrive = -1;
  // The script commands run after each written file.
  CScriptList m_scriptList;
  // The script file last loaded or saved; empty when there is none (the
  // editor then shows "New Script", which is never stored or opened).
  std::string m_strScriptFile;
  int m_bUseScript = 0;
  // The installed codecs and the formats of one chosen driver; the output
  // writers and names reach it through ProgramCodecList.
  CAcmCodecList m_acmCodecs;
  int m_bDisableSpeed = 0;
  double m_dCompressionRatio = 0;
  std::atomic<int> m_bBatchCopy{0};
  std::atomic<int> m_bCopyJobDone{0};
  std::atomic<int> m_bStopBatch{0};
  // 1 while a check that the program started by itself is pending or runs.
  std::atomic<int> m_bSilentUpdateCheck{0};
  int m_bASPILoaded = 0;
  DWORD m_dwLastIdle = 0;

  // The whole text after the program name (set by main).
  std::string m_lpCmdLine;
  // The show state the system passed to the program.
  int m_nCmdShow = SW_SHOWNORMAL;
  // Set by main: run by start-up right after the single-instance check and
  // before the ASPI layer loads (the program's stand-in drive), so that a
  // start that only hands over to a running instance touches nothing.
  // What it found for the user is said once the main window shows.
  struct TDrivePreparation {
    std::string refusedDevices;  // why the stand-in drives' file was refused
    std::string sampleCue;       // the sample disc put in the place of drives
    std::string sampleError;     // why the sample disc's drive could not be set up
  };
  TDrivePreparation (*m_pfnPrepareDrives)() = nullptr;

  BOOL InitInstance() override;
  BOOL OnIdle(LONG count) override;
  // Milliseconds from now until the idle work next has something to do
  // (the earliest drive poll due, 0 while a disc plays or an update check
  // waits); CWinKel32Doc::kNoPollDue when nothing is due.
  DWORD NextIdleWorkIn(DWORD now) const;
  // Wakes the idle work when it next has something to do, never within
  // 90 ms of its last turn: a drive poll due (every turn while a disc
  // plays) or an update check waiting. With nothing due, only a message,
  // input or a change of a drive's busy flag brings the next turn.
  void AskForNextIdleWork();
  int ExitInstance() override;
  // A termination signal: every copy is stopped as by its Cancel button;
  // TRUE once no copy job runs and no drive is busy.
  BOOL StopWorkForClose() override;

  // 176400 divided by the output bytes per second of the chosen format.
  void UpdateCompressionRatio();
  // Start-up's check of the output format against the installed codecs and
  // plug-ins: an unknown plug-in or a negative Driver gives the integrated
  // writer, a mode beyond the chosen codec's formats or plug-in's modes 0.
  // A plug-in dropped so is named in *messages, with the libraries of the
  // folder that could not be used and why.
  void CheckOutputFormat(kelsettings::Messages* messages = nullptr);
  // Opens one document per visible drive (start-up, reset of the drives).
  void OpenDriveWindows();
  // TRUE while a copy or query works on any current drive.
  BOOL AnyDriveBusy() const;
  // Whether the busy flag of a slot is set (slots are shared with the copy
  // threads; every access goes through these two).
  BOOL IsDriveBusy(int drive) const;
  void SetDriveBusy(int drive, BOOL busy);

  // Closes every drive window and opens those of the visible drives again,
  // between them `between` (a new detection); all of it once the asking
  // handler has returned, and not at all when a drive is busy by then.
  void ReplaceDriveWindows(std::function<void()> between);
  // A close of the main window or a change of the drive windows is asked
  // for and not yet done: the commands that would ask again are disabled.
  BOOL DriveWindowsChanging() const;
  void OnResetDrives();
  void OnUpdateDriveCommands(CCmdUI* ui);
  void OnEditBatchQuery();
  // "Select Wave Format" on the application's settings, then the codec
  // list back on the stored driver and the compression ratio.
  void OnWaveFormat();
  // After a "Select Wave Format" sheet on the application's settings,
  // whatever it returned: the codec list back on the stored driver and the
  // compression ratio.
  void OnWaveFormatChosen();
  // "General Program Settings" on the application's settings.
  void OnGeneralSettings();
  // The freedb home page in the desktop's browser.
  void OnOpenFreedbHome();
  // "Edit Scripts" on the application's script list, modal to the main
  // window.
  void OnEditScript();
  void OnUpdateEditBatchQuery(CCmdUI* ui);
  // "Choose Columns", then every drive window rebuilds its columns.
  void OnViewColumns();
  // "Select drives", then the drive windows of the visible drives again.
  void OnViewDrives();
  void OnUpdateViewDrives(CCmdUI* ui);
  // The update check (command 32873, disabled while one runs) and the
  // about box (57664).
  void OnCheckForUpdates();
  void OnUpdateCheckForUpdates(CCmdUI* ui);
  void OnAppAbout();
  // Opens a web address in the browser; a refused one gets a message.
  void OpenAddress(const std::string& address);
  // Posts the check command, or keeps it for the idle time after a hold
  // of the commands (a copy on this thread), when it would be refused.
  void PostUpdateCheck();
  // A check command that arrived while commands are held runs after them.
  void DeferUpdateCheck();
  // Posts a check that waited for a copy on the user-interface thread.
  void RunDeferredUpdateCheck();

  CMultiDocTemplate* GetDriveTemplate() const { return m_pDocTemplate; }
  BOOL NoTestStart() const { return m_bNoTest; }
  BOOL SettingsLoaded() const { return m_bSettingsLoaded; }

 private:
  void SetDetectedSlots();
  int DriveCount() const;

  CMultiDocTemplate* m_pDocTemplate = nullptr;
  BOOL m_bNoTest = FALSE;
  BOOL m_bSettingsLoaded = FALSE;
  BOOL m_bDriveWindowsPending = FALSE;  // user-interface thread only
  BOOL m_bUpdateCheckRunning = FALSE;   // user-interface thread only
  BOOL m_bUpdateCheckDeferred = FALSE;  // user-interface thread only
  int m_nFreedbLookups = 0;             // open lookup windows; user-interface thread only
  kelsettings::Messages m_loadMessages;
};

CWinKel32App* GetKelApp();
