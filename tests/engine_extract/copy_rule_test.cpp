// The check of the copy rule on outputs made by hand, the music-like disc
// it is checked on, and clean copies of every track of it.
#include "copy_rule.h"

#include <functional>

#include "devices/standin_util.h"

namespace {

using kelt::CopyOutcome;
using kelt::Music;

// A disc of noise frames, 20 sectors and a margin of 588 zero frames.
std::vector<DWORD> NoiseDisc() {
  // The 588 zero frames of the margin come first, so frame k of sector 0 sits at index 588 + k,
  // which is the margin that CheckCopyRule is given below.
  std::vector<DWORD> d(588, 0);
  uint64_t state = 3;
  // OR-ing in 1 keeps every noise frame non-zero, so no noise frame ever equals a frame of the
  // zero margins.
  for (int i = 0; i < 20 * 588; ++i) d.push_back(DWORD(keldev::SplitMix(state)) | 1);
  d.insert(d.end(), 588, 0);
  return d;
}

// Each row is an output built by hand, checked against the noise disc for a range of sectors 5 to
// 14. The check also verifies that the verdict's text names the expected place of difference.
TEST(CopyRule, HoldsForExactOrReportedCopiesOnly) {
  const std::vector<DWORD> disc = NoiseDisc();
  const long start = 5, sectors = 10;
  // Positions are frames from sector 0; the 588 added skips the leading margin.
  auto slice = [&](long from, long frames) {
    return std::vector<DWORD>(disc.begin() + 588 + from, disc.begin() + 588 + from + frames);
  };
  // n = 10 × 588 = 5880 frames and at = 5 × 588 = 2940, the range's first frame.
  const long n = sectors * 588, at = start * 588;
  struct Row {
    const char* name;
    std::vector<DWORD> frames;
    int error, synchErrors, low, high;
    bool holds, exact;
    int offset;
    const char* says;  // part of the verdict's text (when not exact)
  };
  std::vector<DWORD> shiftedTail = slice(at, n);
  // From frame 3000 of the range on, the output holds the disc 240 frames later. Since 3000 = 5 ×
  // 588 + 60, the verdict reports sector 5, frame 60, and the shift search finds +240.
  std::copy(disc.begin() + 588 + at + 3000 + 240, disc.begin() + 588 + at + n + 240,
            shiftedTail.begin() + 3000);
  std::vector<DWORD> lastSector = slice(at, n);
  // The range's last sector, frames 5292 to 5879, is overwritten with the sector before it, so the
  // first difference falls in sector 9.
  std::copy(disc.begin() + 588 + at + n - 2 * 588, disc.begin() + 588 + at + n - 588, lastSector.end() - 588);
  std::vector<DWORD> oneFrame = slice(at, n);
  // A single flipped bit. Offset 0 matches longest (777 frames), so the text reports the
  // difference against offset 0 even with offsets −5..5 allowed.
  oneFrame[777] ^= 0x10000;
  const std::vector<Row> rows = {
      {"exact", slice(at, n), 0, 0, 0, 0, true, true, 0, ""},
      {"exact, reported", slice(at, n), 0, 1, 0, 0, true, true, 0, ""},
      {"a constant offset allowed", slice(at + 7, n), 0, 0, -10, 10, true, true, 7, ""},
      {"a constant offset not allowed", slice(at + 7, n), 0, 0, 0, 0, false, false, 0, "shifted by 7 frames"},
      {"shifted after frame 3000", shiftedTail, 0, 0, 0, 0, false, false, 0,
       "first difference at frame 3000 (sector 5 of the range, frame 60); from there it is the disc shifted by 240"},
      {"shifted after frame 3000, reported", shiftedTail, 0, 2, 0, 0, true, false, 0, "not exact, reported"},
      {"the last sector repeats the one before", lastSector, 0, 0, 0, 0, false, false, 0, "sector 9 of the range"},
      {"one frame wrong", oneFrame, 0, 0, -5, 5, false, false, 0, "frame 777"},
      {"one sector short", slice(at, n - 588), 0, 0, 0, 0, false, false, 0, "frames 5292 of 5880"},
      {"nothing, with an error", {}, 11, 0, 0, 0, true, false, 0, "error 11"},
  };
  // For the exact rows `says` is empty, and find("") returns 0, so the text check passes whatever
  // `why` holds.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CopyOutcome out;
    out.frames = row.frames;
    out.error = row.error;
    out.synchErrors = row.synchErrors;
    const kelt::RuleVerdict v = kelt::CheckCopyRule(out, disc, 588, start, sectors, row.low, row.high);
    EXPECT_EQ(v.holds, row.holds) << v.why;
    EXPECT_EQ(v.exact, row.exact) << v.why;
    if (row.exact) {
      EXPECT_EQ(v.offset, row.offset);
    }
    EXPECT_NE(v.why.find(row.says), std::string::npos) << v.why;
  }
  // Each kind of report counts.
  const std::function<void(CopyOutcome&)> reports[] = {
      [](CopyOutcome& o) { o.error = 11; }, [](CopyOutcome& o) { o.synchErrors = 1; },
      [](CopyOutcome& o) { o.skipped = 3; }, [](CopyOutcome& o) { o.notReached = 1; }};
  // The same wrong copy fails without a report and holds once any one of the four kinds of report
  // is set.
  for (const auto& report : reports) {
    CopyOutcome out;
    out.frames = shiftedTail;
    EXPECT_FALSE(kelt::CheckCopyRule(out, disc, 588, start, sectors).holds);
    report(out);
    EXPECT_TRUE(kelt::CheckCopyRule(out, disc, 588, start, sectors).holds);
  }
}

