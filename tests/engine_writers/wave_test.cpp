// The WAVE and raw file writers on real files: header fields, conversions,
// several files through one writer, and files that cannot be written whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "engine/errors.h"
#include "engine/wavesavemt.h"
#include "writer_util.h"

using namespace writer_test;

namespace {

// Ring size handed to each writer. The threaded test calls 3 * 24 * 2352 bytes 3 elements, so this
// ring has room for just over 18 elements of 56448 bytes.
constexpr uint32_t kRing = 1048576;
// One element's worth of frames: 14112 stereo 16-bit frames of 4 bytes each make 56448 bytes, the
// same 24 * 2352 an element takes in the threaded test.
constexpr size_t kElementFrames = 24 * 588;
// The writer's output leaves in blocks of this many bytes.
constexpr size_t kStageBytes = 256 * 1024;

// Plants a file with known text, so a test can check whether an earlier copy survives or is
// replaced. The ASSERT returns early from this void helper if the file cannot be created.
void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Frame i holds i * 7 in the first channel and -3 * i in the second, so frame 2 is Frame(14, -6).
// Neighbouring frames always differ, which lets the decimation tests name the frames they find.
std::vector<DWORD> Ramp(size_t count) {
  std::vector<DWORD> v(count);
  for (size_t i = 0; i < count; i++) v[i] = Frame(int16_t(i * 7), int16_t(-int(i) * 3));
  return v;
}

// Writes frames through a whole Init / Done cycle; returns the codes the
// filler saw, then after Done.
struct Written {
  // Zero means success. When Init fails, feed and done stay 0 from the zeroed result.
  int init, feed, done;
};
// Header 1 gives a WAVE file and 0 a raw one, as the tests below use it. A failing feed ends with
// Done(1), which stops the copy; a clean one ends with Done(0).
Written WriteFile(CWaveSaveMT& w, const std::string& name, BYTE rate, BYTE channels, BYTE bits,
                  int header, const std::vector<DWORD>& frames, size_t chunk = kElementFrames) {
  Written r{};
  w.Init(name.c_str(), rate, channels, bits, header);
  r.init = w.Lasterror();
  if (r.init) {
    w.Done(1);
    return r;
  }
  r.feed = Feed(w, frames, chunk);
  WaitDrained(w);
  // This read happens only when the feed itself saw nothing. A failure the writer thread meets
  // after the last hand-over's check shows up here, once the ring has drained.
  if (!r.feed) r.feed = w.Lasterror();
  w.Done(r.feed ? 1 : 0);
  r.done = w.Lasterror();
  return r;
}

// ---- Init's checks ------------------------------------------------------------

struct InitCase {
  const char* name;
  BYTE channels, bits, rate;
  const char* file;  // relative to the scratch folder; null: a null name
  int code;
};

class InitErrors : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitErrors, LeaveNoFileBehind) {
  const InitCase& c = GetParam();
  ScratchDir dir;
  // A null file gives a null argument, an empty file gives an empty but non-null string, and
  // anything else gives a path inside the scratch folder.
  std::string name = c.file ? (*c.file ? dir / c.file : std::string()) : std::string();
  const char* arg = c.file ? name.c_str() : nullptr;
  {
    CWaveSaveMT w(kRing, 0, 24, 0);
    w.Init(arg, c.rate, c.channels, c.bits, 1);
    EXPECT_EQ(w.Lasterror(), c.code);
    w.Done(1);  // after a failed Init it only frees what Init allocated
    // The test expects Done to end with code 0 here, so the Init error does not carry over past
    // Done.
    EXPECT_EQ(w.Lasterror(), 0);
  }
  {
    // The single-threaded writer checks its arguments and opens its file in the constructor, and
    // must report the same code as the threaded one.
    CWaveSave single(arg, c.rate, c.channels, c.bits, 1);
    EXPECT_EQ(single.Lasterror(), c.code);
  }
  // Neither writer may leave a final or an incomplete file behind when its Init failed.
  EXPECT_TRUE(dir.Names().empty());
}

