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

class MusicCopies : public kelt::MusicDiscTest {};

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
const Setting kSettings[] = {{26, 3}, {27, 13}, {8, 1}, {2, 1}};

struct Mode {
  const char* name;
  bool threaded;
  int c2, paranoid;
};
const Mode kModes[] = {{"CKelMT", true, 0, 0}, {"CKelMT C2", true, 1, 0}, {"CKelMT vote", true, 0, 1},
                       {"CKel", false, 0, 0}};

TEST_F(MusicCopies, EveryCopyIsExactOrSaysItMayNotBe) {
  int silent = 0, reported = 0, total = 0;
  for (int k = 0; k < kelt::kMusicTracks; ++k) {
    const kelt::MusicTrack& t = Track(Music(k));
    for (const Fault& f : kFaults)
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
          const kelt::RuleVerdict v = CheckRule(out, o);
          EXPECT_TRUE(v.holds) << v.why;
          ++total;
          if (!v.holds) ++silent;
          if (!v.exact && v.holds) ++reported;
          if (std::string(f.name) == "clean") {
            EXPECT_TRUE(v.exact && !out.Reported()) << v.why;
          }
        }
  }
  std::printf("music copies: %d, reported %d, wrong without a report %d\n", total, reported, silent);
}

}  // namespace
