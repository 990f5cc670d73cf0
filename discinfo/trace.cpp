/*
 * Formats printf-style trace lines and appends them to "Debug.txt" while the process-wide switch
 * is on, with one mutex letting only one thread write at a time.
 */
#include "discinfo/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/path/textfile.h"

namespace keldisc {
namespace {
std::atomic<bool> g_trace{false};
std::mutex g_traceLock;
}  // namespace

void SetTraceEnabled(bool on) { g_trace.store(on); }
bool TraceEnabled() { return g_trace.load(); }

void Trace(const char* format, ...) {
  if (!TraceEnabled()) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measures on a copy because vsnprintf consumes its va_list; n excludes the terminator, and n <=
  // 0 (empty output or a format error) leaves text empty.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    // One extra byte for the terminator vsnprintf writes; the next resize drops it.
    text.resize(size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(n));
  }
  va_end(args);
  std::lock_guard<std::mutex> lock(g_traceLock);
  kelpath::WriteTextFile("Debug.txt", text, /*append=*/true);
}

}  // namespace keldisc