// Valid channel codes are 1 to 4 and valid rate codes are 1, 2 and 4 (see the header cases).
// channels_first has bad channels, bits and rate at once and expects the channel error, so
// channels are checked before bits and rate.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitErrors,
    ::testing::Values(InitCase{"channels_first", 0, 12, 3, "a.wav", ERR_BAD_CHANNELS},
                      InitCase{"channels_5", 5, 16, 4, "a.wav", ERR_BAD_CHANNELS},
                      InitCase{"bits_12", 2, 12, 4, "a.wav", ERR_BAD_BITS},
                      InitCase{"rate_3", 2, 16, 3, "a.wav", ERR_BAD_FREQUENCY},
                      InitCase{"rate_0", 2, 16, 0, "a.wav", ERR_BAD_FREQUENCY},
                      InitCase{"empty_name", 2, 16, 4, "", ERR_NO_FILENAME},
                      InitCase{"null_name", 2, 16, 4, nullptr, ERR_NO_FILENAME},
                      InitCase{"missing_folder", 2, 16, 4, "none/a.wav", ERR_FILE_OPEN}),
    [](const auto& info) { return std::string(info.param.name); });

// Done with no file open, and a second Done after a finished file, both report 0. The finished
// a.wav keeps its 44 header bytes plus 10 frames of 4 bytes.
TEST(WaveDone, WithoutInitOrTwiceDoesNothing) {
  ScratchDir dir;
  CWaveSaveMT w(kRing, 0, 24, 0);
  w.Done(1);
  EXPECT_EQ(w.Lasterror(), 0);
  Written r = WriteFile(w, dir / "a.wav", 4, 2, 16, 1, Ramp(10));
  EXPECT_EQ(r.done, 0);
  w.Done(1);
  EXPECT_EQ(w.Lasterror(), 0);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.wav"});
  EXPECT_EQ(ReadBytes(dir / "a.wav").size(), 44u + 40u);
}

// ---- header --------------------------------------------------------------------

struct HeaderCase {
  const char* name;
  BYTE rate, channels, bits;
  // These are the values the header must carry for the codes above.
  uint16_t fileChannels;
  uint32_t sampleRate, byteRate;
  uint16_t align;
};

// Rate codes 4, 2 and 1 map to 44100, 22050 and 11025 Hz, and channel codes 3 and 4 keep one
// channel. align is channels times bytes per sample, and byteRate is sampleRate times align; in
// stereo8_22k that is 22050 * 2 = 44100.
const HeaderCase kHeaderCases[] = {
    {"cd", 4, 2, 16, 2, 44100, 176400, 4},
    {"mono8_11k", 1, 1, 8, 1, 11025, 11025, 1},
    {"stereo8_22k", 2, 2, 8, 2, 22050, 44100, 2},
    {"second16_44k", 4, 3, 16, 1, 44100, 88200, 2},
    {"first8_22k", 2, 4, 8, 1, 22050, 22050, 1},
};

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, FieldsAndSizesPatchedAtDone) {
  const HeaderCase& c = GetParam();
  ScratchDir dir;
  CWaveSaveMT w(kRing, 0, 24, 0);
  const size_t frames = 1000, chunk = 100;  // step 1, 2 or 4 divides each call
  Written r = WriteFile(w, dir / "t.wav", c.rate, c.channels, c.bits, 1, Ramp(frames), chunk);
  ASSERT_EQ(r.init, 0);
  EXPECT_EQ(r.feed, 0);
  EXPECT_EQ(r.done, 0);
  // The writer keeps one frame in every 4 / rate. cd keeps 1000 frames of 4 bytes, 4000 bytes,
  // while mono8_11k keeps 250 frames of 1 byte.
  const uint32_t data = uint32_t(frames / (4 / c.rate)) * c.align;

  std::vector<uint8_t> b = ReadBytes(dir / "t.wav");
  ASSERT_EQ(b.size(), 44u + data);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus the
  // data.
  EXPECT_EQ(Le32(b, 4), data + 36);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  // A 16-byte fmt chunk with format tag 1, plain PCM.
  EXPECT_EQ(Le32(b, 16), 16u);
  EXPECT_EQ(Le16(b, 20), 1u);
  EXPECT_EQ(Le16(b, 22), c.fileChannels);
  EXPECT_EQ(Le32(b, 24), c.sampleRate);
  EXPECT_EQ(Le32(b, 28), c.byteRate);
  EXPECT_EQ(Le16(b, 32), c.align);
  EXPECT_EQ(Le16(b, 34), c.bits);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(Le32(b, 40), data);
}

