// Sector synchronisation under the faults of real drives: every copy holds
// exactly the disc's frames of its range, or it says that it may not. The
// disc has tracks of noise (no window of frames repeats) and a track whose
// middle is long digital silence followed by a steady tone, where the
// overlap of two blocks matches at many places.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "devices/registry.h"
#include "engine/kel.h"
#include "engine/kel_shared.h"
#include "extract_fixture.h"

namespace {

using kelt::CopyOptions;

constexpr int kF = 588;
constexpr int kTonePeriod = 100;

uint64_t Mix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

DWORD ToneFrame(long i) {
  const double v = 9000.0 * std::sin(2 * M_PI * double(i % kTonePeriod) / kTonePeriod) + 1.0;
  const uint16_t s = uint16_t(int16_t(std::lround(v)));
  return DWORD(s) | DWORD(uint16_t(s + 7)) << 16;
}

// Track 1 and 2 noise (6 s), track 3: 2 s noise, 150 sectors of digital
// silence, 225 sectors of a tone of period 100 frames, 1 s noise; track 4
// noise (4 s).
struct SynchDisc {
  static constexpr long kTrackStart[5] = {0, 450, 900, 1500, 1800};
  static constexpr long kSilenceAt = 1050, kToneAt = 1200, kToneEnd = 1425;
  std::string folder;
  std::vector<DWORD> frames;

  void Write() {
    folder = kelt::TempFolder("synch");
    uint64_t state = 77;
    frames.resize(size_t(kTrackStart[4]) * kF);
    for (long s = 0; s < kTrackStart[4]; ++s)
      for (int f = 0; f < kF; ++f) {
        const long i = s * kF + f;
        DWORD v;
        if (s >= kSilenceAt && s < kToneAt)
          v = 0;
        else if (s >= kToneAt && s < kToneEnd)
          v = ToneFrame(i);
        else
          v = DWORD(Mix(state));
        frames[size_t(i)] = v;
      }
    std::ofstream bin(folder + "/disc.bin", std::ios::binary);
    bin.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size() * 4));
    std::ofstream cue(folder + "/disc.cue");
    cue << "FILE \"disc.bin\" BINARY\n";
    for (int t = 0; t < 4; ++t) {
      char msf[64];
      const long at = kTrackStart[t];
      std::snprintf(msf, sizeof msf, "%02ld:%02ld:%02ld", at / 4500, at / 75 % 60, at % 75);
      cue << "  TRACK 0" << t + 1 << " AUDIO\n    INDEX 01 " << msf << "\n";
    }
  }
};

// The single-thread engine, counting what it reports.
class CountingKel : public CKel {
 public:
  using CKel::CKel;
  int synchErrors = 0, reads = 0, readsAtStop = -1;
  long skipped = 0;
  float stopAt = 200;  // percent at which the copy is stopped
  void WriteReading() override { ++reads; }
  void WritePercent(float percent) override {
    if (percent >= stopAt && readsAtStop < 0) {
      readsAtStop = reads;
      StopCopy();
    }
  }
  void WriteSynchError() override { ++synchErrors; }
  void WriteSektorsSkipped(CCDAdress, long count) override { skipped += count; }
};

class FrameSink : public CBaseWave {
 public:
  std::vector<DWORD> frames;
  void WritePuffer(int32_t n, const DWORD* data) override { frames.insert(frames.end(), data, data + n); }
};

struct Outcome {
  int error = 0;
  int synchErrors = 0;
  long skipped = 0;
  int notReached = 0;
  int reads = 0;  // the copy's audio reads as the drive received them
  std::vector<DWORD> frames;
  bool Reported() const { return error != 0 || synchErrors > 0 || skipped > 0 || notReached > 0; }
};