class MusicDisc : public kelt::MusicDiscTest {};

// Checks that the stretch bounds computed in SetUpTestSuite fall on the passages that
// MusicDiscOptions writes. Tests and faults that target a passage rely on these bounds.
TEST_F(MusicDisc, TracksHoldTheirPassages) {
  ASSERT_EQ(tracks_.size(), size_t(kelt::kMusicTracks));
  // Stretch bounds are frames from sector 0, so kMargin is added to reach disc_ indices.
  auto frames = [&](long from, long to) {
    return std::vector<DWORD>(disc_.begin() + kMargin + from, disc_.begin() + kMargin + to);
  };
  auto silent = [](const std::vector<DWORD>& f) { return std::all_of(f.begin(), f.end(), [](DWORD x) { return x == 0; }); };
  // Every frame must equal the one a period later. The periods 100, 588, 1764 and 147 are those
  // given to the square and tone passages.
  auto periodic = [](const std::vector<DWORD>& f, size_t period) {
    for (size_t j = 0; j + period < f.size(); ++j)
      if (f[j] != f[j + period]) return false;
    return true;
  };
  for (Music id : {Music::LeadingSilence, Music::FadeOut, Music::InnerSilence}) {
    const auto& t = Track(id);
    SCOPED_TRACE(t.name);
    EXPECT_TRUE(silent(frames(t.stretchFrom, t.stretchTo)));
  }
  EXPECT_EQ(Track(Music::LeadingSilence).stretchFrom, Track(Music::LeadingSilence).start * 588);
  EXPECT_EQ(Track(Music::FadeOut).stretchTo, Track(Music::FadeOut).End() * 588);
  EXPECT_TRUE(periodic(frames(Track(Music::Square).stretchFrom, Track(Music::Square).stretchTo), 100));
  EXPECT_TRUE(periodic(frames(Track(Music::Tone75).stretchFrom, Track(Music::Tone75).stretchTo), 588));
  EXPECT_TRUE(periodic(frames(Track(Music::Tone25).stretchFrom, Track(Music::Tone25).stretchTo), 1764));
  EXPECT_TRUE(periodic(frames(Track(Music::Tone300).stretchFrom, Track(Music::Tone300).stretchTo), 147));
  for (Music id : {Music::Quiet, Music::DitheredSilence}) {
    const auto& t = Track(id);
    for (DWORD f : frames(t.stretchFrom, t.stretchTo)) {
      // The low 16 bits are the left sample and the high 16 bits the right, each read as signed.
      // The quiet and dithered passages stay within ±1.
      const int l = int16_t(uint16_t(f)), r = int16_t(uint16_t(f >> 16));
      ASSERT_TRUE(l >= -1 && l <= 1 && r >= -1 && r <= 1) << t.name;
    }
  }
  EXPECT_EQ(Track(Music::OneSector).length, 1);
  EXPECT_EQ(RangeOf(Track(Music::Chord), Track(Music::Last)).sectors,
            Track(Music::Last).End() - Track(Music::Chord).start);
  EXPECT_EQ(Track(Music::Last).End(), image_->Leadout());
  // For the 600-sector Tone75 track the middle is start + (3 + 5) × 44100 / 2 / 588 = start + 300,
  // well inside the track.
  EXPECT_GT(Track(Music::Tone75).StretchMiddle(), Track(Music::Tone75).start);
  EXPECT_LT(Track(Music::Tone75).StretchMiddle(), Track(Music::Tone75).End());
}