// The files must play: sox reads the header and every sample.
TEST_P(Header, PlaysInSox) {
  if (!HaveTool("soxi")) GTEST_SKIP() << "sox is not installed (deps/debian.txt lists it)";
  const HeaderCase& c = GetParam();
  ScratchDir dir;
  CWaveSaveMT w(kRing, 0, 24, 0);
  const size_t frames = 4000;
  ASSERT_EQ(WriteFile(w, dir / "t.wav", c.rate, c.channels, c.bits, 1, Ramp(frames), 400).done, 0);
  // soxi answers one question at a time.
  auto ask = [&](const char* opt) {
    std::string q = "soxi " + std::string(opt) + " '" + (dir / "t.wav") + "' 2>&1";
    FILE* p = popen(q.c_str(), "r");
    char line[128] = {};
    if (p) {
      if (!std::fgets(line, sizeof line, p)) line[0] = 0;
      pclose(p);
    }
    return std::string(line);
  };
  // soxi -s counts samples per channel, which equals the kept frames: 4000 for cd and 1000 for
  // mono8_11k.
  EXPECT_EQ(ask("-s"), std::to_string(frames / (4 / c.rate)) + "\n");
  EXPECT_EQ(ask("-r"), std::to_string(c.sampleRate) + "\n");
  EXPECT_EQ(ask("-c"), std::to_string(c.fileChannels) + "\n");
  EXPECT_EQ(ask("-b"), std::to_string(c.bits) + "\n");
  // Decoding the whole file into sox's null output with stat exits 0 only if every sample could be
  // read.
  std::string decode = "sox -q '" + (dir / "t.wav") + "' -n stat >/dev/null 2>&1";
  EXPECT_EQ(std::system(decode.c_str()), 0);
}

// ffprobe (of ffmpeg) reads the same format and length.
TEST_P(Header, ProbesInFfmpeg) {
  if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed (deps/debian.txt lists it)";
  const HeaderCase& c = GetParam();
  ScratchDir dir;
  CWaveSaveMT w(kRing, 0, 24, 0);
  // Rate 4 hands over 4410 frames and keeps all of them; rate 1 hands over 17640 and keeps every
  // fourth, 4410 again. Calls of 420 frames, and rate 4's last call of 210, are each divisible by
  // the step, so no call drops a remainder.
  const size_t frames = 4410 * 4 / c.rate;  // 0.1 s of output at any rate
  ASSERT_EQ(WriteFile(w, dir / "t.wav", c.rate, c.channels, c.bits, 1, Ramp(frames), 420).done, 0);
  std::string q = "ffprobe -v error -select_streams a:0 -count_packets -show_entries "
                  "stream=codec_name,sample_rate,channels -of default=nw=1 '" +
                  (dir / "t.wav") + "' 2>&1";
  std::string out;
  if (FILE* p = popen(q.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, p)) out += line;
    pclose(p);
  }
  // 8-bit WAVE samples are unsigned and 16-bit ones are signed little-endian, so ffprobe must name
  // exactly these codecs.
  std::string codec = c.bits == 8 ? "pcm_u8" : "pcm_s16le";
  EXPECT_NE(out.find("codec_name=" + codec + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("sample_rate=" + std::to_string(c.sampleRate) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("channels=" + std::to_string(c.fileChannels) + "\n"), std::string::npos) << out;
  // Decoding gives every sample back: count them in the decoded stream.
  std::string decode = "ffmpeg -v error -i '" + (dir / "t.wav") + "' -f s16le - 2>/dev/null | wc -c";
  std::string bytes;
  if (FILE* p = popen(decode.c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, p)) bytes = line;
    pclose(p);
  }
  EXPECT_EQ(std::atol(bytes.c_str()), long(frames / (4 / c.rate)) * 2 * c.fileChannels);
}

INSTANTIATE_TEST_SUITE_P(Cases, Header, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no frames the file is the header alone, with its sizes patched to 36 and 0.
TEST(WaveHeader, EmptyStreamIs44Bytes) {
  ScratchDir dir;
  CWaveSaveMT w(kRing, 0, 24, 0);
  ASSERT_EQ(WriteFile(w, dir / "e.wav", 4, 2, 16, 1, {}).done, 0);
  std::vector<uint8_t> b = ReadBytes(dir / "e.wav");
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(Le32(b, 4), 36u);
  EXPECT_EQ(Le32(b, 40), 0u);
}

// ---- conversions (raw files: the sample data alone) -----------------------------

struct ConvertCase {
  const char* name;
  BYTE channels, bits;
  std::vector<DWORD> in;
  // The raw file's expected bytes; header 0 leaves only sample data in the file.
  std::vector<uint8_t> out;
};

class Convert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, RawDataHoldsTheConvertedSamples) {
  const ConvertCase& c = GetParam();
  ScratchDir dir;
  CWaveSaveMT w(kRing, 0, 24, 0);
  // Rate code 4 keeps every frame, so the file holds only the converted input.
  ASSERT_EQ(WriteFile(w, dir / "c.raw", 4, c.channels, c.bits, 0, c.in).done, 0);
  EXPECT_EQ(ReadBytes(dir / "c.raw"), c.out);
}

