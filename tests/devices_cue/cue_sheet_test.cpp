// One pressed disc written as cue sheets in the ways CD tools write them.
// Each sheet carries the disc's freedb id in REM DISCID, as the tools that
// wrote it looked it up; the table of contents that the engine reads from a
// stand-in drive holding the sheet must give that id and the disc's layout.
//
// The disc: track 1 has 4 s of hidden audio before its INDEX 01 at sector
// 300; track 2 a 2 s pregap from 1200, INDEX 01 at 1350; track 3 a 1 s
// pregap from 2100, INDEX 01 at 2175; lead-out 2700. freedb id 0C002003
// (cdrdao's show-toc gives this layout for the sheets it reads, cd-info for
// the single-file one).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "devices/cdtext_packs.h"
#include "devices/cue_image.h"
#include "devices/registry.h"
#include "devices/standin_drive.h"
#include "discinfo/cdinfo.h"
#include "tests/engine_extract/extract_fixture.h"
#include "tests/support/drive_fixture.h"

namespace {

constexpr int32_t kLeadout = 2700;
struct Gap {
  int32_t pregap, start;
};
constexpr Gap kTracks[] = {{0, 300}, {1200, 1350}, {2100, 2175}};

// The disc's audio, different in every sample: sector lba, byte i.
std::string DiscAudio(int32_t first, int32_t count) {
  std::string s(size_t(count) * 2352, '\0');
  for (int32_t k = 0; k < count; ++k)
    for (int i = 0; i < 2352; i += 2) {
      uint32_t x = uint32_t(first + k) * 2654435761u ^ uint32_t(i) * 40503u;
      x ^= x >> 15;
      x *= 0x2c1b3c6du;
      x ^= x >> 12;
      s[size_t(k) * 2352 + size_t(i)] = char(x);
      s[size_t(k) * 2352 + size_t(i) + 1] = char(x >> 8);
    }
  return s;
}

std::string Wave(const std::string& pcm) {
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(char(v >> (8 * i)));
    return s;
  };
  std::string fmt = le(1, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2);
  std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(uint32_t(pcm.size()), 4) + pcm;
  return "RIFF" + le(uint32_t(body.size()), 4) + body;
}

std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

struct Sheet {
  const char* what;
  // Files of the sheet: name on disk, and the disc sectors it holds
  // ([first, first + count)), as BIN or WAVE.
  struct File {
    std::string name;
    int32_t first, count;
    bool wave = false;
  };
  std::vector<File> files;
  std::string text;            // the sheet as the tool wrote it (before any UTF-16 encoding)
  bool utf16 = false;
  bool hiddenInFile = true;    // the file holds track 1's hidden audio (else PREGAP silence)
  std::string title, artist;   // expected CD-Text disc title and artist ("" when none)
};

// Stand-in drive and engine drive objects, with the real transport between.
class CueSheets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("cuesheets");
    kelt::UseStandIns("[drive cue]\nroute = aspi 0:0:0\npersonality = mmc\n", folder_);
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  static std::string folder_;
};
std::string CueSheets::folder_;

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

const char kIndexed[] =  // one file, every pregap in it
    "REM DISCID 0C002003\n"
    "FILE \"%s\" BINARY\n"
    "  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:04:00\n"
    "  TRACK 02 AUDIO\n    INDEX 00 00:16:00\n    INDEX 01 00:18:00\n"
    "  TRACK 03 AUDIO\n    INDEX 00 00:28:00\n    INDEX 01 00:29:00\n";

std::string Indexed(const std::string& file, const std::string& head = "") {
  char buf[512];
  std::snprintf(buf, sizeof buf, kIndexed, file.c_str());
  return head + buf;
}

std::vector<Sheet> Sheets() {
  return {
      {"one file, pregaps as INDEX 00",
       {{"disc.bin", 0, 2700}},
       Indexed("disc.bin"), false, true, "", ""},
      {"a file per track, pregaps at the end of the previous file",
       {{"t1.bin", 0, 1350}, {"t2.bin", 1350, 825}, {"t3.bin", 2175, 525}},
       "REM DISCID 0C002003\n"
       "FILE \"t1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:04:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:16:00\n"
       "FILE \"t2.bin\" BINARY\n    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    INDEX 00 00:10:00\n"
       "FILE \"t3.bin\" BINARY\n    INDEX 01 00:00:00\n", false, true, "", ""},
      {"a WAVE file per track, pregaps at the start of their own file",
       {{"t1.wav", 0, 1200, true}, {"t2.wav", 1200, 900, true}, {"t3.wav", 2100, 600, true}},
       "REM DISCID 0C002003\n"
       "FILE \"t1.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:04:00\n"
       "FILE \"t2.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
       "FILE \"t3.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n", false, true, "", ""},
      {"one file, pregaps left out as PREGAP",
       {{"gapless.bin", 300, 900}, {"gapless.bin", 1350, 750}, {"gapless.bin", 2175, 525}},
       "REM DISCID 0C002003\n"
       "FILE \"gapless.bin\" BINARY\n"
       "  TRACK 01 AUDIO\n    PREGAP 00:04:00\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:12:00\n"
       "  TRACK 03 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:22:00\n",
       false, false, "", ""},
      {"a file per track, pregaps left out as PREGAP",
       {{"g1.bin", 300, 900}, {"g2.bin", 1350, 750}, {"g3.bin", 2175, 525}},
       "REM DISCID 0C002003\n"
       "FILE \"g1.bin\" BINARY\n  TRACK 01 AUDIO\n    PREGAP 00:04:00\n    INDEX 01 00:00:00\n"
       "FILE \"g2.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
       "FILE \"g3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:00:00\n",
       false, false, "", ""},
      {"Windows-1252 with CR LF, also in the file name",
       {{"Caf\xC3\xA9 Cr\xC3\xA8me.bin", 0, 2700}},
       std::regex_replace(Indexed("Caf\xE9 Cr\xE8me.bin", "PERFORMER \"Bj\xF6rk\"\nTITLE \"Caf\xE9 Cr\xE8me\"\n"),
                          std::regex("\n"), "\r\n"),
       false, true, "Caf\xC3\xA9 Cr\xC3\xA8me", "Bj\xC3\xB6rk"},
      {"a file name with '\\' separators",
       {{"Some Artist/Some Disc/disc.bin", 0, 2700}},
       Indexed("Some Artist\\Some Disc\\disc.bin"), false, true, "", ""},
      {"UTF-16 with its byte-order mark",
       {{"disc16.bin", 0, 2700}},
       Indexed("disc16.bin", "PERFORMER \"Artist\"\nTITLE \"Title\"\n"),
       true, true, "Title", "Artist"},
      {"a CD-Text pack file with one trailing byte",
       {{"packed.bin", 0, 2700}, {"packed.cdt", 0, 0}},
       Indexed("packed.bin", "CDTEXTFILE \"packed.cdt\"\n"),
       false, true, "Packed Title", "Packed Artist"},
  };
}

