// platform/profile: the Reg* calls over the store, with Windows semantics
// (case-insensitive keys and value names, nested subkey paths with '\',
// ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_MORE_DATA with the
// needed size, access rights of the opened handle).
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/os/kelos.h"
#include "platform/path/path.h"
#include "platform/profile/registry.h"
#include "platform/profile/store.h"

using kelprofile::detail::Key;
using kelprofile::detail::Store;
using kelprofile::detail::Value;

// Handle behind every HKEY that is not one of the three predefined keys. It records the root and
// the path instead of a Key pointer, so every call looks the key up again. A handle whose key was
// deleted meanwhile stays a live handle but resolves to ERROR_KEY_DELETED.
struct KelRegKey {
  int root = 0;
  std::vector<std::string> path;  // below the root
  // Rights asked for when the handle was opened. ResolveLocked checks them against what each call
  // needs, and they are not narrowed by the rights of the parent handle.
  DWORD access = 0;
  bool wrote = false;  // written through: closing it flushes the store
};

namespace {

// Predefined keys resolve with every right, so calls through HKEY_CURRENT_USER and the like are
// never refused for access.
constexpr DWORD kAllAccess = KEY_ALL_ACCESS;

// Holds every handle handed out and not yet closed. A pointer that is not in the set is rejected
// before it is dereferenced, so a handle closed twice gives ERROR_INVALID_HANDLE. The set is
// allocated once and never freed, so calls made during static destruction still find it.
std::set<KelRegKey*>& Live() {  // guarded by the store's mutex
  static auto* live = new std::set<KelRegKey*>();
  return *live;
}

// Returns -1 for any other value, which callers then treat as one of this file's own KelRegKey
// handles.
int PredefinedRoot(HKEY k) {
  if (k == HKEY_CLASSES_ROOT) return kelprofile::detail::kClassesRoot;
  if (k == HKEY_CURRENT_USER) return kelprofile::detail::kCurrentUser;
  if (k == HKEY_LOCAL_MACHINE) return kelprofile::detail::kLocalMachine;
  return -1;
}

// The state of one call after its handle is resolved. handle is set only for opened keys so that
// writes can mark them. key points into the store and may be used only while the store's mutex
// stays held.
struct Resolved {
  int root = 0;
  std::vector<std::string> path;
  DWORD access = kAllAccess;
  KelRegKey* handle = nullptr;  // null for a predefined key
  Key* key = nullptr;
};

// Resolves a handle to its key; needs the store's mutex held.
LONG ResolveLocked(Store& s, HKEY k, DWORD needAccess, Resolved* out) {
  // The first Reg* call of the process loads the file, which fixes the store's path from then on.
  s.EnsureLoadedLocked();
  int root = PredefinedRoot(k);
  if (root >= 0) {
    out->root = root;
  } else {
    // The membership test must run before k->root is read, since k may be a closed or arbitrary
    // pointer.
    if (!k || !Live().count(k)) return ERROR_INVALID_HANDLE;
    out->root = k->root;
    out->path = k->path;
    out->access = k->access;
    out->handle = k;
  }
  // A needAccess of 0 skips the check. Example: a key opened with only KEY_QUERY_VALUE and used
  // with KEY_SET_VALUE gives access & need == 0, which differs from need, so the call fails with
  // ERROR_ACCESS_DENIED. That happens even when the key was deleted, because the check comes
  // before the lookup.
  if (needAccess && (out->access & needAccess) != needAccess) return ERROR_ACCESS_DENIED;
  out->key = s.FindLocked(out->root, out->path);
  return out->key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Rejects any name with a byte below 0x20 or equal to 0x7F. Key names are written unescaped into
// the bracketed header lines of the file, where a newline would split the header.
bool ValidKeyNames(const std::vector<std::string>& parts) {
  for (const auto& p : parts)
    for (unsigned char c : p)
      if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// a is taken by value, so the caller's path is left untouched; the result is the base path
// followed by the subkey parts.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Used where a failed write cannot show in the return code. FlushLocked leaves the changes
// pending, so a later flush retries them.
void FlushOrReport(Store& s) {
  std::string error;
  if (!s.FlushLocked(&error)) std::fprintf(stderr, "kelprofile: %s\n", error.c_str());
}

// Copies a name by the enumeration rules (size in characters: with the
// terminator going in, without it coming out).
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD size) {
  if (!buffer || !size) return ERROR_INVALID_PARAMETER;
  // Example: the name "Tone" needs *size of at least 5. With a *size of 4 the call gives
  // ERROR_MORE_DATA and leaves *size as it was; on success *size becomes 4.
  if (*size < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = DWORD(name.size());
  return ERROR_SUCCESS;
}

// The type is reported even when no data is asked for. A call with a size but no buffer only
// learns the byte count. Example: a REG_DWORD value and a 2-byte buffer give ERROR_MORE_DATA, set
// *size to 4 and copy nothing.
LONG CopyData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (type) *type = v.type;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (!size) return ERROR_SUCCESS;
  const DWORD needed = DWORD(v.data.size());
  if (!data) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, v.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

// Never creates a key. An empty or null subKey on a predefined key returns that same key. On an
// opened handle it makes a second handle to the same key, which must be closed on its own.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, DWORD access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  Resolved base;
  // Opening needs no right on the parent, so the access argument 0 is passed.
  if (LONG rc = ResolveLocked(s, key, 0, &base)) return rc;
  auto parts = kelprofile::detail::SplitKeyPath(subKey);
  if (parts.empty() && !base.handle) {
    *result = key;
    return ERROR_SUCCESS;
  }
  auto full = Concat(base.path, parts);
  if (!s.FindLocked(base.root, full)) return ERROR_FILE_NOT_FOUND;
  // The new handle starts with wrote false, because opening changes nothing.
  auto* h = new KelRegKey{base.root, full, access, false};
  Live().insert(h);
  *result = h;
  return ERROR_SUCCESS;
}

// Creates every missing key along the path. KEY_CREATE_SUB_KEY on the parent is required only when
// something is actually missing, so reopening an existing key through a handle without that right
// succeeds.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, DWORD access, LPVOID,
                     PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  Resolved base;
  if (LONG rc = ResolveLocked(s, key, 0, &base)) return rc;
  auto parts = kelprofile::detail::SplitKeyPath(subKey);
  if (!ValidKeyNames(parts)) return ERROR_INVALID_PARAMETER;
  auto full = Concat(base.path, parts);
  bool created = false;
  if (!s.FindLocked(base.root, full)) {
    if ((base.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    // created is true when any part of the path was new. Example: for "A\B" where A exists and B
    // does not, the disposition is REG_CREATED_NEW_KEY.
    s.CreateLocked(base.root, full, &created);
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  // The parent handle is marked as well, so closing either handle flushes the new key.
  if (created && base.handle) base.handle->wrote = true;
  if (parts.empty() && !base.handle) {
    *result = key;
    return ERROR_SUCCESS;
  }
  // The handle starts with wrote = created, so closing it flushes a key that only this call made.
  auto* h = new KelRegKey{base.root, full, access, created};
  Live().insert(h);
  *result = h;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  Resolved r;
  if (LONG rc = ResolveLocked(s, key, KEY_QUERY_VALUE, &r)) return rc;
  Value* v = r.key->FindValue(name ? name : "");
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyData(*v, type, data, size);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  // Null data with a size of 0 stores an empty value.
  if (!data && size) return ERROR_INVALID_PARAMETER;
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  Resolved r;
  if (LONG rc = ResolveLocked(s, key, KEY_SET_VALUE, &r)) return rc;
  s.SetValueLocked(r.root, r.path, r.key, name ? name : "", type, data, data ? size : 0);
  // Only opened handles carry the flag. Writes through a predefined key reach the file only
  // through RegFlushKey, Flush() or the flush at exit.
  if (r.handle) r.handle->wrote = true;
  return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  Resolved r;
  if (LONG rc = ResolveLocked(s, key, KEY_SET_VALUE, &r)) return rc;
  if (!s.DeleteValueLocked(r.root, r.path, r.key, name ? name : "")) return ERROR_FILE_NOT_FOUND;
  if (r.handle) r.handle->wrote = true;
  return ERROR_SUCCESS;
}

// An empty subKey is refused rather than deleting the key itself. Without recursion, a key that
// has subkeys gives ERROR_ACCESS_DENIED and a missing key gives ERROR_FILE_NOT_FOUND.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  auto parts = kelprofile::detail::SplitKeyPath(subKey);
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  Resolved r;
  if (LONG rc = ResolveLocked(s, key, 0, &r)) return rc;
  LONG rc = s.DeleteKeyLocked(r.root, Concat(r.path, parts), false);
  if (rc == ERROR_SUCCESS && r.handle) r.handle->wrote = true;
  return rc;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  Resolved r;
  if (LONG rc = ResolveLocked(s, key, KEY_QUERY_VALUE, &r)) return rc;
  // Indexes follow the order of the value list. Deleting a value moves every later value down by
  // one index.
  if (index >= r.key->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = r.key->values[index];
  // The name is copied first; when its buffer is too small, the call returns ERROR_MORE_DATA
  // before type or data are written.
  if (LONG rc = CopyName(v.name, name, nameSize)) return rc;
  return CopyData(v, type, data, dataSize);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR cls,
                   LPDWORD clsSize, void* lastWrite) {
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  Resolved r;
  if (LONG rc = ResolveLocked(s, key, KEY_ENUMERATE_SUB_KEYS, &r)) return rc;
  if (index >= r.key->children.size()) return ERROR_NO_MORE_ITEMS;
  auto it = r.key->children.begin();
  // Walks the children container in its own order, taking steps linear in index. The name returned
  // keeps the case it was created with.
  std::advance(it, index);
  if (LONG rc = CopyName(it->second->name, name, nameSize)) return rc;
  // An empty class is written only when the buffer has room for the terminator.
  if (cls && clsSize && *clsSize) cls[0] = 0;
  if (clsSize) *clsSize = 0;
  if (lastWrite) std::memset(lastWrite, 0, 8);  // a FILETIME; no times are kept
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Predefined keys are never in Live, so closing one is a no-op success.
  if (PredefinedRoot(key) >= 0) return ERROR_SUCCESS;
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!key || !Live().erase(key)) return ERROR_INVALID_HANDLE;
  // A failed flush is only printed; the handle is still freed and the call reports success.
  if (key->wrote) FlushOrReport(s);
  delete key;
  return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  Resolved r;
  LONG rc = ResolveLocked(s, key, 0, &r);
  // Every flush writes the whole store, whatever key it names. ERROR_KEY_DELETED is accepted so
  // that a handle to a deleted key can still write the deletion out.
  if (rc != ERROR_SUCCESS && rc != ERROR_KEY_DELETED) return rc;
  std::string error;
  if (!s.FlushLocked(&error)) {
    std::fprintf(stderr, "kelprofile: %s\n", error.c_str());
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// ---- the 16-bit era calls -------------------------------------------------

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegOpenKeyExA(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegCreateKeyExA(key, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR value, LONG* size) {
  HKEY k = key;
  bool opened = false;
  if (subKey && *subKey) {
    if (LONG rc = RegOpenKeyExA(key, subKey, 0, KEY_QUERY_VALUE, &k)) return rc;
    opened = true;
  }
  // n is the DWORD copy of *size that the Ex call works on; it is written back as *size further
  // down.
  DWORD n = size ? DWORD(*size) : 0;
  LONG rc = RegQueryValueExA(k, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(value),
                             size ? &n : nullptr);
  // Example: with no default value and a *size of 10, value[0] becomes 0 and *size becomes 1. With
  // a *size of 0 and a buffer, the call gives ERROR_MORE_DATA and sets *size to 1.
  if (rc == ERROR_FILE_NOT_FOUND) {  // no default value: the empty string
    rc = ERROR_SUCCESS;
    if (size) {
      if (value && *size >= 1) value[0] = 0;
      else if (value) rc = ERROR_MORE_DATA;
      n = 1;
    }
  }
  if (size) *size = LONG(n);
  // This handle was only read through, so its wrote flag is false and closing it writes nothing.
  if (opened) RegCloseKey(k);
  return rc;
}

LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD) {
  // The trailing size argument is ignored; the length comes from strlen.
  if (type != REG_SZ || !data) return ERROR_INVALID_PARAMETER;
  HKEY k = key;
  bool opened = false;
  if (subKey && *subKey) {
    if (LONG rc = RegCreateKeyExA(key, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr))
      return rc;
    opened = true;
  }
  LONG rc = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                           DWORD(std::strlen(data) + 1));
  // The set marked this handle as written, so closing it flushes the store.
  if (opened) RegCloseKey(k);
  return rc;
}

// ---- store management -------------------------------------------------------

namespace kelprofile {

bool Flush() {
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::string error;
  // Also true when the store was never loaded or holds no changes.
  if (s.FlushLocked(&error)) return true;
  std::fprintf(stderr, "kelprofile: %s\n", error.c_str());
  return false;
}

std::string LastLoadMessage() {
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Forces a load, so a damaged or unreadable file is detected and described even before any Reg*
  // call.
  s.EnsureLoadedLocked();
  return s.MessageLocked();
}

std::string StorePath() {
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Does not load the store. Before the first load the path is computed from the current config
  // folder, which the later load uses only if it is still the same then.
  if (s.LoadedLocked()) return s.PathLocked();
  return kelpath::Join(kelpath::UserConfigFolder(), "registry.txt");
}

void ResetForTests() {
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Pending changes are dropped. Live is untouched, so open handles resolve against the reloaded
  // store by their paths.
  s.ResetLocked();
}

}  // namespace kelprofile