// A drive without faults gives every track exactly in synchronised mode, in
// both engines, at the settings of the tables.
TEST_F(MusicDisc, CleanCopiesOfEveryTrackAreExact) {
  // Each pair is (maxSektors, synchSektors), tried with both engines on every track.
  const struct {
    int block, synch;
  } settings[] = {{26, 3}, {27, 13}, {8, 1}, {2, 1}};
  for (const auto& t : tracks_)
    for (const auto& s : settings)
      for (bool threaded : {true, false}) {
        kelt::CopyOptions o = RangeOf(t);
        o.maxSektors = s.block;
        o.synchSektors = s.synch;
        SCOPED_TRACE(std::string(threaded ? "CKelMT, " : "CKel, ") + t.name + ", " + std::to_string(s.block) + "/" +
                     std::to_string(s.synch));
        const CopyOutcome out = threaded ? CopyThreaded("exact-after-seek = 1\n", o) : CopySingle("exact-after-seek = 1\n", o);
        const kelt::RuleVerdict v = CheckRule(out, o);
        // Stricter than v.holds: a clean drive must give the exact audio at offset 0 with nothing
        // reported.
        EXPECT_TRUE(v.exact && !out.Reported()) << v.why << "; " << out.Report();
      }
}

// A range that ends inside the digital silence after a fade (the pause
// before the next track, which a track's range often ends in) is exact and
// says nothing, in both engines: the silence its blocks hold cannot be
// placed, and needs no place.
TEST_F(MusicDisc, ARangeThatEndsInSilenceAfterSoundIsExactAndSaysNothing) {
  const struct {
    int block, synch;
  } settings[] = {{26, 3}, {27, 13}, {8, 1}};
  const kelt::MusicTrack& t = Track(Music::FadeOut);
  // The empty fault string adds no fault lines to the drive's settings.
  for (const char* faults : {"", "exact-after-seek = 1\n"})
    for (const auto& s : settings)
      for (bool threaded : {true, false}) {
        kelt::CopyOptions o = RangeOf(t);
        // FadeOut's 600 sectors end in 75 sectors of silence starting at sector 525. Its length
        // minus 30 is 570 sectors, so the range stops 45 sectors into the silence.
        o.sectors = t.length - 30;  // 45 sectors into the 75 of silence
        o.maxSektors = s.block;
        o.synchSektors = s.synch;
        SCOPED_TRACE(std::string(threaded ? "CKelMT, " : "CKel, ") + std::to_string(s.block) + "/" +
                     std::to_string(s.synch) + (*faults ? ", exact after a seek" : ""));
        const CopyOutcome out = threaded ? CopyThreaded(faults, o) : CopySingle(faults, o);
        const kelt::RuleVerdict v = CheckRule(out, o);
        EXPECT_TRUE(v.exact && !out.Reported()) << v.why << "; " << out.Report();
      }
}

}  // namespace
