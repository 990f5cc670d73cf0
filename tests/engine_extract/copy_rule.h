// The rule that a synchronised copy keeps, and a music-like disc to check
// it on with stand-in drives.
//
// The rule: the file holds the disc's frames of its range, each at its
// place relative to the copy's reference (a constant offset of the whole
// file, equal to where the drive's first read after a seek lands, is
// allowed), or the copy reports it: an error, a synchronisation failure,
// skipped sectors or a vote below its minimum.
//
// Usage (the disc is written once per suite; its frames are in disc_ with
// kMargin zero frames on each side):
//
//   class Music : public kelt::MusicDiscTest {};
//   TEST_F(Music, LeadingSilenceOnADriftingDrive) {
//     const kelt::MusicTrack& t = Track(kelt::Music::LeadingSilence);
//     kelt::CopyOptions o = RangeOf(t);            // mode 1, 26/3, the whole track (or RangeOf(t, u))
//     o.maxSektors = 27, o.synchSektors = 13;
//     kelt::CopyOutcome out = CopyThreaded("exact-after-seek = 1\ndrift = 40\n", o);  // or CopySingle
//     kelt::RuleVerdict v = CheckRule(out, o);     // allowed offsets: 0 (or CheckRule(out, o, -10, 10))
//     EXPECT_TRUE(v.holds) << v.why;               // v.exact: the file is the disc's at v.offset
//   }
//
// Faults that belong inside a stretch that the data cannot place (silence,
// square wave, tone, quiet passage, ...) take its sectors from the track:
// "landing-change-at = " + std::to_string(t.StretchMiddle()).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/kel.h"
#include "extract_fixture.h"

