/*
 * Hands registry keys to plug-ins as numbers: NumberPluginKey stores a key under the next number,
 * and the exported KelReg calls map the number back through KeyOf before calling the registry. One
 * mutex guards the map and the counter; the language is an atomic that is read without it.
 */
#include "platform/profile/pluginkeys.h"

#include <atomic>
#include <map>
#include <mutex>

#include "plugins/sdk/kelplugin.h"

namespace kelprofile {
namespace {

std::mutex g_lock;
std::map<uint32_t, HKEY>& Keys() {
  // Allocated once and never destroyed, so lookups made during exit still find the map.
  static auto* keys = new std::map<uint32_t, HKEY>();
  return *keys;
}
uint32_t g_next = 1;
std::atomic<uint16_t> g_language{0x0409};

HKEY KeyOf(uint32_t number) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = Keys().find(number);
  return it == Keys().end() ? nullptr : it->second;
}

}  // namespace

uint32_t NumberPluginKey(HKEY key) {
  if (!key) return 0;
  std::lock_guard<std::mutex> lock(g_lock);
  uint32_t n = g_next++;
  // On wrap the counter skips 0, since 0 is the answer for a null key.
  if (g_next == 0) g_next = 1;
  Keys()[n] = key;
  return n;
}

void ForgetPluginKey(uint32_t number) {
  std::lock_guard<std::mutex> lock(g_lock);
  Keys().erase(number);
}

void SetPluginLanguage(uint16_t language) { g_language.store(language); }

}  // namespace kelprofile

extern "C" int32_t KelRegQueryValue(KelKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  HKEY k = kelprofile::KeyOf(key);
  if (!k) return ERROR_INVALID_HANDLE;
  DWORD t = 0, n = size ? *size : 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &t, static_cast<LPBYTE>(data), size ? &n : nullptr);
  if (type) *type = t;
  if (size) *size = n;
  return rc;
}

extern "C" int32_t KelRegSetValue(KelKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  HKEY k = kelprofile::KeyOf(key);
  if (!k) return ERROR_INVALID_HANDLE;
  return RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size);
}

extern "C" uint16_t KelGetLanguage(void) { return kelprofile::g_language.load(); }
