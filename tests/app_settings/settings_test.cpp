// The settings record in section "Settings": defaults, derived defaults,
// the rules of loading, the round trip, and bad stores.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "settings/proxysecret.h"
#include "platform/path/path.h"
#include "tests/app_settings/app_fixture.h"

namespace {

using kat::HasMessage;
using kelsettings::Messages;

// Adds nothing to kat::StoreTest. The tests use its store helpers: LoadAll, Restart,
// WriteSettingsSection, WriteStoreFile, StoreText and StoreFolder.
class SettingsTest : public kat::StoreTest {};

// Builds one store line of dword type with eight lowercase hex digits. The value goes through
// unsigned, so negatives wrap: Dword("BufferSize", -3) gives "BufferSize"=dword:fffffffd. The
// 16-byte buffer holds the eight digits and the terminating NUL.
std::string Dword(const char* name, int value) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", unsigned(value));
  return "\"" + std::string(name) + "\"=dword:" + hex + "\n";
}

std::string Sz(const char* name, const std::string& value) {
  return "\"" + std::string(name) + "\"=\"" + value + "\"\n";
}

// Every field away from its default (texts with non-ASCII characters).
TSettings Unusual() {
  // Starts from a cleared record, so the whole-record memcmp in the round-trip test compares
  // against a known starting state.
  TSettings s;
  kelsettings::ClearSettings(s);
  s.Frequency = 2;
  s.Bits = 8;
  s.Channels = 3;
  s.KillZero = 0;
  kelsettings::CopyTextField(s.Wavefile, "Stück");
  s.Driver = 5;
  s.Mode = 7;
  s.MaxInstances = 2;
  s.Quality = 0;
  s.DisableAutoPlay = 0;
  s.ReportBufferUnderruns = 1;
  // -1 is stored as position + 1, i.e. dword 0; the round-trip test looks for exactly that line.
  s.UseCDPlayer = -1;
  s.UpdateCDPlayer = 0;
  kelsettings::CopyTextField(s.LastPath, "/srv/müsik");
  kelsettings::CopyTextField(s.PathOpt, "%I/%T/");
  kelsettings::CopyTextField(s.FileOpt, "%N - %T");
  s.ReplaceSpace = 1;
  s.DisplayCopyDlg = 0;
  s.WarnOverwrite = 0;
  s.WriteRAWFormat = 1;
  s.BufferSize = 17;
  s.UseHighPriority = 1;
  s.CopyComplete = 0;
  s.SelectionLength = 45;
  s.SelectionOffset = 12;
  s.FadeInOutTime = 3;
  s.DisplayOverallPerformance = 0;
  s.PlaySound = 0;
  // A negative value checks that a signed field survives storage as an unsigned dword.
  s.PlugInUniqueID = -123456;
  s.UseCDDB = 0;
  kelsettings::CopyTextField(s.DefaultCDDBServer, "freedb.example.org");
  s.DefaultCDDBPort = 8880;
  kelsettings::CopyTextField(s.CDDBPath, "/cgi/db");
  s.CDDBQueryMode = 2;
  s.CDDBAllowSubmission = 0;
  s.CDDBBatchMode = 3;
  kelsettings::CopyTextField(s.CDDBEmail, "jörg@example.org");
  s.UseHTTPProxy = 3;
  kelsettings::CopyTextField(s.ProxyName, "proxy.lan");
  s.ProxyPort = 3128;
  s.ProxyAuthentification = 1;
  kelsettings::CopyTextField(s.ProxyUserName, "jörg");
  kelsettings::CopyTextField(s.ProxyPassword, "Sesam 0ffne dich! ä");
  s.VersionInfoMS = 0x00020005;
  // The high bit set here shows up in the store as ffff0001, which the round-trip test searches
  // for.
  s.VersionInfoLS = 0xFFFF0001;
  s.AutoUpdate = 0;
  s.LastUpdate = 1700000000;
  s.UpdateIntervall = 30;
  s.Language = 0x040C;
  s.ExecuteCommand = 1;
  kelsettings::CopyTextField(s.JukeCommand, "load %d");
  s.JukeUseSingleDrive = 1;
  s.Normalize = 1;
  // 65535 is the largest value that keeps its low 16 bits unchanged; NarrowFieldsKeepTheLowBits
  // shows MaxLevel being cut to 16 bits.
  s.MaxLevel = 65535;
  s.UseCDText = 1;
  s.AutoCopy = 1;
  s.DisableScreenSaver = 1;
  s.IgnoreErrors = 1;
  s.WriteLocalPlaylist = 1;
  kelsettings::CopyTextField(s.LocalPlaylistName, "Liste.m3u");
  s.WriteGlobalPlaylist = 1;
  kelsettings::CopyTextField(s.GlobalPlaylistName, "/home/x/alle.m3u");
  s.SkipCD = 1;
  s.SkipTime = 99;
  return s;
}

}  // namespace