namespace kelt {

// What a copy gave and what it reported.
struct CopyOutcome {
  int error = 0;
  int synchErrors = 0;
  long skipped = 0;     // sectors announced as skipped
  int notReached = 0;   // votes that ended below their minimum
  std::vector<DWORD> frames;
  bool Reported() const { return error != 0 || synchErrors > 0 || skipped > 0 || notReached > 0; }
  std::string Report() const {
    return "error " + std::to_string(error) + ", synchronisation failures " + std::to_string(synchErrors) +
           ", skipped sectors " + std::to_string(skipped) + ", votes below the minimum " + std::to_string(notReached);
  }
};

struct RuleVerdict {
  bool holds = false;  // exact, or reported
  bool exact = false;  // the disc's frames of the range at one allowed offset
  int offset = 0;      // that offset, when exact
  std::string why;     // what differs and what was reported, when not exact
};

namespace copy_rule {

inline bool MatchesAt(const std::vector<DWORD>& out, const std::vector<DWORD>& disc, long at) {
  return at >= 0 && size_t(at) + out.size() <= disc.size() && std::equal(out.begin(), out.end(), disc.begin() + at);
}

// Where the first difference from the disc at `at` lies, and where the
// output from there stands on the disc (searched up to 6000 frames away).
inline std::string Difference(const std::vector<DWORD>& out, const std::vector<DWORD>& disc, long at) {
  size_t first = 0;
  while (first < out.size() && at + long(first) < long(disc.size()) && out[first] == disc[size_t(at) + first])
    ++first;
  std::string s = "first difference at frame " + std::to_string(first) + " (sector " + std::to_string(first / 588) +
                  " of the range, frame " + std::to_string(first % 588) + ")";
  const size_t window = std::min<size_t>(588, out.size() - first);
  for (long shift = 1; shift <= 6000 && window > 0; ++shift)
    for (long sign : {1L, -1L}) {
      const long from = at + long(first) + sign * shift;
      if (from < 0 || size_t(from) + window > disc.size()) continue;
      if (std::equal(out.begin() + long(first), out.begin() + long(first + window), disc.begin() + from))
        return s + "; from there it is the disc shifted by " + std::to_string(sign * shift) + " frames";
    }
  return s + "; from there it is not the disc's audio within 6000 frames";
}

}  // namespace copy_rule

// The rule on a copy of `sectors` sectors from `start`, against the disc's
// frames with `margin` zero frames before sector 0; the allowed offsets of
// the whole file are lowOffset..highOffset.
inline RuleVerdict CheckCopyRule(const CopyOutcome& out, const std::vector<DWORD>& disc, int margin, long start,
                                 long sectors, int lowOffset = 0, int highOffset = 0) {
  RuleVerdict v;
  const long at = long(margin) + start * 588;
  if (out.frames.size() == size_t(sectors) * 588)
    for (int offset = lowOffset; offset <= highOffset && !v.exact; ++offset)
      if (copy_rule::MatchesAt(out.frames, disc, at + offset)) {
        v.exact = true;
        v.offset = offset;
      }
  v.holds = v.exact || out.Reported();
  if (!v.exact) {
    v.why = (out.Reported() ? "not exact, reported: " : "a wrong copy without a report: ") + out.Report() + "; ";
    if (out.frames.size() != size_t(sectors) * 588)
      v.why += "frames " + std::to_string(out.frames.size()) + " of " + std::to_string(sectors * 588) + "; ";
    // Against the allowed offset that matches longest.
    int best = lowOffset;
    size_t bestLength = 0;
    for (int offset = lowOffset; offset <= highOffset; ++offset) {
      const long from = at + offset;
      size_t n = 0;
      while (from >= 0 && n < out.frames.size() && from + long(n) < long(disc.size()) &&
             out.frames[n] == disc[size_t(from) + n])
        ++n;
      if (n > bestLength || offset == lowOffset) best = offset, bestLength = std::max(bestLength, n);
    }
    if (best != 0) v.why += "at offset " + std::to_string(best) + ": ";
    v.why += copy_rule::Difference(out.frames, disc, at + best);
  }
  return v;
}

// The single-thread engine, counting what it reports.
class SingleRuleCopy : public CKel {
 public:
  using CKel::CKel;
  int synchErrors = 0;
  long skipped = 0;
  void WriteSynchError() override { ++synchErrors; }
  void WriteSektorsSkipped(CCDAdress, long count) override { skipped += count; }
};

class SingleRuleSink : public CBaseWave {
 public:
  std::vector<DWORD> frames;
  void WritePuffer(int32_t n, const DWORD* data) override { frames.insert(frames.end(), data, data + n); }
};

// The tracks of the music-like disc, in disc order. Each is 8 seconds of
// noise-like signal with its passage, but for the track of one sector and
// the last track (4 seconds, the disc's end).
enum class Music {
  LeadingSilence,  // 2 s of digital silence at its start
  FadeOut,         // a fade over 2 s to 1 s of digital silence at its end
  InnerSilence,    // 2 s of digital silence from 3 s on
  Square,          // 2 s of a square wave of 100 frames from 3 s on
  Tone75,          // 2 s of a tone of 588 frames (one sector, 75 Hz) from 3 s on
  Tone25,          // 2 s of a tone of 1764 frames (25 Hz) from 3 s on
  Tone300,         // 2 s of a tone of 147 frames (300 Hz) from 3 s on
  Chord,           // 2 s of a chord from 3 s on
  Quiet,           // 2 s of a quiet passage of 3 values from 3 s on
  DitheredSilence, // 2 s of digital silence with ±1 LSB dither from 3 s on
  OneSector,       // a track of one sector
  Last,            // 4 s, the disc's last sector before the lead-out
};
constexpr int kMusicTracks = 12;

struct MusicTrack {
  Music id;
  const char* name;
  long start = 0, length = 0;           // sectors, from the table of contents
  long stretchFrom = 0, stretchTo = 0;  // frames of the disc (from sector 0) of its passage
  long End() const { return start + length; }
  // A sector well inside the passage (0 for a track without one).
  long StretchMiddle() const { return (stretchFrom + stretchTo) / 2 / 588; }
};

inline keldev::SampleDiscOptions MusicDiscOptions(const std::string& folder) {
  using keldev::PassageKind;
  keldev::SampleDiscOptions o;
  o.folder = folder;
  o.name = "music";
  o.tracks = kMusicTracks;
  o.seconds.assign(size_t(kMusicTracks), 8);
  o.seconds[size_t(Music::OneSector)] = 1.0 / 75;
  o.seconds[size_t(Music::Last)] = 4;
  o.pregapTracks = {};
  auto add = [&](Music track, PassageKind kind, double at, double seconds, double period = 588, int levels = 3) {
    keldev::SamplePassage p;
    p.track = int(track) + 1;
    p.kind = kind;
    p.at = at;
    p.seconds = seconds;
    p.period = period;
    p.levels = levels;
    o.passages.push_back(p);
  };
  add(Music::LeadingSilence, PassageKind::Silence, 0, 2);
  add(Music::FadeOut, PassageKind::Fade, -3, 2);
  add(Music::FadeOut, PassageKind::Silence, -1, 1);
  add(Music::InnerSilence, PassageKind::Silence, 3, 2);
  add(Music::Square, PassageKind::Square, 3, 2, 100);
  add(Music::Tone75, PassageKind::Tone, 3, 2, 588);
  add(Music::Tone25, PassageKind::Tone, 3, 2, 1764);
  add(Music::Tone300, PassageKind::Tone, 3, 2, 147);
  add(Music::Chord, PassageKind::Chord, 3, 2, 588);
  add(Music::Quiet, PassageKind::Quiet, 3, 2, 0, 3);
  add(Music::DitheredSilence, PassageKind::Silence, 3, 2);
  add(Music::DitheredSilence, PassageKind::Dither, 3, 2);
  return o;
}

// The music-like disc, written once per suite, with copies of its ranges
// through either engine from a stand-in drive on it.
class MusicDiscTest : public ::testing::Test {
 protected:
  static constexpr int kMargin = 588;

