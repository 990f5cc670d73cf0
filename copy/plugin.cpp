/*
 * Loads plug-in libraries through a Windows-style module layer and binds their ten exports;
 * CPlugIn wraps one plug-in of one library. CPlugInEnum walks the .so files of the plug-in folder
 * (the program folder unless a test folder is set), loads each, and steps through the plug-in
 * indexes inside it. It also collects a message for each library that cannot load, lacks exports
 * or refuses to start. FindById runs that walk and builds a new CPlugIn for the match, which loads
 * the library again on its own. A CPlugIn starts its library on construction, closes it on
 * destruction, and passes its registry key number to the configuration and stream calls.
 */
#include "copy/plugin.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/os/kelos.h"
#include "platform/path/path.h"
#include "platform/profile/pluginkeys.h"

namespace {

// The lock guards g_testFolder, because SetFolderForTests may run while another thread enumerates;
// PlugInFolder returns a copy taken under the lock.
std::mutex g_folderLock;
std::string g_testFolder;

std::string PlugInFolder() {
  std::lock_guard<std::mutex> lock(g_folderLock);
  return g_testFolder;
}

template <typename F>
bool BindOne(HMODULE library, const char* name, F* out) {
  *out = reinterpret_cast<F>(GetProcAddress(library, name));
  return *out != nullptr;
}

template <size_t N>
void Terminate(char (&field)[N]) {
  // The last byte is forced to 0, so text that a library fills into a fixed field always ends
  // inside that field.
  field[N - 1] = 0;
}

}  // namespace

bool TPlugInExports::Bind(HMODULE library) {
  // BindOne runs before "&& ok" on each later line, so every export is looked up even after one is
  // missing.
  bool ok = BindOne(library, "Kel_GetPlugInSupportInfo", &GetPlugInSupportInfo);
  ok = BindOne(library, "Kel_InitPlugInDLL", &InitPlugInDLL) && ok;
  ok = BindOne(library, "Kel_ClosePlugInDLL", &ClosePlugInDLL) && ok;
  ok = BindOne(library, "Kel_GetPlugInInfo", &GetPlugInInfo) && ok;
  ok = BindOne(library, "Kel_DisplayAboutDlg", &DisplayAboutDlg) && ok;
  ok = BindOne(library, "Kel_GetFormatInfo", &GetFormatInfo) && ok;
  ok = BindOne(library, "Kel_DisplayAdvancedConfigDlg", &DisplayAdvancedConfigDlg) && ok;
  ok = BindOne(library, "Kel_InitStream", &InitStream) && ok;
  ok = BindOne(library, "Kel_WriteBuffer", &WriteBuffer) && ok;
  ok = BindOne(library, "Kel_CloseStream", &CloseStream) && ok;
  // On any miss the whole set is reset, so no caller is left holding a partly bound table.
  if (!ok) *this = TPlugInExports();
  return ok;
}

void TerminatePlugInTexts(TPlugInInfo& info) {
  Terminate(info.Name);
  Terminate(info.FileType);
}

void TerminatePlugInTexts(TPlugInFormatInfo& info) { Terminate(info.Description); }

bool PlugInExtension(const TPlugInFormatInfo& info, std::string* extension) {
  size_t n = 0;
  while (n < sizeof info.Extension && info.Extension[n]) ++n;
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = info.Extension[i];
    // Only ASCII letters and digits pass. For example, "mp3" gives ".mp3", while "m.p" or an empty
    // field gives false, so no dot, separator or space from a library can enter a file name.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  if (extension) *extension = "." + std::string(info.Extension, n);
  return true;
}

// ---- CPlugIn ------------------------------------------------------------------