class Synchronisation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { disc_.Write(); }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(disc_.folder);
  }
  static void UseDrive(const std::string& faults) {
    kelt::UseStandIns("[adapter 0]\nmax-transfer = 131072\n[drive d]\nroute = aspi 0:1:0\npersonality = mmc\n"
                      "image = disc.cue\n" + faults,
                      disc_.folder);
  }
  static Outcome Threaded(const std::string& faults, const CopyOptions& o) {
    UseDrive(faults);
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    CSCSICD drive(info);
    kelt::RecordingCopy* copy = nullptr;
    kelt::CopyResult r = kelt::RunCopy(drive, o, &copy);
    Outcome out;
    out.error = r.error;
    out.synchErrors = r.synchErrors;
    out.notReached = copy->notReached.load();
    out.reads = AudioReads();
    for (const auto& s : copy->skipped) out.skipped += s.second;
    out.frames = std::move(r.frames);
    delete copy;
    return out;
  }
  static Outcome Single(const std::string& faults, const CopyOptions& o) {
    UseDrive(faults);
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    info.Mode = o.mode;
    info.MaxSektors = o.maxSektors;
    info.SynchSektors = o.synchSektors;
    CSCSICD drive(info);
    FrameSink sink;
    CCDAdress start;
    start.SetHSG(o.start);
    Outcome out;
    {
      CountingKel copy(&drive, &sink, start, o.sectors, 0, o.audioTest, 0, 0);
      out.error = copy.Lasterror();
      if (out.error == 0) {
        copy.Copy();
        out.error = copy.Lasterror();
      }
      out.synchErrors = copy.synchErrors;
      out.skipped = copy.skipped;
      out.reads = AudioReads();
    }
    out.frames = std::move(sink.frames);
    return out;
  }
  static int AudioReads() {
    int n = 0;
    for (const auto& cmd : keldev::Registry::Instance().FindDrive("d")->RecordedCommands()) n += cmd.Opcode() == 0xBE;
    return n;
  }
  // The copy is the disc's frames of the range, each at its place.
  static bool Exact(const Outcome& out, const CopyOptions& o) {
    if (out.frames.size() != size_t(o.sectors) * kF) return false;
    return std::equal(out.frames.begin(), out.frames.end(), disc_.frames.begin() + o.start * kF);
  }
  static SynchDisc disc_;
};
SynchDisc Synchronisation::disc_;

enum class Expect { Exact, ExactOrReported };

struct Row {
  const char* name;
  std::string faults;
  int block, synch;
  int track;  // 2 (noise), 3 (silence and tone) or 4 (the last)
  Expect expect;
  int c2 = 0, paranoid = 0, audioTest = 0;
};

// The drive lands where it is asked first after a seek; every later read
// lands off by its jitter and by the drift built up so far.
const std::string kExactSeek = "exact-after-seek = 1\nseed = 9\n";

