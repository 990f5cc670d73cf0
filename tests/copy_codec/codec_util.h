// Helpers of the codec and plug-in writer tests: RIFF chunks, a test signal,
// the external tools (ffprobe, ffmpeg, flac, metaflac) and the feeding of a
// CWaveOutput as a copy does it.
#pragma once
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "copy/waveoutput.h"
#include "tests/copy_codec/snr.h"
#include "tests/engine_writers/writer_util.h"

namespace codec_test {

using namespace writer_test;

struct Chunk {
  std::string id;
  size_t offset = 0;  // of the data
  uint32_t size = 0;
};

// The chunks inside the RIFF WAVE form, in file order; empty when the file
// is no RIFF WAVE file.
inline std::vector<Chunk> RiffChunks(const std::vector<uint8_t>& b) {
  std::vector<Chunk> out;
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
    return out;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    Chunk c;
    c.id.assign(b.begin() + long(at), b.begin() + long(at) + 4);
    c.size = Le32(b, at + 4);
    c.offset = at + 8;
    out.push_back(c);
    at = c.offset + c.size + (c.size & 1);
  }
  return out;
}

inline const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& id) {
  for (const auto& c : chunks)
    if (c.id == id) return &c;
  return nullptr;
}

// Two tones (440 Hz first channel, 660 Hz second) at a moderate level.
inline std::vector<DWORD> Tones(size_t frames, double level = 9000.0) {
  std::vector<DWORD> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / 44100.0;
    out[i] = Frame(int16_t(std::lround(level * std::sin(2 * M_PI * 440 * t))),
                   int16_t(std::lround(level * std::sin(2 * M_PI * 660 * t + 0.3))));
  }
  return out;
}

inline void WriteRaw(const std::string& path, const std::vector<DWORD>& frames) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(frames.data(), 4, frames.size(), f);
  std::fclose(f);
}

// Runs a shell command; its standard output, and the exit status in *status.
inline std::string RunCommand(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// ffprobe's "key=value" lines of the first audio stream and the format.
inline std::map<std::string, std::string> Probe(const std::string& path) {
  std::map<std::string, std::string> values;
  std::string out = RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                        "stream=codec_name,sample_rate,channels:format=duration -of default=nw=1 " +
                        Quote(path) + " 2>/dev/null");
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos && !values.count(line.substr(0, eq))) values[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return values;
}

// Decodes a file with ffmpeg to 44100 Hz 16-bit stereo; *errors gets what
// ffmpeg reported at level "error" (empty for a clean decode).
inline std::vector<DWORD> Decode(const std::string& path, const std::string& scratch, std::string* errors,
                                 const std::string& inputOptions = "") {
  const std::string raw = scratch + ".decoded.raw";
  const std::string log = scratch + ".decode.log";
  int status = 0;
  RunCommand("ffmpeg -nostdin -v error -y " + inputOptions + " -i " + Quote(path) + " -f s16le -ac 2 -ar 44100 " +
          Quote(raw) + " 2>" + Quote(log),
      &status);
  std::vector<uint8_t> logBytes = ReadBytes(log);
  if (errors) *errors = std::string(logBytes.begin(), logBytes.end()) + (status ? " (exit status)" : "");
  std::vector<uint8_t> b = ReadBytes(raw);
  std::vector<DWORD> frames(b.size() / 4);
  if (!frames.empty()) std::memcpy(frames.data(), b.data(), frames.size() * 4);
  std::remove(raw.c_str());
  std::remove(log.c_str());
  return frames;
}

// Signal-to-noise ratio in dB of `got` against `want` at the best lag in
// 0..maxLag frames (codecs with an encoder delay start later).
inline double Snr(const std::vector<DWORD>& want, const std::vector<DWORD>& got, size_t maxLag) {
  static_assert(sizeof(DWORD) == sizeof(uint32_t));
  return SnrOf(want.data(), want.size(), got.data(), got.size(), maxLag);
}

// Feeds frames through the output as a copy does (Init, fill, drain, Done);
// the first code of Init, the hand-over or Done.
inline int Write(CWaveOutput& out, const TWaveOutputParams& p, const std::vector<DWORD>& frames,
                 size_t chunk = 24 * 588, int abort = 0) {
  out.Init(p);
  if (int e = out.Lasterror()) {
    out.Done(1);
    return e;
  }
  int fed = Feed(*out.FillWriter(), frames, chunk);
  WaitDrained(*out.FillWriter());
  out.Done(abort || fed != 0);
  int code = out.Lasterror();
  return code ? code : fed;
}

inline TWaveOutputParams Params(const std::string& name, int mode, int writeHeader = 1) {
  TWaveOutputParams p{};
  std::snprintf(p.FileName, sizeof p.FileName, "%s", name.c_str());
  p.Frequency = 4;
  p.Channels = 2;
  p.Bits = 16;
  p.WriteHeader = writeHeader;
  p.Mode = mode;
  p.MaxLevel = 32767;
  return p;
}

}  // namespace codec_test
