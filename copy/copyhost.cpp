/*
 * Keeps the process-wide copy host and a count of copies running on the user-interface thread,
 * both atomic so any thread may read them.
 */
#include "copy/copyhost.h"

#include <atomic>

namespace kelcopy {

namespace {
std::atomic<ICopyHost*> g_host{nullptr};
std::atomic<int> g_uiThreadCopies{0};
}

void SetCopyHost(ICopyHost* host) { g_host.store(host); }
ICopyHost* GetCopyHost() { return g_host.load(); }

// Each scope adds one on construction and removes it on destruction, keeping the count balanced.
UiThreadCopyScope::UiThreadCopyScope() { g_uiThreadCopies.fetch_add(1); }
UiThreadCopyScope::~UiThreadCopyScope() { g_uiThreadCopies.fetch_sub(1); }
int UiThreadCopies() { return g_uiThreadCopies.load(); }

}  // namespace kelcopy
