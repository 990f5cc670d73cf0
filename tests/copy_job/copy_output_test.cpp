// Copies through a codec driver and through output plug-ins: the files and
// names they write, their failures, and the stored output format at start-up.
#include "tests/support/copy_fixture.h"

namespace {

using namespace copytest;

TEST_F(CopyJob, ACodecCopyWritesCompressedFilesAndTheirNames) {
  if (access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "ffprobe is not installed";
  int format = 0;
  const int mp3 = CodecDriver(*app_, WAVE_FORMAT_MPEGLAYER3, &format);
  ASSERT_GE(mp3, 0);
  TSettings& s = app_->m_settings;
  s.Driver = mp3 + 1;
  s.Mode = format;
  s.WriteLocalPlaylist = 1;
  kelsettings::CopyTextField(s.LocalPlaylistName, "disc.m3u");
  Seen seen = Copy({0});
  ExpectDriveReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.") << (seen.boxes.empty() ? "" : seen.boxes[0]);
  const std::string wav = OutputName(1);
  const std::string probe = Shell("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate:format=duration "
                                  "-of default=nw=1 '" + wav + "'");
  EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
  const double duration = std::atof(probe.substr(probe.find("duration=") + 9).c_str());
  EXPECT_NEAR(duration, double(TrackAudio(1).size()) / 176400.0, 0.1);
  // fact: the track's frames.
  std::vector<uint8_t> file = ReadBytes(wav);
  ASSERT_GT(file.size(), 60u);
  const size_t fact = 20 + (file[16] | file[17] << 8);
  ASSERT_EQ(std::memcmp(file.data() + fact, "fact", 4), 0);
  EXPECT_EQ(uint32_t(file[fact + 8] | file[fact + 9] << 8 | file[fact + 10] << 16 | uint32_t(file[fact + 11]) << 24),
            TrackAudio(1).size() / 4);
  EXPECT_EQ(kt::ReadFile(kelpath::FolderOf(wav) + "/disc.m3u"), wav + "\r\n");

  // Raw output of an MPEG Layer-3 format is a bare ".mp3" stream.
  s.WriteRAWFormat = 1;
  s.WriteLocalPlaylist = 0;
  Copy({1});
  const std::string mp3Name = WithExtension(OutputName(2), ".mp3");
  EXPECT_NE(Shell("ffprobe -v error -show_entries stream=codec_name -of default=nw=1 '" + mp3Name + "'")
                .find("codec_name=mp3"),
            std::string::npos);
  // The ratio and the free-space estimate follow the format: 128 kbit/s is
  // 16000 bytes a second, 176400 / 16000 = 11.
  s.WriteRAWFormat = 0;
  app_->m_acmCodecs.EnumFormats(mp3);
  for (int f = 0; f < app_->m_acmCodecs.m_nFormats; ++f)
    if (app_->m_acmCodecs.m_formats[f].Format->nAvgBytesPerSec == 16000) s.Mode = f;
  app_->UpdateCompressionRatio();
  EXPECT_EQ(app_->m_dCompressionRatio, 11.0);
  EXPECT_EQ(NeededOutputBytes(11000, 1, s), uint64_t(11000 * 2352 / 11 + 44));
}

TEST_F(CopyJob, APlugInCopyWritesTaggedFlac) {
  if (access("/usr/bin/metaflac", X_OK) != 0) GTEST_SKIP() << "flac is not installed";
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  TSettings& s = app_->m_settings;
  s.Driver = app_->m_acmCodecs.m_nDrivers + 1;
  s.PlugInUniqueID = int32_t(kFlacId);
  s.Mode = 1;
  kelsettings::CopyTextField(s.FileOpt, "%U");  // the title goes into the tag only
  // A title longer than the tag field: cut at 259 bytes on a character
  // boundary ("é" is two bytes: 129 of them fill 258).
  std::string longTitle;
  for (int i = 0; i < 200; ++i) longTitle += "é";
  Doc()->m_pCDInfo->SetTrackName(0, longTitle.c_str());
  Seen seen = Copy({0});
  CPlugInEnum::SetFolderForTests("");
  ExpectDriveReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  std::vector<std::string> files = OutputFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string flac = out_->path() + "/" + files[0];
  EXPECT_EQ(flac.substr(flac.size() - 5), ".flac");
  std::string tags = Shell("metaflac --export-tags-to=- '" + flac + "'");
  const size_t at = tags.find("TITLE=");
  ASSERT_NE(at, std::string::npos) << tags;
  const std::string title = tags.substr(at + 6, tags.find('\n', at) - at - 6);
  EXPECT_EQ(title, longTitle.substr(0, 258));
  const std::string raw = out_->path() + "/t.raw";
  Shell("flac -d -s -f --force-raw-format --endian=little --sign=signed -o '" + raw + "' '" + flac + "'");
  EXPECT_EQ(ReadBytes(raw), TrackAudio(1));
}

// Bad output: a clear message, no finished-looking file, no playlist line.
TEST_F(CopyJob, OutputFailuresSayWhyAndLeaveNoFinishedFile) {
  int format = 0;
  const int adpcm = CodecDriver(*app_, WAVE_FORMAT_IMA_ADPCM, &format);
  ASSERT_GE(adpcm, 0);
  struct Case {
    const char* what;
    int driver;      // 0: the test plug-in
    WORD missing;    // an encoder that is not there
    int convertFault;
    const char* pluginFault;
    const char* message;
  } cases[] = {
      {"missing encoder", adpcm + 1, WAVE_FORMAT_IMA_ADPCM, 0, "", "Audio CoDec couldn't be opened!"},
      {"failing convert", adpcm + 1, 0, 2, "", "Error compressing the data!"},
      {"plug-in refuses the stream", 0, 0, 0, "init", "Selected file could not be opened!"},
      {"plug-in write fails", 0, 0, 0, "write", "Couldn't write in file."},
      {"plug-in close fails", 0, 0, 0, "close", "Couldn't write in file."},
      {"plug-in leaves no file", 0, 0, 0, "nofile", "Selected file could not be opened!"},
  };
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSettings& s = app_->m_settings;
    s.Driver = c.driver ? c.driver : app_->m_acmCodecs.m_nDrivers + 1;
    s.Mode = c.driver ? format : 0;
    s.PlugInUniqueID = int32_t(kFaultyId);
    s.WriteLocalPlaylist = 1;
    kelsettings::CopyTextField(s.LocalPlaylistName, "disc.m3u");
    kelacm::SetEncoderMissingForTests(c.missing);
    kelacm::SetConvertFaultForTests(c.convertFault);
    kt::SetEnv("KEL_FAULTY_PLUGIN", c.pluginFault);
    Seen seen = Copy({0});
    kelacm::SetEncoderMissingForTests(0);
    kelacm::SetConvertFaultForTests(0);
    ExpectDriveReleased();
    EXPECT_TRUE(Contains(seen.lines, c.message) || Contains(seen.boxes, c.message))
        << (seen.lines.empty() ? "" : seen.lines.back());
    for (const auto& f : OutputFiles()) {
      EXPECT_EQ(f.find("disc.m3u"), std::string::npos) << "no playlist line";
      EXPECT_NE(f.find(".incomplete"), std::string::npos) << f;
    }
    std::error_code ec;
    for (const auto& f : OutputFiles()) std::filesystem::remove(out_->path() + "/" + f, ec);
  }
  unsetenv("KEL_FAULTY_PLUGIN");
  CPlugInEnum::SetFolderForTests("");
}

// Cancel while the plug-in never returns from a write (the test plug-in's
// hold fault): the copy ends as stopped without waiting for the plug-in,
// and no file looks finished.
TEST_F(CopyJob, CancelEndsACopyWhosePlugInHoldsAWrite) {
  kt::TempDir holdDir;
  const std::string hold = holdDir.path() + "/hold";
  const std::string held = hold + ".held";
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  kt::SetEnv("KEL_FAULTY_PLUGIN", "hold");
  kt::SetEnv("KEL_FAULTY_HOLD", hold);
  TSettings& s = app_->m_settings;
  s.Driver = app_->m_acmCodecs.m_nDrivers + 1;
  s.PlugInUniqueID = int32_t(kFaultyId);
  s.Mode = 0;
  std::ofstream(hold) << "held";
  // Should the copy wait for the plug-in, this ends the hold after 50 s.
  std::atomic<bool> ended{false}, releasedByWatch{false};
  std::thread watch([&] {
    for (int i = 0; i < 5000 && !ended.load(); ++i) usleep(10000);
    if (!ended.load()) {
      releasedByWatch = true;
      unlink(hold.c_str());
    }
  });
  Answers answers;
  bool pressed = false;
  answers.duringCopy = [&](CCopyProgressDlg* progress) {
    if (pressed || access(held.c_str(), F_OK) != 0) return;
    pressed = true;
    progress->OnCancel();
  };
  Seen seen = Copy({0}, answers);
  ended = true;
  watch.join();
  EXPECT_TRUE(pressed) << "the plug-in held a write";
  EXPECT_FALSE(releasedByWatch.load()) << "the copy waited for the plug-in";
  ExpectDriveReleased();
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "Copyprocess terminated by user!");
  for (const auto& f : OutputFiles()) EXPECT_NE(f.find(".incomplete"), std::string::npos) << f;
  unlink(hold.c_str());
  for (int i = 0; i < 1000 && access(held.c_str(), F_OK) == 0; ++i) usleep(10000);
  std::error_code ec;
  for (const auto& f : OutputFiles()) std::filesystem::remove(out_->path() + "/" + f, ec);
  unsetenv("KEL_FAULTY_PLUGIN");
  unsetenv("KEL_FAULTY_HOLD");
  CPlugInEnum::SetFolderForTests("");
  s.Driver = 0;
}