TEST_F(SettingsTest, FirstStartGivesTheDefaults) {
  Messages messages;
  TSettings s = LoadAll(&messages);
  // messages[0] is only streamed when the expectation fails, that is when messages is not empty,
  // so the index is in range.
  EXPECT_TRUE(messages.empty()) << messages[0];
  EXPECT_EQ(+s.Frequency, 4);
  EXPECT_EQ(+s.Bits, 16);
  EXPECT_EQ(+s.Channels, 2);
  EXPECT_EQ(+s.KillZero, 1);
  EXPECT_STREQ(s.Wavefile, "Track");
  EXPECT_EQ(+s.Quality, 1);
  EXPECT_EQ(+s.DisableAutoPlay, 1);
  EXPECT_EQ(+s.UseCDPlayer, 0);
  EXPECT_EQ(+s.UseCDText, 1);
  EXPECT_EQ(+s.UseCDDB, 2);
  EXPECT_STREQ(s.PathOpt, "");
  EXPECT_STREQ(s.FileOpt, "%N");
  EXPECT_EQ(+s.BufferSize, 64);  // 256 MB / 4
  EXPECT_EQ(+s.Language, 0x0407);
  // With no stored LastPath, the working directory is used; GlobalPlaylistName below is likewise
  // derived from the home folder.
  EXPECT_EQ(std::string(s.LastPath), std::filesystem::current_path().string());
  EXPECT_STREQ(s.DefaultCDDBServer, "gnudb.gnudb.org");
  EXPECT_STREQ(s.CDDBPath, "/~cddb/cddb.cgi");
  EXPECT_EQ(+s.DefaultCDDBPort, 80);
  EXPECT_EQ(+s.ProxyPort, 80);
  EXPECT_EQ(+s.CDDBQueryMode, 3);
  EXPECT_EQ(+s.SelectionLength, 30);
  EXPECT_EQ(+s.UpdateIntervall, 7);
  EXPECT_EQ(+s.MaxLevel, 32000);
  EXPECT_EQ(+s.SkipTime, 420);
  EXPECT_STREQ(s.LocalPlaylistName, "Playlist.m3u");
  EXPECT_EQ(std::string(s.GlobalPlaylistName), kelpath::HomeFolder() + "/Playlist.m3u");
  EXPECT_STREQ(s.ProxyPassword, "");
  EXPECT_STREQ(s.AutoPlayVerb, "");
  EXPECT_EQ(+s.VersionInfoMS, 0u);
}