// 8-bit output is the sample's high byte plus 128, so 32767 gives 255 and -1 gives 127. Mono
// averages both channels rounding down, so Frame(3, -6) gives -2 (0xFE 0xFF). Channel code 3 keeps
// the second channel and code 4 the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, Convert,
    ::testing::Values(
        ConvertCase{"mono8", 1, 8,
                    {Frame(32767, 32767), Frame(-32768, -32768), Frame(0, 0), Frame(-1, 0)},
                    {255, 0, 128, 127}},
        ConvertCase{"mono16_rounds_down", 1, 16,
                    {Frame(32767, 32767), Frame(-32768, -32768), Frame(-1, 0), Frame(3, -6)},
                    {0xFF, 0x7F, 0x00, 0x80, 0xFF, 0xFF, 0xFE, 0xFF}},
        ConvertCase{"stereo8", 2, 8, {Frame(-1, 0x1234), Frame(-32768, 32767)},
                    {127, 0x92, 0, 255}},
        ConvertCase{"stereo16", 2, 16, {Frame(0x1234, -2)}, {0x34, 0x12, 0xFE, 0xFF}},
        ConvertCase{"second8", 3, 8, {Frame(0x1000, -0x100), Frame(-1, 0x7FFF)}, {127, 255}},
        ConvertCase{"second16", 3, 16, {Frame(0x1111, 0x2233)}, {0x33, 0x22}},
        ConvertCase{"first8", 4, 8, {Frame(-1, 5), Frame(0x7FFF, 0)}, {127, 255}},
        ConvertCase{"first16", 4, 16, {Frame(0x1122, 0x3344)}, {0x22, 0x11}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
  const char* name;
  BYTE rate;
  std::vector<size_t> calls;   // frames per hand-over, of one running ramp
  std::vector<size_t> taken;   // indexes of the ramp's frames in the file
};

class Decimation : public ::testing::TestWithParam<RateCase> {};

// Each call is decimated from its own first frame and keeps count / step frames.
// half_drops_odd_remainder hands over 1175 frames at step 2 and keeps 587 of them, indexes 0 to
// 1172, so frame 1174 is dropped.
TEST_P(Decimation, TakesEveryStepthFrameOfEachCall) {
  const RateCase& c = GetParam();
  ScratchDir dir;
  CWaveSaveMT w(kRing, 0, 24, 0);
  // Stereo 16-bit raw output stores each kept frame as its input word, so the file can be matched
  // against the ramp directly.
  w.Init((dir / "d.raw").c_str(), c.rate, 2, 16, 0);
  ASSERT_EQ(w.Lasterror(), 0);
  std::vector<DWORD> ramp = Ramp(10000);
  size_t at = 0;
  for (size_t n : c.calls) {
    ASSERT_TRUE(HandOver(w, ramp.data() + at, int32_t(n)));
    at += n;
  }
  w.Done(0);
  ASSERT_EQ(w.Lasterror(), 0);
  std::vector<uint8_t> b = ReadBytes(dir / "d.raw");
  // Four bytes per kept frame, so a dropped or extra frame fails on the size before any content
  // check.
  ASSERT_EQ(b.size(), c.taken.size() * 4);
  for (size_t i = 0; i < c.taken.size(); i++) {
    EXPECT_EQ(Le32(b, i * 4), ramp[c.taken[i]]) << "output frame " << i;
  }
}

// Even indexes from 0 to last, inclusive.
std::vector<size_t> EveryOther(size_t last) {
  std::vector<size_t> v;
  for (size_t i = 0; i <= last; i += 2) v.push_back(i);
  return v;
}

// In quarter_per_call the step is 4. Calls of 5, 5 and 3 frames keep frames 0 and 5, and nothing
// of the 3-frame call, since 3 / 4 is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decimation,
    ::testing::Values(RateCase{"half_drops_odd_remainder", 2, {1175}, EveryOther(1172)},
                      // Each call starts again at its own first frame.
                      RateCase{"quarter_per_call", 1, {5, 5, 3}, {0, 5}},
                      RateCase{"full", 4, {3}, {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Output is staged in blocks: streams longer than one arrive whole.
struct LongCase {
  const char* name;
  BYTE channels, bits;
  size_t frames;
};

class LongStream : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongStream, CrossesTheStagingBuffer) {
  const LongCase& c = GetParam();
  ScratchDir dir;
  CWaveSaveMT w(kRing, 0, 24, 0);
  std::vector<DWORD> in = Ramp(c.frames);
  ASSERT_EQ(WriteFile(w, dir / "l.wav", 4, c.channels, c.bits, 1, in).done, 0);
  std::vector<uint8_t> b = ReadBytes(dir / "l.wav");
  // Bytes per kept frame: 4 for stereo 16-bit, and 1 for the first channel at 8 bits.
  const size_t size = c.bits / 8 * (c.channels == 2 ? 2 : 1);
  ASSERT_EQ(b.size(), 44 + c.frames * size);
  EXPECT_EQ(Le32(b, 40), c.frames * size);
  if (c.channels == 2 && c.bits == 16) {
    for (size_t i = 0; i < c.frames; i++) ASSERT_EQ(Le32(b, 44 + i * 4), in[i]) << i;
  } else {  // first channel, 8 bits
    for (size_t i = 0; i < c.frames; i++) {
      // The arithmetic shift keeps the high byte with its sign; adding 128 and truncating to 8
      // bits gives the unsigned sample, so -3 becomes 127.
      ASSERT_EQ(b[44 + i], uint8_t((FirstOf(in[i]) >> 8) + 128)) << i;
    }
  }
}

// stereo16 writes 171072 frames, 684288 bytes, which is past two whole 262144-byte blocks. first8
// writes 362144 one-byte frames, one block plus 100000 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, LongStream,
                         ::testing::Values(LongCase{"stereo16", 2, 16, kStageBytes / 4 * 2 + 40000},
                                           LongCase{"first8", 4, 8, kStageBytes + 100000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A thousand frames of silence before ten stereo 8-bit frames give 2000 bytes of 128, the unsigned
// zero, followed by 20 data bytes. In the data, 0x4000 becomes 0xC0 and -0x4000 becomes 0x40.
TEST(WaveSilence, LeadingSilenceIsWrittenAsTheFormatsZero) {
  ScratchDir dir;
  CWaveSaveMT w(kRing, 0, 24, 0);
  w.Init((dir / "s.wav").c_str(), 4, 2, 8, 1);
  ASSERT_EQ(w.Lasterror(), 0);
  std::vector<DWORD> data(10, Frame(0x4000, -0x4000));
  ASSERT_TRUE(HandOver(w, data.data(), 10, 1000));
  w.Done(0);
  ASSERT_EQ(w.Lasterror(), 0);
  std::vector<uint8_t> b = ReadBytes(dir / "s.wav");
  ASSERT_EQ(b.size(), 44u + 2020u);
  EXPECT_EQ(Le32(b, 40), 2020u);
  for (size_t i = 0; i < 2000; i++) ASSERT_EQ(b[44 + i], 128) << i;
  EXPECT_EQ(b[44 + 2000], 0x40 + 128);
  EXPECT_EQ(b[44 + 2001], 0xC0 - 128);
}

// The three files differ in format, so any count or format left over from the first would show.
// 30000 frames of 4 bytes make 120000 bytes. 400 frames at step 4, in calls of 100, leave 100
// one-byte frames and a RIFF size of 136. The raw file holds 7 frames, 28 bytes.
TEST(WaveFiles, SeveralFilesThroughOneWriter) {
  ScratchDir dir;
  CWaveSaveMT w(kRing, 0, 24, 0);
  ASSERT_EQ(WriteFile(w, dir / "1.wav", 4, 2, 16, 1, Ramp(30000)).done, 0);
  ASSERT_EQ(WriteFile(w, dir / "2.wav", 1, 1, 8, 1, Ramp(400), 100).done, 0);
  ASSERT_EQ(WriteFile(w, dir / "3.raw", 4, 2, 16, 0, Ramp(7)).done, 0);
  std::vector<uint8_t> one = ReadBytes(dir / "1.wav"), two = ReadBytes(dir / "2.wav");
  ASSERT_EQ(one.size(), 44u + 120000u);
  EXPECT_EQ(Le32(one, 40), 120000u);
  ASSERT_EQ(two.size(), 44u + 100u) << "the second file's counts start at 0";
  EXPECT_EQ(Le32(two, 4), 136u);
  EXPECT_EQ(Le32(two, 40), 100u);
  EXPECT_EQ(Le32(two, 24), 11025u);
  EXPECT_EQ(ReadBytes(dir / "3.raw").size(), 28u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"1.wav", "2.wav", "3.raw"}));
}

// CWaveSave writes during each WritePuffer call under the incomplete name. The test expects the
// header to be patched and the final name taken only once the writer is destroyed; 20000 frames
// give 80000 data bytes.
TEST(WaveSingleThread, WritesTheSameFileDirectly) {
  ScratchDir dir;
  std::vector<DWORD> in = Ramp(20000);
  {
    CWaveSave w((dir / "s.wav").c_str(), 4, 2, 16, 1);
    ASSERT_EQ(w.Lasterror(), 0);
    for (size_t at = 0; at < in.size(); at += 5000) w.WritePuffer(5000, in.data() + at);
    EXPECT_EQ(w.Lasterror(), 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"s.incomplete.wav"}) << "not whole yet";
  }
  std::vector<uint8_t> b = ReadBytes(dir / "s.wav");
  ASSERT_EQ(b.size(), 44u + 80000u);
  EXPECT_EQ(Le32(b, 4), 80036u);
  EXPECT_EQ(Le32(b, 44 + 4 * 19999), in[19999]);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"s.wav"});
}