CPlugIn::CPlugIn(const char* libraryName, int index) : m_nIndex(index) {
  // Zeroed first, so m_Info is all zero when the library cannot load or bind.
  std::memset(&m_Info, 0, sizeof m_Info);
  if (!libraryName) return;
  m_hLibrary = LoadLibraryA(libraryName);
  if (!m_hLibrary) return;
  if (!m_Exports.Bind(m_hLibrary)) {
    FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
    return;
  }
  m_Exports.InitPlugInDLL();
  // A refused info call leaves the record zeroed rather than partly filled.
  if (m_Exports.GetPlugInInfo(m_nIndex, &m_Info) == 0) std::memset(&m_Info, 0, sizeof m_Info);
  TerminatePlugInTexts(m_Info);
  char key[64];
  // The key is named by the plug-in's unique id, so its stored settings follow the id and not the
  // library file.
  std::snprintf(key, sizeof key, "Software\\Tovel\\Plugin\\%d", static_cast<int>(m_Info.UniqueID));
  DWORD disposition = 0;
  // On failure m_hKey stays null, and that null is what NumberPluginKey receives.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_hKey,
                      &disposition) != ERROR_SUCCESS)
    m_hKey = nullptr;
  m_nKeyNumber = kelprofile::NumberPluginKey(m_hKey);
}

CPlugIn::~CPlugIn() {
  if (m_hLibrary) {
    // ClosePlugInDLL must run while the library is still mapped, so it comes before FreeLibrary.
    m_Exports.ClosePlugInDLL();
    FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
  }
  if (m_nKeyNumber) kelprofile::ForgetPluginKey(m_nKeyNumber);
  if (m_hKey) RegCloseKey(m_hKey);
  m_hKey = nullptr;
  m_Exports = TPlugInExports();
}

void CPlugIn::DisplayAboutDlg(KelWindow parent) {
  if (m_hLibrary) m_Exports.DisplayAboutDlg(parent, m_nIndex);
}

BOOL CPlugIn::GetPlugInInfo(TPlugInInfo* info) {
  if (!m_hLibrary || !info) return FALSE;
  // Zeroed before the call so a refusal leaves no stale contents; the texts are terminated even
  // when the call fails.
  std::memset(info, 0, sizeof *info);
  BOOL ok = m_Exports.GetPlugInInfo(m_nIndex, info) != 0;
  TerminatePlugInTexts(*info);
  return ok;
}

BOOL CPlugIn::GetFormatInfo(int mode, TPlugInFormatInfo* info) {
  if (!m_hLibrary || !info) return FALSE;
  std::memset(info, 0, sizeof *info);
  BOOL ok = m_Exports.GetFormatInfo(m_nIndex, mode, info) != 0;
  TerminatePlugInTexts(*info);
  return ok;
}

BOOL CPlugIn::DisplayAdvancedConfigDlg(KelWindow parent, int mode) {
  if (!m_hLibrary) return FALSE;
  return m_Exports.DisplayAdvancedConfigDlg(parent, m_nIndex, mode, m_nKeyNumber) != 0;
}

int CPlugIn::InitStream(const char* fileName, int mode, const TPlugInTagInfo* tags, uint32_t* stream) {
  // -1 signals that no library is loaded; otherwise the export's own return value is passed
  // through.
  if (!m_hLibrary) return -1;
  return m_Exports.InitStream(fileName, m_nIndex, mode, m_nKeyNumber, tags, stream);
}

int CPlugIn::WriteBuffer(uint32_t* stream, int frames, const DWORD* data) {
  if (!m_hLibrary) return -1;
  return m_Exports.WriteBuffer(stream, frames, data);
}

int CPlugIn::CloseStream(uint32_t* stream) {
  if (!m_hLibrary) return -1;
  return m_Exports.CloseStream(stream);
}

// ---- CPlugInEnum --------------------------------------------------------------

void CPlugInEnum::SetFolderForTests(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folderLock);
  g_testFolder = folder;
}

std::string CPlugInEnum::LibraryName() const {
  const std::string folder = PlugInFolder();
  // The program folder: the bare name, which the module layer finds there.
  return folder.empty() ? std::string(m_FindData.cFileName) : kelpath::Join(folder, m_FindData.cFileName);
}