TEST_F(SettingsTest, EveryFieldSurvivesSaveAndLoad) {
  const TSettings saved = Unusual();
  // The script setting is saved alongside the record and read back separately by
  // LoadScriptSetting.
  ASSERT_TRUE(kelsettings::SaveSettings(saved, {"/x/Skript.ksc", 1}));
  // Restart makes the load below read what was written, not what is still held from the save.
  Restart();
  Messages messages;
  TSettings loaded = LoadAll(&messages);
  EXPECT_TRUE(messages.empty()) << messages[0];
  // Start-up fills the version fields itself; AutoPlayVerb is never stored.
  loaded.VersionInfoMS = saved.VersionInfoMS;
  loaded.VersionInfoLS = saved.VersionInfoLS;
  TSettings expected = saved;
  // AutoPlayVerb is cleared in the expected copy, since a load leaves it empty.
  std::memset(expected.AutoPlayVerb, 0, sizeof expected.AutoPlayVerb);
  EXPECT_EQ(std::memcmp(&loaded, &expected, sizeof loaded), 0);
  // The two text checks repeat parts of the memcmp so that a failure shows which text broke.
  EXPECT_STREQ(loaded.ProxyPassword, saved.ProxyPassword);
  EXPECT_STREQ(loaded.CDDBEmail, saved.CDDBEmail);
  auto script = kelsettings::LoadScriptSetting();
  EXPECT_EQ(script.ScriptFile, "/x/Skript.ksc");
  EXPECT_EQ(script.UseScript, 1);

  const std::string text = StoreText();
  EXPECT_NE(text.find("\"VersionInfoLS\"=dword:ffff0001"), std::string::npos);
  EXPECT_NE(text.find("\"UseCDPlayer\"=dword:00000000"), std::string::npos) << "position + 1";
  EXPECT_EQ(text.find("Sesam"), std::string::npos) << "the password is never stored in clear";
  EXPECT_EQ(text.find("AutoPlayVerb"), std::string::npos);
}

// A record that was only cleared, not loaded, carries a mark that SaveSettings refuses to write.
// The probe for Bits then returns the default UINT(-1), showing that no key was written.
TEST_F(SettingsTest, ARecordNeverLoadedIsNotWritten) {
  TSettings s;
  kelsettings::ClearSettings(s);
  EXPECT_FALSE(kelsettings::SaveSettings(s, {}));
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "Bits", -1), UINT(-1));

  // A stored value that looks like the mark is no frequency: it is put
  // right when loaded, and the loaded record is written.
  WriteSettingsSection(Dword("Frequency", 255) + Dword("Bits", 8));
  s = LoadAll();
  // A stored 255 is turned into the default 4, so this record counts as loaded and can be saved.
  EXPECT_EQ(+s.Frequency, 4);
  EXPECT_TRUE(kelsettings::SaveSettings(s, {}));
}

TEST_F(SettingsTest, NarrowFieldsKeepTheLowBits) {
  // Each narrow field keeps only its low bits. Bits 0x110 keeps one byte, 0x10 = 16, which is also
  // a valid sample size. MaxLevel and Language keep 16 bits: 0x18000 becomes 0x8000 and 0x10407
  // becomes 0x0407.
  WriteSettingsSection(Dword("Bits", 0x110) + Dword("MaxLevel", 0x18000) + Dword("Language", 0x10407));
  TSettings s = LoadAll();
  EXPECT_EQ(+s.Bits, 0x10);
  EXPECT_EQ(+s.MaxLevel, 0x8000);
  EXPECT_EQ(+s.Language, 0x0407);
}

// Stored values are positions plus one, with 0 meaning the source is not asked; expected values
// are positions with -1 for not asked. Trace {1, 3, {}}: UseCDPlayer 1 gives position 0 and
// UseCDText 3 gives 2. The default for freedb would also be 2, so it moves to 3.
TEST_F(SettingsTest, QueryPositions) {
  struct Case {
    std::optional<int> cdPlayer, cdText, cddb;  // stored values (position + 1)
    int player, text, db;
  } cases[] = {
      {{}, {}, {}, 0, 1, 2},
      {0, {}, {}, -1, 0, 1},  // CD Player database not asked
      {1, 3, {}, 0, 2, 3},    // both would be 2: freedb moves on
      {2, 1, 3, 1, 0, 2},
      {1, 0, 2, 0, -1, 1},    // CD-Text not used: no collision rule
      {1, 2, 2, 0, 1, 2},     // stored equal: freedb moves on
  };
  for (const Case& c : cases) {
    std::string lines;
    // Only the keys a case gives are written; absent keys keep their defaults.
    if (c.cdPlayer) lines += Dword("UseCDPlayer", *c.cdPlayer);
    if (c.cdText) lines += Dword("UseCDText", *c.cdText);
    if (c.cddb) lines += Dword("UseCDDB", *c.cddb);
    WriteSettingsSection(lines);
    TSettings s = LoadAll();
    EXPECT_EQ(+s.UseCDPlayer, c.player) << lines;
    EXPECT_EQ(+s.UseCDText, c.text) << lines;
    EXPECT_EQ(+s.UseCDDB, c.db) << lines;
  }
}

