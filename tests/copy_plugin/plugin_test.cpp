// The encoder plug-in host: enumeration, the FLAC plug-in end to end (flac,
// metaflac, the file libFLAC's own file writer makes), each fault of the test plug-in, and the instance limit across
// threads and processes.
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "copy/plugin.h"
#include "copy/pluginwavemt.h"
#include "engine/errors.h"
#include "engine/wavesavemt.h"
#include "platform/profile/pluginkeys.h"
#include "platform/profile/registry.h"
#include "tests/copy_codec/codec_util.h"
#include "tests/platform/sandbox.h"

namespace {

using namespace codec_test;

constexpr uint32_t kFlacId = 0x464C4143u;
constexpr uint32_t kFaultyId = 0x7E57u;
constexpr uint32_t kNoCloseId = 0x7E58u;

class PlugIn : public ::testing::Test {
 protected:
  void SetUp() override {
    CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
    kt::SetEnv("XDG_CONFIG_HOME", config_.path());
    kelprofile::ResetForTests();
    unsetenv("KEL_FAULTY_PLUGIN");
    kt::SetEnv("KEL_PLUGIN_LOG", dir_ / "plugin.log");
  }
  void TearDown() override {
    CPlugInEnum::SetFolderForTests("");
    unsetenv("KEL_FAULTY_PLUGIN");
    unsetenv("KEL_PLUGIN_LOG");
  }
  TWaveOutputParams PlugInParams(const std::string& name, uint32_t id, int mode, int maxInstances = 0) {
    TWaveOutputParams p = Params(name, mode);
    p.PlugInUniqueID = int32_t(id);
    p.MaxInstances = maxInstances;
    p.TagInfo = &tag_;
    return p;
  }
  TPlugInTagInfo tag_{};
  kt::TempDir config_;
  ScratchDir dir_;
};

TEST_F(PlugIn, EnumerationListsWholePlugInsOnly) {
  CPlugInEnum e;
  TPlugInInfo info;
  std::set<uint32_t> ids;
  for (BOOL more = e.FindFirst(&info); more; more = e.FindNext(&info)) {
    ids.insert(info.UniqueID);
    EXPECT_LT(std::strlen(info.Name), sizeof info.Name);
    if (info.UniqueID == kFaultyId) {
      EXPECT_EQ(std::strlen(info.Name), 127u) << "read within its field";
    }
  }
  e.Close();
  EXPECT_EQ(ids, (std::set<uint32_t>{kFlacId, kFaultyId})) << "the library without Kel_CloseStream is skipped";

  std::unique_ptr<CPlugIn> flac(e.FindById(kFlacId));
  ASSERT_TRUE(flac && flac->IsLoaded());
  TPlugInFormatInfo format;
  ASSERT_TRUE(flac->GetFormatInfo(1, &format));
  std::string ext;
  EXPECT_TRUE(PlugInExtension(format, &ext));
  EXPECT_EQ(ext, ".flac") << "a full 4-byte extension";
  EXPECT_FALSE(flac->GetFormatInfo(3, &format));
  EXPECT_EQ(e.FindById(kNoCloseId), nullptr);
  EXPECT_EQ(e.FindById(12345), nullptr);

  // The program folder holds the program's own libraries, each loaded,
  // found to be no plug-in library and freed again, and of the plug-ins
  // the FLAC one alone: the test plug-ins never reach a user's program.
  CPlugInEnum::SetFolderForTests("");
  ids.clear();
  for (BOOL more = e.FindFirst(&info); more; more = e.FindNext(&info)) ids.insert(info.UniqueID);
  e.Close();
  EXPECT_EQ(ids, (std::set<uint32_t>{kFlacId}));
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);

  // A CPlugIn without its library fails its stream calls.
  CPlugIn none("NoSuchLibrary.so", 0);
  uint32_t stream = 0;
  EXPECT_NE(none.InitStream("x", 0, nullptr, &stream), 0);
  EXPECT_NE(none.WriteBuffer(&stream, 0, nullptr), 0);
  EXPECT_NE(none.CloseStream(&stream), 0);
  EXPECT_FALSE(none.GetFormatInfo(0, &format));
}

