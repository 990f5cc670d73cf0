// platform/os: last error, time, debugger output, version, memory, user and
// computer names.
#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/kelos.h"

namespace {

// Per-thread error slot behind GetLastError and SetLastError; each thread starts at 0 and sees
// only the codes set on itself.
thread_local DWORD t_lastError = 0;

std::mutex g_mutex;  // guards the hooks and overrides below
std::function<void(const char*)> g_debugHook;
// Added to every GetTickCount result; it is atomic, so SetTickCountBias needs no lock. The
// unsigned sum wraps: raw 0xFFFFFFF0 plus bias 0x20 reads as 0x10.
std::atomic<DWORD> g_tickBias{0};

// While set is false, GetVersionExA falls back to KEL_PLATFORM or its built-in values.
// ClearVersionOverride returns the struct to this state.
struct VersionOverride {
  bool set = false;
  DWORD platformId = 0, major = 0, minor = 0, build = 0;
};
VersionOverride g_version;
// Zero means no override, so TotalPhysBytes falls through to KEL_TOTAL_PHYS and then sysinfo.
// Guarded by g_mutex.
uint64_t g_totalPhysOverride = 0;

// True when the variable is present, non-empty and not exactly "0", so "00" or "false" both count
// as set.
bool EnvFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

// Copies a name by the Windows size rules. terminatorCounted: the size
// returned on success counts the terminator (GetUserName) or not
// (GetComputerName).
BOOL CopyName(const std::string& name, LPSTR buffer, LPDWORD size, bool terminatorCounted,
              DWORD tooSmallError) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The needed size counts the terminator: "bob" needs 4.
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  // A null buffer acts as a size query: *size receives the needed size and the call fails with
  // tooSmallError.
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(tooSmallError);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), needed);
  *size = terminatorCounted ? needed : needed - 1;
  return TRUE;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD GetTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  // Truncating to 32 bits makes the count wrap every 2^32 ms, about 49.7 days. The bias is added
  // after truncation and wraps as well.
  return static_cast<DWORD>(static_cast<uint64_t>(ms)) + g_tickBias.load(std::memory_order_relaxed);
}