TEST_F(SettingsTest, BufferSize) {
  struct Case {
    uint64_t memory;
    std::optional<int> bufferNum, bufferSize;
    int expected;
    bool message;
  } cases[] = {
      {256ull << 20, {}, {}, 64, false},
      {32ull << 20, {}, {}, 8, false},
      {2ull << 20, {}, {}, 1, false},        // at least 1
      {16ull << 30, {}, {}, 64, false},      // a big machine: the default stays sane
      {256ull << 20, 160, {}, 10, false},    // the former key feeds the default
      {256ull << 20, -1, {}, 64, false},     // read unsigned: huge, then kept in range
      {256ull << 20, {}, 200, 200, false},   // a stored value is taken
      {256ull << 20, {}, 256, 256, false},
      {256ull << 20, {}, 257, 256, true},    // above the largest ring: cut, with a word
      {256ull << 20, {}, 500, 256, true},
      {256ull << 20, {}, 0, 64, true},
      {256ull << 20, {}, -3, 64, true},
      {256ull << 20, 160, 4096, 10, true},   // 4096 MB would overflow a byte count
  };
  for (const Case& c : cases) {
    // Sets the physical memory the default ring-buffer size is derived from. 256 MB gives 64, 32
    // MB gives 8, and 2 MB gives the minimum of 1.
    kelos::SetTotalPhysOverride(c.memory);
    std::string lines;
    // The former BufferNum key feeds the default: 160 gives 10 here, and 640 gives 40 in
    // AStoreWrittenByAnOlderRun.
    if (c.bufferNum) lines += Dword("BufferNum", *c.bufferNum);
    if (c.bufferSize) lines += Dword("BufferSize", *c.bufferSize);
    WriteSettingsSection(lines);
    Messages messages;
    TSettings s = LoadAll(&messages);
    EXPECT_EQ(+s.BufferSize, c.expected) << c.memory << " " << lines;
    // A message about the ring buffer appears only when a stored BufferSize is cut or rejected,
    // never for a derived default.
    EXPECT_EQ(HasMessage(messages, {"ring buffer"}), c.message) << lines;
  }
}

// A hand-edited output format that no writer takes is put right at start,
// with a word, instead of failing every copy.
TEST_F(SettingsTest, OutputFormatOutsideWhatTheWritersTake) {
  struct Case {
    const char* key;
    int stored, loaded;
    bool message;
  } cases[] = {
      {"Frequency", 4, 4, false}, {"Frequency", 2, 2, false}, {"Frequency", 1, 1, false},
      {"Frequency", 7, 4, true},  {"Frequency", 3, 4, true},  {"Frequency", 0, 4, true},
      {"Bits", 8, 8, false},      {"Bits", 12, 16, true},     {"Channels", 4, 4, false},
      {"Channels", 5, 2, true},   {"Channels", 0, 2, true},
  };
  // Accepted values load unchanged. Any other Frequency gives 4, Bits gives 16 and Channels gives
  // 2, each with a message.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.stored));
    WriteSettingsSection(Dword(c.key, c.stored));
    Messages messages;
    TSettings s = LoadAll(&messages);
    // Picks the loaded field named by the case key.
    const int loaded = std::string(c.key) == "Frequency" ? s.Frequency : std::string(c.key) == "Bits" ? s.Bits
                                                                                                      : s.Channels;
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_EQ(!messages.empty(), c.message);
  }
}

