// platform/profile: the framework's profile functions.
#include "platform/profile/profile.h"

#include <cstring>
#include <mutex>

#include "platform/profile/store.h"

namespace kelprofile {

namespace {

using detail::Key;
using detail::Store;
using detail::Value;

// Guards g_company and g_app, which the setters change and every profile call reads through
// AppPath.
std::mutex g_namesLock;
std::string g_company;
std::string g_app;

// The path of the profile key, or empty without a registry key.
std::vector<std::string> AppPath() {
  std::lock_guard<std::mutex> lock(g_namesLock);
  // Without both names there is no profile key, so every read below gives its default and every
  // write fails.
  if (g_company.empty() || g_app.empty()) return {};
  return {"Software", g_company, g_app};
}

std::vector<std::string> SectionPath(const char* section) {
  auto p = AppPath();
  if (p.empty() || !section) return {};
  for (auto& part : detail::SplitKeyPath(section)) p.push_back(part);
  return p;
}

// Copies a value of a section under the store's lock.
bool Read(const char* section, const char* entry, Value* out) {
  auto path = SectionPath(section);
  if (path.empty() || !entry) return false;
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The store is loaded on first use. The value is copied while the lock is held, so the caller's
  // copy stays valid after the lock is released.
  s.EnsureLoadedLocked();
  Key* k = s.FindLocked(detail::kCurrentUser, path);
  Value* v = k ? k->FindValue(entry) : nullptr;
  if (!v) return false;
  *out = *v;
  return true;
}

BOOL Write(const char* section, const char* entry, DWORD type, const void* data, size_t size) {
  auto path = SectionPath(section);
  if (path.empty() || !entry) return FALSE;
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.EnsureLoadedLocked();
  // The section's keys are created as needed before the value is set, so the first write to a new
  // section succeeds.
  Key* k = s.CreateLocked(detail::kCurrentUser, path, nullptr);
  s.SetValueLocked(detail::kCurrentUser, path, k, entry, type, static_cast<const uint8_t*>(data), size);
  return TRUE;
}

HKEY OpenPath(const std::vector<std::string>& path) {
  if (path.empty()) return nullptr;
  std::string sub;
  // Parts are joined with backslashes: {"Software", "A", "B"} gives "Software\A\B".
  for (const auto& p : path) sub += (sub.empty() ? "" : "\\") + p;
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE | KEY_READ, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return k;
}

}  // namespace

void SetRegistryKey(const char* company) {
  std::lock_guard<std::mutex> lock(g_namesLock);
  g_company = company ? company : "";
}

void SetProfileName(const char* appName) {
  std::lock_guard<std::mutex> lock(g_namesLock);
  g_app = appName ? appName : "";
}

std::string RegistryKeyName() {
  std::lock_guard<std::mutex> lock(g_namesLock);
  return g_company;
}

std::string ProfileName() {
  std::lock_guard<std::mutex> lock(g_namesLock);
  return g_app;
}

HKEY GetAppRegistryKey() { return OpenPath(AppPath()); }
HKEY GetSectionKey(const char* section) { return OpenPath(SectionPath(section)); }

UINT GetProfileInt(const char* section, const char* entry, int defaultValue) {
  Value v;
  // Only a 4-byte REG_DWORD counts. The default is returned as UINT, so -1 comes back as
  // 0xFFFFFFFF.
  if (!Read(section, entry, &v) || v.type != REG_DWORD || v.data.size() != 4)
    return UINT(defaultValue);
  // The bytes are read little-endian: 2A 00 00 00 gives 42.
  return UINT(v.data[0]) | UINT(v.data[1]) << 8 | UINT(v.data[2]) << 16 | UINT(v.data[3]) << 24;
}

std::string GetProfileString(const char* section, const char* entry, const char* defaultValue) {
  Value v;
  if (!Read(section, entry, &v) || v.type != REG_SZ)
    return defaultValue ? defaultValue : "";
  std::string s(v.data.begin(), v.data.end());
  size_t nul = s.find('\0');
  // The string ends at its first NUL, which includes the terminator that WriteProfileString
  // stores.
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

BOOL WriteProfileInt(const char* section, const char* entry, int value) {
  uint32_t u = uint32_t(value);
  uint8_t bytes[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  return Write(section, entry, REG_DWORD, bytes, 4);
}

BOOL WriteProfileString(const char* section, const char* entry, const char* value) {
  auto path = SectionPath(section);
  if (path.empty()) return FALSE;
  if (!entry) {
    // MFC deletes the whole section.
    Store& s = Store::Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.EnsureLoadedLocked();
    return s.DeleteKeyLocked(detail::kCurrentUser, path, true) == ERROR_SUCCESS;
  }
  if (!value) {
    Store& s = Store::Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.EnsureLoadedLocked();
    Key* k = s.FindLocked(detail::kCurrentUser, path);
    return k && s.DeleteValueLocked(detail::kCurrentUser, path, k, entry);  // MFC: FALSE when there was nothing to delete
  }
  // The length includes the terminator, so "ab" is stored as 3 bytes.
  return Write(section, entry, REG_SZ, value, std::strlen(value) + 1);
}

bool GetProfileBinary(const char* section, const char* entry, std::vector<uint8_t>* data) {
  Value v;
  if (!Read(section, entry, &v) || v.type != REG_BINARY) return false;
  if (data) *data = std::move(v.data);
  return true;
}

BOOL GetProfileBinary(const char* section, const char* entry, BYTE** data, UINT* bytes) {
  // The outputs are cleared first, so a failed read leaves a null pointer and 0.
  if (data) *data = nullptr;
  if (bytes) *bytes = 0;
  std::vector<uint8_t> v;
  if (!data || !bytes || !GetProfileBinary(section, entry, &v)) return FALSE;
  *data = new BYTE[v.size() ? v.size() : 1];
  if (!v.empty()) std::memcpy(*data, v.data(), v.size());
  *bytes = UINT(v.size());
  return TRUE;
}

BOOL WriteProfileBinary(const char* section, const char* entry, const BYTE* data, UINT bytes) {
  // Null data is accepted only with 0 bytes, which writes an empty REG_BINARY value.
  if (!data && bytes) return FALSE;
  return Write(section, entry, REG_BINARY, data, data ? bytes : 0);
}

}  // namespace kelprofile