std::vector<Row> Rows() {
  std::vector<Row> rows;
  const struct {
    int block, synch;
  } settings[] = {{26, 3}, {27, 13}, {2, 1}, {8, 1}};
  for (const auto& s : settings) {
    const bool small = s.block == 2;
    rows.push_back({"clean", kExactSeek, s.block, s.synch, 2, Expect::Exact});
    // With blocks of 2 sectors the first block after the tone holds too
    // little besides the tone to be found again by a read after a seek.
    rows.push_back({"clean, silence and tone", kExactSeek, s.block, s.synch, 3,
                    small ? Expect::ExactOrReported : Expect::Exact});
    rows.push_back({"jitter 10", kExactSeek + "jitter = 10\n", s.block, s.synch, 2, Expect::Exact});
    rows.push_back({"jitter 100", kExactSeek + "jitter = 100\n", s.block, s.synch, 2,
                    small ? Expect::ExactOrReported : Expect::Exact});
    // With blocks of 2 sectors the second read of a range's last sector
    // lies within sectors read already, so the drive's cache is emptied
    // first; on this short disc each of those reads is a short jump, which
    // moves a drifting drive's landing by its drift, farther than a block
    // of 2 sectors can be placed: the copy may say it may differ.
    const Expect drifting = small ? Expect::ExactOrReported : Expect::Exact;
    rows.push_back({"drift -150", kExactSeek + "drift = -150\n", s.block, s.synch, 2, drifting});
    rows.push_back({"drift +150", kExactSeek + "drift = 150\n", s.block, s.synch, 2, drifting});
    // Inside the silence and the tone the overlap cannot tell where a block
    // stands; after them a drifting drive no longer lands where it did
    // before them: the copy says it may differ.
    rows.push_back({"drift -150, silence and tone", kExactSeek + "drift = -150\n", s.block, s.synch, 3,
                    Expect::ExactOrReported});
    rows.push_back({"jitter 100, silence and tone", kExactSeek + "jitter = 100\n", s.block, s.synch, 3,
                    Expect::ExactOrReported});
    rows.push_back({"drift -40 jitter 30", kExactSeek + "drift = -40\njitter = 30\n", s.block, s.synch, 2,
                    Expect::ExactOrReported});
    rows.push_back({"jitter 100, last track", kExactSeek + "jitter = 100\n", s.block, s.synch, 4,
                    Expect::ExactOrReported});
    rows.push_back({"drift -150, last track", kExactSeek + "drift = -150\n", s.block, s.synch, 4,
                    Expect::ExactOrReported});
    rows.push_back({"drift +150, last track", kExactSeek + "drift = 150\n", s.block, s.synch, 4, drifting});
    // The vote decides what a block holds, its first read where it stands:
    // a drive that jitters or lands anew once is copied by the vote as in
    // plain synchronised mode. On this short disc every read that empties
    // the cache before a vote's reread is a short jump, which moves a
    // drifting drive's landing by its drift: the copy may say it may differ
    // (on a disc of usual length those reads are long seeks).
    rows.push_back({"drift +40, vote", kExactSeek + "drift = 40\n", s.block, s.synch, 2, Expect::ExactOrReported, 0, 1});
    rows.push_back({"drift -150, vote", kExactSeek + "drift = -150\n", s.block, s.synch, 2, Expect::ExactOrReported, 0, 1});
    rows.push_back({"jitter 10, vote", kExactSeek + "jitter = 10\n", s.block, s.synch, 2, Expect::Exact, 0, 1});
    rows.push_back({"landing +37 after the first read, vote",
                    kExactSeek + "landing-change-at = " + std::to_string(SynchDisc::kTrackStart[1] + s.block) +
                        "\nlanding-change-by = 37\n",
                    s.block, s.synch, 2, Expect::Exact, 0, 1});
    rows.push_back({"landing +37 after the first read",
                    kExactSeek + "landing-change-at = " + std::to_string(SynchDisc::kTrackStart[1] + s.block) +
                        "\nlanding-change-by = 37\n",
                    s.block, s.synch, 2, Expect::Exact});
  }
  // The audio test reads in the middle of the track first; the first read
  // of the copy still lands as after a seek.
  rows.push_back({"jitter 100, audio test", kExactSeek + "jitter = 100\n", 26, 3, 2, Expect::Exact, 0, 0, 1});
  rows.push_back({"jitter 100, C2", kExactSeek + "jitter = 100\n", 26, 3, 2, Expect::Exact, 1});
  rows.push_back({"jitter 100, vote", kExactSeek + "jitter = 100\n", 26, 3, 2, Expect::ExactOrReported, 0, 1});
  rows.push_back({"clean, vote, silence and tone", kExactSeek, 26, 3, 3, Expect::Exact, 0, 1});
  return rows;
}

TEST_F(Synchronisation, EveryCopyIsExactOrSaysItMayNotBe) {
  if (kelt::kThreadSanitizer) GTEST_SKIP() << "a table of copies, not of races";
  int reportedRows = 0;
  for (const Row& row : Rows()) {
    for (bool threaded : {true, false}) {
      if (!threaded && (row.c2 || row.paranoid)) continue;  // the single-thread engine has neither
      CopyOptions o;
      o.mode = 1;
      o.maxSektors = row.block;
      o.synchSektors = row.synch;
      o.start = SynchDisc::kTrackStart[row.track - 1];
      o.sectors = SynchDisc::kTrackStart[row.track] - o.start;
      o.c2 = row.c2;
      o.paranoid = row.paranoid;
      o.audioTest = row.audioTest;
      SCOPED_TRACE(std::string(threaded ? "CKelMT " : "CKel ") + row.name + ", " + std::to_string(row.block) +
                   "/" + std::to_string(row.synch) + ", track " + std::to_string(row.track));
      Outcome out = threaded ? Threaded(row.faults, o) : Single(row.faults, o);
      const bool exact = Exact(out, o);
      if (row.expect == Expect::Exact) {
        EXPECT_TRUE(exact && !out.Reported())
            << "error " << out.error << ", synchronisation failures " << out.synchErrors << ", frames "
            << out.frames.size() << " of " << o.sectors * kF;
      } else {
        EXPECT_TRUE(exact || out.Reported())
            << "a wrong copy without a report: frames " << out.frames.size() << " of " << o.sectors * kF;
        if (!exact) ++reportedRows;
      }
      // Whatever happened, a copy of the wrong length is never silent.
      if (out.frames.size() != size_t(o.sectors) * kF) {
        EXPECT_TRUE(out.Reported());
      }
    }
  }
  // The faults that cannot be corrected are met, and reported, somewhere.
  EXPECT_GT(reportedRows, 0);
}