// The FLAC plug-in's mode texts follow the language the program tells it,
// by primary language, and are English for a language it has no texts in.
TEST_F(PlugIn, FlacTextsFollowTheProgramsLanguage) {
  CPlugInEnum e;
  std::unique_ptr<CPlugIn> flac(e.FindById(kFlacId));
  ASSERT_TRUE(flac && flac->IsLoaded());
  const struct {
    uint16_t language;
    const char* mode0;
  } cases[] = {
      {0x0409, "FLAC, level 0 (fastest)"},       {0x0407, "FLAC, Stufe 0 (am schnellsten)"},
      {0x0807, "FLAC, Stufe 0 (am schnellsten)"}, {0x0419, "FLAC, уровень 0 (быстрее всего)"},
      {0x0C0A, "FLAC, nivel 0 (el más rápido)"},  {0x040E, "FLAC, 0. szint (leggyorsabb)"},
      {0x040C, "FLAC, niveau 0 (le plus rapide)"}, {0x0416, "FLAC, level 0 (fastest)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    kelprofile::SetPluginLanguage(c.language);
    TPlugInFormatInfo format;
    ASSERT_TRUE(flac->GetFormatInfo(0, &format));
    EXPECT_STREQ(format.Description, c.mode0);
  }
  kelprofile::SetPluginLanguage(0x0409);
}

// A plug-in library cut short (a copy that broke off) is skipped like any
// other library that is no plug-in; the search runs in a child process, so
// that a crash shows as a failure.
TEST_F(PlugIn, ALibraryCutShortIsSkipped) {
  const std::string whole = kt::ReadFile(std::string(KEL_PLUGIN_DIR) + "/KelFlac.so");
  const std::string faulty = kt::ReadFile(std::string(KEL_PLUGIN_DIR) + "/KelFaulty.so");
  for (size_t cut : {size_t(64), size_t(4096), size_t(10000)}) {
    SCOPED_TRACE(cut);
    kt::TempDir folder;
    kt::WriteFile(folder / "KelFaulty.so", faulty.substr(0, cut));
    kt::WriteFile(folder / "KelFlac.so", whole);
    chmod((folder / "KelFaulty.so").c_str(), 0755);
    chmod((folder / "KelFlac.so").c_str(), 0755);
    CPlugInEnum::SetFolderForTests(folder.path());
    pid_t pid = fork();
    if (pid == 0) {
      CPlugInEnum e;
      TPlugInInfo info;
      std::set<uint32_t> ids;
      for (BOOL more = e.FindFirst(&info); more; more = e.FindNext(&info)) ids.insert(info.UniqueID);
      e.Close();
      std::unique_ptr<CPlugIn> none(e.FindById(kFaultyId));
      _exit(ids == std::set<uint32_t>{kFlacId} && !none ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "only the whole plug-in is listed";
    CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  }
}

// The FLAC plug-in: a file that flac tests and decodes to the exact PCM,
// the tags and the setting under the plug-in's key, and every library start
// paired with its end.
TEST_F(PlugIn, FlacFileIsExactAndTagged) {
  if (!HaveTool("flac") || !HaveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tovel\\Plugin\\1179402563", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD padding = 1234;
  ASSERT_EQ(RegSetValueExA(key, "Padding", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&padding), 4), ERROR_SUCCESS);
  RegCloseKey(key);

  tag_.Size = sizeof tag_;
  std::snprintf(tag_.TrackName, sizeof tag_.TrackName, "Überlänge");
  std::snprintf(tag_.DiscTitle, sizeof tag_.DiscTitle, "The Disc");
  std::memset(tag_.Artist, 'a', sizeof tag_.Artist);  // a full field: read within its width
  std::snprintf(tag_.Category, sizeof tag_.Category, "rock");
  tag_.TrackIndex = 4;

  std::vector<DWORD> src = Tones(44100 * 3 + 17);
  for (size_t i = 0; i < src.size(); i += 3) src[i] ^= DWORD(i * 2654435761u) & 0x00FF00FF;  // not too easy
  const std::string name = dir_ / "t.flac";
  {
    CWaveOutput out(1, 1, 0, 24, 0, 0);
    ASSERT_EQ(Write(out, PlugInParams(name, kFlacId, 1), src), 0);
  }
  int status = 0;
  RunCommand("flac -t -s " + Quote(name) + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  RunCommand("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + Quote(dir_ / "t.raw") + " " +
                 Quote(name),
             &status);
  ASSERT_EQ(status, 0);
  std::vector<uint8_t> raw = ReadBytes(dir_ / "t.raw");
  ASSERT_EQ(raw.size(), src.size() * 4);
  EXPECT_EQ(std::memcmp(raw.data(), src.data(), raw.size()), 0);
  const std::string tags = RunCommand("metaflac --export-tags-to=- " + Quote(name));
  EXPECT_NE(tags.find("TITLE=Überlänge\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("ALBUM=The Disc\n"), std::string::npos);
  EXPECT_NE(tags.find("ARTIST=" + std::string(260, 'a') + "\n"), std::string::npos);
  EXPECT_NE(tags.find("GENRE=rock\n"), std::string::npos);
  EXPECT_NE(tags.find("TRACKNUMBER=5\n"), std::string::npos);
  const std::string blocks = RunCommand("metaflac --list --block-type=PADDING " + Quote(name));
  EXPECT_NE(blocks.find("length: 1234"), std::string::npos) << blocks;

  std::string log = kt::ReadFile(dir_ / "plugin.log");
  auto count = [&](const std::string& word) {
    int n = 0;
    for (size_t at = 0; (at = log.find(word, at)) != std::string::npos; at += word.size()) ++n;
    return n;
  };
  EXPECT_GT(count("init\n"), 0);
  EXPECT_EQ(count("init\n"), count("close\n")) << log;
  EXPECT_EQ(count("open "), 1);
  EXPECT_EQ(count("end "), 1);
}

// The plug-in's file, byte for byte, is the one libFLAC writes to a file by
// itself with the plug-in's settings (level of the mode, CD audio, the tags
// as Vorbis comments in the plug-in's order, then the padding), whatever
// the pieces the audio comes in: small and odd pieces, blocks cut at every
// place, files of several megabytes and none at all. Neither the writer nor
// the plug-in keeps a file open afterwards.
size_t OpenFiles() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::vector<uint8_t> LibFlacFile(const std::string& path, unsigned level, const std::vector<DWORD>& frames,
                                 const char* title, unsigned trackNumber, unsigned padding) {
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__StreamMetadata* meta[2] = {FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT),
                                   FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING)};
  FLAC__StreamMetadata_VorbisComment_Entry entry;
  if (*title) {
    FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "TITLE", title);
    FLAC__metadata_object_vorbiscomment_append_comment(meta[0], entry, false);
  }
  const std::string number = std::to_string(trackNumber);
  FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "TRACKNUMBER", number.c_str());
  FLAC__metadata_object_vorbiscomment_append_comment(meta[0], entry, false);
  meta[1]->length = padding;
  FLAC__stream_encoder_set_channels(e, 2);
  FLAC__stream_encoder_set_bits_per_sample(e, 16);
  FLAC__stream_encoder_set_sample_rate(e, 44100);
  FLAC__stream_encoder_set_compression_level(e, level);
  FLAC__stream_encoder_set_metadata(e, meta, 2);
  std::vector<FLAC__int32> samples;
  for (DWORD f : frames) {
    samples.push_back(int16_t(f & 0xFFFF));
    samples.push_back(int16_t(f >> 16));
  }
  bool ok = FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  ok = ok && (frames.empty() || FLAC__stream_encoder_process_interleaved(e, samples.data(), unsigned(frames.size())));
  ok = FLAC__stream_encoder_finish(e) && ok;
  FLAC__stream_encoder_delete(e);
  FLAC__metadata_object_delete(meta[0]);
  FLAC__metadata_object_delete(meta[1]);
  return ok ? ReadBytes(path) : std::vector<uint8_t>{};
}

TEST_F(PlugIn, FlacFileIsWhatLibFlacWritesWithTheSameSettings) {
  struct Case {
    int mode;
    unsigned level;
    size_t frames;
    size_t chunk;  // frames per ring element handed over
    const char* title;
    unsigned padding;
  };
  const Case cases[] = {
      {1, 5, 0, 24 * 588, "", 4096},
      {1, 5, 1, 24 * 588, "One", 4096},
      {0, 0, 4096 * 3, 1000, "", 0},
      {1, 5, 44100 * 2 + 5, 7, "Überlänge", 1},
      {2, 8, 44100 + 4095, 24 * 588, "", 4096},
      {1, 5, 44100 * 40 + 123, 24 * 588, "Long", 65536},
      {0, 0, 44100 * 20 + 1, 13 * 588 + 1, "", 4096},
  };
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tovel\\Plugin\\1179402563", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const size_t openBefore = OpenFiles();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    const DWORD padding = c.padding;
    ASSERT_EQ(RegSetValueExA(key, "Padding", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&padding), 4), ERROR_SUCCESS);
    tag_ = TPlugInTagInfo{};
    tag_.Size = sizeof tag_;
    std::snprintf(tag_.TrackName, sizeof tag_.TrackName, "%s", c.title);
    tag_.TrackIndex = uint8_t(n + 2);
    // Tones with noise on them: frames of several hundred bytes each.
    std::vector<DWORD> src = Tones(c.frames);
    uint32_t noise = 12345u + uint32_t(n);
    for (DWORD& f : src) {
      noise = noise * 1664525u + 1013904223u;
      f ^= (noise >> 8) & 0x03FF03FF;
    }
    const std::string name = dir_ / ("p" + std::to_string(n) + ".flac");
    {
      CWaveOutput out(1, 1, 0, 24, 0, 0);
      ASSERT_EQ(Write(out, PlugInParams(name, kFlacId, c.mode), src, c.chunk), 0);
    }
    const std::vector<uint8_t> want =
        LibFlacFile(dir_ / ("w" + std::to_string(n) + ".flac"), c.level, src, c.title, n + 3, c.padding);
    ASSERT_FALSE(want.empty());
    const std::vector<uint8_t> got = ReadBytes(name);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at byte "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
    ++n;
  }
  EXPECT_EQ(OpenFiles(), openBefore);
  RegCloseKey(key);
}

