/*
 * Checks an address with WebAddressToOpen, then either hands it to the test hook or starts
 * xdg-open and polls it every 10 ms for up to kOpenerVerdictMs to learn whether it opened the
 * address. SetOpenAddressHookForTests and ShellExecuteA share the hook and its mutex, and the hook
 * is called with that mutex held.
 */
#include "platform/os/shellexec.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

extern char** environ;

namespace kelos {
namespace {

std::mutex g_hookLock;
std::function<void(const std::string&)> g_hook;

bool StartsWith(const std::string& s, const char* prefix) {
  const std::string p(prefix);
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

}  // namespace

std::string WebAddressToOpen(const std::string& address) {
  if (address.empty() || address.size() > kMaxOpenAddress) return "";
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F) return "";
  if (StartsWith(address, "http://") || StartsWith(address, "https://")) {
    const size_t host = address.find("//") + 2;
    return host < address.size() ? address : "";
  }
  if (StartsWith(address, "www.") && address.size() > 4) return "http://" + address;
  return "";
}

void SetOpenAddressHookForTests(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_hook = std::move(hook);
}

}  // namespace kelos

HINSTANCE ShellExecuteA(HWND__*, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, int) {
  if ((verb && *verb) || (parameters && *parameters))
    return reinterpret_cast<HINSTANCE>(intptr_t(SE_ERR_NOASSOC));
  const std::string address = kelos::WebAddressToOpen(file ? file : "");
  if (address.empty()) return reinterpret_cast<HINSTANCE>(intptr_t(SE_ERR_NOASSOC));
  {
    std::lock_guard<std::mutex> lock(kelos::g_hookLock);
    if (kelos::g_hook) {
      kelos::g_hook(address);
      // 33 is the smallest value above 32, which counts as success.
      return reinterpret_cast<HINSTANCE>(intptr_t(33));
    }
  }
  std::string program = "xdg-open";
  std::string arg = address;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
    return reinterpret_cast<HINSTANCE>(intptr_t(SE_ERR_FNF));
  // xdg-open hands the address to the browser and ends; it fails at once
  // when no browser is set. One that still runs after the verdict time is
  // the browser itself (xdg-open runs $BROWSER in the foreground): nobody
  // waits for it then, it is reaped when it ends.
  for (int waited = 0; waited < kelos::kOpenerVerdictMs; waited += 10) {
    int status = 0;
    // With WNOHANG, done is 0 while xdg-open still runs.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      const bool opened = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      return reinterpret_cast<HINSTANCE>(intptr_t(opened ? 33 : SE_ERR_NOASSOC));
    }
    // Any error other than EINTR means the child cannot be polled, and the call is then counted as
    // success.
    if (done < 0 && errno != EINTR) return reinterpret_cast<HINSTANCE>(intptr_t(33));
    usleep(10000);
  }
  // Reaps a child that outlives the verdict time, so that it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return reinterpret_cast<HINSTANCE>(intptr_t(33));
}