// ---- files that are not whole ---------------------------------------------------

TEST(WaveIncomplete, NameSaysIncomplete) {
  EXPECT_EQ(KelIncompleteFileName("/m/Track 01.wav"), "/m/Track 01.incomplete.wav");
  EXPECT_EQ(KelIncompleteFileName("/m.d/Track"), "/m.d/Track.incomplete");
  EXPECT_EQ(KelIncompleteFileName("a\\b.c\\x.raw"), "a\\b.c\\x.incomplete.raw");
  EXPECT_EQ(KelIncompleteFileName("/m/.wav"), "/m/.wav.incomplete");
}

// Done(1) stops the copy and reports ERR_COPY_STOPPED. The earlier t.wav keeps its text, and the
// 3000 frames written, 12000 bytes, stay in t.incomplete.wav under a matching header.
TEST(WaveIncomplete, StoppedCopyKeepsTheEarlierFileAndMarksThePartialOne) {
  ScratchDir dir;
  WriteText(dir / "t.wav", "earlier copy");
  CWaveSaveMT w(kRing, 0, 24, 0);
  w.Init((dir / "t.wav").c_str(), 4, 2, 16, 1);
  ASSERT_EQ(w.Lasterror(), 0);
  ASSERT_EQ(Feed(w, Ramp(3000), 1000), 0);
  WaitDrained(w);
  w.Done(1);
  EXPECT_EQ(w.Lasterror(), ERR_COPY_STOPPED);
  std::vector<uint8_t> old = ReadBytes(dir / "t.wav");
  EXPECT_EQ(std::string(old.begin(), old.end()), "earlier copy");
  std::vector<uint8_t> part = ReadBytes(dir / "t.incomplete.wav");
  ASSERT_EQ(part.size(), 44u + 12000u);
  EXPECT_EQ(Le32(part, 40), 12000u) << "the partial file describes what it holds";
  if (HaveTool("sox")) {
    std::string decode = "sox -q '" + (dir / "t.incomplete.wav") + "' -n stat >/dev/null 2>&1";
    EXPECT_EQ(std::system(decode.c_str()), 0);
  }
}