std::string PackFile() {
  keldev::CdTextInput in;
  in.disc.title = "Packed Title";
  in.disc.performer = "Packed Artist";
  in.tracks.resize(3);
  std::vector<keldev::CdTextPack> built;
  std::string error;
  EXPECT_TRUE(keldev::BuildCdTextPacks(in, built, error)) << error;
  std::string bytes;
  for (const auto& p : built) bytes.append(reinterpret_cast<const char*>(p.data()), p.size());
  return bytes + std::string(1, '\0');
}

TEST_F(CueSheets, EveryStyleGivesThePressedDisc) {
  auto standIn = keldev::Registry::Instance().FindDrive("cue");
  ASSERT_TRUE(standIn);
  const auto* personality = keldev::FindPersonality("mmc");
  int row = 0;
  for (const Sheet& sheet : Sheets()) {
    SCOPED_TRACE(sheet.what);
    const std::string dir = folder_ + "/sheet" + std::to_string(++row);
    // The files, each as the tool wrote it (a file named twice is the
    // pieces of one file in order).
    std::map<std::string, std::string> contents;
    std::map<std::string, bool> wave;
    for (const auto& f : sheet.files) {
      contents[f.name] += f.name.ends_with(".cdt") ? PackFile() : DiscAudio(f.first, f.count);
      wave[f.name] = f.wave;
    }
    for (const auto& [name, bytes] : contents) WriteBytes(dir + "/" + name, wave[name] ? Wave(bytes) : bytes);
    WriteBytes(dir + "/disc.cue", sheet.utf16 ? Utf16Le(sheet.text) : sheet.text);

    auto image = std::make_shared<keldev::DiscImage>();
    std::string error;
    ASSERT_TRUE(keldev::LoadCueImage(dir + "/disc.cue", *image, error)) << error;
    standIn->InsertDisc(image);
    TDriveInfo driveInfo = kelt::MakeDriveInfo(0, 0, 0, kelt::TypeForClass(personality->intendedClass));
    CSCSICD cd(driveInfo);
    cd.ReRead();
    ASSERT_EQ(cd.Lasterror(), 0);

    // The layout of the pressed disc, and the id the sheet names.
    ASSERT_EQ(cd.ReadMaxTracks(), 3);
    for (int t = 1; t <= 3; ++t) {
      TTrackList track{};
      track.TrackNumber = uint8_t(t);
      ASSERT_TRUE(cd.ReadTrackInfo(track));
      EXPECT_EQ(track.Start, kTracks[t - 1].start) << "track " << t;
      const int32_t end = t < 3 ? kTracks[t].start : kLeadout;
      EXPECT_EQ(track.Start + track.Length, end) << "track " << t;
      EXPECT_EQ(image->tracks[size_t(t - 1)].pregapStart, kTracks[t - 1].pregap) << "track " << t;
    }
    std::smatch id;
    ASSERT_TRUE(std::regex_search(sheet.text, id, std::regex("REM DISCID ([0-9A-F]{8})")));
    CCDInfo info(&cd);
    info.Reload("Track", FALSE, -1, -1, -1);
    EXPECT_EQ(info.GetFreedbId(), uint32_t(std::stoul(id[1].str(), nullptr, 16)));
    EXPECT_EQ(std::string(cd.GetCDName()), sheet.title);
    EXPECT_EQ(std::string(cd.GetCDArtist()), sheet.artist);

    // Track 1's hidden audio copied through the engine is the file's first
    // sectors (silence where the sheet left it out).
    kelt::CopyOptions o;
    o.mode = 0;  // plain reads: the sectors as the drive returns them
    o.start = 0;
    o.sectors = kTracks[0].start;
    kelt::CopyResult copy = kelt::RunCopy(cd, o);
    EXPECT_EQ(copy.error, 0);
    const std::string want = sheet.hiddenInFile ? DiscAudio(0, kTracks[0].start)
                                                : std::string(size_t(kTracks[0].start) * 2352, '\0');
    ASSERT_EQ(copy.frames.size() * 4, want.size());
    EXPECT_EQ(std::memcmp(copy.frames.data(), want.data(), want.size()), 0);
    standIn->RemoveDisc();
  }
}

}  // namespace