TEST_F(SettingsTest, RetiredCddbServerNamesGiveWayToTheDefault) {
  struct Case {
    const char* stored;
    const char* loaded;
  } cases[] = {
      {"cddb.cddb.com", "gnudb.gnudb.org"},
      {"us.freedb-cddb.org", "gnudb.gnudb.org"},
      {"CDDB.example.org", "CDDB.example.org"},  // exact case only
      {"freedb.example.org", "freedb.example.org"},
  };
  for (const Case& c : cases) {
    WriteSettingsSection(Sz("DefaultCDDBServer", c.stored));
    // Only exact, case-sensitive matches of a retired name are replaced by gnudb.gnudb.org.
    EXPECT_STREQ(LoadAll().DefaultCDDBServer, c.loaded);
  }
}

TEST_F(SettingsTest, TemplatesFromTheFormerNameOptions) {
  struct Case {
    int artistPath, titlePath, artistFile, titleFile;
    const char* pathOpt;
    const char* fileOpt;
  } cases[] = {
      {0, 1, 0, 1, "%T\\", "%T %N"},
      {0, 2, 0, 2, "", "%N"},
      {1, 2, 1, 2, "%I\\%T\\", "%I %T %N"},
      {1, 0, 1, 1, "%I\\", "%I %N"},
      {2, 1, 2, 1, "%T\\%I\\", "%T %I %N"},
      {2, 2, 2, 0, "%I\\", "%I %N"},
      {3, 1, 7, 1, "", "%N"},
  };
  for (const Case& c : cases) {
    // The former numeric options are turned into templates at load. ArtistPath 2 with TitlePath 1
    // gives "%T\%I\", title before artist. Out-of-range values such as 3 or 7 contribute nothing,
    // leaving "" and "%N".
    WriteSettingsSection(Dword("ArtistPath", c.artistPath) + Dword("TitlePath", c.titlePath) +
                         Dword("ArtistFile", c.artistFile) + Dword("TitleFile", c.titleFile));
    TSettings s = LoadAll();
    EXPECT_STREQ(s.PathOpt, c.pathOpt) << c.artistPath << c.titlePath;
    EXPECT_STREQ(s.FileOpt, c.fileOpt) << c.artistFile << c.titleFile;
  }
  // A stored template wins over the former options.
  WriteSettingsSection(Dword("ArtistPath", 1) + Sz("PathOpt", "%D\\\\") + Dword("ArtistFile", 1) + Sz("FileOpt", "%N"));
  TSettings s = LoadAll();
  EXPECT_STREQ(s.PathOpt, "%D\\");
  EXPECT_STREQ(s.FileOpt, "%N");
}

TEST_F(SettingsTest, AStoreWrittenByAnOlderRun) {
  char scrambled[kSettingsTextField];
  kelsettings::ScramblePassword("geheim42", scrambled);
  // A store from an older run: BufferNum but no BufferSize, the numeric name options, a retired
  // server, a scrambled password, a script and a DisableSpeed key.
  WriteSettingsSection(Dword("Frequency", 4) + Dword("Bits", 16) + Dword("Channels", 1) + Sz("Wavefile", "Lied") +
                       Dword("BufferNum", 640) + Dword("UseCDPlayer", 1) + Dword("ArtistPath", 1) +
                       Dword("TitlePath", 2) + Dword("ArtistFile", 2) + Dword("TitleFile", 1) +
                       Sz("DefaultCDDBServer", "cddb.cddb.com") + Sz("ProxyPassword", scrambled) +
                       Sz("ScriptFile", "C:\\\\alt.ksc") + Dword("UseScript", 1) + Dword("DisableSpeed", 1));
  Messages messages;
  TSettings s = LoadAll(&messages);
  EXPECT_TRUE(messages.empty()) << messages[0];
  EXPECT_EQ(+s.Channels, 1);
  EXPECT_STREQ(s.Wavefile, "Lied");
  // 40 comes from BufferNum 640, since no BufferSize is stored.
  EXPECT_EQ(+s.BufferSize, 40);
  EXPECT_EQ(+s.UseCDText, 1);
  // UseCDPlayer 1 puts the player at position 0, so CD-Text and freedb take 1 and 2.
  EXPECT_EQ(+s.UseCDDB, 2);
  EXPECT_STREQ(s.PathOpt, "%I\\%T\\");
  EXPECT_STREQ(s.FileOpt, "%T %I %N");
  EXPECT_STREQ(s.DefaultCDDBServer, "gnudb.gnudb.org");
  EXPECT_STREQ(s.ProxyPassword, "geheim42");
  EXPECT_EQ(kelsettings::LoadScriptSetting().ScriptFile, "C:\\alt.ksc");
  EXPECT_EQ(kelsettings::LoadDisableSpeed(), 1);

  // Saving writes the new keys and leaves the read-only ones alone.
  ASSERT_TRUE(kelsettings::SaveSettings(s, kelsettings::LoadScriptSetting()));
  Restart();
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "BufferSize", 0), 40u);
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "BufferNum", 0), 640u);
  EXPECT_EQ(kelprofile::GetProfileString("Settings", "PathOpt"), "%I\\%T\\");
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "UseCDDB", 0), 3u);
}