// A finished copy takes the final name over the earlier file, and the stale incomplete file is
// gone afterwards too, so only t.wav remains, with 44 + 10 * 4 = 84 bytes.
TEST(WaveIncomplete, FinishedCopyReplacesTheEarlierFile) {
  ScratchDir dir;
  WriteText(dir / "t.wav", "earlier copy");
  WriteText(dir / "t.incomplete.wav", "earlier failed copy");
  CWaveSaveMT w(kRing, 0, 24, 0);
  ASSERT_EQ(WriteFile(w, dir / "t.wav", 4, 2, 16, 1, Ramp(10)).done, 0);
  EXPECT_EQ(ReadBytes(dir / "t.wav").size(), 84u);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"t.wav"});
}

// Output folders may be shared: a link planted at the incomplete name or at
// the final name is never followed; the file cannot be opened and the link's
// target stays as it was (a missing target is not created).
TEST(WaveIncomplete, PlantedLinksAreNeverFollowed) {
  struct Case {
    const char* name;
    const char* link;  // the planted name
    bool targetExists;
  } cases[] = {
      {"link at the incomplete name", "t.incomplete.wav", true},
      {"dangling link at the incomplete name", "t.incomplete.wav", false},
      {"link at the final name", "t.wav", true},
  };
  // Each case gets fresh folders and tries the threaded writer, then the single-threaded one,
  // against the same planted link.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir, elsewhere;
    const std::string target = elsewhere / "victim";
    if (c.targetExists) WriteText(target, "not yours");
    ASSERT_EQ(symlink(target.c_str(), (dir / c.link).c_str()), 0);
    for (int direct = 0; direct < 2; ++direct) {
      int code;
      if (direct) {
        CWaveSave single((dir / "t.wav").c_str(), 4, 2, 16, 1);
        code = single.Lasterror();
      } else {
        CWaveSaveMT w(kRing, 0, 24, 0);
        // The threaded writer fails in Init, so its code is the one WriteFile recorded there.
        code = WriteFile(w, dir / "t.wav", 4, 2, 16, 1, Ramp(10)).init;
      }
      EXPECT_EQ(code, ERR_FILE_OPEN);
      if (c.targetExists) {
        std::vector<uint8_t> t = ReadBytes(target);
        EXPECT_EQ(std::string(t.begin(), t.end()), "not yours");
      } else {
        EXPECT_EQ(access(target.c_str(), F_OK), -1) << "the link's target was created";
      }
      struct stat st;
      ASSERT_EQ(lstat((dir / c.link).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link stays as it is";
      // Only the planted link is left: no final and no incomplete file was created beside it.
      EXPECT_EQ(dir.Names(), std::vector<std::string>{c.link});
    }
  }
}

// A full disk for real: the file size limit makes write() fail with EFBIG in
// a child process (SIGXFSZ ignored), where the writer runs its own code path.
struct FullCase {
  const char* name;
  rlim_t limit;         // bytes the file may reach
  size_t frames;        // stereo 16-bit frames handed over
  bool fillerReads;     // the filler reads the code after each hand-over
  bool fillerSeesError; // ... and sees the failure there
};

class FullDisk : public ::testing::TestWithParam<FullCase> {};

struct ChildResult {
  int init, feed, done;
};

// The writer runs in a forked child whose file size limit makes write() fail. The child sends its
// three codes back as raw bytes through a pipe, so a crash shows as a short read or a bad exit
// status in the parent, which then checks the file.
TEST_P(FullDisk, EndsWithTheWriteErrorAndAMarkedFile) {
  const FullCase& c = GetParam();
  ScratchDir dir;
  const std::string name = dir / "full.wav";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Flushes the stdio buffers before fork, so the child cannot write the parent's pending output a
  // second time.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // With SIGXFSZ ignored, writing past the limit gives a failing write() instead of a killed
    // process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{c.limit, c.limit};
    // -1 marks codes never reached, as when setrlimit fails.
    ChildResult r{-1, -1, -1};
    if (setrlimit(RLIMIT_FSIZE, &lim) == 0) {
      // The doubled ring, 2 MiB, is larger than the 600000 bytes of while_draining, so all of them
      // can be handed over before the writer reaches the limit.
      CWaveSaveMT w(2 * kRing, 0, 24, 0);
      w.Init(name.c_str(), 4, 2, 16, 1);
      r.init = w.Lasterror();
      std::vector<DWORD> in = Ramp(c.frames);
      // The child either reads the code after each hand-over, as the engine does, or hands
      // everything over without reading and checks once after draining.
      if (c.fillerReads) {
        r.feed = Feed(w, in, kElementFrames);
      } else {
        for (size_t at = 0; at < in.size(); at += kElementFrames) {
          HandOver(w, in.data() + at, int32_t(std::min(kElementFrames, in.size() - at)));
        }
        WaitDrained(w);
        r.feed = w.Lasterror();  // read and cleared before Done
      }
      w.Done(r.feed ? 1 : 0);
      r.done = w.Lasterror();
    }
    ssize_t n = write(fds[1], &r, sizeof r);
    // _exit skips the exit handlers and static destructors the child shares with the test runner.
    // Exit status 1 flags a short write on the pipe.
    _exit(n == sizeof r ? 0 : 1);
  }
  // Closing the write end lets read see end of file if the child dies without writing.
  close(fds[1]);
  ChildResult r{};
  ssize_t got = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(got, ssize_t(sizeof r));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(r.init, 0);
  // Only while_copying must fail while hand-overs still run; the other cases may meet the failure
  // later.
  if (c.fillerSeesError) {
    EXPECT_EQ(r.feed, ERR_FILE_WRITE);
  }
  EXPECT_EQ(r.done, ERR_FILE_WRITE) << "the failure is reported again after Done";
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"full.incomplete.wav"});
  std::vector<uint8_t> b = ReadBytes(dir / "full.incomplete.wav");
  // The header is patched from what actually reached the disk: the data size is a multiple of 4
  // and covers every whole frame, and the RIFF size follows from it. in_done's file stops at its
  // limit of 262288 bytes, so the data size reads 262244.
  ASSERT_GE(b.size(), 44u);
  EXPECT_GT(Le32(b, 40), 0u);
  EXPECT_LE(44u + Le32(b, 40), b.size()) << "the header claims no more than the file holds";
  EXPECT_EQ(Le32(b, 40), (b.size() - 44) / 4 * 4) << "the header claims every whole frame the file holds";
  EXPECT_EQ(Le32(b, 40) % 4, 0u);
  EXPECT_EQ(Le32(b, 4), Le32(b, 40) + 36);
}

