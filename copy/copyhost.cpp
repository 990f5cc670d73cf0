#include "copy/copyhost.h"

#include <atomic>

namespace kelcopy {

namespace {
std::atomic<ICopyHost*> g_host{nullptr};
}

void SetCopyHost(ICopyHost* host) { g_host.store(host); }
ICopyHost* GetCopyHost() { return g_host.load(); }

}  // namespace kelcopy
