/*
 * Drives the cue sheet parser against files written into a temporary directory and checks the
 * resulting DiscImage. It checks the track and session layout in disc sectors, control bits,
 * codes, CD-Text packs and the bytes ReadSector returns. Before each test the fixture writes a
 * 1000-sector raw file and a mono WAVE, and Parse resolves file names in the sheet against that
 * directory. A refused sheet must give an error that starts with its line number and must leave no
 * tracks. Sheet times are minutes:seconds:frames at 75 frames per second, so 00:04:00 is sector
 * 300.
 */
#include "devices/cue_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "devices/cdtext_packs.h"
#include "tests/devices_image/image_test_util.h"

namespace {

using kelimagetest::PatternSectors;
using kelimagetest::ReadFile;
using kelimagetest::TempDir;
using kelimagetest::WriteFile;
using keldev::DiscImage;

// The 2352 bytes that ReadSector gives for lba, or an empty string.
std::string Sector(const DiscImage& img, int32_t lba) {
  std::string s(keldev::kSectorBytes, '\0');
  std::string error;
  // Any failure of ReadSector, such as an address outside every track, becomes an empty string, so
  // tests can compare against "".
  if (!img.ReadSector(lba, reinterpret_cast<uint8_t*>(s.data()), &error)) return {};
  return s;
}

// Builds a PCM WAVE in memory: a RIFF header, a fmt chunk with format tag 1, channels, rate, byte
// rate and block align, then the data chunk. For example, 2 channels at 44100 Hz and 16 bits give
// a byte rate of 176400 and a block align of 4.
std::string WaveFile(const std::string& pcm, int channels, int rate, int bits, bool extraChunk) {
  // Writes v as n little-endian bytes.
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
    return s;
  };
  std::string fmt = le(1, 2) + le(uint32_t(channels), 2) + le(uint32_t(rate), 4) +
                    le(uint32_t(rate * channels * bits / 8), 4) + le(uint32_t(channels * bits / 8), 2) +
                    le(uint32_t(bits), 2);
  std::string body = "WAVE";
  body += "fmt " + le(uint32_t(fmt.size()), 4) + fmt;
  // The odd-sized chunk plus its pad byte makes the reader skip an unknown chunk and honour RIFF
  // padding before it finds "data".
  if (extraChunk) body += "LIST" + le(5, 4) + "abcde" + std::string(1, '\0');  // odd size, padded
  body += "data" + le(uint32_t(pcm.size()), 4) + pcm;
  return "RIFF" + le(uint32_t(body.size()), 4) + body;
}

class CueImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 1000 sectors of 2352 bytes, which is 00:13:25 of disc time.
    WriteFile(dir_ / "a.bin", PatternSectors(1000, 2352, 1));
    // It has one channel, so a sheet naming it as WAVE is refused for not being 16-bit stereo.
    WriteFile(dir_ / "mono.wav", WaveFile(std::string(4000, '\1'), 1, 44100, 16, false));
  }
  bool Parse(const std::string& cue, DiscImage& img, std::string& error) {
    return keldev::ParseCueText(cue, dir_.path(), img, error);
  }
  TempDir dir_;
};

// Holds a sheet that must be refused, the line its error must start with, and a piece of the
// expected message.
struct BadCue {
  const char* what;
  std::string cue;
  int line;
  const char* message;  // part of the expected message
};

