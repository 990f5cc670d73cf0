// The codec list and the codec writer: every driver over its formats, read
// back by ffprobe and ffmpeg; bare streams; the fact count; and the failures
// (an index outside the lists, a missing encoder, a failing convert).
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "copy/acmcodeclist.h"
#include "copy/acmwavesavemt.h"
#include "engine/errors.h"
#include "engine/wavesavemt.h"
#include "platform/acm/msacm.h"
#include "tests/copy_codec/codec_util.h"

namespace {

using namespace codec_test;

struct DriverCase {
  WORD tag;
  const char* pcm16;  // ffprobe's codec name (for PCM: 16-bit; 8-bit is pcm_u8)
  double minSnr;      // against the source, at the best lag and gain
  size_t maxLag;      // encoder delay the decode may show, in frames
};

const DriverCase kDrivers[] = {
    {WAVE_FORMAT_PCM, "pcm_s16le", 20.0, 0},     {WAVE_FORMAT_MPEGLAYER3, "mp3", 14.0, 2600},
    {WAVE_FORMAT_IMA_ADPCM, "adpcm_ima_wav", 18.0, 0}, {WAVE_FORMAT_ADPCM, "adpcm_ms", 18.0, 0},
    {WAVE_FORMAT_GSM610, "gsm_ms", 8.0, 40},     {WAVE_FORMAT_ALAW, "pcm_alaw", 20.0, 0},
    {WAVE_FORMAT_MULAW, "pcm_mulaw", 20.0, 0},
};

class Codec : public ::testing::Test {
 protected:
  void SetUp() override { SetProgramCodecList(&list_); }
  void TearDown() override {
    SetProgramCodecList(nullptr);
    kelacm::SetEncoderMissingForTests(0);
    kelacm::SetConvertFaultForTests(0);
  }
  CAcmCodecList list_;
  ScratchDir dir_;
};

// The source as the destination format hears it: mono formats mix both
// channels into both.
std::vector<DWORD> AsHeard(const std::vector<DWORD>& src, int channels) {
  if (channels == 2) return src;
  std::vector<DWORD> out(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    int16_t m = int16_t((FirstOf(src[i]) + SecondOf(src[i])) / 2);
    out[i] = Frame(m, m);
  }
  return out;
}

TEST_F(Codec, DriversInTheirFixedOrder) {
  ASSERT_EQ(list_.m_nDrivers, 7);
  const char* names[] = {"PCM Converter",    "MPEG Layer-3 Encoder", "IMA ADPCM Encoder",  "Microsoft ADPCM Encoder",
                         "GSM 6.10 Encoder", "CCITT A-Law Encoder",  "CCITT u-Law Encoder"};
  for (int d = 0; d < 7; ++d) {
    EXPECT_STREQ(list_.m_drivers[d].Details.szLongName, names[d]);
    EXPECT_EQ(list_.m_drivers[d].Details.cbStruct, sizeof(ACMDRIVERDETAILSA));
    list_.EnumFormats(d);
    ASSERT_GT(list_.m_nFormats, 0) << names[d];
    for (int f = 0; f < list_.m_nFormats; ++f) {
      EXPECT_EQ(list_.m_formats[f].FormatTag, kDrivers[d].tag);
      EXPECT_EQ(list_.m_formats[f].FormatIndex, uint32_t(f));
      EXPECT_LT(std::strlen(list_.m_formats[f].Name), 80u);
    }
  }
  // The PCM converter's records are the 16-byte PCM record.
  list_.EnumFormats(0);
  EXPECT_EQ(list_.m_formats[0].FormatSize, 16u);
  list_.EnumFormats(7);
  EXPECT_EQ(list_.m_nFormats, 0);
  list_.EnumFormats(-1);
  EXPECT_EQ(list_.m_nFormats, 0);
}

// Each format's text ends in the word for its channels, in the words the
// program set (its language's), and in English before.
TEST_F(Codec, FormatTextsEndInTheChannelWordsSet) {
  auto check = [&](const std::string& mono, const std::string& stereo) {
    for (int d = 0; d < 7; ++d) {
      list_.EnumFormats(d);
      for (int f = 0; f < list_.m_nFormats; ++f) {
        const std::string name = list_.m_formats[f].Name;
        const std::string& want = list_.m_formats[f].Format->nChannels == 2 ? stereo : mono;
        ASSERT_GE(name.size(), want.size() + 2) << name;
        EXPECT_EQ(name.substr(name.size() - want.size() - 2), ", " + want) << name;
      }
    }
  };
  check("Mono", "Stereo");
  kelacm::SetChannelNames("Моно", "Стерео");
  check("Моно", "Стерео");
  kelacm::SetChannelNames("Mono", "Stereo");
  check("Mono", "Stereo");
}

// Every format of every driver, with and without the header; ffprobe and
// ffmpeg read a table of them.
TEST_F(Codec, EveryFormatReadsBack) {
  if (!HaveTool("ffprobe") || !HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<DWORD> src = Tones(66150 + 123);
  WriteRaw(dir_ / "src.raw", src);
  for (int d = 0; d < 7; ++d) {
    const DriverCase& dc = kDrivers[d];
    list_.EnumFormats(d);
    const int formats = list_.m_nFormats;
    for (int f = 0; f < formats; ++f) {
      list_.EnumFormats(d);
      std::vector<BYTE> record(reinterpret_cast<BYTE*>(list_.m_formats[f].Format),
                               reinterpret_cast<BYTE*>(list_.m_formats[f].Format) + list_.m_formats[f].FormatSize);
      WAVEFORMATEX w{};
      std::memcpy(&w, record.data(), std::min(record.size(), sizeof w));
      const std::string label = std::string(list_.m_drivers[d].Details.szShortName) + " " + list_.m_formats[f].Name;
      SCOPED_TRACE(label);
      const std::string wav = dir_ / ("d" + std::to_string(d) + "f" + std::to_string(f) + ".wav");
      const std::string bare = dir_ / ("d" + std::to_string(d) + "f" + std::to_string(f) + ".raw");
      {
        CWaveOutput out(d + 1, 1, 0, 24, 0, 0);
        ASSERT_EQ(Write(out, Params(wav, f), src), 0);
        ASSERT_EQ(Write(out, Params(bare, f, 0), src), 0);
      }
      std::vector<uint8_t> b = ReadBytes(wav);
      std::vector<Chunk> chunks = RiffChunks(b);
      ASSERT_EQ(chunks.size(), 3u);
      EXPECT_EQ(chunks[0].id, "fmt ");
      EXPECT_EQ(chunks[1].id, "fact");
      EXPECT_EQ(chunks[2].id, "data");
      EXPECT_EQ(Le32(b, 4), b.size() - 8);
      EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(chunks[0].offset),
                                     b.begin() + long(chunks[0].offset + chunks[0].size)),
                std::vector<uint8_t>(record.begin(), record.end()));
      // fact: the frames handed over, at the destination's rate.
      EXPECT_EQ(Le32(b, chunks[1].offset), uint32_t(uint64_t(src.size()) * w.nSamplesPerSec / 44100));
      // The bare stream is the data chunk.
      std::vector<uint8_t> data(b.begin() + long(chunks[2].offset), b.begin() + long(chunks[2].offset + chunks[2].size));
      EXPECT_EQ(ReadBytes(bare), data);
      if (w.wFormatTag != WAVE_FORMAT_PCM && w.wFormatTag != WAVE_FORMAT_ALAW && w.wFormatTag != WAVE_FORMAT_MULAW) {
        EXPECT_EQ(data.size() % w.nBlockAlign, 0u);
      }

      // The tools read a table of formats of each driver: its first, middle
      // and last.
      if (f != 0 && f != formats / 2 && f != formats - 1) {
        std::remove(wav.c_str());
        std::remove(bare.c_str());
        continue;
      }
      std::map<std::string, std::string> probe = Probe(wav);
      const std::string codec = w.wFormatTag == WAVE_FORMAT_PCM && w.wBitsPerSample == 8 ? "pcm_u8" : dc.pcm16;
      EXPECT_EQ(probe["codec_name"], codec);
      EXPECT_EQ(probe["sample_rate"], std::to_string(w.nSamplesPerSec));
      EXPECT_EQ(probe["channels"], std::to_string(w.nChannels));
      EXPECT_NEAR(std::atof(probe["duration"].c_str()), double(src.size()) / 44100.0, 0.1);

      std::string errors;
      std::vector<DWORD> decoded = Decode(wav, dir_ / "dec", &errors);
      EXPECT_EQ(errors, "");
      EXPECT_GT(Snr(AsHeard(src, w.nChannels), decoded, dc.maxLag), dc.minSnr);
      if (w.wFormatTag == WAVE_FORMAT_PCM && w.nSamplesPerSec == 44100 && w.nChannels == 2 && w.wBitsPerSample == 16) {
        EXPECT_EQ(decoded, src);
      }

      if (w.wFormatTag == WAVE_FORMAT_ALAW || w.wFormatTag == WAVE_FORMAT_MULAW) {
        // Byte for byte what ffmpeg makes of the same PCM.
        const std::string peer = dir_ / "peer.g711";
        const char* enc = w.wFormatTag == WAVE_FORMAT_ALAW ? "pcm_alaw" : "pcm_mulaw";
        const char* fmt = w.wFormatTag == WAVE_FORMAT_ALAW ? "alaw" : "mulaw";
        int status = 0;
        RunCommand("ffmpeg -nostdin -v error -y -f s16le -ar 44100 -ac 2 -i " + Quote(dir_ / "src.raw") + " -ar " +
                std::to_string(w.nSamplesPerSec) + " -ac " + std::to_string(w.nChannels) + " -c:a " + enc + " -f " +
                fmt + " " + Quote(peer),
            &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(ReadBytes(peer), data);
      }
      if (w.wFormatTag == WAVE_FORMAT_MPEGLAYER3 && f == 0) {
        const std::string mp3 = dir_ / "bare.mp3";
        ASSERT_EQ(std::rename(bare.c_str(), mp3.c_str()), 0);
        EXPECT_EQ(Probe(mp3)["codec_name"], "mp3");
        std::vector<DWORD> bareDecoded = Decode(mp3, dir_ / "dec", &errors);
        EXPECT_EQ(errors, "");
        EXPECT_GT(Snr(src, bareDecoded, dc.maxLag), dc.minSnr);
      }
      std::remove(wav.c_str());
      std::remove(bare.c_str());
    }
  }
}

TEST_F(Codec, FactCountAndHeaderlessStart) {
  // 10 calls of 588 frames: fact 5880 for a 44100 Hz format, 2940 at 22050.
  struct Case {
    int driver, format;
    uint32_t fact;
  } cases[] = {{2, 0, 5880}, {2, 2, 2940}, {0, 0, 5880}, {0, 4, 2940}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver * 100 + c.format);
    const std::string wav = dir_ / "fact.wav";
    CWaveOutput out(c.driver + 1, 1, 0, 1, 0, 0);
    ASSERT_EQ(Write(out, Params(wav, c.format), Tones(5880), 588), 0);
    std::vector<uint8_t> b = ReadBytes(wav);
    std::vector<Chunk> chunks = RiffChunks(b);
    const Chunk* fact = FindChunk(chunks, "fact");
    ASSERT_NE(fact, nullptr);
    EXPECT_EQ(fact->size, 4u);
    EXPECT_EQ(Le32(b, fact->offset), c.fact);
  }
  // Without the header the file starts with the first compressed byte: an
  // MPEG audio frame's sync word.
  CWaveOutput out(2, 1, 0, 24, 0, 0);
  ASSERT_EQ(Write(out, Params(dir_ / "x.raw", 0, 0), Tones(44100)), 0);
  std::vector<uint8_t> b = ReadBytes(dir_ / "x.raw");
  ASSERT_GT(b.size(), 2u);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1] & 0xE0, 0xE0);
}