// Each fault of the test plug-in: its code and no finished-looking file.
TEST_F(PlugIn, FaultsLeaveNoFinishedFile) {
  struct Case {
    const char* fault;
    uint32_t id;
    int mode;
    int code;
  } cases[] = {
      {"", kFaultyId, 0, 0},
      {"load", kFaultyId, 0, ERR_FILE_OPEN},
      {"info", kFaultyId, 0, ERR_FILE_OPEN},
      {"init", kFaultyId, 0, ERR_FILE_OPEN},
      {"open", kFaultyId, 0, ERR_FILE_OPEN},
      {"write", kFaultyId, 0, ERR_FILE_WRITE},
      {"close", kFaultyId, 0, ERR_FILE_WRITE},  // the close is the last write
      {"nofile", kFaultyId, 0, ERR_FILE_OPEN},
      {"", kFaultyId, 1, ERR_FILE_OPEN},   // an extension that cannot name a file
      {"", kNoCloseId, 0, ERR_FILE_OPEN},  // a library without all ten exports
      {"", 4242, 0, ERR_FILE_OPEN},        // an id no plug-in has
  };
  const std::vector<DWORD> src = Tones(24 * 588 * 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + std::to_string(c.id) + " " + std::to_string(c.mode));
    kt::SetEnv("KEL_FAULTY_PLUGIN", c.fault);
    const std::string name = dir_ / "f.pcm";
    {
      CWaveOutput out(1, 1, 0, 24, 0, 0);
      EXPECT_EQ(Write(out, PlugInParams(name, c.id, c.mode), src), c.code);
    }
    struct stat st;
    if (c.code == 0) {
      ASSERT_EQ(stat(name.c_str(), &st), 0);
      EXPECT_EQ(size_t(st.st_size), src.size() * 4);
      std::remove(name.c_str());
    } else {
      EXPECT_NE(stat(name.c_str(), &st), 0) << "a finished-looking file";
    }
    std::remove(KelIncompleteFileName(name).c_str());
  }
}

