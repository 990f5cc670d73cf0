// platform/profile: the framework's profile functions, as MFC's CWinApp
// offers them, over the registry store.
//
// The profile key is HKEY_CURRENT_USER\Software\<registry key>\<profile name>
// (SetRegistryKey("Tovel") and the program's title "WinKel32"); a section is
// a subkey of it, an entry a value of the section. Semantics follow MFC:
// a missing value or one of another type gives the default; a null entry
// deletes the section (with everything below it); a null value deletes the
// entry. Without SetRegistryKey nothing is stored (reads give the defaults,
// writes fail).
//
// Writes stay in memory like every registry write; they reach the file at
// the next flush (kelprofile::Flush(), a RegCloseKey of a written key,
// RegFlushKey, or at exit). So saving a record of many values writes the
// file once.
#pragma once
#include <string>
#include <vector>

#include "platform/os/win32.h"

namespace kelprofile {

// CWinApp::SetRegistryKey: the company part of the profile key.
void SetRegistryKey(const char* company);
// CWinApp::m_pszProfileName: the program part (MFC takes the application's
// title).
void SetProfileName(const char* appName);
std::string RegistryKeyName();
std::string ProfileName();

// CWinApp::GetAppRegistryKey / GetSectionKey: the keys opened (and created)
// with read and write access; the caller closes them with RegCloseKey.
// Null without a registry key.
HKEY GetAppRegistryKey();
HKEY GetSectionKey(const char* section);

UINT GetProfileInt(const char* section, const char* entry, int defaultValue);
std::string GetProfileString(const char* section, const char* entry,
                             const char* defaultValue = nullptr);
BOOL WriteProfileInt(const char* section, const char* entry, int value);
BOOL WriteProfileString(const char* section, const char* entry, const char* value);
// MFC form: *data receives a new[] array the caller deletes (delete[]).
BOOL GetProfileBinary(const char* section, const char* entry, BYTE** data, UINT* bytes);
bool GetProfileBinary(const char* section, const char* entry, std::vector<uint8_t>* data);
BOOL WriteProfileBinary(const char* section, const char* entry, const BYTE* data, UINT bytes);

}  // namespace kelprofile