bool CPlugInEnum::TryLoad() {
  m_hLibrary = LoadLibraryA(LibraryName().c_str());
  if (!m_hLibrary) {
    const std::string why = kelos::LastModuleLoadMessage();
    m_Problems.push_back(why.empty() ? "cannot load '" + std::string(m_FindData.cFileName) + "'" : why);
    return false;
  }
  // A library that lacks any of the ten exports is not a plug-in library;
  // one that has the first of them was meant to be one.
  if (!m_Exports.Bind(m_hLibrary)) {
    if (GetProcAddress(m_hLibrary, "Kel_GetPlugInSupportInfo"))
      m_Problems.push_back(std::string(m_FindData.cFileName) + ": some of the ten plug-in functions are missing");
    FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
    return false;
  }
  // Only the low 16 bits of the support info are taken as the plug-in count.
  m_nCount = static_cast<int>(m_Exports.GetPlugInSupportInfo() & 0xFFFF);
  m_nIndex = 0;
  // A refused start unloads the library without ClosePlugInDLL, because the library never started.
  if (m_Exports.InitPlugInDLL() == 0) {
    m_Problems.push_back(std::string(m_FindData.cFileName) + ": the plug-in library refused to start");
    FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
    m_Exports = TPlugInExports();
    return false;
  }
  return true;
}

void CPlugInEnum::Unload() {
  if (!m_hLibrary) return;
  m_Exports.ClosePlugInDLL();
  FreeLibrary(m_hLibrary);
  m_hLibrary = nullptr;
  m_Exports = TPlugInExports();
}

// Each turn either reads the next index of the loaded library or moves on to the next file; a
// failed TryLoad leaves m_hLibrary null, so the loop simply takes the next file.
BOOL CPlugInEnum::Seek(TPlugInInfo* info) {
  for (;;) {
    if (m_hLibrary) {
      // A library reporting 0 plug-ins still offers plug-in 0.
      const int count = m_nCount == 0 ? 1 : m_nCount;
      if (m_nIndex < count) {
        TPlugInInfo record;
        std::memset(&record, 0, sizeof record);
        if (m_Exports.GetPlugInInfo(m_nIndex, &record) != 0) {
          TerminatePlugInTexts(record);
          if (info) *info = record;
          return TRUE;
        }
      }
      // The enumeration within a library ends at its count or its first 0.
      Unload();
    }
    if (m_hFind == INVALID_HANDLE_VALUE || !FindNextFileA(m_hFind, &m_FindData)) return FALSE;
    // Directories matching the pattern are skipped, not loaded.
    if (!(m_FindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) TryLoad();
  }
}

BOOL CPlugInEnum::FindFirst(TPlugInInfo* info) {
  // Any earlier walk is closed and its messages cleared, so m_Problems describes only this walk.
  Close();
  m_Problems.clear();
  std::string folder = PlugInFolder();
  if (folder.empty()) folder = kelpath::ProgramFolder();
  const std::string pattern = kelpath::Join(folder, "*.so");
  m_hFind = FindFirstFileA(pattern.c_str(), &m_FindData);
  if (m_hFind == INVALID_HANDLE_VALUE) return FALSE;
  if (!(m_FindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) TryLoad();
  return Seek(info);
}

BOOL CPlugInEnum::FindNext(TPlugInInfo* info) {
  // The index advances only inside a loaded library; with none loaded, Seek continues with the
  // next file.
  if (!m_hLibrary) return Seek(info);
  ++m_nIndex;
  return Seek(info);
}

void CPlugInEnum::Close() {
  Unload();
  if (m_hFind != INVALID_HANDLE_VALUE) FindClose(m_hFind);
  m_hFind = INVALID_HANDLE_VALUE;
}

CPlugIn* CPlugInEnum::FindById(uint32_t uniqueId) {
  TPlugInInfo info;
  for (BOOL more = FindFirst(&info); more; more = FindNext(&info)) {
    if (info.UniqueID != uniqueId) continue;
    // LibraryName and m_nIndex are read before Close, while the walk still points at the match.
    // The new CPlugIn loads the library a second time, and the caller owns it and must delete it.
    // Only the first matching id is returned.
    auto* plugIn = new CPlugIn(LibraryName().c_str(), m_nIndex);
    Close();
    return plugIn;
  }
  Close();
  return nullptr;
}
