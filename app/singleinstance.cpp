/*
 * Runs the single-instance guard through one process-wide Guard, which holds both locks, the
 * record and the state. A start takes the start-up lock, waiting for it, then tries the run-time
 * lock without waiting. The winner keeps both locks and later publishes its window, which releases
 * the start-up lock. A loser reads the winner's window from the record and releases the start-up
 * lock. CheckSingleInstance adds raising that window and taking over from an instance that is
 * ending, and the test hooks replace the program path, the raise and the wait.
 */
#include "app/singleinstance.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/instancesocket.h"
#include "platform/os/instancelock.h"

namespace {

constexpr DWORD kStartupWaitMs = 2000;
constexpr DWORD kShutdownWaitMs = 10000;

struct Guard {
  kelos::ProcessMutex startup;  // _CRE
  kelos::ProcessMutex runtime;  // _RTT
  kelos::SharedRecord record;   // _MAP
  int state = 0;
  std::string base;
};

// A function-local static, built on first use.
Guard& G() {
  static Guard g;
  return g;
}

std::string g_programPath;
std::function<bool(HWND)> g_raise;
DWORD g_shutdownWaitMs = 0;

std::string ProgramPath() {
  if (!g_programPath.empty()) return g_programPath;
  char path[MAX_PATH] = {};
  // The buffer starts zeroed, so a failed call gives an empty path.
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

void CloseAll() {
  Guard& g = G();
  g.record.Close();
  g.runtime.Close();
  g.startup.Close();
  g.state = 0;
}

uint32_t StoredWindow() {
  Guard& g = G();
  uint32_t v = 0;
  // With no record mapped, the result is 0, a null window.
  if (g.record.Data()) std::memcpy(&v, g.record.Data(), sizeof v);
  return v;
}

bool Raise(HWND other) {
  if (g_raise) return g_raise(other);
  // Only an "OK" answer within 2000 ms counts as raised.
  return CInstanceSocket::Ask("FRONT", 2000) == "OK";
}

// The first instance's end of AcquireInstanceLock: the record for writing,
// cleared (it may hold the window of an instance that has ended), state 2.
BOOL BecomeFirst(std::string* why) {
  Guard& g = G();
  // A failed record is not fatal: the instance is still first, but other starts read a null
  // window.
  if (!g.record.Open(g.base + "_MAP", sizeof(uint32_t), true, why)) {
    std::fprintf(stderr, "winkel32: %s; other starts cannot find this one\n", why->c_str());
  } else {
    std::memset(g.record.Data(), 0, sizeof(uint32_t));
  }
  g.state = 2;
  return TRUE;
}

}  // namespace

std::string InstanceBaseName(const std::string& programPath) {
  size_t cut = programPath.find_last_of("\\/");
  std::string name = cut == std::string::npos ? programPath : programPath.substr(cut + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

BOOL AcquireInstanceLock(DWORD timeoutMs, HWND* otherWindow) {
  if (otherWindow) *otherWindow = nullptr;
  CloseAll();
  Guard& g = G();
  g.base = InstanceBaseName(ProgramPath());
  std::string why;
  if (!g.startup.Open(g.base + "_CRE", &why)) {
    std::fprintf(stderr, "winkel32: %s; running without the single-instance guard\n", why.c_str());
    return TRUE;
  }
  // A timeout returns FALSE with *otherWindow left null, as set at the top.
  if (!g.startup.Lock(timeoutMs)) {
    g.startup.Close();
    return FALSE;
  }
  if (!g.runtime.Open(g.base + "_RTT", &why)) {
    std::fprintf(stderr, "winkel32: %s\n", why.c_str());
    CloseAll();
    return FALSE;
  }
  // Succeeds only when no live process holds the run-time lock.
  const bool first = g.runtime.Lock(0);
  g.state = 1;
  if (first) return BecomeFirst(&why);
  if (!g.record.Open(g.base + "_MAP", sizeof(uint32_t), false, &why)) {
    std::fprintf(stderr, "winkel32: %s\n", why.c_str());
    CloseAll();
    return FALSE;
  }
  if (otherWindow) *otherWindow = reinterpret_cast<HWND>(uintptr_t(StoredWindow()));
  g.record.Close();
  // The run-time lock stays open, in state 1, so a later takeover can wait on it.
  g.startup.Unlock();
  return FALSE;
}

BOOL CheckSingleInstance() {
  HWND other = nullptr;
  if (AcquireInstanceLock(kStartupWaitMs, &other)) return TRUE;
  Guard& g = G();
  // A null window (a timeout) or an answered raise ends this start.
  if (!other || Raise(other)) return FALSE;
  // The other instance holds its run-time lock but no longer answers: it is
  // shutting down. Wait for it and run in its place.
  const DWORD wait = g_shutdownWaitMs ? g_shutdownWaitMs : kShutdownWaitMs;
  const DWORD start = GetTickCount();
  std::string why;
  if (g.startup.Lock(wait)) {
    const DWORD spent = GetTickCount() - start;
    // The run-time wait gets what is left of the total: with 10000 ms and 3000 spent on the
    // start-up lock, it waits 7000; when nothing is left, it tries once.
    if (g.runtime.Lock(spent < wait ? wait - spent : 0)) return BecomeFirst(&why);
  }
  CloseAll();
  return FALSE;
}

BOOL PublishInstanceWindow(HWND window) {
  Guard& g = G();
  if (g.state != 2) return FALSE;
  if (g.record.Data()) {
    // Only the low 32 bits of the handle fit in the record.
    const uint32_t v = uint32_t(reinterpret_cast<uintptr_t>(window));
    std::memcpy(g.record.Data(), &v, sizeof v);
  }
  // This lets a waiting start go on and read the published window.
  g.startup.Unlock();
  g.state = 3;
  return TRUE;
}

void ReleaseInstanceLock() {}

int InstanceLockState() { return G().state; }

void SetInstanceProgramPathForTests(const std::string& path) { g_programPath = path; }
void SetInstanceRaiseForTests(std::function<bool(HWND)> raise) { g_raise = std::move(raise); }
void SetInstanceShutdownWaitForTests(DWORD ms) { g_shutdownWaitMs = ms; }
void ResetInstanceLockForTests() { CloseAll(); }