// Start-up's check of the stored output format: a plug-in that cannot be
// used gives the integrated writer, and the message names its id and what
// became of the libraries of the folder.
TEST_F(CopyJob, StartUpChecksTheStoredOutputFormat) {
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  const int drivers = app_->m_acmCodecs.m_nDrivers;
  app_->m_acmCodecs.EnumFormats(1);
  const int mp3Formats = app_->m_acmCodecs.m_nFormats;
  // A folder without libraries, and one with the FLAC plug-in cut short.
  kt::TempDir empty, cut;
  {
    const std::string whole = kt::ReadFile(std::string(KEL_PLUGIN_DIR) + "/KelFlac.so");
    kt::WriteFile(cut / "KelFlac.so", whole.substr(0, whole.size() / 2));
  }
  const std::string flacId = std::to_string(kFlacId);
  struct Case {
    const char* what;
    int driver, mode;
    uint32_t id;
    const char* fault;
    std::string folder;  // "" for the plug-in folder of the build
    int wantDriver, wantMode;
    std::vector<std::string> says;  // parts of the message; none: no message
  } cases[] = {
      {"the wave writer", 0, 3, 0, "", "", 0, 3, {}},
      {"a negative Driver", -5, 1, 0, "", "", 0, 1, {}},
      {"a codec format in the list", 2, 1, 0, "", "", 2, 1, {}},
      {"a codec format beyond the list", 2, mp3Formats, 0, "", "", 2, 0, {}},
      {"a negative codec format", 2, -1, 0, "", "", 2, 0, {}},
      {"the FLAC plug-in", drivers + 1, 2, kFlacId, "", "", drivers + 1, 2, {}},
      {"a plug-in mode beyond its modes", drivers + 1, 3, kFlacId, "", "", drivers + 1, 0, {}},
      {"an unknown plug-in", drivers + 1, 0, 4242, "", empty.path(), 0, 0,
       {"(id 4242) cannot be used", "integrated wave writer", "No plug-in library in the program folder offers it."}},
      {"an unknown plug-in beside libraries that cannot be used", drivers + 1, 0, 4242, "", "", 0, 0,
       {"(id 4242) cannot be used", "could not be used:",
        "KelFaultyNoClose.so: some of the ten plug-in functions are missing"}},
      {"a plug-in that refuses to load", drivers + 1, 0, kFaultyId, "load", "", 0, 0,
       {"(id " + std::to_string(kFaultyId) + ")", "KelFaulty.so: the plug-in library refused to start"}},
      {"a plug-in library cut short", drivers + 1, 0, kFlacId, "", cut.path(), 0, 0,
       {"(id " + flacId + ")", "KelFlac.so", "cut short"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt::SetEnv("KEL_FAULTY_PLUGIN", c.fault);
    CPlugInEnum::SetFolderForTests(c.folder.empty() ? std::string(KEL_PLUGIN_DIR) : c.folder);
    TSettings& s = app_->m_settings;
    s.Driver = c.driver;
    s.Mode = c.mode;
    s.PlugInUniqueID = int32_t(c.id);
    kelsettings::Messages messages;
    app_->CheckOutputFormat(&messages);
    EXPECT_EQ(+s.Driver, c.wantDriver);
    EXPECT_EQ(+s.Mode, c.wantMode);
    EXPECT_GT(app_->m_dCompressionRatio, 0.0);
    if (c.says.empty()) {
      EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
      continue;
    }
    ASSERT_EQ(messages.size(), 1u);
    for (const std::string& part : c.says) EXPECT_NE(messages[0].find(part), std::string::npos) << messages[0];
  }
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  // The FLAC plug-in's level 5 reports 102000 bytes a second: 176400 / 102000 = 1.
  app_->m_settings.Driver = drivers + 1;
  app_->m_settings.PlugInUniqueID = int32_t(kFlacId);
  app_->m_settings.Mode = 1;
  app_->CheckOutputFormat();
  EXPECT_EQ(app_->m_dCompressionRatio, 1.0);
  // The test plug-in's second mode reports 0 bytes a second: never a divisor.
  app_->m_settings.PlugInUniqueID = int32_t(kFaultyId);
  kt::SetEnv("KEL_FAULTY_PLUGIN", "");
  app_->m_settings.Mode = 1;
  app_->CheckOutputFormat();
  EXPECT_EQ(app_->m_dCompressionRatio, 1.0);
  EXPECT_EQ(NeededOutputBytes(100, 1, app_->m_settings), uint64_t(100 * 2352 + 44));
  unsetenv("KEL_FAULTY_PLUGIN");
  CPlugInEnum::SetFolderForTests("");
  app_->m_settings.Driver = 0;
}

}  // namespace