TEST_F(SettingsTest, ValuesOfTheWrongTypeGiveTheirDefaults) {
  // Each key holds the wrong type. Even the digit string "2" for UseCDDB is not taken as a number,
  // and hex: is binary data.
  WriteSettingsSection(Sz("Bits", "sixteen") + Dword("Wavefile", 3) + "\"BufferSize\"=hex:01,02\n" +
                       Sz("UseCDDB", "2") + Dword("Channels", 1) + Sz("CDDBEmail", "a@b.c"));
  Messages messages;
  TSettings s = LoadAll(&messages);
  EXPECT_EQ(+s.Bits, 16);
  EXPECT_STREQ(s.Wavefile, "Track");
  EXPECT_EQ(+s.BufferSize, 64);
  EXPECT_EQ(+s.UseCDDB, 2);
  // Each rejected key gets its own message, naming the quoted key and the word "default".
  for (const char* name : {"\"Bits\"", "\"Wavefile\"", "\"BufferSize\"", "\"UseCDDB\""})
    EXPECT_TRUE(HasMessage(messages, {name, "default"})) << name;
  // The rest of the record is still read.
  EXPECT_EQ(+s.Channels, 1);
  EXPECT_STREQ(s.CDDBEmail, "a@b.c");
}

TEST_F(SettingsTest, OverlongTextIsCutAtACharacterBoundary) {
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "ä";
  // A text field holds at most 259 bytes. Cutting never splits a two-byte UTF-8 character, and
  // each cut field gets its own message.
  WriteSettingsSection(Sz("Wavefile", "x" + umlauts) + Sz("CDDBPath", umlauts));
  Messages messages;
  TSettings s = LoadAll(&messages);
  EXPECT_EQ(std::strlen(s.Wavefile), 259u);  // "x" and 129 characters of two bytes
  EXPECT_EQ(std::strlen(s.CDDBPath), 258u);  // 129 characters; the 130th would split
  EXPECT_EQ(std::string(s.CDDBPath), umlauts.substr(0, 258));
  EXPECT_TRUE(HasMessage(messages, {"\"Wavefile\"", "cut"}));
  EXPECT_TRUE(HasMessage(messages, {"\"CDDBPath\"", "cut"}));
}

// CopyTextField takes the field size including the terminating NUL, so at most size - 1 bytes are
// kept. It returns true only when the whole text fits.
TEST(TextFieldTest, CopiesAreBoundedAndKeepCharactersWhole) {
  struct Case {
    std::string text;
    size_t field;
    size_t kept;
  } cases[] = {
      {"abc", 4, 3},
      {"abcd", 4, 3},
      {"a\xC3\xA4", 3, 1},                  // ä would need bytes 1-2, room for 2 only
      {"\xE2\x82\xAC\xE2\x82\xAC", 6, 3},   // € €: the second one does not fit
      {"\xF0\x9F\x8E\xB5x", 5, 4},          // a 4-byte character fits exactly
      {"\xF0\x9F\x8E\xB5", 4, 0},
      {"\x80\x80\x80\x80\x80\x80", 4, 3},   // not UTF-8: cut at the limit
      {"", 1, 0},
  };
  for (const Case& c : cases) {
    char field[8];
    // The field is prefilled with 'Z', so a write at index c.field would show up. Every case uses
    // at most 6 of the 8 bytes.
    std::memset(field, 'Z', sizeof field);
    bool whole = kelsettings::CopyTextField(field, c.field, c.text);
    EXPECT_EQ(std::strlen(field), c.kept) << c.text;
    EXPECT_EQ(whole, c.kept == c.text.size());
    EXPECT_EQ(field[c.field], 'Z') << "no write past the field";
  }
}

