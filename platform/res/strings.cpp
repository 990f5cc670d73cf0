/*
 * Keeps one process-wide string source behind a mutex: SetStringSource replaces it, LoadText asks
 * it for a text, and FormatText fills that text's "%s" places from its arguments.
 */
#include "platform/res/strings.h"

#include <mutex>

namespace kelres {
namespace {

std::mutex g_lock;
std::function<std::string(uint32_t)> g_source;

}  // namespace

void SetStringSource(std::function<std::string(uint32_t id)> source) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_source = std::move(source);
}

std::string LoadText(uint32_t id) {
  std::function<std::string(uint32_t)> source;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // The source is copied under the lock and called outside it, so a slow source holds no other
    // caller up.
    source = g_source;
  }
  return source ? source(id) : std::string();
}

std::string FormatText(uint32_t id, std::initializer_list<std::string> args) {
  const std::string format = LoadText(id);
  std::string out;
  auto next = args.begin();
  // Example: "%s of %s%%" with {"3", "10"} gives "3 of 10%"; any other '%' is copied as it stands,
  // and a "%s" past the last argument becomes nothing.
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's') {
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

}  // namespace kelres