// A plug-in that never returns from a write (the hold fault): a stop ends
// the stream at once, with abort or, for a Done without abort, once the
// writer made no progress for a while. No file gets the final name, and when the write returns at last, the stream that was left behind is
// closed and the plug-in works for the next file.
TEST_F(PlugIn, AStopDoesNotWaitForAWriteThatNeverReturns) {
  kt::TempDir holdDir;
  const std::string hold = holdDir / "hold";
  const std::string held = hold + ".held";
  kt::SetEnv("KEL_FAULTY_HOLD", hold);
  const struct {
    int abort;
    int code;
  } cases[] = {{1, ERR_COPY_STOPPED}, {0, ERR_FILE_WRITE}};
  const std::vector<DWORD> src = Tones(588 * 24 * 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.abort ? "Done with abort" : "Done without abort");
    kt::SetEnv("KEL_FAULTY_PLUGIN", "hold");
    kt::WriteFile(hold, "held");
    // Should the stop wait for the write, this ends the hold after a minute.
    std::atomic<bool> stopped{false}, releasedByWatch{false};
    std::thread watch([&] {
      for (int i = 0; i < 6000 && !stopped.load(); ++i) usleep(10000);
      if (!stopped.load()) {
        releasedByWatch = true;
        unlink(hold.c_str());
      }
    });
    const std::string name = dir_ / "held.pcm";
    {
      CWaveOutput out(1, 1, 0, 24, 0, 0);
      out.Init(PlugInParams(name, kFaultyId, 0));
      ASSERT_EQ(out.Lasterror(), 0);
      Feed(*out.FillWriter(), src, 588 * 24);
      for (int i = 0; i < 1000 && access(held.c_str(), F_OK) != 0; ++i) usleep(10000);
      ASSERT_EQ(access(held.c_str(), F_OK), 0) << "the plug-in holds its first write";
      out.Done(c.abort);
      stopped = true;
      EXPECT_FALSE(releasedByWatch.load()) << "the stop waited for the plug-in";
      EXPECT_EQ(access(held.c_str(), F_OK), 0) << "the write is still in the plug-in";
      EXPECT_EQ(out.Lasterror(), c.code);
    }
    watch.join();
    EXPECT_FALSE(writer_test::fs::exists(name)) << "a file left behind is not whole";
    // The write returns: the stream left behind is closed.
    unlink(hold.c_str());
    for (int i = 0; i < 1000 && access(held.c_str(), F_OK) == 0; ++i) usleep(10000);
    EXPECT_NE(access(held.c_str(), F_OK), 0);
    kt::SetEnv("KEL_FAULTY_PLUGIN", "");
    CWaveOutput next(1, 1, 0, 24, 0, 0);
    EXPECT_EQ(Write(next, PlugInParams(dir_ / "next.pcm", kFaultyId, 0), src), 0);
    EXPECT_EQ(writer_test::fs::file_size(dir_ / "next.pcm"), src.size() * 4);
    std::remove((dir_ / "next.pcm").c_str());
    std::remove(KelIncompleteFileName(name).c_str());
  }
  unsetenv("KEL_FAULTY_HOLD");
}

