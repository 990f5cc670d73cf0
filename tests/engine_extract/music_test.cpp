// Synchronised copies of a music-like disc (digital silence at a track's
// start, inside it and after a fade, square waves, tones whose period is
// shorter than the overlap, quiet passages, dither, a track of one sector,
// the disc's last track) from drives that jitter, drift, land anew or drift
// otherwise once inside a passage: every copy holds the disc's frames of
// its range at their places, or says that it may not.
#include <string>
#include <vector>

#include "copy_rule.h"

namespace {

using MusicOptions = kelt::CopyOptions;
using kelt::Music;

class MusicCopies : public kelt::MusicDiscTest {
 protected:
  static constexpr int kPad = 6000;
  // The disc's frames with kPad more zero frames before them.
  static const std::vector<DWORD>& Padded() {
    static std::vector<DWORD> padded;
    if (padded.empty()) {
      padded.assign(size_t(kPad), 0);
      padded.insert(padded.end(), disc_.begin(), disc_.end());
    }
    return padded;
  }
};

const std::string kSeekExact = "exact-after-seek = 1\nseed = 5\n";

struct Fault {
  const char* name;
  // The faults for a track (a change inside its passage where it has one).
  std::string (*make)(const kelt::MusicTrack& t);
};

const Fault kFaults[] = {
    {"clean", [](const kelt::MusicTrack&) { return kSeekExact; }},
    {"jitter 10", [](const kelt::MusicTrack&) { return kSeekExact + "jitter = 10\n"; }},
    {"jitter 100", [](const kelt::MusicTrack&) { return kSeekExact + "jitter = 100\n"; }},
    {"drift +40", [](const kelt::MusicTrack&) { return kSeekExact + "drift = 40\n"; }},
    {"drift -150", [](const kelt::MusicTrack&) { return kSeekExact + "drift = -150\n"; }},
    {"landing +37 inside the passage",
     [](const kelt::MusicTrack& t) {
       return kSeekExact + "landing-change-at = " + std::to_string(t.StretchMiddle() ? t.StretchMiddle() : t.start) +
              "\nlanding-change-by = 37\n";
     }},
    {"drift 0 to +40 inside the passage",
     [](const kelt::MusicTrack& t) {
       return kSeekExact + "drift-change-at = " + std::to_string(t.StretchMiddle() ? t.StretchMiddle() : t.start) +
              "\ndrift-change-to = 40\n";
     }},
    {"drift +40 to -40 inside the passage",
     [](const kelt::MusicTrack& t) {
       return kSeekExact + "drift = 40\ndrift-change-at = " +
              std::to_string(t.StretchMiddle() ? t.StretchMiddle() : t.start) + "\ndrift-change-to = -40\n";
     }},
};

struct Setting {
  int block, synch;
};
const Setting kSettings[] = {{26, 3}, {2, 1}};

struct Mode {
  const char* name;
  bool threaded;
  int c2, paranoid;
};
const Mode kModes[] = {{"CKelMT", true, 0, 0}, {"CKelMT vote", true, 0, 1}, {"CKel", false, 0, 0}};

// One test per track, so that the long table runs in parts side by side.
class MusicCopiesOfATrack : public MusicCopies, public ::testing::WithParamInterface<int> {};

TEST_P(MusicCopiesOfATrack, EveryCopyIsExactOrSaysItMayNotBe) {
  if (kelt::kThreadSanitizer) GTEST_SKIP() << "a table of copies, not of races";
  int silent = 0, reported = 0, total = 0;
  {
    const kelt::MusicTrack& t = Track(Music(GetParam()));
    for (const Fault& f : kFaults) {
      // A change "inside the passage" of a track without one is a change at
      // its start: the first read lands there, a constant offset.
      const bool inside = std::string(f.name).find("inside") != std::string::npos;
      if (inside && t.StretchMiddle() == 0) continue;
      for (const Setting& st : kSettings)
        for (const Mode& m : kModes) {
          MusicOptions o = RangeOf(t);
          o.maxSektors = st.block;
          o.synchSektors = st.synch;
          o.c2 = m.c2;
          o.paranoid = m.paranoid;
          o.minimumTries = 2;
          o.maximumTries = 6;
          SCOPED_TRACE(std::string(m.name) + " " + std::to_string(st.block) + "/" + std::to_string(st.synch) + ", " +
                       t.name + ", " + f.name);
          const std::string faults = f.make(t);
          const kelt::CopyOutcome out = m.threaded ? CopyThreaded(faults, o) : CopySingle(faults, o);
          // At a range's start the reference is where the first read with
          // sound lands after a seek: after leading silence a drive that
          // drifted or landed anew inside it gives a constant offset.
          const bool leading = t.id == Music::LeadingSilence;
          // (What a drive returns before the disc's first sector is silence.)
          const kelt::RuleVerdict v =
              leading ? kelt::CheckCopyRule(out, Padded(), kMargin + kPad, o.start, o.sectors, -kPad, kPad)
                      : CheckRule(out, o);
          EXPECT_TRUE(v.holds) << v.why;
          ++total;
          if (!v.holds) ++silent;
          if (!v.exact && v.holds) ++reported;
          if (std::string(f.name) == "clean") {
            EXPECT_TRUE(v.exact && !out.Reported()) << v.why;
          }
        }
    }
  }
  std::printf("music copies of the %s track: %d, reported %d, wrong without a report %d\n",
              Track(Music(GetParam())).name, total, reported, silent);
}

INSTANTIATE_TEST_SUITE_P(Tracks, MusicCopiesOfATrack, ::testing::Range(0, kelt::kMusicTracks));

// A range that opens with sound shortly before a stretch of silence: the
// sound is handed over before anything placed it against a block after it,
// so the drive must still land there after the stretch; a drive whose
// landing changes inside the stretch gives a copy that says so.
TEST_F(MusicCopies, SoundBeforeAStretchAtTheRangesStart) {
  const kelt::MusicTrack& t = Track(Music::InnerSilence);
  for (const Setting& st : {Setting{26, 3}, Setting{8, 1}})
    for (bool threaded : {true, false})
      for (bool change : {false, true}) {
        MusicOptions o = RangeOf(t);
        o.start = t.stretchFrom / 588 - 10;
        o.sectors = 10 + 150 + 60;
        o.maxSektors = st.block;
        o.synchSektors = st.synch;
        SCOPED_TRACE(std::string(threaded ? "CKelMT " : "CKel ") + std::to_string(st.block) + "/" +
                     std::to_string(st.synch) + (change ? ", landing +37 inside the silence" : ", clean"));
        const std::string faults =
            kSeekExact + (change ? "landing-change-at = " + std::to_string(t.StretchMiddle()) +
                                       "\nlanding-change-by = 37\n"
                                 : "");
        const kelt::CopyOutcome out = threaded ? CopyThreaded(faults, o) : CopySingle(faults, o);
        const kelt::RuleVerdict v = CheckRule(out, o);
        EXPECT_TRUE(v.holds) << v.why;
        if (!change) {
          EXPECT_TRUE(v.exact && !out.Reported()) << v.why;
        }
      }
}

// Sound, then a silence that the second block of the copy lies in wholly
// and the third leaves: the first block's sound is handed over before any
// block after the silence placed it, so after the silence the drive must
// still land where the first read did; when its landing changed inside the
// silence, the copy says so.
TEST(ShortSilence, SoundHandedOverBeforeTheStretchStaysWhereItWas) {
  const std::string folder = kelt::TempFolder("shortsilence");
  keldev::SampleDiscOptions options;
  options.folder = folder;
  options.tracks = 1;
  options.seconds = {4};
  options.pregapTracks = {};
  keldev::SamplePassage silence;
  silence.track = 1;
  silence.kind = keldev::PassageKind::Silence;
  silence.at = 85.0 / 75;  // sectors 85 to 121
  silence.seconds = 37.0 / 75;
  options.passages.push_back(silence);
  auto image = kelt::MakeDisc(options);
  const std::vector<DWORD> disc = kelt::DiscFrames(*image, 588);
  for (bool change : {false, true})
    for (bool threaded : {true, false}) {
      SCOPED_TRACE(std::string(threaded ? "CKelMT" : "CKel") + (change ? ", landing +37 inside the silence" : ""));
      kelt::UseStandIns("[adapter 0]\nmax-transfer = 131072\n[drive d]\nroute = aspi 0:1:0\npersonality = mmc\n"
                        "image = disc.cue\n" + kSeekExact +
                            (change ? "landing-change-at = 110\nlanding-change-by = 37\n" : ""),
                        folder);
      TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
      MusicOptions o;
      o.mode = 1;
      o.start = 75;
      o.sectors = 10 + 37 + 60;
      kelt::CopyOutcome out;
      if (threaded) {
        CSCSICD drive(info);
        kelt::CopyResult r = kelt::RunCopy(drive, o);
        out.error = r.error;
        out.synchErrors = r.synchErrors;
        out.frames = std::move(r.frames);
      } else {
        info.Mode = 1;
        info.MaxSektors = o.maxSektors;
        info.SynchSektors = o.synchSektors;
        CSCSICD drive(info);
        kelt::SingleRuleSink sink;
        CCDAdress start;
        start.SetHSG(o.start);
        kelt::SingleRuleCopy copy(&drive, &sink, start, o.sectors, 0, 0, 0, 0);
        copy.Copy();
        out.error = copy.Lasterror();
        out.synchErrors = copy.synchErrors;
        out.frames = std::move(sink.frames);
      }
      const kelt::RuleVerdict v = kelt::CheckCopyRule(out, disc, 588, o.start, o.sectors);
      EXPECT_TRUE(v.holds) << v.why;
      if (!change) {
        EXPECT_TRUE(v.exact && !out.Reported()) << v.why;
      }
    }
  kelt::DropStandIns();
  kelt::RemoveFolder(folder);
}

}  // namespace
