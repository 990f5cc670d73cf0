// Reads the records of the script tests' child program (recorder.cpp).
#pragma once
#include <string>
#include <vector>

#include "tests/platform/sandbox.h"

namespace kt {

#ifdef KEL_RECORDER
// The child program that records its arguments and open files.
inline const std::string kRecorder = KEL_RECORDER;
#endif

struct Run {
  std::vector<std::string> args;
  std::vector<int> fds;
  int pid = 0;
};

// Every record of the file, in order; an unreadable tail ends the list.
inline std::vector<Run> ReadRuns(const std::string& path) {
  const std::string text = kt::ReadFile(path);
  std::vector<Run> runs;
  size_t pos = 0;
  auto line = [&](std::string* out) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;
    *out = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string l;
  while (line(&l)) {
    if (l.rfind("ARGS ", 0) != 0) break;
    Run run;
    const int count = std::stoi(l.substr(5));
    for (int i = 0; i < count; ++i) {
      const size_t colon = text.find(':', pos);
      if (colon == std::string::npos) return runs;
      const size_t len = std::stoul(text.substr(pos, colon - pos));
      run.args.push_back(text.substr(colon + 1, len));
      pos = colon + 1 + len + 1;
    }
    if (!line(&l) || l.rfind("FDS", 0) != 0) break;
    size_t p = 3;
    while (p < l.size()) {
      size_t next = l.find(' ', p + 1);
      run.fds.push_back(std::stoi(l.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1)));
      p = next == std::string::npos ? l.size() : next;
    }
    if (!line(&l) || l.rfind("PID ", 0) != 0) break;
    run.pid = std::stoi(l.substr(4));
    runs.push_back(run);
  }
  return runs;
}

}  // namespace kt
