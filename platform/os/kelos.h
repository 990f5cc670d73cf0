// Additions to the Win32 surface of platform/os (win32.h): test hooks,
// overrides and helpers that have no Windows counterpart, plus a few Win32
// calls and error codes that win32.h does not declare.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/os/win32.h"

// ---- error codes used by the platform layers (not in win32.h) -----------
#ifndef ERROR_NO_MORE_FILES
#define ERROR_NO_MORE_FILES 18L
#endif
#ifndef ERROR_FILE_EXISTS
#define ERROR_FILE_EXISTS 80L
#endif
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_CANTWRITE
#define ERROR_CANTWRITE 1013L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif
#ifndef MAXIMUM_WAIT_OBJECTS
#define MAXIMUM_WAIT_OBJECTS 64
#endif

typedef WORD LANGID;
typedef DWORD LCID;
#define MAKELANGID(p, s) ((WORD(s) << 10) | WORD(p))
#define PRIMARYLANGID(l) (WORD(l) & 0x3FF)
#define SUBLANGID(l) (WORD(l) >> 10)

// The thread's locale as a Windows LCID (SORT_DEFAULT): the language id of
// kelos::GetThreadLocaleId().
LCID GetThreadLocale();

namespace kelos {

// ---- message waits --------------------------------------------------------
// The message queues (platform/ui) put their MsgWaitForMultipleObjects here
// when they load.
using MsgWaitProc = DWORD (*)(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask);
void SetMsgWaitProc(MsgWaitProc proc);

// ---- events ---------------------------------------------------------------
// Sets the event, runs `between`, and only then wakes the threads that sleep
// on it: a completion that must set the event before it publishes its
// result (so that whoever sees the result is past the set) still wakes its
// waiters after the result is there. A wait that looks in the short span
// before `between` ends sees the event set at once. FALSE for a handle that
// is not an event (`between` still runs).
BOOL SetEventAround(HANDLE event, const std::function<void()>& between);

// ---- debugger output ------------------------------------------------------
// Every OutputDebugStringA text goes to the hook when one is set (tests
// capture "Execute Timed out\n" with it), and to stderr when the environment
// variable KEL_DEBUG_OUTPUT is set to a non-empty value other than "0".
// An empty function removes the hook.
void SetDebugOutputHook(std::function<void(const char*)> hook);

// ---- time -----------------------------------------------------------------
// Milliseconds from tick `from` to tick `to`, correct across the 32-bit wrap.
inline DWORD TickElapsed(DWORD from, DWORD to) { return to - from; }
// True when tick `now` is at or after tick `deadline` (wrap-safe for spans
// below 2^31 ms, about 24.8 days).
inline bool TickReached(DWORD now, DWORD deadline) {
  return static_cast<int32_t>(now - deadline) >= 0;
}
// Adds a bias to GetTickCount (tests set a value just below the wrap).
void SetTickCountBias(DWORD bias);

// ---- system information overrides --------------------------------------
// GetVersionExA reports these values until ClearVersionOverride. Without an
// override the environment variable KEL_PLATFORM (win95, win98, nt4, nt5,
// xp) picks the platform; without that it is NT 5.1.
void SetVersionOverride(DWORD platformId, DWORD major, DWORD minor, DWORD build = 0);
void ClearVersionOverride();

// GlobalMemoryStatus reports this total physical memory (bytes; saturated to
// 32 bits as usual) until cleared with 0. Without an override the environment
// variable KEL_TOTAL_PHYS (bytes, decimal) is used, else sysinfo().
void SetTotalPhysOverride(uint64_t bytes);
// The 64-bit total physical memory that GlobalMemoryStatus saturates.
uint64_t TotalPhysBytes();

// ---- locale ----------------------------------------------------------------
// The Windows language id of the thread's locale: the override when set,
// else the first non-empty of LC_ALL, LC_MESSAGES, LANG mapped by the table;
// C, POSIX, empty and unknown locales give 0x0409 (US English).
LANGID GetThreadLocaleId();
// Maps one locale name ("de_CH.UTF-8@euro", "fr", "C") to a language id;
// 0 when the language is not in the table.
LANGID LanguageIdFromLocaleName(const std::string& locale);
// Overrides GetThreadLocaleId for every thread; 0 clears the override.
void SetThreadLocaleOverride(LANGID id);

// ---- threads ---------------------------------------------------------------
// For tests: the next `count` CreateThread calls fail as when the system has
// no room for another thread (null, ERROR_NOT_ENOUGH_MEMORY).
void FailThreadCreationForTests(int count);
// Names the calling thread as the system's thread lists show it (at most 15
// bytes are kept).
void SetThreadName(const char* name);
// The CPU seconds of the threads started by CreateThread that have ended,
// summed by their names: a thread that ends is gone from the system's lists,
// and what it cost is kept here. The table holds one entry per name.
std::map<std::string, double> EndedThreadCpu();

// ---- modules ---------------------------------------------------------------
// Registers a function of a built-in pseudo module (KERNEL32.DLL, WININET.DLL
// or any other name, compared without regard to case, with or without
// ".dll"). LoadLibraryA of such a name returns the pseudo module, whose
// GetProcAddress finds the registered functions (names are case-sensitive,
// as on Windows). A null function removes the entry. KERNEL32.DLL comes with
// GetDiskFreeSpaceExA and GetDiskFreeSpaceA registered.
void RegisterPseudoModuleFunction(const char* module, const char* function, FARPROC fp);
template <typename F>
void RegisterPseudoModuleFunction(const char* module, const char* function, F* fp) {
  RegisterPseudoModuleFunction(module, function, reinterpret_cast<FARPROC>(fp));
}
// The library file name that the module table gives for a Windows module
// name without its folder: "WNASPI32.DLL" (any case) -> "libwnaspi32.so",
// "X.dll" -> "X.so", "X" -> "X.so", "X.so" -> "X.so".
std::string MapModuleFileName(const std::string& windowsName);
// Why the last LoadLibraryA of this thread failed (empty after a success).
std::string LastModuleLoadMessage();

}  // namespace kelos