// while_copying hands over 1500000 frames, 6000000 bytes, far past the 200000-byte limit, so the
// failure comes while the filler is still working.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    ::testing::Values(
        // The writer fails while the copy runs; the engine sees it.
        FullCase{"while_copying", 200000, 1500000, true, true},
        // Everything is handed over before the writer reaches the limit.
        FullCase{"while_draining", 200000, 150000, false, false},
        // Every whole block's write succeeds; the staged rest fails in Done,
        // part of it on the disk.
        FullCase{"in_done", 44 + kStageBytes + 100, kStageBytes / 4 + 1000, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine's way of using the writer, on three threads: a reader thread
// fills a small ring, the writer thread writes, the owner watches the ring,
// waits for it to drain and finishes the file.
TEST(WaveThreaded, FillerWriterAndOwner) {
  ScratchDir dir;
  // Three elements of 24 * 2352 bytes, so the filler often finds the ring full and has to wait.
  CWaveSaveMT w(3 * 24 * 2352, 0, 24, 0);  // 3 elements
  w.Init((dir / "t.wav").c_str(), 4, 2, 16, 1);
  ASSERT_EQ(w.Lasterror(), 0);
  std::vector<DWORD> in(200 * 1000);
  uint32_t x = 12345;
  // A linear congruential sequence gives the frames varied values, so any lost, doubled or swapped
  // frame changes the bytes.
  for (DWORD& f : in) f = (x = x * 1103515245u + 12345u);
  std::atomic<int> fillerCode{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    fillerCode = Feed(w, in, 1000);
    done = true;
  });
  // The owner reads the ring gauges while the other two threads run, as the engine polls them. The
  // results are discarded.
  while (!done) {
    (void)w.GetBufferFullRatio();
    (void)w.GetBytesInBuffer();
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(fillerCode, 0);
  // The owner waits for the ring to drain before Done(0), as WriteFile does.
  ASSERT_TRUE(WaitDrained(w));
  EXPECT_EQ(w.Lasterror(), 0);
  w.Done(0);
  EXPECT_EQ(w.Lasterror(), 0);
  std::vector<uint8_t> b = ReadBytes(dir / "t.wav");
  ASSERT_EQ(b.size(), 44 + in.size() * 4);
  // The data after the header must equal the input memory byte for byte.
  EXPECT_EQ(0, std::memcmp(b.data() + 44, in.data(), in.size() * 4));
}

// A writer destroyed while its thread still runs stops it first.
TEST(WaveThreaded, DestroyedWhileRunning) {
  ScratchDir dir;
  {
    // A WAVE file fed 50000 frames, a little over three and a half elements, before the writer is
    // destroyed.
    auto w = std::make_unique<CWaveSaveMT>(kRing, 0, 24, 0);
    w->Init((dir / "t.wav").c_str(), 4, 2, 16, 1);
    ASSERT_EQ(w->Lasterror(), 0);
    ASSERT_EQ(Feed(*w, Ramp(50000), kElementFrames), 0);
    // The writer is deleted through its base pointer with no Done. The test expects the file to
    // stay under its incomplete name, never taking t.wav.
    CBaseWaveMT* base = w.release();
    delete base;
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"t.incomplete.wav"});
}

}  // namespace