// MaxInstances 1: the second writer waits (its wait step keeps running)
// until the first is done.
TEST_F(PlugIn, SecondStreamWaitsForTheUnit) {
  const std::vector<DWORD> src = Tones(588 * 24);
  CWaveOutput first(1, 1, 0, 24, 0, 0);
  first.Init(PlugInParams(dir_ / "one.pcm", kFaultyId, 0, 1));
  ASSERT_EQ(first.Lasterror(), 0);
  std::atomic<int> steps{0};
  std::atomic<bool> opened{false};
  std::atomic<int> code{-1};
  std::thread second([&] {
    CWaveOutput out(1, 1, 0, 24, 0, 0);
    out.SetWaitStep([&] {
      ++steps;
      return true;
    });
    code = Write(out, PlugInParams(dir_ / "two.pcm", kFaultyId, 0, 1), src);
    opened = true;
  });
  while (steps.load() < 3) usleep(10000);
  EXPECT_FALSE(opened.load());
  EXPECT_FALSE(writer_test::fs::exists(KelIncompleteFileName(dir_ / "two.pcm")));
  Feed(*first.FillWriter(), src, 588);
  WaitDrained(*first.FillWriter());
  first.Done(0);
  EXPECT_EQ(first.Lasterror(), 0);
  second.join();
  EXPECT_EQ(code.load(), 0);
  EXPECT_TRUE(writer_test::fs::exists(dir_ / "two.pcm"));

  // Cancel ends the wait: no file.
  CWaveOutput holder(1, 1, 0, 24, 0, 0);
  holder.Init(PlugInParams(dir_ / "three.pcm", kFaultyId, 0, 1));
  ASSERT_EQ(holder.Lasterror(), 0);
  CWaveOutput cancelled(1, 1, 0, 24, 0, 0);
  int asked = 0;
  cancelled.SetWaitStep([&] { return ++asked < 3; });
  cancelled.Init(PlugInParams(dir_ / "four.pcm", kFaultyId, 0, 1));
  EXPECT_EQ(cancelled.Lasterror(), ERR_COPY_STOPPED);
  cancelled.Done(1);
  EXPECT_FALSE(writer_test::fs::exists(KelIncompleteFileName(dir_ / "four.pcm")));
  holder.Done(1);
}

