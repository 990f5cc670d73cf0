// platform/os: child processes and command lines.
#include "platform/os/process.h"

#include <strings.h>

#include <cstring>

extern char** environ;

namespace kelos {

std::string CommandProcessor() {
  static const char kName[] = "comspec";
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq && size_t(eq - *e) == sizeof kName - 1 && strncasecmp(*e, kName, sizeof kName - 1) == 0)
      return eq + 1;
  }
  return "/bin/sh";
}

std::string CommandProcessorPrefix() { return CommandProcessor() + " -c "; }

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  const size_t n = line.size();
  size_t i = 0;
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (c == '\\') {
        size_t run = 0;
        while (i < n && line[i] == '\\') ++run, ++i;
        if (i < n && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2) arg += '"';
          else quoted = !quoted;
          ++i;
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
      } else if ((c == ' ' || c == '\t') && !quoted) {
        break;
      } else {
        arg += c;
      }
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace kelos
