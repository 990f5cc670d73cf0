// Shared helpers of the writer tests: a scratch folder, file reading, and the
// filler's side of a hand-over as the extraction engine does it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/basewavemt.h"
#include "tests/platform/sandbox.h"

namespace writer_test {

namespace fs = std::filesystem;

inline DWORD Frame(int16_t first, int16_t second) {
  return DWORD(uint16_t(first)) | (DWORD(uint16_t(second)) << 16);
}
inline int16_t FirstOf(DWORD f) { return int16_t(f & 0xFFFF); }
inline int16_t SecondOf(DWORD f) { return int16_t(f >> 16); }

// A folder of its own for each test, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelwriter.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// In one read (not character by character through stream iterators, which
// is slow in an instrumented build).
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string bytes = kt::ReadFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

// Takes a free element, waiting (as the engine does, by trying again) while
// the ring is full.
inline WAVEBUFFER* TakeBuffer(CBaseWaveMT& w) {
  for (int tries = 0; tries < 2000000; tries++) {
    if (WAVEBUFFER* b = w.GetBuffer()) return b;
    std::this_thread::yield();
  }
  return nullptr;
}

// One hand-over: fill Data, set Samples and SilenceBefore, then Ready, and
// wake the writer.
inline bool HandOver(CBaseWaveMT& w, const DWORD* frames, int32_t count, int32_t silence = 0) {
  WAVEBUFFER* b = TakeBuffer(w);
  if (!b) return false;
  if (count) std::memcpy(b->Data, frames, size_t(count) * 4);
  b->Samples = count;
  b->SilenceBefore = silence;
  b->Ready = 1;
  w.SignalBuffer();
  return true;
}

// Hands frames over in elements of `chunk` frames and reads the writer's
// code after each, as the engine does; returns the first nonzero code.
inline int Feed(CBaseWaveMT& w, const std::vector<DWORD>& frames, size_t chunk) {
  for (size_t at = 0; at < frames.size(); at += chunk) {
    size_t n = std::min(chunk, frames.size() - at);
    if (!HandOver(w, frames.data() + at, int32_t(n))) return -1;
    if (int e = w.Lasterror()) return e;
  }
  return 0;
}

// The caller's wait for the ring to drain.
inline bool WaitDrained(CBaseWaveMT& w) {
  for (int i = 0; i < 20000; i++) {
    if (w.GetBufferFullRatio() == 0.0) return true;
    usleep(500);
  }
  return false;
}

inline bool HaveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace writer_test
