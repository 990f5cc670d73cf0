/*
 * Writes sample discs from SampleDiscOptions, loads each back through LoadCueImage and checks the
 * DiscImage. The checks cover sector bytes against the BIN file or against a disc written without
 * an option, track flags, sessions, data sector headers and EDC, and CD-Text decoded by the
 * independent helper. WriteAndLoad chains the writer and the loader, and Sectors reads a range of
 * LBAs into one string; both fail the test on any error. RunIn forks the kel-mkdisc tool or
 * cd-paranoia in a folder, so tests can require the tool to write byte-identical discs and the
 * ripper to read the same audio. The passages helpers split sectors into 32-bit stereo frames and
 * build SamplePassage values.
 */
#include "devices/sample_disc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "devices/cue_image.h"
#include "devices/data_sector.h"
#include "tests/devices_image/image_test_util.h"

namespace {

using kelimagetest::ReadFile;
using kelimagetest::TempDir;
using keldev::DiscImage;
using keldev::SampleDiscOptions;

// Reads LBAs from `from` up to but not including `to`, each into its own slot of one buffer. On
// the first failed read the test is marked failed and an empty string is returned, which differs
// from any expected bytes.
std::string Sectors(const DiscImage& img, int32_t from, int32_t to) {
  std::string out(size_t(to - from) * keldev::kSectorBytes, '\0');
  for (int32_t lba = from; lba < to; ++lba) {
    std::string error;
    if (!img.ReadSector(lba, reinterpret_cast<uint8_t*>(out.data()) + size_t(lba - from) * keldev::kSectorBytes,
                        &error)) {
      ADD_FAILURE() << error;
      return {};
    }
  }
  return out;
}

// The writer sets cue to the cue sheet's path, and the loader then reads that sheet into img.
// Either failure is reported with its error text and gives false, so callers can ASSERT on the
// result.
bool WriteAndLoad(const SampleDiscOptions& o, DiscImage& img, std::string& cue) {
  std::string error;
  if (!keldev::WriteSampleDisc(o, cue, error)) {
    ADD_FAILURE() << error;
    return false;
  }
  if (!keldev::LoadCueImage(cue, img, error)) {
    ADD_FAILURE() << error;
    return false;
  }
  return true;
}

TEST(SampleDisc, DefaultDiscReadsBackWithCodesAndCdText) {
  TempDir dir;
  SampleDiscOptions o;
  o.folder = dir / "out";
  DiscImage img;
  std::string cue;
  ASSERT_TRUE(WriteAndLoad(o, img, cue));
  EXPECT_EQ(cue, dir / "out/disc.cue");
  ASSERT_EQ(img.tracks.size(), 4u);
  // 3 * 60 * 75 sectors is three minutes at 75 sectors a second.
  EXPECT_LE(img.Leadout(), 3 * 60 * 75);
  EXPECT_EQ(img.catalog.size(), 13u);
  int pregaps = 0;
  for (const auto& t : img.tracks) {
    EXPECT_TRUE(t.audio);
    EXPECT_EQ(t.isrc.size(), 12u) << t.number;
    // A track has a pregap when pregapStart lies before start, its INDEX 01.
    pregaps += t.pregapStart != t.start;
  }
  EXPECT_EQ(pregaps, 1);
  // The default disc's one pregap is on track 2 and is 150 sectors, two seconds long.
  EXPECT_EQ(img.tracks[1].start - img.tracks[1].pregapStart, 150);
  // The image holds exactly the BIN file, from LBA 0 to the lead-out.
  EXPECT_TRUE(Sectors(img, 0, img.Leadout()) == ReadFile(dir / "out/disc.bin"));

  // The test expects type 0x80 to hold titles and 0x81 performers, with track 0 standing for the
  // disc.
  auto d = kelimagetest::DecodeCdText(img.cdtextPacks);
  EXPECT_TRUE(d.problems.empty()) << ::testing::PrintToString(d.problems);
  EXPECT_EQ(d.texts[std::make_pair(0x80, 0)], keldev::SampleDiscTitle());
  EXPECT_EQ(d.texts[std::make_pair(0x81, 0)], keldev::SampleDiscPerformer());
  EXPECT_NE(keldev::SampleDiscTitle().find("\xC3\xA9"), std::string::npos);  // é survives the round trip
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(d.texts[std::make_pair(0x80, k)], keldev::SampleTrackTitle(k)) << k;
}

TEST(SampleDisc, EverySamplePositionLooksDifferent) {
  TempDir dir;
  SampleDiscOptions o;
  o.folder = dir.path();
  o.tracks = 3;
  o.seconds = {4, 3, 2};
  o.silentTracks = {3};
  o.seed = 7;
  DiscImage img;
  std::string cue;
  ASSERT_TRUE(WriteAndLoad(o, img, cue));
  const auto& t3 = img.tracks[2];
  // audio covers everything before track 3's INDEX 01, which is tracks 1 and 2 with their pregap
  // sectors. Track 3 was made silent, so it must be all zero bytes.
  const std::string audio = Sectors(img, 0, t3.start);
  EXPECT_EQ(Sectors(img, t3.start, t3.start + t3.length), std::string(size_t(t3.length) * 2352, '\0'));

  // No two windows of three stereo samples are equal anywhere in tracks 1
  // and 2: any shift, dropped or doubled sample changes what a reader gets,
  // and left differs from right.
  std::vector<std::string> windows;
  // Windows are 12 bytes, three 4-byte frames, taken at every frame boundary. After sorting, equal
  // windows would be adjacent, so adjacent_find finding nothing proves all of them distinct.
  for (size_t at = 0; at + 12 <= audio.size(); at += 4) windows.push_back(audio.substr(at, 12));
  std::sort(windows.begin(), windows.end());
  EXPECT_EQ(std::adjacent_find(windows.begin(), windows.end()), windows.end());
  int sameChannels = 0;
  // A frame counts when its first two bytes equal its last two. Fewer than one frame in a hundred
  // may do so.
  for (size_t at = 0; at + 4 <= audio.size(); at += 4) sameChannels += audio.compare(at, 2, audio, at + 2, 2) == 0;
  EXPECT_LT(sameChannels, int(audio.size() / 4 / 100));

  // The seed changes the signal.
  SampleDiscOptions other = o;
  other.folder = dir / "other";
  other.seed = 8;
  DiscImage img2;
  ASSERT_TRUE(WriteAndLoad(other, img2, cue));
  // Comparing only the first sector requires seed 8 to change it already.
  EXPECT_NE(Sectors(img2, 0, 1), audio.substr(0, 2352));
}

// Runs a program in a folder as a child process, its output into log;
// its exit status, -1 when it did not end normally.
int RunIn(const std::string& folder, const std::vector<std::string>& argv, const std::string& log) {
  // The child changes folder, sends stdout and stderr to the log and replaces itself with argv[0],
  // which must be a path because execv does not search PATH. It exits 126 when chdir fails and 127
  // when exec fails, and the parent returns those as ordinary exit codes.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    // The log is opened after chdir, so a relative log path would be taken relative to folder. If
    // the open fails, output stays on the inherited streams.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // A failed fork, a failed wait and a child killed by a signal all give -1.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The frames of a stretch of sectors.
std::vector<uint32_t> Frames(const std::string& sectors) {
  // Each frame is four bytes copied in host byte order, and trailing bytes short of a whole frame
  // are dropped. A 2352-byte sector gives 588 frames.
  std::vector<uint32_t> f(sectors.size() / 4);
  std::memcpy(f.data(), sectors.data(), f.size() * 4);
  return f;
}

TEST(SampleDisc, SilenceToneTrackOpensWithSilenceThenARepeatingTone) {
  TempDir dir;
  SampleDiscOptions plain;
  plain.folder = dir / "plain";
  plain.tracks = 3;
  plain.seconds = {2, 7, 2};  // track 2 has its 2-second pregap in the file
  SampleDiscOptions o = plain;
  o.folder = dir / "tone";
  o.silenceToneTrack = 2;
  DiscImage without, with;
  std::string cue;
  ASSERT_TRUE(WriteAndLoad(plain, without, cue));
  ASSERT_TRUE(WriteAndLoad(o, with, cue));
  // The option changes samples only, not the layout, so both discs end at the same lead-out.
  ASSERT_EQ(with.Leadout(), without.Leadout());
  const auto& t2 = with.tracks[1];
  // The later comparisons rely on track 2's pregap lying in the file before INDEX 01.
  ASSERT_GT(t2.start, t2.pregapStart);

  // Expects 150 sectors (two seconds) of zeros after INDEX 01, followed by 300 sectors, or 300 *
  // 588 frames, of tone.
  EXPECT_EQ(Sectors(with, t2.start, t2.start + 150), std::string(150 * 2352, '\0'));
  const auto tone = Frames(Sectors(with, t2.start + 150, t2.start + 450));
  ASSERT_EQ(tone.size(), 300u * 588);
  // Each frame equals the one 100 frames later, so the tone's period divides 100.
  for (size_t j = 0; j + 100 < tone.size(); ++j) ASSERT_EQ(tone[j], tone[j + 100]) << "frame " << j;
  // Within one period no frame is silence and none comes twice: the period
  // is 100, not a part of it.
  std::vector<uint32_t> period(tone.begin(), tone.begin() + 100);
  EXPECT_EQ(std::count(period.begin(), period.end(), 0u), 0);
  std::sort(period.begin(), period.end());
  EXPECT_EQ(std::adjacent_find(period.begin(), period.end()), period.end());

  // Everything else (the pregap, the rest of the track, the other tracks)
  // is the disc without the option.
  EXPECT_TRUE(Sectors(with, 0, t2.start) == Sectors(without, 0, t2.start));
  EXPECT_TRUE(Sectors(with, t2.start + 450, with.Leadout()) == Sectors(without, t2.start + 450, with.Leadout()));
  EXPECT_NE(keldev::SampleDiscFingerprint(o), keldev::SampleDiscFingerprint(plain));

  // kel-mkdisc writes the same disc.
  ASSERT_EQ(RunIn(dir.path(), {KEL_MKDISC_PATH, "--out", dir / "tool", "--tracks", "3", "--lengths", "2,7,2",
                               "--silence-tone", "2"},
                  dir / "mkdisc.log"),
            0)
      << ReadFile(dir / "mkdisc.log");
  EXPECT_TRUE(ReadFile(dir / "tool/disc.bin") == ReadFile(dir / "tone/disc.bin"));
  // A track number that is not a number makes the tool exit non-zero with a message naming the
  // option.
  EXPECT_NE(RunIn(dir.path(), {KEL_MKDISC_PATH, "--out", dir / "bad", "--silence-tone", "x"}, dir / "bad.log"), 0);
  EXPECT_NE(ReadFile(dir / "bad.log").find("--silence-tone needs a track number"), std::string::npos);
}

// A disc of many tracks gets the CD-Text that one block holds: the tracks'
// performers go first, then the titles are cut; the tool says so. Each disc
// loads in a stand-in drive and keeps a title for every track.
TEST(SampleDisc, ManyTracksGetTheCdTextThatFits) {
  // 40 tracks still fit with their performers; 99 tracks do not, so their performers are dropped.
  struct Case {
    int tracks;
    bool performers;  // the tracks keep their own performers
  } cases[] = {{40, true}, {99, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracks);
    TempDir dir;
    const std::string tracks = std::to_string(c.tracks);
    ASSERT_EQ(RunIn(dir.path(), {KEL_MKDISC_PATH, "--out", dir / "out", "--tracks", tracks, "--seconds", "2"},
                    dir / "mkdisc.log"),
              0)
        << ReadFile(dir / "mkdisc.log");
    // The tool's log must mention CD-Text exactly when performers had to be dropped.
    EXPECT_EQ(ReadFile(dir / "mkdisc.log").find("CD-Text") != std::string::npos, !c.performers)
        << ReadFile(dir / "mkdisc.log");
    DiscImage img;
    std::string error;
    ASSERT_TRUE(keldev::LoadCueImage(dir / "out/disc.cue", img, error)) << error;
    ASSERT_EQ(img.tracks.size(), size_t(c.tracks));
    auto d = kelimagetest::DecodeCdText(img.cdtextPacks);
    EXPECT_TRUE(d.problems.empty()) << ::testing::PrintToString(d.problems);
    EXPECT_EQ(d.texts[std::make_pair(0x80, 0)], keldev::SampleDiscTitle());
    for (int k = 1; k <= c.tracks; ++k) {
      const std::string title = d.texts[std::make_pair(0x80, k)];
      EXPECT_FALSE(title.empty()) << k;
      // rfind(title, 0) == 0 means the stored title is a prefix of the full title, so a title may
      // be cut short but not altered.
      EXPECT_EQ(keldev::SampleTrackTitle(k).rfind(title, 0), 0u) << k << ": " << title;
      EXPECT_EQ(d.texts[std::make_pair(0x81, k)].empty(), !c.performers) << k;
    }
  }
}

TEST(SampleDisc, DataTrackSessionsAndFlags) {
  const struct {
    const char* what;
    bool data;
    int sessions;
  } cases[] = {
      {"data track in session 1", true, 1},
      {"data track in session 2", true, 2},
      {"audio track in session 2", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SampleDiscOptions o;
    o.folder = dir.path();
    o.tracks = 3;
    o.seconds = {3, 2, 2};
    o.dataTrack = c.data;
    o.sessions = c.sessions;
    o.preemphasisTracks = {1};
    o.copyPermittedTracks = {1, 2};
    DiscImage img;
    std::string cue;
    ASSERT_TRUE(WriteAndLoad(o, img, cue));
    // The data track is a fourth track after the three audio tracks.
    ASSERT_EQ(img.tracks.size(), c.data ? 4u : 3u);
    ASSERT_EQ(img.sessions.size(), size_t(c.sessions));
    // Track 1 has both pre-emphasis and copy permission, track 2 only copy permission and track 3
    // neither. The expected values therefore put copy permission at 0x02 and pre-emphasis at 0x01.
    EXPECT_EQ(img.tracks[0].control, 0x03);
    EXPECT_EQ(img.tracks[1].control, 0x02);
    EXPECT_EQ(img.tracks[2].control, 0x00);
    const auto& last = img.tracks.back();
    const auto& before = img.tracks[img.tracks.size() - 2];
    EXPECT_EQ(last.audio, !c.data);
    // The last track keeps a 150-sector pregap whether it holds audio or data.
    EXPECT_EQ(last.start - last.pregapStart, 150);
    if (c.sessions == 2) {
      // With two sessions, the first session ends right after the second-to-last track, and the
      // last track starts kSessionGap sectors after that lead-out.
      EXPECT_EQ(img.sessions[0].leadout, before.start + before.length);
      EXPECT_EQ(last.start, img.sessions[0].leadout + keldev::kSessionGap);
      EXPECT_EQ(last.session, 2);
    } else {
      // With one session, the last track's pregap directly follows the previous track's end.
      EXPECT_EQ(last.pregapStart, before.start + before.length);
    }
    if (c.data) {
      // The maker wrote each data sector's address; the reader's layout must agree.
      ASSERT_EQ(last.mode, 1);
      for (int32_t lba = last.start; lba < last.start + last.length; ++lba) {
        const std::string s = Sectors(img, lba, lba + 1);
        const int32_t abs = lba + 150;
        auto bcd = [](int v) { return char(((v / 10) << 4) | (v % 10)); };
        // Bytes 12 to 15 hold minutes, seconds and frames of lba + 150 in BCD, then mode 1.
        // Example: lba 4321 gives abs 4471, which is 0 minutes, 4471 / 75 % 60 = 59 seconds and
        // 4471 % 75 = 46 frames, so the bytes are 0x00 0x59 0x46 0x01.
        const std::string header{bcd(abs / 4500), bcd(abs / 75 % 60), bcd(abs % 75), '\x01'};
        ASSERT_EQ(s.substr(12, 4), header)
            << "lba " << lba;
        // The CRC over the covered bytes followed by the stored EDC comes out 0 only when the
        // stored EDC matches.
        ASSERT_EQ(keldev::SectorEdc(reinterpret_cast<const uint8_t*>(s.data()), 2068), 0u) << "lba " << lba;
      }
    }
  }
}

// A disc already there is used as it is; one that is missing, was changed
// or was made with other options is written anew, and then reads the same.
TEST(SampleDisc, EnsureWritesOnlyAMissingOrDifferentDisc) {
  TempDir dir;
  SampleDiscOptions o;
  o.folder = dir / "s";
  o.tracks = 2;
  o.seconds = {2, 3};
  std::string cue, error;
  bool wrote = false;
  ASSERT_TRUE(keldev::EnsureSampleDisc(o, cue, error, &wrote)) << error;
  EXPECT_TRUE(wrote) << "missing";
  // Kept to show that a rewrite after damage yields the same bytes.
  const std::string bin = ReadFile(dir / "s/disc.bin");
  ASSERT_TRUE(keldev::EnsureSampleDisc(o, cue, error, &wrote)) << error;
  EXPECT_FALSE(wrote) << "the same disc is there";
  EXPECT_EQ(cue, dir / "s/disc.cue");

  {  // a damaged image
    // Cutting the BIN down to one byte makes it differ from what the options would write.
    int fd = ::open((dir / "s/disc.bin").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  }
  ASSERT_TRUE(keldev::EnsureSampleDisc(o, cue, error, &wrote)) << error;
  EXPECT_TRUE(wrote) << "changed";
  // The rewritten image equals the first one, so the same options always produce the same bytes.
  EXPECT_EQ(ReadFile(dir / "s/disc.bin"), bin);

  ::unlink((dir / "s/disc.cue").c_str());
  ASSERT_TRUE(keldev::EnsureSampleDisc(o, cue, error, &wrote)) << error;
  EXPECT_TRUE(wrote) << "cue sheet missing";

  // A new seed makes the folder's disc stale, so it is rewritten with other audio. A second call
  // then finds the disc current.
  o.seed = 2;
  ASSERT_TRUE(keldev::EnsureSampleDisc(o, cue, error, &wrote)) << error;
  EXPECT_TRUE(wrote) << "other options";
  EXPECT_NE(ReadFile(dir / "s/disc.bin"), bin);
  ASSERT_TRUE(keldev::EnsureSampleDisc(o, cue, error, &wrote)) << error;
  EXPECT_FALSE(wrote);
}

// Each case starts from default options and changes one thing, and each must be refused with a
// non-empty error. In "100 tracks", 99 audio tracks plus the data track make 100.
TEST(SampleDisc, BadOptionsAreRefused) {
  TempDir dir;
  const struct {
    const char* what;
    void (*change)(SampleDiscOptions&);
  } cases[] = {
      {"no tracks", [](SampleDiscOptions& o) { o.tracks = 0; }},
      {"100 tracks", [](SampleDiscOptions& o) { o.tracks = 99, o.dataTrack = true; }},
      {"lengths do not match", [](SampleDiscOptions& o) { o.seconds = {1, 2}; }},
      {"zero length", [](SampleDiscOptions& o) { o.tracks = 1, o.seconds = {0}; }},
      {"three sessions", [](SampleDiscOptions& o) { o.sessions = 3; }},
      {"flag on a missing track", [](SampleDiscOptions& o) { o.preemphasisTracks = {9}; }},
      {"pregap of track 1", [](SampleDiscOptions& o) { o.pregapTracks = {1}; }},
      {"name with a slash", [](SampleDiscOptions& o) { o.name = "a/b"; }},
      {"silence and tone on a missing track", [](SampleDiscOptions& o) { o.silenceToneTrack = 5; }},
      {"silence and tone on a short track",
       [](SampleDiscOptions& o) { o.tracks = 1, o.seconds = {5.9}, o.silenceToneTrack = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SampleDiscOptions o;
    o.folder = dir.path();
    c.change(o);
    std::string cue, error;
    EXPECT_FALSE(keldev::WriteSampleDisc(o, cue, error));
    EXPECT_FALSE(error.empty());
  }
}

// cd-paranoia, as a real child process in its own folder, must read the
// sample disc's cue sheet into exactly the audio of the image.
std::string FindCdParanoia() {
  // Only these two fixed paths are tried; when neither is executable the test is skipped.
  for (const char* p : {"/usr/bin/cd-paranoia", "/usr/local/bin/cd-paranoia"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

TEST(SampleDisc, CdParanoiaReadsTheSameAudio) {
  const std::string paranoia = FindCdParanoia();
  if (paranoia.empty()) GTEST_SKIP() << "cd-paranoia is not installed (Debian package cd-paranoia)";
  const struct {
    const char* what;
    void (*change)(SampleDiscOptions&);
  } cases[] = {
      {"default disc", [](SampleDiscOptions&) {}},
      {"pregaps, silence, data track in a second session",
       [](SampleDiscOptions& o) {
         o.tracks = 3, o.seconds = {5, 4, 3}, o.pregapTracks = {2, 3}, o.silentTracks = {2};
         o.dataTrack = true, o.sessions = 2;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SampleDiscOptions o;
    o.folder = dir / "disc";
    c.change(o);
    DiscImage img;
    std::string cue;
    ASSERT_TRUE(WriteAndLoad(o, img, cue));
    ASSERT_EQ(::mkdir((dir / "rip").c_str(), 0755), 0);
    // cd-paranoia runs inside the rip folder, so the trackNN.cdda.raw files read below are found
    // there.
    const int rc = RunIn(dir / "rip", {paranoia, "-d", cue, "-B", "-r"}, dir / "paranoia.log");
    ASSERT_EQ(rc, 0) << ReadFile(dir / "paranoia.log");
    int audioTracks = 0;
    for (size_t i = 0; i < img.tracks.size(); ++i) {
      const auto& t = img.tracks[i];
      if (!t.audio) continue;
      ++audioTracks;
      // A table of contents track runs to the next track's INDEX 01, so it
      // takes in the next track's in-file pregap; not past a session's end.
      int32_t end = t.start + t.length;
      // Example: a track followed in its session by a track with a 150-sector in-file pregap ends
      // at that track's start, 150 sectors past its own length. The last track of a session ends
      // at start + length.
      if (i + 1 < img.tracks.size() && img.tracks[i + 1].session == t.session) end = img.tracks[i + 1].start;
      char name[32];
      std::snprintf(name, sizeof name, "track%02d.cdda.raw", t.number);
      const std::string ripped = ReadFile(dir / "rip/" + name);
      EXPECT_EQ(ripped.size(), size_t(end - t.start) * 2352) << name;
      EXPECT_TRUE(ripped == Sectors(img, t.start, end)) << name << " differs from the image";
    }
    // Each case has at least three audio tracks, so at least three rips must have been compared.
    EXPECT_GE(audioTracks, 3);
  }
}

}  // namespace

namespace passages {

using keldev::PassageKind;
using keldev::SamplePassage;

// Left takes the low 16 bits of a frame as a signed sample, and Right takes the high 16 bits.
int Left(uint32_t f) { return int16_t(uint16_t(f)); }
int Right(uint32_t f) { return int16_t(uint16_t(f >> 16)); }

// Frames from INDEX 01 to the track's end, without the pregap.
std::vector<uint32_t> TrackFrames(const DiscImage& img, size_t track) {
  const auto& t = img.tracks[track];
  return Frames(Sectors(img, t.start, t.start + t.length));
}

// By default the period is 588 frames and levels is 3.
SamplePassage Make(int track, PassageKind kind, double at, double seconds, double period = 588, int levels = 3) {
  SamplePassage p;
  p.track = track;
  p.kind = kind;
  p.at = at;
  p.seconds = seconds;
  p.period = period;
  p.levels = levels;
  return p;
}

// A stretch repeats every `period` frames, and within one period no frame
// is silence and none comes twice.
void ExpectPeriod(const std::vector<uint32_t>& got, size_t period) {
  // got must hold at least period frames for the slice taken below.
  for (size_t j = 0; j + period < got.size(); ++j) ASSERT_EQ(got[j], got[j + period]) << "frame " << j;
  std::vector<uint32_t> one(got.begin(), got.begin() + long(period));
  EXPECT_EQ(std::count(one.begin(), one.end(), 0u), 0);
  std::sort(one.begin(), one.end());
  EXPECT_EQ(std::adjacent_find(one.begin(), one.end()), one.end());
}

// The channel is chosen by passing Left or Right, and each distinct sample value is collected
// once.
std::set<int> Values(const std::vector<uint32_t>& got, int (*channel)(uint32_t)) {
  std::set<int> v;
  for (uint32_t f : got) v.insert(channel(f));
  return v;
}

}  // namespace passages

// Music-like passages: each kind makes what it says, where it says, and
// leaves everything else of the disc as it was.
TEST(SampleDisc, PassagesMakeMusicLikeStretches) {
  using namespace passages;
  TempDir dir;
  SampleDiscOptions plain;
  plain.folder = dir / "plain";
  plain.tracks = 2;
  plain.seconds = {8, 8};
  // Two 8-second tracks without pregaps, so a passage's frame range maps straight onto
  // TrackFrames.
  plain.pregapTracks = {};
  DiscImage before;
  std::string cue;
  ASSERT_TRUE(WriteAndLoad(plain, before, cue));
  const std::vector<uint32_t> plainFrames[2] = {TrackFrames(before, 0), TrackFrames(before, 1)};
  // One stereo frame per sample, so 44100 frames make one second.
  const long second = 44100;

  struct Row {
    const char* name;
    std::vector<SamplePassage> passages;
    int track;
    long begin, end;  // frames of the track that change
    // check receives the changed frames and the same frames of the plain disc.
    std::function<void(const std::vector<uint32_t>& got, const std::vector<uint32_t>& was)> check;
  };
  const std::vector<Row> rows = {
      {"2 s of leading silence", {Make(1, PassageKind::Silence, 0, 2)}, 1, 0, 2 * second,
       [](auto& got, auto&) { EXPECT_EQ(std::count(got.begin(), got.end(), 0u), long(got.size())); }},
      {"a fade over the last 2 s", {Make(2, PassageKind::Fade, -2, 2)}, 2, 6 * second, 8 * second,
       [](auto& got, auto& was) {
         // A negative at counts from the track's end, so -2 for 2 s covers frames 6 s to 8 s. The
         // fade must end at zero and begin within one step of the plain signal.
         EXPECT_EQ(got.back(), 0u);
         EXPECT_LE(std::abs(Left(got.front()) - Left(was.front())), 1);
         auto level = [&](size_t from, size_t to) {
           double sum = 0;
           for (size_t j = from; j < to; ++j) sum += std::abs(Left(got[j]));
           return sum;
         };
         const size_t tenth = got.size() / 10;
         // The last tenth's total left level, times 5, must stay below the first tenth's.
         EXPECT_LT(level(got.size() - tenth, got.size()) * 5, level(0, tenth));
       }},
      {"a fade to digital silence", {Make(2, PassageKind::Fade, -3, 2), Make(2, PassageKind::Silence, -1, 1)}, 2,
       5 * second, 8 * second,
       [&](auto& got, auto&) {
         // The fade starting 3 s before the end lasts 2 s, and silence fills the final second, so
         // that second is all zeros while the stretch begins on signal.
         EXPECT_EQ(std::count(got.end() - second, got.end(), 0u), second);
         EXPECT_NE(got.front(), 0u);
       }},
      {"a square wave of 100 frames", {Make(1, PassageKind::Square, 2, 1, 100)}, 1, 2 * second, 3 * second,
       [](auto& got, auto&) {
         for (size_t j = 0; j + 100 < got.size(); ++j) ASSERT_EQ(got[j], got[j + 100]) << j;
         std::set<uint32_t> distinct(got.begin(), got.end());
         // A square wave of period 100 takes exactly two frame values, each held for 50 frames of
         // a period.
         EXPECT_EQ(distinct.size(), 2u);
         EXPECT_EQ(std::count(got.begin(), got.begin() + 100, got.front()), 50);
       }},
      {"a 75 Hz tone (one sector)", {Make(1, PassageKind::Tone, 1.5, 2, 588)}, 1, 66150, 66150 + 2 * second,
       [](auto& got, auto&) { ExpectPeriod(got, 588); }},
      {"a 25 Hz tone", {Make(1, PassageKind::Tone, 2, 2, 1764)}, 1, 2 * second, 4 * second,
       [](auto& got, auto&) { ExpectPeriod(got, 1764); }},
      {"a 300 Hz tone", {Make(2, PassageKind::Tone, 1, 1, 147)}, 2, second, 2 * second,
       [](auto& got, auto&) { ExpectPeriod(got, 147); }},
      {"a chord", {Make(1, PassageKind::Chord, 3, 1, 588)}, 1, 3 * second, 4 * second,
       [](auto& got, auto&) {
         // Fewer than one frame in a hundred may be silent, and the first 2352 frames (four
         // periods) must hold more than 588 distinct values.
         EXPECT_LT(std::count(got.begin(), got.end(), 0u), long(got.size()) / 100);
         std::set<uint32_t> distinct(got.begin(), got.begin() + 2352);
         EXPECT_GT(distinct.size(), 588u);
       }},
      {"a quiet passage of 3 values", {Make(1, PassageKind::Quiet, 4, 1, 0, 3)}, 1, 4 * second, 5 * second,
       [](auto& got, auto&) {
         // Three levels give exactly -1, 0 and 1 in each channel.
         EXPECT_EQ(Values(got, Left), (std::set<int>{-1, 0, 1}));
         EXPECT_EQ(Values(got, Right), (std::set<int>{-1, 0, 1}));
       }},
      {"a quiet passage of 2 values", {Make(1, PassageKind::Quiet, 4, 1, 0, 2)}, 1, 4 * second, 5 * second,
       [](auto& got, auto&) { EXPECT_EQ(Values(got, Left), (std::set<int>{0, 1})); }},
      {"dither on the signal", {Make(2, PassageKind::Dither, 0, 3)}, 2, 0, 3 * second,
       [](auto& got, auto& was) {
         long changed = 0;
         for (size_t j = 0; j < got.size(); ++j) {
           // Dither moves each sample by at most one step, yet must change more than half the
           // frames.
           ASSERT_LE(std::abs(Left(got[j]) - Left(was[j])), 1) << j;
           ASSERT_LE(std::abs(Right(got[j]) - Right(was[j])), 1) << j;
           changed += got[j] != was[j];
         }
         EXPECT_GT(changed, long(got.size()) / 2);
       }},
      {"dithered silence", {Make(1, PassageKind::Silence, 5, 2), Make(1, PassageKind::Dither, 5, 2)}, 1, 5 * second,
       7 * second, [](auto& got, auto&) { EXPECT_EQ(Values(got, Right), (std::set<int>{-1, 0, 1})); }},
  };
  // Each row writes its own disc in a separate folder, keeping the plain disc's lengths.
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    SampleDiscOptions o = plain;
    o.folder = dir / ("p" + std::to_string(i));
    o.passages = row.passages;
    DiscImage img;
    ASSERT_TRUE(WriteAndLoad(o, img, cue));
    ASSERT_EQ(img.Leadout(), before.Leadout());
    for (int t = 1; t <= 2; ++t) {
      const auto got = TrackFrames(img, size_t(t - 1));
      const auto& was = plainFrames[t - 1];
      // For the track the row leaves alone, begin and end both equal its size, so the whole track
      // must match the plain disc.
      const long begin = t == row.track ? row.begin : long(got.size()), end = t == row.track ? row.end : begin;
      ASSERT_LE(end, long(got.size()));
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + begin, was.begin())) << "before the passage, track " << t;
      EXPECT_TRUE(std::equal(got.begin() + end, got.end(), was.begin() + end)) << "after the passage, track " << t;
      if (t != row.track) continue;
      std::vector<uint32_t> part(got.begin() + begin, got.begin() + end), old(was.begin() + begin, was.begin() + end);
      // The stretch must really change before the row's own check runs on it.
      EXPECT_NE(part, old);
      row.check(part, old);
    }
    EXPECT_NE(keldev::SampleDiscFingerprint(o), keldev::SampleDiscFingerprint(plain));
  }

  // kel-mkdisc writes the same disc.
  SampleDiscOptions o = plain;
  o.folder = dir / "opts";
  // The matching tool strings read track:kind:at:seconds, then the period for a tone and the level
  // count for quiet, as the pairing with these Make calls shows.
  o.passages = {Make(1, PassageKind::Silence, 0, 2), Make(2, PassageKind::Tone, -3, 2, 1764),
                Make(1, PassageKind::Quiet, 3, 1, 0, 4)};
  DiscImage img;
  ASSERT_TRUE(WriteAndLoad(o, img, cue));
  ASSERT_EQ(RunIn(dir.path(), {KEL_MKDISC_PATH, "--out", dir / "tool", "--lengths", "8,8", "--no-pregaps",
                               "--passage", "1:silence:0:2", "--passage", "2:tone:-3:2:1764", "--passage",
                               "1:quiet:3:1:4"},
                  dir / "mkdisc.log"),
            0)
      << ReadFile(dir / "mkdisc.log");
  EXPECT_TRUE(ReadFile(dir / "tool/disc.bin") == ReadFile(dir / "opts/disc.bin"));
  // Each malformed string (an unknown kind, missing fields, a non-numeric track, a fractional
  // level count, a sixth field on a tone) must make the tool fail with a "--passage needs"
  // message.
  for (const char* bad : {"1:noise:0:1", "1:tone:0", "x:tone:0:1", "1:quiet:0:1:1.5", "1:tone:0:1:588:9"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(RunIn(dir.path(), {KEL_MKDISC_PATH, "--out", dir / "bad", "--passage", bad}, dir / "bad.log"), 0);
    EXPECT_NE(ReadFile(dir / "bad.log").find("--passage needs"), std::string::npos) << ReadFile(dir / "bad.log");
  }
}

// A track of one sector, and passages that do not fit their track.
TEST(SampleDisc, OneSectorTrackAndPassagesThatDoNotFit) {
  using namespace passages;
  TempDir dir;
  SampleDiscOptions o;
  o.folder = dir.path();
  o.tracks = 3;
  // 1.0 / 75 s is one sector, so track 2 is a single sector. With no pregaps, track 3 starts right
  // after it.
  o.seconds = {2, 1.0 / 75, 2};
  o.pregapTracks = {};
  o.passages = {Make(2, PassageKind::Tone, 0, 1.0 / 75, 147)};
  DiscImage img;
  std::string cue;
  ASSERT_TRUE(WriteAndLoad(o, img, cue));
  ASSERT_EQ(img.tracks.size(), 3u);
  EXPECT_EQ(img.tracks[1].length, 1);
  EXPECT_EQ(img.tracks[2].start, img.tracks[1].start + 1);
  const auto one = TrackFrames(img, 1);
  // The 147-frame tone repeats exactly four times over that sector's 588 frames.
  for (size_t j = 0; j + 147 < one.size(); ++j) ASSERT_EQ(one[j], one[j + 147]);

  // Against the 2 s track 1, 1.5 s plus 1 s runs past the end and -3 s starts before the start.
  // Each bad passage is refused with an error naming it as passage 1, its place in the list.
  const struct {
    const char* what;
    SamplePassage passage;
  } cases[] = {
      {"a missing track", Make(4, PassageKind::Silence, 0, 1)},
      {"beyond the track's end", Make(1, PassageKind::Silence, 1.5, 1)},
      {"before the track's start", Make(1, PassageKind::Silence, -3, 1)},
      {"no length", Make(1, PassageKind::Silence, 0, 0)},
      {"a period of one frame", Make(1, PassageKind::Square, 0, 1, 1)},
      {"one value", Make(1, PassageKind::Quiet, 0, 1, 0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SampleDiscOptions bad = o;
    bad.passages = {c.passage};
    std::string error;
    EXPECT_FALSE(keldev::WriteSampleDisc(bad, cue, error));
    EXPECT_NE(error.find("passage 1"), std::string::npos) << error;
  }
}