TEST_F(SettingsTest, ADamagedStoreIsMovedAsideAndDefaultsAreUsed) {
  // "dword:zz" is not hex, so the file as a whole counts as damaged.
  const std::string damaged = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tovel\\WinKel32\\Settings]\n\"Bits\"=dword:zz\n";
  WriteStoreFile(damaged);
  Messages messages;
  // Standard error is captured and thrown away to keep the load's output out of the test log.
  testing::internal::CaptureStderr();
  TSettings s = LoadAll(&messages);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages[0].find("damaged"), std::string::npos) << messages[0];
  EXPECT_EQ(+s.Bits, 16);
  EXPECT_STREQ(s.Wavefile, "Track");

  // The damaged file is kept beside the new one that the exit writes.
  ASSERT_TRUE(kelsettings::SaveSettings(s, {}));
  Restart();
  auto files = kt::ListDir(StoreFolder());
  // The exit writes a fresh registry.txt. The damaged text is kept byte for byte under a name
  // starting with registry.txt.damaged-.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "registry.txt");
  EXPECT_EQ(files[1].rfind("registry.txt.damaged-", 0), 0u);
  EXPECT_EQ(kt::ReadFile(StoreFolder() + "/" + files[1]), damaged);
  // After the restart the new file loads without any message, and Bits holds the saved default.
  EXPECT_EQ(kelprofile::LastLoadMessage(), "");
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "Bits", 0), 16u);
}

TEST_F(SettingsTest, AutoPlayIsSwitchedOffWhileTheProgramRuns) {
  // Returns nullopt when the query fails, for example when the key does not exist. size is passed
  // in as the buffer size.
  auto shellValue = [] {
    char value[260] = {};
    LONG size = sizeof value;
    return RegQueryValueA(HKEY_CLASSES_ROOT, "AudioCD\\Shell", value, &size) == ERROR_SUCCESS
               ? std::optional<std::string>(value)
               : std::nullopt;
  };
  // The length 5 counts "play" and its terminating NUL.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "AudioCD\\Shell", REG_SZ, "play", 5), ERROR_SUCCESS);
  TSettings s = LoadAll();
  // With DisableAutoPlay set, the current verb is kept in the record and the shell value is
  // emptied. RestoreAutoPlay writes it back.
  kelsettings::CaptureAutoPlay(s);
  EXPECT_STREQ(s.AutoPlayVerb, "play");
  EXPECT_EQ(shellValue(), "");
  kelsettings::RestoreAutoPlay(s);
  EXPECT_EQ(shellValue(), "play");

  // With DisableAutoPlay 0 the verb is still recorded, but the shell value is left as it is.
  s.DisableAutoPlay = 0;
  kelsettings::CaptureAutoPlay(s);
  EXPECT_STREQ(s.AutoPlayVerb, "play");
  EXPECT_EQ(shellValue(), "play");

  // Without the key nothing is cleared, and nothing is made at exit.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "AudioCD\\Shell"), ERROR_SUCCESS);
  s.DisableAutoPlay = 1;
  // Without the key the recorded verb is empty, and RestoreAutoPlay then creates no key.
  kelsettings::CaptureAutoPlay(s);
  EXPECT_STREQ(s.AutoPlayVerb, "");
  kelsettings::RestoreAutoPlay(s);
  EXPECT_EQ(shellValue(), std::nullopt);
}