TEST_F(Codec, OddDataChunkGetsItsPadByte) {
  list_.EnumFormats(0);
  int mono8 = -1;
  for (int f = 0; f < list_.m_nFormats; ++f)
    if (list_.m_formats[f].Format->nSamplesPerSec == 44100 && list_.m_formats[f].Format->nChannels == 1 &&
        list_.m_formats[f].Format->wBitsPerSample == 8)
      mono8 = f;
  ASSERT_GE(mono8, 0);
  CWaveOutput out(1, 1, 0, 24, 0, 0);
  ASSERT_EQ(Write(out, Params(dir_ / "odd.wav", mono8), Tones(1001), 1001), 0);
  std::vector<uint8_t> b = ReadBytes(dir_ / "odd.wav");
  std::vector<Chunk> chunks = RiffChunks(b);
  const Chunk* data = FindChunk(chunks, "data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->size, 1001u);
  EXPECT_EQ(b.size(), data->offset + 1002);
  EXPECT_EQ(b.back(), 0);
  EXPECT_EQ(Le32(b, 4), b.size() - 8);
}

// Large elements through codecs that keep a remainder staged: nothing is
// lost and nothing overflows (ASan watches the buffers).
TEST_F(Codec, LargeElementsLoseNothing) {
  struct Case {
    int driver, format;
  } cases[] = {{2, 0}, {3, 0}, {1, 0}, {4, 0}, {0, 0}};
  const std::vector<DWORD> src = Tones(27 * 588 * 20 + 77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    CWaveOutput out(c.driver + 1, 8, 0, 27, 0, 0);
    ASSERT_EQ(Write(out, Params(dir_ / "big.wav", c.format), src, 27 * 588), 0);
    std::vector<uint8_t> b = ReadBytes(dir_ / "big.wav");
    std::vector<Chunk> chunks = RiffChunks(b);
    const Chunk* fmt = FindChunk(chunks, "fmt ");
    const Chunk* data = FindChunk(chunks, "data");
    ASSERT_TRUE(fmt && data);
    const uint32_t avg = Le32(b, fmt->offset + 8);
    const double seconds = double(data->size) / avg;
    EXPECT_NEAR(seconds, double(src.size()) / 44100.0, 0.08);
  }
}

TEST_F(Codec, DoneWithoutInitLeavesNothing) {
  CAcmWaveSaveMT w(1 << 20, 0, 24, 0);
  w.Done(0);
  EXPECT_EQ(w.Lasterror(), 0);
  EXPECT_TRUE(dir_.Names().empty());
}

// Bad input: each gives its code and no finished-looking file.
TEST_F(Codec, FailuresLeaveNoFinishedFile) {
  struct Case {
    const char* what;
    int driver, format;
    WORD missing;
    int convertFault;
    const char* file;
    int code;
  } cases[] = {
      {"format index beyond the list", 2, 999, 0, 0, "a.wav", ERR_CODEC_OPEN},
      {"negative format index", 2, -1, 0, 0, "a.wav", ERR_CODEC_OPEN},
      {"missing encoder", 2, 0, WAVE_FORMAT_MPEGLAYER3, 0, "a.wav", ERR_CODEC_OPEN},
      {"failing convert", 3, 0, 0, 3, "a.wav", ERR_CODEC_CONVERT},
      {"failing last convert", 3, 0, 0, 0, "a.wav", ERR_CODEC_CONVERT},
      {"folder missing", 3, 0, 0, 0, "no/such/folder/a.wav", ERR_FILE_OPEN},
  };
  const std::vector<DWORD> src = Tones(24 * 588 * 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelacm::SetEncoderMissingForTests(c.missing);
    CWaveOutput out(c.driver, 1, 0, 24, 0, 0);
    const std::string name = dir_ / c.file;
    int code;
    if (std::string(c.what) == "failing last convert") {
      // Every convert of the copy works; the one in Done fails.
      out.Init(Params(name, c.format));
      ASSERT_EQ(out.Lasterror(), 0);
      Feed(*out.FillWriter(), src, 24 * 588);
      WaitDrained(*out.FillWriter());
      kelacm::SetConvertFaultForTests(1);
      out.Done(0);
      code = out.Lasterror();
    } else {
      kelacm::SetConvertFaultForTests(c.convertFault);
      code = Write(out, Params(name, c.format), src);
    }
    EXPECT_EQ(code, c.code);
    struct stat st;
    EXPECT_NE(stat(name.c_str(), &st), 0) << "a finished-looking file";
    kelacm::SetEncoderMissingForTests(0);
    kelacm::SetConvertFaultForTests(0);
    std::remove(KelIncompleteFileName(name).c_str());
  }
  // A missing encoder keeps its driver's place, with no formats.
  kelacm::SetEncoderMissingForTests(WAVE_FORMAT_IMA_ADPCM);
  CAcmCodecList list;
  EXPECT_EQ(list.m_nDrivers, 7);
  list.EnumFormats(2);
  EXPECT_EQ(list.m_nFormats, 0);
  list.EnumFormats(3);
  EXPECT_GT(list.m_nFormats, 0);
}

// Two codec copies at once while the format list is rebuilt again and again
// (the format pages do that on the user-interface thread).
TEST_F(Codec, TwoCopiesWhileTheListIsRebuilt) {
  std::atomic<bool> stop{false};
  std::thread pages([&] {
    int d = 0;
    while (!stop.load()) {
      list_.EnumFormats(d);
      d = (d + 1) % 7;
      std::this_thread::yield();
    }
  });
  const std::vector<DWORD> src = Tones(24 * 588 * 8);
  auto copy = [&](int driver, int format, const std::string& name, int* code) {
    CWaveOutput out(driver, 1, 0, 24, 0, 0);
    *code = Write(out, Params(name, format), src);
  };
  int a = -1, b = -1;
  std::thread one(copy, 2, 0, dir_ / "one.wav", &a);
  std::thread two(copy, 3, 1, dir_ / "two.wav", &b);
  one.join();
  two.join();
  stop = true;
  pages.join();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(RiffChunks(ReadBytes(dir_ / "one.wav")).empty());
  EXPECT_FALSE(RiffChunks(ReadBytes(dir_ / "two.wav")).empty());
}

}  // namespace
