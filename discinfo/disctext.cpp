/*
 * Keeps one process-wide text loader in an atomic pointer; LoadText returns empty text until one
 * is set.
 */
#include "discinfo/disctext.h"

#include <atomic>

namespace keldisc {

namespace {
std::atomic<TextLoader> g_loader{nullptr};
}

void SetTextLoader(TextLoader loader) { g_loader.store(loader); }

std::string LoadText(UINT id) {
  TextLoader loader = g_loader.load();
  return loader ? loader(id) : std::string();
}

}  // namespace keldisc