// The range's last sector is compared between two reads like every other:
// a drive whose reads ending at it deliver there the last sector of the
// read before, or transfer a sector less with GOOD status and no residue
// (the buffer's last sector keeps what it held), gives an exact copy or one
// that says it may differ, at the end of a track and at the disc's last
// sector, in every synchronised mode of both engines. Inside the range the
// same faults are met at the joints.
TEST_F(Synchronisation, TheRangesLastSectorRestsOnTwoReads) {
  if (kelt::kThreadSanitizer) GTEST_SKIP() << "a table of copies, not of races";
  struct Setting {
    int block, synch;
  };
  const Setting settings[] = {{26, 3}, {27, 13}, {8, 1}, {2, 1}};
  struct Mode {
    const char* name;
    bool threaded;
    int c2, paranoid;
  };
  const Mode modes[] = {{"CKelMT", true, 0, 0}, {"CKelMT C2", true, 1, 0}, {"CKelMT vote", true, 0, 1},
                        {"CKel", false, 0, 0}};
  const char* faults[] = {"repeat-last-at", "short-silent-at"};
  int wrongLastSectors = 0;
  for (const Setting& st : settings)
    for (const Mode& m : modes)
      for (int track : {2, 4})
        for (const char* fault : faults)
          for (int where : {0, 1}) {  // the range's last sector, the one before it
            CopyOptions o;
            o.mode = 1;
            o.maxSektors = st.block;
            o.synchSektors = st.synch;
            o.start = SynchDisc::kTrackStart[track - 1];
            o.sectors = SynchDisc::kTrackStart[track] - o.start;
            o.c2 = m.c2;
            o.paranoid = m.paranoid;
            o.minimumTries = 2;
            const long at = o.start + o.sectors - 1 - where;
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(st.block) + "/" + std::to_string(st.synch) +
                         ", track " + std::to_string(track) + ", " + fault + " " + std::to_string(at));
            const Outcome out = m.threaded ? Threaded(kExactSeek + fault + " = " + std::to_string(at) + "\n", o)
                                           : Single(kExactSeek + fault + " = " + std::to_string(at) + "\n", o);
            const bool exact = Exact(out, o);
            EXPECT_TRUE(exact || out.Reported()) << "a wrong copy without a report";
            if (!exact && out.frames.size() == size_t(o.sectors) * kF &&
                !std::equal(out.frames.end() - kF, out.frames.end(), disc_.frames.begin() + (at + 1) * kF - kF))
              ++wrongLastSectors;
          }
  // The faults do reach the copies' last sectors.
  EXPECT_GT(wrongLastSectors, 0);
}

// A stop asked between two blocks (here from the progress callback) ends
// the single-thread copy there: no further block is read or handed over.
TEST_F(Synchronisation, TheSingleThreadEngineStopsBetweenBlocks) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    UseDrive(kExactSeek);
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    info.Mode = mode;
    CSCSICD drive(info);
    FrameSink sink;
    CCDAdress start;
    start.SetHSG(SynchDisc::kTrackStart[1]);
    CountingKel copy(&drive, &sink, start, 450, 0, 0, 0, 0);
    copy.stopAt = 30;
    ASSERT_EQ(copy.Lasterror(), 0);
    copy.Copy();
    EXPECT_EQ(copy.Lasterror(), ERR_COPY_STOPPED);
    ASSERT_GE(copy.readsAtStop, 0);
    EXPECT_LE(copy.reads, copy.readsAtStop + 1) << "read on after the stop";
    EXPECT_LT(sink.frames.size(), size_t(225 * kF));
  }
}

// ---- the search on hand-made blocks ----

struct Blocks {
  std::vector<DWORD> previous, fresh;
};

// A previous block of noise and a new block that begins at `at` in it.
Blocks NoiseJoint(int previousFrames, int at, int freshFrames, uint64_t seed = 5) {
  std::vector<DWORD> stream(size_t(at + freshFrames));
  for (auto& f : stream) f = DWORD(Mix(seed));
  Blocks b;
  b.previous.assign(stream.begin(), stream.begin() + previousFrames);
  b.fresh.assign(stream.begin() + at, stream.end());
  return b;
}

kel_detail::SynchJoint Search(const Blocks& b, int expected, int radius) {
  DWORD table[kel_detail::kSynchPattern];
  kel_detail::MakeSynchTable(b.fresh.data(), table);
  return kel_detail::SynchSearch(b.fresh.data(), int(b.fresh.size()), b.previous.data(), int(b.previous.size()),
                                 table, expected, radius);
}