TEST_F(CueImageTest, MalformedSheetsNameTheLine) {
  const std::string head = "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n";
  std::string hundred = head + "    INDEX 01 00:00:00\n";
  for (int t = 2; t <= 100; ++t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "  TRACK %02d AUDIO\n    INDEX 01 00:00:%02d\n", t, t % 75);
    hundred += buf;
  }
  // For example, 00:13:25 is 13*75 + 25 = 1000, exactly the end of a.bin, so a track starting
  // there would be empty, and 00:20:00 is 1500, past the file.
  const BadCue cases[] = {
      {"missing file", "REM x\nFILE \"nope.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 2, "not found"},
      {"frames >= 75", head + "    INDEX 01 00:00:75\n", 3, "frames must be below 75"},
      {"seconds >= 60", head + "    INDEX 01 00:60:00\n", 3, "seconds must be below 60"},
      {"not a time", head + "    INDEX 01 0a:00:00\n", 3, "not a time"},
      {"INDEX 01 missing", head + "    INDEX 00 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n", 2,
       "no INDEX 01"},
      {"INDEX 01 missing at the end", head, 2, "no INDEX 01"},
      {"duplicate track", head + "    INDEX 01 00:00:00\n  TRACK 01 AUDIO\n    INDEX 01 00:05:00\n", 4,
       "must ascend"},
      {"track number skipped", head + "    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    INDEX 01 00:05:00\n",
       4, "go up by one"},
      {"more than 99 tracks", hundred, 200, "outside 1..99"},
      {"index backwards", head + "    INDEX 00 00:04:00\n    INDEX 01 00:03:00\n", 4,
       "before the track's previous index"},
      {"overlaps previous track",
       head + "    INDEX 01 00:05:00\n  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n", 5,
       "lies before the indexes of track 01"},
      {"empty previous track", head + "    INDEX 01 00:05:00\n  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n", 5,
       "track 01 has no sectors"},
      {"file too short", head + "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:20:00\n", 5,
       "beyond the end"},
      {"last track starts at the end of the file", head + "    INDEX 01 00:13:25\n", 3, "file ends there"},
      {"unknown keyword", head + "    INDEX 01 00:00:00\n    BOGUS 1\n", 4, "unknown keyword BOGUS"},
      {"TRACK before FILE", "TRACK 01 AUDIO\n", 1, "before any FILE"},
      {"INDEX before TRACK", "FILE \"a.bin\" BINARY\nINDEX 01 00:00:00\n", 2, "must follow a TRACK"},
      {"unclosed quote", "TITLE \"abc\n", 1, "not closed"},
      {"MODE2/2336", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2336\n", 2, "MODE2/2336 is not supported"},
      {"file type", "FILE \"a.bin\" MP3\n", 1, "MP3 is not supported"},
      {"WAVE not 16-bit stereo", "FILE \"mono.wav\" WAVE\n  TRACK 01 AUDIO\n", 1, "16-bit stereo"},
      {"WAVE that is no WAVE", "FILE \"a.bin\" WAVE\n", 1, "not a RIFF WAVE"},
      {"catalog", "CATALOG 12345\n", 1, "13 digits"},
      {"isrc", head + "    ISRC DE-KE-24-00001\n", 3, "ISRC"},
      {"flag", head + "    FLAGS PRE XYZ\n", 3, "unknown flag XYZ"},
      {"index numbers", head + "    INDEX 01 00:00:00\n    INDEX 03 00:01:00\n", 4, "go up by one"},
      {"PREGAP after INDEX", head + "    INDEX 01 00:00:00\n    PREGAP 00:02:00\n", 4, "before the track's INDEX"},
      {"session skipped", "REM SESSION 01\n" + head + "    INDEX 01 00:00:00\nREM SESSION 03\n", 5,
       "sessions must go up by one"},
      {"empty session", "REM SESSION 01\n" + head + "    INDEX 01 00:00:00\nREM SESSION 02\n", 5,
       "session 02 has no tracks"},
      {"session number too large", "REM SESSION 99999999999\n" + head, 1, "session number 99999999999 is outside 1..99"},
      {"session number 0", "REM SESSION 00\n" + head, 1, "outside 1..99"},
      {"track number too large", "FILE \"a.bin\" BINARY\n  TRACK 99999999999 AUDIO\n", 2, "not a track number"},
      {"index number too large", head + "    INDEX 99999999999 00:00:00\n", 3, "not an index number"},
      {"minutes too large", head + "    INDEX 01 99999999999:00:00\n", 3, "not a time"},
      {"REM LEAD-OUT time", "REM LEAD-OUT 01:30:80\n", 1, "frames must be below 75"},
      {"no tracks", "REM GENRE Rock\n", 1, "no tracks"},
      {"missing CDTEXTFILE", "CDTEXTFILE \"x.cdt\"\n" + head + "    INDEX 01 00:00:00\n", 1, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiscImage img;
    std::string error;
    ASSERT_FALSE(Parse(c.cue, img, error));
    // The message must begin with "line N: ", not merely contain it.
    EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // A refused sheet leaves no partly built track list behind.
    EXPECT_TRUE(img.tracks.empty());
  }
}

TEST_F(CueImageTest, LoadCueImageNamesTheSheet) {
  WriteFile(dir_ / "bad.cue", "FILE \"a.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:99\r\n");
  DiscImage img;
  std::string error;
  ASSERT_FALSE(keldev::LoadCueImage(dir_ / "bad.cue", img, error));
  // LoadCueImage puts the sheet's path before the parser's "line N: ".
  EXPECT_EQ(error.rfind(dir_ / "bad.cue" + " line 3: ", 0), 0u) << error;
  EXPECT_FALSE(keldev::LoadCueImage(dir_ / "none.cue", img, error));
  EXPECT_NE(error.find("none.cue"), std::string::npos);
  // A file far larger than any cue sheet is refused without being read.
  WriteFile(dir_ / "huge.cue", "REM x\n");
  // 1 << 26 is 67108864 bytes, the size the message must report.
  std::filesystem::resize_file(dir_ / "huge.cue", uint64_t(1) << 26);
  EXPECT_FALSE(keldev::LoadCueImage(dir_ / "huge.cue", img, error));
  EXPECT_NE(error.find("huge.cue\" is 67108864 bytes"), std::string::npos) << error;
}

TEST_F(CueImageTest, OneFileLayoutWithGapsFlagsAndCodes) {
  // File sectors: track 1 0..299, track 2 300..599 (INDEX 00 at 300, INDEX 01
  // at 450), track 3 600..999. Track 2 also has 2 s of PREGAP and 1 s of
  // POSTGAP that the file does not hold.
  const std::string cue =
      "\xEF\xBB\xBFREM GENRE Rock\nREM DATE 2024\nREM DISCID 1A2B3C4D\nREM COMMENT \"ExactAudioCopy v1.0\"\n"
      "CATALOG 4006381333931\n"
      "FILE \"a.bin\" BINARY\n"
      "  TRACK 01 AUDIO\n"
      "    FLAGS PRE\n"
      "    ISRC DEKEL2400001\n"
      "    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n"
      "    FLAGS DCP 4CH SCMS\n"
      "    PREGAP 00:02:00\n"
      "    INDEX 00 00:04:00\n"
      "    INDEX 01 00:06:00\n"
      "    INDEX 02 00:07:00\n"
      "    POSTGAP 00:01:00\n"
      "  TRACK 03 AUDIO\n"
      "    ISRC ab-CD7-65-43210\n"  // written as its parts: country, owner, year, number
      "    INDEX 01 00:08:00\n";
  DiscImage img;
  std::string error;
  ASSERT_TRUE(Parse(cue, img, error)) << error;
  ASSERT_EQ(img.tracks.size(), 3u);
  // Track 2's PREGAP inserts 150 silent sectors after track 1's 300, so its pregap starts at 300
  // and INDEX 01 at 300 + 150 + (450 - 300) = 600. Its length is file sectors 450..599 plus 75
  // POSTGAP sectors, which is 225. Track 3 therefore starts at 825 and holds the file's last 1000
  // - 600 = 400 sectors. PRE gives control 0x01, DCP and 4CH give 0x0A, and SCMS adds nothing. The
  // ISRC loses its dashes and comes back upper-cased.
  struct Want {
    int32_t pregapStart, start, length;
    uint8_t control;
    const char* isrc;
  } want[] = {
      {0, 0, 300, 0x01, "DEKEL2400001"},
      {300, 300 + 150 + 150, 150 + 75, 0x0A, ""},
      {825, 825, 400, 0x00, "ABCD76543210"},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(img.tracks[i].number, int(i) + 1);
    EXPECT_EQ(img.tracks[i].pregapStart, want[i].pregapStart);
    EXPECT_EQ(img.tracks[i].start, want[i].start);
    EXPECT_EQ(img.tracks[i].length, want[i].length);
    EXPECT_EQ(img.tracks[i].control, want[i].control);
    EXPECT_EQ(img.tracks[i].isrc, want[i].isrc);
    EXPECT_TRUE(img.tracks[i].audio);
  }
  EXPECT_EQ(img.catalog, "4006381333931");
  ASSERT_EQ(img.sessions.size(), 1u);
  EXPECT_EQ(img.sessions[0].firstTrack, 1);
  EXPECT_EQ(img.sessions[0].lastTrack, 3);
  // The lead-out is 825 + 400.
  EXPECT_EQ(img.Leadout(), 1225);
  EXPECT_TRUE(img.cdtextPacks.empty());

  // Every sector of the file reads as its bytes; PREGAP and POSTGAP as zeros.
  const std::string bin = ReadFile(dir_ / "a.bin");
  // A file sector is cut from the raw bytes at 2352 bytes each.
  auto fileSector = [&](int s) { return bin.substr(size_t(s) * 2352, 2352); };
  const std::string zeros(2352, '\0');
  for (int32_t lba = 0; lba < img.Leadout(); ++lba) {
    // Maps disc sectors to file sectors: 300..449 are PREGAP zeros, 450..749 are file 300..599,
    // 750..824 are POSTGAP zeros, and the rest is shifted back by 150 + 75.
    const int fileIndex = lba < 300 ? lba : lba < 450 ? -1 : lba < 750 ? lba - 150 : lba < 825 ? -1 : lba - 225;
    ASSERT_EQ(Sector(img, lba), fileIndex < 0 ? zeros : fileSector(fileIndex)) << "lba " << lba;
  }
  // Nothing reads at the lead-out or before sector 0.
  EXPECT_EQ(Sector(img, img.Leadout()), "");
  EXPECT_EQ(Sector(img, -1), "");
}

TEST_F(CueImageTest, FilePerTrackDataModesAndByteOrders) {
  // Track 1: MOTOROLA audio; track 2: WAVE whose INDEX 00 lies at the end of
  // track 1's file ("gaps appended to the previous track"); track 3: MODE1/2048.
  const std::string t1 = PatternSectors(200, 2352, 7);
  const std::string t2 = PatternSectors(100, 2352, 8);
  const std::string t3 = PatternSectors(50, 2048, 9);
  WriteFile(dir_ / "t1.bin", t1);
  WriteFile(dir_ / "t 2.wav", WaveFile(t2, 2, 44100, 16, true));
  WriteFile(dir_ / "t3.iso", t3);
  const std::string cue =
      "FILE \"t1.bin\" MOTOROLA\n"
      "  TRACK 01 AUDIO\n"
      "    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n"
      "    INDEX 00 00:02:00\n"
      "FILE \"t 2.wav\" WAVE\n"
      "    INDEX 01 00:00:00\n"
      "FILE t3.iso BINARY\n"
      "  TRACK 03 MODE1/2048\n"
      "    PREGAP 00:02:00\n"
      "    INDEX 01 00:00:00\n";
  DiscImage img;
  std::string error;
  ASSERT_TRUE(Parse(cue, img, error)) << error;
  ASSERT_EQ(img.tracks.size(), 3u);
  // Track 1 ends at track 2's INDEX 00, 00:02:00 = sector 150 of t1.bin. The remaining 50 sectors
  // of that file are track 2's pregap, so track 2's INDEX 01 is at 200.
  EXPECT_EQ(img.tracks[0].length, 150);
  EXPECT_EQ(img.tracks[1].pregapStart, 150);
  EXPECT_EQ(img.tracks[1].start, 200);
  EXPECT_EQ(img.tracks[1].length, 100);
  // PREGAP adds 150 built sectors from 300, so the ISO's first sector lands at 450 and the disc
  // ends at 500.
  EXPECT_EQ(img.tracks[2].pregapStart, 300);
  EXPECT_EQ(img.tracks[2].start, 450);
  EXPECT_EQ(img.tracks[2].length, 50);
  EXPECT_FALSE(img.tracks[2].audio);
  EXPECT_EQ(img.tracks[2].mode, 1);
  // A data track has control bit 0x04, and MODE1/2048 gives mode 1.
  EXPECT_EQ(img.tracks[2].control, 0x04);
  EXPECT_EQ(img.Leadout(), 500);

  for (int32_t lba = 0; lba < 200; ++lba) {
    std::string want = t1.substr(size_t(lba) * 2352, 2352);
    // Audio from a MOTOROLA file reads back with each pair of bytes swapped.
    for (size_t i = 0; i + 1 < want.size(); i += 2) std::swap(want[i], want[i + 1]);
    ASSERT_EQ(Sector(img, lba), want) << "lba " << lba;
  }
  for (int32_t lba = 200; lba < 300; ++lba)
    ASSERT_EQ(Sector(img, lba), t2.substr(size_t(lba - 200) * 2352, 2352)) << "lba " << lba;
  for (int32_t lba = 300; lba < 500; ++lba) {
    std::string s = Sector(img, lba);
    ASSERT_EQ(s.size(), 2352u);
    // Each 2048-byte sector comes back as a full mode 1 sector: the sync field, a BCD header of
    // the absolute address lba + 150, and mode byte 1. For example, lba 300 gives 450 = 00:06:00,
    // so the header is 0x00 0x06 0x00 0x01.
    const int32_t abs = lba + 150;
    const uint8_t header[4] = {uint8_t((abs / 4500 / 10) << 4 | (abs / 4500 % 10)),
                               uint8_t(((abs / 75 % 60) / 10) << 4 | (abs / 75 % 60 % 10)),
                               uint8_t((abs % 75 / 10) << 4 | (abs % 75 % 10)), 1};
    EXPECT_EQ(s.substr(0, 12), std::string("\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0", 12));
    ASSERT_EQ(s.substr(12, 4), std::string(reinterpret_cast<const char*>(header), 4)) << "lba " << lba;
    // The user data is zeros in the pregap; from 450 on it is the ISO's sectors in order.
    const std::string user = lba < 450 ? std::string(2048, '\0') : t3.substr(size_t(lba - 450) * 2048, 2048);
    ASSERT_EQ(s.substr(16, 2048), user) << "lba " << lba;
  }
}

TEST_F(CueImageTest, TwoSessionsAndRawDataTrack) {
  // As several tools write a CD-Extra: audio in session 1, data in session 2,
  // one file.
  const std::string cue =
      "REM SESSION 01\n"
      "FILE \"a.bin\" BINARY\n"
      "  TRACK 01 AUDIO\n"
      "    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n"
      "    INDEX 00 00:03:00\n"
      "    INDEX 01 00:04:00\n"
      "REM LEAD-OUT 01:30:00\n"
      "REM SESSION 02\n"
      "REM LEAD-IN 01:00:00\n"
      "REM ORIGINAL MEDIA-TYPE CD\n"
      "  TRACK 03 MODE1/2352\n"
      "    FLAGS DCP\n"
      "    PREGAP 00:02:00\n"
      "    INDEX 01 00:08:00\n";
  DiscImage img;
  std::string error;
  ASSERT_TRUE(Parse(cue, img, error)) << error;
  ASSERT_EQ(img.sessions.size(), 2u);
  EXPECT_EQ(img.sessions[0].firstTrack, 1);
  EXPECT_EQ(img.sessions[0].lastTrack, 2);
  // Session 1's lead-out is where track 3's file data begins, file sector 00:08:00 = 600, so track
  // 2 runs from 300 to 599.
  EXPECT_EQ(img.sessions[0].leadout, 600);
  EXPECT_EQ(img.sessions[1].number, 2);
  EXPECT_EQ(img.sessions[1].firstTrack, 3);
  EXPECT_EQ(img.sessions[1].lastTrack, 3);
  const auto& t2 = img.tracks[1];
  const auto& t3 = img.tracks[2];
  EXPECT_EQ(t2.start, 300);
  EXPECT_EQ(t2.length, 300);  // to session 1's lead-out
  EXPECT_EQ(t3.session, 2);
  // Session 2 starts kSessionGap sectors after that lead-out, and its PREGAP of 150 sectors lies
  // just before INDEX 01.
  EXPECT_EQ(t3.start, 600 + keldev::kSessionGap);
  EXPECT_EQ(t3.pregapStart, t3.start - 150);
  EXPECT_EQ(t3.length, 400);
  // This is 0x04 for data plus 0x02 for DCP.
  EXPECT_EQ(t3.control, 0x06);
  EXPECT_EQ(img.sessions[1].leadout, t3.start + 400);

  const std::string bin = ReadFile(dir_ / "a.bin");
  EXPECT_EQ(Sector(img, 599), bin.substr(599 * 2352, 2352));
  // The lead-out and the gap between sessions belong to no track, so they do not read.
  EXPECT_EQ(Sector(img, 600), "");  // session 1's lead-out
  EXPECT_EQ(img.TrackAt(t3.pregapStart - 1), nullptr);
  EXPECT_EQ(Sector(img, t3.start), bin.substr(600 * 2352, 2352));
  // After the gap, track 3 maps file sectors 600..999.
  EXPECT_EQ(Sector(img, t3.start + 399), bin.substr(999 * 2352, 2352));
  // Byte 15 of a built pregap sector is its mode byte.
  EXPECT_EQ(Sector(img, t3.start - 1).substr(15, 1), "\x01");  // pregap: a built mode 1 sector
}

TEST_F(CueImageTest, CdTextFromTheSheet) {
  const std::string cue =
      "PERFORMER \"Señor Ünlü\"\n"
      "TITLE \"Café del Mar – Ελλάδα\"\n"
      "SONGWRITER Plain Words\n"
      "FILE \"a.bin\" BINARY\n"
      "  TRACK 01 AUDIO\n"
      "    TITLE \"A title long enough to span several packs\"\n"
      "    PERFORMER \"Ñ\"\n"
      "    COMPOSER \"Composer 1\"\n"
      "    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n"
      "    ARRANGER \"Arr\"\n"
      "    MESSAGE \"Hello\"\n"
      "    INDEX 01 00:05:00\n"
      "  TRACK 03 AUDIO\n"
      "    TITLE \"Three\"\n"
      "    INDEX 01 00:09:00\n";
  DiscImage img;
  std::string error;
  ASSERT_TRUE(Parse(cue, img, error)) << error;
  auto d = kelimagetest::DecodeCdText(img.cdtextPacks);
  EXPECT_TRUE(d.problems.empty()) << ::testing::PrintToString(d.problems);
  // TITLE, PERFORMER, SONGWRITER, COMPOSER, ARRANGER and MESSAGE come out as types 0x80 to 0x85,
  // with key 0 for the disc. Each character outside ISO 8859-1 becomes one '?'. Every type used
  // anywhere gets an entry for the disc and for each track, empty where the sheet gave none.
  std::map<std::pair<int, int>, std::string> want = {
      {{0x80, 0}, "Café del Mar ? ??????"},
      {{0x80, 1}, "A title long enough to span several packs"},
      {{0x80, 2}, ""},
      {{0x80, 3}, "Three"},
      {{0x81, 0}, "Señor Ünlü"},
      {{0x81, 1}, "Ñ"},
      {{0x81, 2}, ""},
      {{0x81, 3}, ""},
      {{0x82, 0}, "Plain Words"},
      {{0x82, 1}, ""},
      {{0x82, 2}, ""},
      {{0x82, 3}, ""},
      {{0x83, 0}, ""},
      {{0x83, 1}, "Composer 1"},
      {{0x83, 2}, ""},
      {{0x83, 3}, ""},
      {{0x84, 0}, ""},
      {{0x84, 1}, ""},
      {{0x84, 2}, "Arr"},
      {{0x84, 3}, ""},
      {{0x85, 0}, ""},
      {{0x85, 1}, ""},
      {{0x85, 2}, "Hello"},
      {{0x85, 3}, ""},
  };
  EXPECT_EQ(d.texts, want);
  // The size information names tracks 1 to 3.
  EXPECT_EQ(d.sizeInfo[1], 1);
  EXPECT_EQ(d.sizeInfo[2], 3);
  EXPECT_EQ(d.sizeInfo[20], img.cdtextPacks.size() - 1);
}

TEST_F(CueImageTest, CdTextFileIsReturnedAsItIs) {
  // Two packs with arbitrary (wrong) CRCs: they must come back untouched.
  std::string packs;
  for (int i = 0; i < 2; ++i) {
    std::string p(18, '\0');
    p[0] = char(0x80);
    p[2] = char(i);
    std::memcpy(p.data() + 4, i ? "second pack!" : "first pack..", 12);
    p[16] = char(0xDE);
    p[17] = char(0xAD + i);
    packs += p;
  }
  // The packs may follow a four-byte header and be followed by one extra byte; in every form only
  // the two 18-byte packs must remain.
  const struct {
    const char* what;
    std::string file;
  } forms[] = {
      {"bare packs", packs},
      {"with header", std::string("\x00\x26\x00\x00", 4) + packs},
      {"with header and trailing zero", std::string("\x00\x26\x00\x00", 4) + packs + std::string(1, '\0')},
      {"with a trailing zero", packs + std::string(1, '\0')},
      {"with one trailing byte", packs + "\n"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    WriteFile(dir_ / "t.cdt", f.file);
    DiscImage img;
    std::string error;
    // Packs from CDTEXTFILE replace text from the sheet, so the TITLE line adds no pack.
    ASSERT_TRUE(Parse("CDTEXTFILE \"t.cdt\"\nTITLE \"ignored\"\nFILE \"a.bin\" BINARY\n"
                      "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
                      img, error))
        << error;
    ASSERT_EQ(img.cdtextPacks.size(), 2u);
    std::string back;
    for (const auto& p : img.cdtextPacks) back.append(reinterpret_cast<const char*>(p.data()), 18);
    EXPECT_EQ(back, packs);
  }
  // Three trailing bytes are refused, and the error names the CDTEXTFILE line.
  WriteFile(dir_ / "t.cdt", packs + "xyz");
  DiscImage img;
  std::string error;
  EXPECT_FALSE(Parse("CDTEXTFILE \"t.cdt\"\nFILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
                     img, error));
  EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
}

// UTF-16 text of UTF-8 text, with its byte-order mark.
std::string Utf16(const std::string& utf8, bool bigEndian) {
  // Decodes UTF-8 by its lead byte alone and assumes well-formed input; code points above 0xFFFF
  // become a surrogate pair. For example, U+1D11E minus 0x10000 is 0xD11E, which gives 0xD800 +
  // 0x34 = 0xD834 and 0xDC00 + 0x11E = 0xDD1E.
  std::u16string units;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t c = uint8_t(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The lead byte keeps its low 7 - n bits; for n = 2 the mask 0xFF >> 3 is 0x1F.
    uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
    i += size_t(n);
    if (cp >= 0x10000) {
      units.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(char16_t(cp));
    }
  }
  // The byte-order mark comes first, in the chosen byte order.
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : units) {
    const char hi = char(u >> 8), lo = char(u & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// Text in the encodings that CD tools write comes out as the same disc, with
// its accented letters; file names with '\' separators are found.
TEST_F(CueImageTest, EncodingsAndSeparators) {
  // The directory name holds a space and is reached through a '\' separator in the sheet.
  std::filesystem::create_directories(dir_ / "sub dir");
  WriteFile(dir_ / "sub dir/Café.bin", PatternSectors(300, 2352, 3));
  const std::string utf8 =
      "PERFORMER \"Björk Guðmundsdóttir\"\n"
      "TITLE \"Café – Crème ™\"\n"
      "FILE \"sub dir\\Café.bin\" BINARY\n"
      "  TRACK 01 AUDIO\n"
      "    TITLE \"Señor 𝄞\"\n"
      "    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n"
      "    INDEX 01 00:02:00\n";
  // The same sheet as a Windows program writes it: Windows-1252, CR LF, and
  // no character outside that code page (U+1D11E becomes '?').
  std::string cp1252 =
      "PERFORMER \"Bj\xF6rk Gu\xF0mundsd\xF3ttir\"\r\n"
      "TITLE \"Caf\xE9 \x96 Cr\xE8me \x99\"\r\n"
      "FILE \"sub dir\\Caf\xE9.bin\" BINARY\r\n"
      "  TRACK 01 AUDIO\r\n"
      "    TITLE \"Se\xF1or ?\"\r\n"
      "    INDEX 01 00:00:00\r\n"
      "  TRACK 02 AUDIO\r\n"
      "    INDEX 01 00:02:00\r\n";
  const struct {
    const char* what;
    std::string bytes;
  } forms[] = {
      {"UTF-8", utf8},
      {"UTF-8 with its byte-order mark", "\xEF\xBB\xBF" + utf8},
      {"Windows-1252", cp1252},
      {"UTF-16 little-endian", Utf16(utf8, false)},
      {"UTF-16 big-endian", Utf16(utf8, true)},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    DiscImage img;
    std::string error;
    ASSERT_TRUE(Parse(f.bytes, img, error)) << error;
    ASSERT_EQ(img.tracks.size(), 2u);
    // 00:02:00 is sector 150 in every encoding.
    EXPECT_EQ(img.tracks[1].start, 150);
    // The file's last sector reads back, so the file was found under its accented name.
    EXPECT_EQ(Sector(img, 299), PatternSectors(300, 2352, 3).substr(299 * 2352));
    auto d = kelimagetest::DecodeCdText(img.cdtextPacks);
    EXPECT_TRUE(d.problems.empty()) << ::testing::PrintToString(d.problems);
    // CD-Text carries ISO 8859-1: the dash, the trade mark and the clef have no place there.
    EXPECT_EQ(d.texts[std::make_pair(0x81, 0)], "Björk Guðmundsdóttir");
    EXPECT_EQ(d.texts[std::make_pair(0x80, 0)], "Café ? Crème ?");
    EXPECT_EQ(d.texts[std::make_pair(0x80, 1)], "Señor ?");
  }

  const BadCue refused[] = {
      {"UTF-16 cut in a character", Utf16(utf8, false) + "x", 9, "UTF-16 (little-endian) text ends in half a character"},
      {"UTF-16 lone surrogate", Utf16("TITLE x\n", true) + std::string("\xD8\x00\x00\x41", 4), 2,
       "UTF-16 (big-endian) text holds an unpaired surrogate"},
      {"UTF-16 without its mark", Utf16(utf8, false).substr(2), 1, "UTF-16 text without its byte-order mark"},
      {"UTF-32", std::string("\xFF\xFE\0\0", 4) + std::string("T\0\0\0", 4), 1, "UTF-32"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    DiscImage img;
    std::string error;
    ASSERT_FALSE(Parse(c.cue, img, error));
    EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Track 1's pregap begins the disc: what the file holds before INDEX 01
// (hidden audio), or the silence of a PREGAP line, lies from sector 0 up to
// INDEX 01, so every address is that of the pressed disc.
TEST_F(CueImageTest, TrackOnesPregapBeginsTheDisc) {
  const std::string bin = ReadFile(dir_ / "a.bin");
  const std::string zeros(2352, '\0');
  // Track 2's INDEX 00 and INDEX 01 are file sectors 675 and 750 of 1000, so disc addresses are
  // file addresses plus fileAt. A PREGAP puts that many silent sectors before the file: with
  // PREGAP 00:01:00 the file starts at disc 75, and INDEX 01 at file 75 lands on disc 150.
  const struct {
    const char* what;
    std::string track1;
    int32_t start;
    int32_t fileAt;  // disc sector of the file's first sector
  } rows[] = {
      {"INDEX 00 at the file's start", "    INDEX 00 00:00:00\n    INDEX 01 00:04:00\n", 300, 0},
      {"INDEX 01 after the file's start", "    INDEX 01 00:02:00\n", 150, 0},
      {"PREGAP", "    PREGAP 00:02:00\n    INDEX 01 00:00:00\n", 150, 150},
      {"PREGAP and INDEX 00", "    PREGAP 00:01:00\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n", 150, 75},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    DiscImage img;
    std::string error;
    ASSERT_TRUE(Parse("FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n" + r.track1 +
                          "  TRACK 02 AUDIO\n    INDEX 00 00:09:00\n    INDEX 01 00:10:00\n",
                      img, error))
        << error;
    ASSERT_EQ(img.tracks.size(), 2u);
    // In each row track 1's pregap starts at 0, whether it holds file audio or silence.
    EXPECT_EQ(img.tracks[0].pregapStart, 0);
    EXPECT_EQ(img.tracks[0].start, r.start);
    EXPECT_EQ(img.tracks[1].pregapStart, r.fileAt + 675);
    EXPECT_EQ(img.tracks[1].start, r.fileAt + 750);
    EXPECT_EQ(img.Leadout(), r.fileAt + 1000);
    // Sectors before fileAt are the PREGAP's silence, and every later sector is the file's sector
    // lba - fileAt.
    for (int32_t lba = 0; lba < img.Leadout(); ++lba)
      ASSERT_EQ(Sector(img, lba), lba < r.fileAt ? zeros : bin.substr(size_t(lba - r.fileAt) * 2352, 2352))
          << "lba " << lba;
  }
}

// A disc that would end past the last address that minute, second and
// frame bytes can carry is refused on the track's line.
TEST_F(CueImageTest, DiscsPastTheLastAddressAreRefused) {
  // PREGAP 255:59:00 is (255*60 + 59)*75 = 1151925 sectors. Track 1 ends at file sector 75, so
  // track 2 would start at 75 + 1151925 = 1152000 and, holding the file's remaining 925 sectors,
  // end at 1152925.
  const std::string cue =
      "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    PREGAP 255:59:00\n    INDEX 01 00:01:00\n";
  DiscImage img;
  std::string error;
  ASSERT_FALSE(Parse(cue, img, error));
  EXPECT_EQ(error.rfind("line 4: track 02 would end at sector 1152925, past the last address", 0), 0u) << error;
}

}  // namespace