void Sleep(DWORD ms) {
  // Zero only gives up the time slice.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  if (ms == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  // The hook is copied under the lock and called outside it. A hook may then call
  // SetDebugOutputHook or OutputDebugStringA without deadlocking on the non-recursive g_mutex.
  std::function<void(const char*)> hook;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    hook = g_debugHook;
  }
  if (hook) hook(text);
  // The environment is read on every call, so setting or clearing the flag takes effect at once.
  if (EnvFlag("KEL_DEBUG_OUTPUT")) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  // A null pointer or a declared size smaller than the struct is rejected; a larger size is
  // accepted.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VersionOverride v;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copied under the lock so that a concurrent SetVersionOverride cannot leave a mix of old and
    // new fields.
    v = g_version;
  }
  if (!v.set) {
    // The default is 5.1 build 2600, the same values as "nt5" and "xp". An unknown KEL_PLATFORM
    // value keeps this default.
    v = {true, VER_PLATFORM_WIN32_NT, 5, 1, 2600};
    if (const char* p = std::getenv("KEL_PLATFORM")) {
      std::string s(p);
      // Matching ignores case, so "Win98" selects the win98 values.
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (s == "win95") v = {true, VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950};
      else if (s == "win98") v = {true, VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1998};
      else if (s == "nt4") v = {true, VER_PLATFORM_WIN32_NT, 4, 0, 1381};
      else if (s == "nt5" || s == "xp") v = {true, VER_PLATFORM_WIN32_NT, 5, 1, 2600};
      else if (s == "win2000") v = {true, VER_PLATFORM_WIN32_NT, 5, 0, 2195};
    }
  }
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  // For win98 the build number computed next is (4<<24)|(10<<16)|1998 = 0x040A07CE.
  info->dwPlatformId = v.platformId;
  // The Windows 95 family keeps major and minor in the high word of the build.
  info->dwBuildNumber = v.platformId == VER_PLATFORM_WIN32_WINDOWS
                            ? ((v.major << 24) | (v.minor << 16) | (v.build & 0xFFFF))
                            : v.build;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
  if (!status) return;
  struct sysinfo si {};
  // The return value is ignored; on failure si stays zeroed, unit becomes 1 and the available
  // figures become 0.
  sysinfo(&si);
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  auto sat = [](uint64_t v) -> DWORD { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(v); };
  // The total may come from an override or the environment and so differ from sysinfo; this is why
  // avail is clamped to it below.
  const uint64_t total = kelos::TotalPhysBytes();
  uint64_t avail = uint64_t(si.freeram + si.bufferram) * unit;
  if (avail > total) avail = total;
  status->dwLength = sizeof(MEMORYSTATUS);
  // The load is the percentage in use: 8 GiB total with 2 GiB available gives 100 - 25 = 75. A
  // total of 0 yields 0 instead of a division by zero.
  status->dwMemoryLoad = total ? DWORD(100 - (avail * 100) / total) : 0;
  status->dwTotalPhys = sat(total);
  status->dwAvailPhys = sat(avail);
  status->dwTotalPageFile = sat(total + uint64_t(si.totalswap) * unit);
  status->dwAvailPageFile = sat(avail + uint64_t(si.freeswap) * unit);
  // The user part of a 32-bit address space, as 32-bit Windows reports it.
  status->dwTotalVirtual = 0x7FFE0000u;
  status->dwAvailVirtual = 0x7FF00000u;
}

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  std::string name;
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buf[4096];
  // The name comes from the password entry of the effective uid. If it cannot be read with the
  // 4096-byte scratch buffer, the environment is tried instead.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name)
    name = result->pw_name;
  if (name.empty()) {
    const char* env = std::getenv("USER");
    // LOGNAME is consulted only when USER is unset or empty.
    if (!env || !*env) env = std::getenv("LOGNAME");
    if (env) name = env;
  }
  if (name.empty()) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return CopyName(name, buffer, size, true, ERROR_INSUFFICIENT_BUFFER);
}

// Windows reports ERROR_BUFFER_OVERFLOW for a short buffer here (and the
// needed size with the terminator), and the length without it on success.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  char host[256] = {};
  // Passing one byte less than the buffer keeps the zeroed last byte as a terminator even if the
  // name is truncated. A failure or an empty name gives "localhost".
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
  return CopyName(host, buffer, size, false, ERROR_BUFFER_OVERFLOW);
}

namespace kelos {

void SetDebugOutputHook(std::function<void(const char*)> hook) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_debugHook = std::move(hook);
}

void SetTickCountBias(DWORD bias) { g_tickBias.store(bias, std::memory_order_relaxed); }

void SetVersionOverride(DWORD platformId, DWORD major, DWORD minor, DWORD build) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A build of 0 picks a default: 950 for the Windows 95 family, 2600 for major 5 and above,
  // otherwise 1381.
  if (build == 0) build = platformId == VER_PLATFORM_WIN32_WINDOWS ? 950 : (major >= 5 ? 2600 : 1381);
  g_version = {true, platformId, major, minor, build};
}

void ClearVersionOverride() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_version = {};
}

void SetTotalPhysOverride(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_totalPhysOverride = bytes;
}

uint64_t TotalPhysBytes() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The lookup order is override, then KEL_TOTAL_PHYS, then sysinfo. The lock is released before
    // the environment and sysinfo are read.
    if (g_totalPhysOverride) return g_totalPhysOverride;
  }
  if (const char* env = std::getenv("KEL_TOTAL_PHYS")) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(env, &end, 10);
    // The value is parsed as decimal bytes and trailing text is ignored, so "512MB" reads as 512.
    // Unparsable or zero values fall through.
    if (end != env && v > 0) return v;
  }
  struct sysinfo si {};
  // Returns 0 on failure, which GlobalMemoryStatus reports as a memory load of 0.
  if (sysinfo(&si) != 0) return 0;
  return uint64_t(si.totalram) * (si.mem_unit ? si.mem_unit : 1);
}

}  // namespace kelos