// The first writer to open the limit fixes its count, as a system semaphore
// keeps its first count: a writer started after MaxInstances was raised
// from 1 to 2 waits while the first one writes. Once no writer has the
// limit open, the next one fixes it anew.
TEST_F(PlugIn, TheFirstWriterFixesTheLimit) {
  const std::vector<DWORD> src = Tones(588 * 24);
  CWaveOutput first(1, 1, 0, 24, 0, 0);
  first.Init(PlugInParams(dir_ / "one.pcm", kFaultyId, 0, 1));
  ASSERT_EQ(first.Lasterror(), 0);
  std::atomic<int> steps{0};
  std::atomic<bool> opened{false};
  std::atomic<int> code{-1};
  std::thread second([&] {
    CWaveOutput out(1, 1, 0, 24, 0, 0);
    out.SetWaitStep([&] {
      ++steps;
      return steps.load() < 200;  // a writer that never waited would not get here
    });
    code = Write(out, PlugInParams(dir_ / "two.pcm", kFaultyId, 0, 2), src);
    opened = true;
  });
  while (steps.load() < 3 && !opened.load()) usleep(10000);
  EXPECT_FALSE(opened.load()) << "two streams at once under the limit of 1 that the first writer set";
  Feed(*first.FillWriter(), src, 588);
  WaitDrained(*first.FillWriter());
  first.Done(0);
  EXPECT_EQ(first.Lasterror(), 0);
  second.join();
  EXPECT_EQ(code.load(), 0);

  // Nobody has it open now: a limit of 2 holds for the next two writers.
  CWaveOutput third(1, 1, 0, 24, 0, 0), fourth(1, 1, 0, 24, 0, 0);
  int waited = 0;
  fourth.SetWaitStep([&] { return ++waited < 3; });
  third.Init(PlugInParams(dir_ / "three.pcm", kFaultyId, 0, 2));
  fourth.Init(PlugInParams(dir_ / "four.pcm", kFaultyId, 0, 2));
  EXPECT_EQ(third.Lasterror(), 0);
  EXPECT_EQ(fourth.Lasterror(), 0);
  EXPECT_EQ(waited, 0);
  third.Done(1);
  fourth.Done(1);
}

// Across processes: a child holds the unit; the parent waits (its wait step
// runs) until the child lets go, and a killed holder frees its unit at once.
TEST_F(PlugIn, TheUnitIsSharedAcrossProcesses) {
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed holder" : "holder ends");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      kelos::InstanceSlots slots;
      char name[64];
      std::snprintf(name, sizeof name, "WinKel32_PlugIn_Synch%d", int(kFaultyId));
      if (!slots.Open(name, 1) || !slots.TryTake()) _exit(2);
      if (write(ready[1], "x", 1) != 1) _exit(3);
      char c;
      if (kill) pause();
      if (read(go[0], &c, 1) != 1) _exit(4);  // the parent is waiting: let go
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    int steps = 0;
    CWaveOutput out(1, 1, 0, 24, 0, 0);
    out.SetWaitStep([&] {
      if (++steps == 2) {
        if (kill)
          ::kill(child, SIGKILL);
        else if (write(go[1], "x", 1) != 1)
          return false;
      }
      return true;
    });
    EXPECT_EQ(Write(out, PlugInParams(dir_ / "p.pcm", kFaultyId, 0, 1), Tones(588)), 0);
    EXPECT_GE(steps, 2) << "the parent waited for the child's unit";
    close(go[1]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!kill) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::remove((dir_ / "p.pcm").c_str());
  }
}

}  // namespace