  static void SetUpTestSuite() {
    folder_ = TempFolder("music");
    image_ = MakeDisc(MusicDiscOptions(folder_));
    disc_ = DiscFrames(*image_, kMargin);
    static const char* const kNames[kMusicTracks] = {
        "leading silence", "fade out", "inner silence", "square wave", "75 Hz tone", "25 Hz tone", "300 Hz tone",
        "chord", "quiet passage", "dithered silence", "one sector", "last track"};
    tracks_.clear();
    for (int k = 0; k < kMusicTracks && size_t(k) < image_->tracks.size(); ++k) {
      const auto& t = image_->tracks[size_t(k)];
      MusicTrack m{Music(k), kNames[k], t.start, t.length};
      const Music id = Music(k);
      const long at = t.start * 588L;
      if (id == Music::LeadingSilence) {
        m.stretchFrom = at, m.stretchTo = at + 2 * 44100;
      } else if (id == Music::FadeOut) {
        m.stretchTo = at + t.length * 588L, m.stretchFrom = m.stretchTo - 44100;
      } else if (id != Music::OneSector && id != Music::Last) {
        m.stretchFrom = at + 3 * 44100, m.stretchTo = at + 5 * 44100;
      }
      tracks_.push_back(m);
    }
  }
  static void TearDownTestSuite() {
    DropStandIns();
    RemoveFolder(folder_);
  }

  static const MusicTrack& Track(Music id) { return tracks_.at(size_t(id)); }
  // Synchronised mode at 26/3 over the whole track.
  static CopyOptions RangeOf(const MusicTrack& t) {
    CopyOptions o;
    o.mode = 1;
    o.start = t.start;
    o.sectors = t.length;
    return o;
  }
  // ... over the tracks from `first` to `last`, both included.
  static CopyOptions RangeOf(const MusicTrack& first, const MusicTrack& last) {
    CopyOptions o = RangeOf(first);
    o.sectors = last.End() - first.start;
    return o;
  }
  static void UseDrive(const std::string& faults) {
    UseStandIns("[adapter 0]\nmax-transfer = 131072\n[drive d]\nroute = aspi 0:1:0\npersonality = mmc\n"
                "image = music.cue\n" + faults,
                folder_);
  }
  static std::shared_ptr<keldev::StandInDrive> StandIn() { return keldev::Registry::Instance().FindDrive("d"); }

  // A copy through the threaded engine (C2, vote and the rest as the options say).
  static CopyOutcome CopyThreaded(const std::string& faults, const CopyOptions& o) {
    UseDrive(faults);
    TDriveInfo info = MakeDriveInfo(0, 1, 0);
    CSCSICD drive(info);
    RecordingCopy* copy = nullptr;
    CopyResult r = RunCopy(drive, o, &copy);
    CopyOutcome out;
    out.error = r.error;
    out.synchErrors = r.synchErrors;
    out.notReached = copy->notReached.load();
    for (const auto& s : copy->skipped) out.skipped += s.second;
    out.frames = std::move(r.frames);
    delete copy;
    return out;
  }
  // A copy through the single-thread engine (it has neither C2 nor the vote).
  static CopyOutcome CopySingle(const std::string& faults, const CopyOptions& o) {
    UseDrive(faults);
    TDriveInfo info = MakeDriveInfo(0, 1, 0);
    info.Mode = o.mode;
    info.MaxSektors = o.maxSektors;
    info.SynchSektors = o.synchSektors;
    CSCSICD drive(info);
    SingleRuleSink sink;
    CCDAdress start;
    start.SetHSG(o.start);
    CopyOutcome out;
    {
      SingleRuleCopy copy(&drive, &sink, start, o.sectors, o.skipSilence, o.audioTest, 0, 0);
      out.error = copy.Lasterror();
      if (out.error == 0) {
        copy.Copy();
        out.error = copy.Lasterror();
      }
      out.synchErrors = copy.synchErrors;
      out.skipped = copy.skipped;
    }
    out.frames = std::move(sink.frames);
    return out;
  }
  static RuleVerdict CheckRule(const CopyOutcome& out, const CopyOptions& o, int lowOffset = 0, int highOffset = 0) {
    return CheckCopyRule(out, disc_, kMargin, o.start, o.sectors, lowOffset, highOffset);
  }

  inline static std::string folder_;
  inline static std::shared_ptr<keldev::DiscImage> image_;
  inline static std::vector<DWORD> disc_;
  inline static std::vector<MusicTrack> tracks_;
};

}  // namespace kelt