TEST(SynchSearch, PlacesABlockOnlyWhereAllOfItsOverlapMatches) {
  const int prev = 26 * kF, fresh = 26 * kF, nominal = 23 * kF, radius = 3 * kF;
  struct Case {
    const char* name;
    std::function<Blocks()> make;
    int expected;
    int places;
    int position;  // when one place
    bool expectedMatches;
  };
  const std::vector<Case> cases = {
      {"the joint where it belongs", [&] { return NoiseJoint(prev, nominal, fresh); }, nominal, 1, nominal, true},
      {"jitter of 10 frames", [&] { return NoiseJoint(prev, nominal + 10, fresh); }, nominal, 1, nominal + 10,
       false},
      {"jitter of -1000 frames", [&] { return NoiseJoint(prev, nominal - 1000, fresh); }, nominal, 1,
       nominal - 1000, false},
      // The first 511, 16 or 1 frames of the new block also stand earlier in
      // the previous one: only the place where everything matches counts.
      {"a match of 511 frames before the true one",
       [&] {
         Blocks b = NoiseJoint(prev, nominal + 40, fresh);
         std::copy(b.fresh.begin(), b.fresh.begin() + 511, b.previous.begin() + nominal - 900);
         return b;
       },
       nominal, 1, nominal + 40, false},
      {"a match of 16 frames before the true one",
       [&] {
         Blocks b = NoiseJoint(prev, nominal, fresh);
         std::copy(b.fresh.begin(), b.fresh.begin() + 16, b.previous.begin() + nominal - 300);
         return b;
       },
       nominal, 1, nominal, true},
      {"a match of the first frame before the true one",
       [&] {
         Blocks b = NoiseJoint(prev, nominal, fresh);
         b.previous[size_t(nominal - 2)] = b.fresh[0];
         return b;
       },
       nominal, 1, nominal, true},
      // 512 frames match earlier, but the overlap goes on and differs there.
      {"the pattern twice, only one with the whole overlap",
       [&] {
         Blocks b = NoiseJoint(prev, nominal + 200, fresh);
         std::copy(b.fresh.begin(), b.fresh.begin() + 512, b.previous.begin() + nominal - 1200);
         return b;
       },
       nominal, 1, nominal + 200, false},
      // A block that lands so late that only 511 of its frames fall inside
      // the previous one: too few compared to place it.
      {"an overlap of 511 frames",
       [&] { return NoiseJoint(prev, prev - 511, fresh); }, prev - 511, 0, 0, false},
      {"an overlap of 512 frames",
       [&] { return NoiseJoint(prev, prev - 512, fresh); }, prev - 512, 1, prev - 512, true},
      {"no match", [&] { return NoiseJoint(prev, nominal, fresh, 5); }, nominal, 0, 0, false},
      {"digital silence",
       [&] {
         Blocks b;
         b.previous.assign(size_t(prev), 0);
         b.fresh.assign(size_t(fresh), 0);
         return b;
       },
       nominal, 2, 0, true},
      // A tone whose period is shorter than the compared window matches
      // every period; a jitter of 37 frames leaves the expected place out.
      {"a tone of period 100, jitter 37",
       [&] {
         Blocks b;
         for (int i = 0; i < prev; ++i) b.previous.push_back(ToneFrame(i));
         for (int i = 0; i < fresh; ++i) b.fresh.push_back(ToneFrame(nominal + 37 + i));
         return b;
       },
       nominal, 2, 0, false},
      {"a tone of period 100, no jitter",
       [&] {
         Blocks b;
         for (int i = 0; i < prev; ++i) b.previous.push_back(ToneFrame(i));
         for (int i = 0; i < fresh; ++i) b.fresh.push_back(ToneFrame(nominal + i));
         return b;
       },
       nominal, 2, 0, true},
      // The new block may not lie outside the window around the expected place.
      {"outside the window", [&] { return NoiseJoint(prev, nominal - radius - 1, fresh); }, nominal, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Blocks b = c.make();
    if (std::string(c.name) == "no match") std::reverse(b.fresh.begin(), b.fresh.end());
    const auto joint = Search(b, c.expected, radius);
    EXPECT_EQ(joint.places, c.places);
    if (c.places == 1) {
      EXPECT_EQ(joint.position, c.position);
    }
    EXPECT_EQ(joint.expectedMatches, c.expectedMatches);
  }
}

}  // namespace
