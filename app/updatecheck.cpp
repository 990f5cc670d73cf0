#include "app/updatecheck.h"

#include <cstring>
#include <string>

#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "copy/copyhost.h"
#include "discinfo/freedbrequest.h"
#include "discinfo/inimanager.h"
#include "platform/os/shellexec.h"
#include "platform/ui/cmdtarget.h"
#include "platform/path/win32_files.h"
#include "platform/ui/resources.h"
#include "resources/resource.h"

const char kUpdateServer[] = "update.winkel32.invalid";
const char kHomePage[] = "http://www.winkel32.invalid/";

namespace {

std::string g_testServer;
std::function<time_t()> g_clock;

time_t Now() { return g_clock ? g_clock() : time(nullptr); }

constexpr int kFieldSize = 260;
// The address is read whole, so that a longer one is refused rather than
// cut into another address.
constexpr int kAddressReadSize = 4096;

std::string ReadField(const char* key, const char* def, const char* file, int size = kFieldSize) {
  std::string buffer(size_t(size), '\0');
  IniReadString("Update", key, def, buffer.data(), size, file);
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// Removes control characters; a name of a release is one line of text.
std::string PlainLine(const std::string& text) {
  std::string out;
  for (unsigned char c : text)
    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
  return out;
}

}  // namespace

bool ParseVersionNumber(const std::string& text, uint32_t* value) {
  size_t b = text.find_first_not_of(" \t");
  size_t e = text.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  uint64_t v = 0;
  for (size_t i = b; i <= e; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = uint32_t(v);
  return true;
}

bool ReadUpdateReply(const char* file, const std::string& unknownName, const std::string& defaultUrl,
                     TUpdateReply* reply) {
  // A key that is missing reads as the marker, which is no number.
  const char kMissing[] = "\x01";
  const std::string ms = ReadField("VersionInfoMS", kMissing, file);
  const std::string ls = ReadField("VersionInfoLS", kMissing, file);
  TUpdateReply r;
  if (!ParseVersionNumber(ms, &r.VersionInfoMS) || r.VersionInfoMS == 0) return false;
  if (ls != kMissing && !ParseVersionNumber(ls, &r.VersionInfoLS)) return false;
  r.NewVersion = PlainLine(ReadField("NewVersion", unknownName.c_str(), file));
  r.URL = ReadField("URL", defaultUrl.c_str(), file, kAddressReadSize);
  *reply = std::move(r);
  return true;
}

std::string VersionName(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

std::string UpdateMessage(const std::string& format, const std::string& yours, const std::string& theirs) {
  std::string out = format;
  size_t at = out.find("%s");
  if (at != std::string::npos) {
    out.replace(at, 2, yours);
    at = out.find("%s", at + yours.size());
    if (at != std::string::npos) out.replace(at, 2, theirs);
  }
  return out;
}

bool IsNewerVersion(uint32_t ms, uint32_t ls, uint32_t ownMS, uint32_t ownLS) {
  return (uint64_t(ms) << 32 | ls) > (uint64_t(ownMS) << 32 | ownLS);
}

bool UpdateCheckDue(time_t now, int32_t lastUpdate, int32_t intervalDays) {
  const uint32_t since = uint32_t(now) - uint32_t(lastUpdate);
  const uint64_t interval = uint64_t(intervalDays < 0 ? 0 : intervalDays) * 86400u;
  return since > interval;
}

void SetUpdateServerForTests(const std::string& server) { g_testServer = server; }
void SetUpdateClockForTests(std::function<time_t()> now) { g_clock = std::move(now); }

void TriggerAutoUpdateCheck() {
  CWinKel32App* app = GetKelApp();
  if (!app) return;
  if (HMODULE inet = LoadLibraryA("WININET.DLL")) {
    using Connected = BOOL (*)(LPDWORD, DWORD);
    auto connected = reinterpret_cast<Connected>(GetProcAddress(inet, "InternetGetConnectedState"));
    DWORD flags = 0;
    const bool offline = connected && !connected(&flags, 0);
    FreeLibrary(inet);
    if (offline) return;
  }
  const TSettings& s = app->m_settings;
  if (s.AutoUpdate == 0) return;
  if (!UpdateCheckDue(Now(), s.LastUpdate, s.UpdateIntervall)) return;
  if (app->m_bSilentUpdateCheck.exchange(1) != 0) return;  // a check is pending
  app->PostUpdateCheck();
}

void CWinKel32App::PostUpdateCheck() {
  // While commands are held (a copy on this thread) a posted command would
  // be refused: the check waits for the idle time after the hold.
  if (kelui::CommandsHeld() || kelcopy::UiThreadCopies() > 0) {
    m_bUpdateCheckDeferred = TRUE;
    return;
  }
  m_bUpdateCheckDeferred = FALSE;
  if (!m_pMainWnd || !m_pMainWnd->PostMessage(WM_COMMAND, ID_CHECK_UPDATES, 0)) m_bSilentUpdateCheck.store(0);
}

void CWinKel32App::DeferUpdateCheck() { m_bUpdateCheckDeferred = TRUE; }

void CWinKel32App::OnCheckForUpdates() {
  if (m_bUpdateCheckRunning) return;  // reached again from inside the fetch's wait
  if (kelcopy::UiThreadCopies() > 0 || m_nFreedbLookups > 0) {
    // The user-interface thread copies, or a freedb lookup runs (the one
    // whose request triggered this check asks again for its next step):
    // the check waits until it is done, so that one lookup makes one check.
    m_bUpdateCheckDeferred = TRUE;
    return;
  }
  m_bUpdateCheckRunning = TRUE;
  char folder[MAX_PATH] = {}, file[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  if (GetTempFileNameA(folder, "kel", 0, file)) {
    const std::string server = g_testServer.empty() ? kUpdateServer : g_testServer;
    char error[keldisc::kErrorTextSize] = {};
    TUpdateReply reply;
    const bool fetched = keldisc::RunHttpRequest(m_settings, server.c_str(), kUpdateObjectPath, file, error);
    if (!fetched) {
      // The user asked and gets told why there is no answer; a check that
      // the program started stays silent. An empty text is a wait that the
      // program's end broke off.
      if (m_bSilentUpdateCheck.load() == 0 && error[0])
        AfxMessageBox(AfxFormatString1(IDS_UPDATE_UNREACHABLE, error).c_str(), MB_OK | MB_ICONEXCLAMATION);
    } else if (ReadUpdateReply(file, AfxLoadString(IDS_UNKNOWN), kHomePage, &reply)) {
      m_settings.LastUpdate = int32_t(Now());
      if (!IsNewerVersion(reply.VersionInfoMS, reply.VersionInfoLS, m_settings.VersionInfoMS,
                          m_settings.VersionInfoLS)) {
        // The same release or an older one: nothing to download.
        if (m_bSilentUpdateCheck.load() == 0)
          AfxMessageBox(AfxLoadString(IDS_NO_UPDATE).c_str(), MB_OK | MB_ICONINFORMATION);
      } else {
        const std::string text =
            UpdateMessage(AfxLoadString(IDS_UPDATE_AVAILABLE),
                          VersionName(m_settings.VersionInfoMS, m_settings.VersionInfoLS), reply.NewVersion);
        if (AfxMessageBox(text.c_str(), MB_YESNO | MB_ICONEXCLAMATION) == IDYES) OpenAddress(reply.URL);
      }
    }
    DeleteFileA(file);
  }
  m_bSilentUpdateCheck.store(0);
  m_bUpdateCheckRunning = FALSE;
}

void CWinKel32App::OnUpdateCheckForUpdates(CCmdUI* ui) { ui->Enable(!m_bUpdateCheckRunning); }

void CWinKel32App::OpenAddress(const std::string& address) {
  const intptr_t r = reinterpret_cast<intptr_t>(
      ShellExecuteA(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, nullptr, address.c_str(), nullptr, nullptr,
                    SW_SHOWNORMAL));
  if (r == SE_ERR_NOASSOC)
    AfxMessageBox(AfxLoadString(IDS_ADDRESS_REFUSED).c_str(), MB_OK | MB_ICONEXCLAMATION);
  else if (r <= 32)
    AfxMessageBox(AfxLoadString(IDS_BROWSER_FAILED).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

void CWinKel32App::RunDeferredUpdateCheck() {
  // While the hold lasts, PostUpdateCheck keeps the check deferred.
  if (!m_bUpdateCheckDeferred || m_nFreedbLookups > 0) return;
  PostUpdateCheck();
}
