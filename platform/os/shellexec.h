// Opening an address in the user's browser (the shell's ShellExecute with
// no verb and no parameters): "xdg-open <address>" started through
// posix_spawnp with the address as its one argument. Only web addresses are
// opened: "http://..." and "https://...", and "www...." as "http://www....";
// at most 259 bytes, no blanks or control characters. Anything else is
// refused and nothing is started.
#pragma once
#include <functional>
#include <string>

#include "platform/os/win32.h"

struct HWND__;

// ShellExecute's results: above 32 success.
#define SE_ERR_FNF 2
#define SE_ERR_NOASSOC 31

namespace kelos {

constexpr size_t kMaxOpenAddress = 259;
constexpr int kOpenerVerdictMs = 2000;

// The address that is handed to the browser, or "" when address is refused.
std::string WebAddressToOpen(const std::string& address);

// Tests: instead of starting the browser, the address that would be opened
// is handed to hook (null: start the browser again).
void SetOpenAddressHookForTests(std::function<void(const std::string&)> hook);

}  // namespace kelos

// verb and parameters must be null (nothing else is supported); file is the
// address. xdg-open is given up to kelos::kOpenerVerdictMs to say whether
// it opened the address; one still running then has started a browser.
// 33 when the browser was started, SE_ERR_NOASSOC for a refused address and
// when xdg-open ended with a failure (no web browser is set), SE_ERR_FNF
// when xdg-open could not be started (it is not installed).
HINSTANCE ShellExecuteA(HWND__* window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR folder, int show);
