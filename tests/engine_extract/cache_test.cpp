// Rereads that verify against a drive that caches what it read: each must
// reach the disc, the reread budget of a block is each sector's own, and the
// repeated-read vote stays within its bound.
#include <set>

#include "engine/kel_cache.h"
#include "extract_fixture.h"

namespace {

using kelt::CopyOptions;
using kelt::RunCopy;

class Cached : public kelt::OneTrackDisc {
 protected:
  // The drive's data reads (more than one sector) from `start`, and its
  // reads of a single sector.
  static int ReadsAt(const keldev::StandInDrive& d, long start) {
    int n = 0;
    for (const auto& cmd : d.RecordedCommands())
      n += cmd.Opcode() == 0xBE && Count(cmd) > 1 && long(Be24(cmd.cdb + 3)) == start;
    return n;
  }
  static std::vector<long> SingleSectorReads(const keldev::StandInDrive& d) {
    std::vector<long> at;
    for (const auto& cmd : d.RecordedCommands())
      if (cmd.Opcode() == 0xBE && Count(cmd) == 1) at.push_back(long(Be24(cmd.cdb + 3)));
    return at;
  }
  static uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
  static int Count(const keldev::RecordedCommand& cmd) { return cmd.cdb[7] << 8 | cmd.cdb[8]; }
};

// Damage that the drive flags on the first reads from the disc and reads
// cleanly on the third; a cached reread would hand back the damage unflagged.
TEST_F(Cached, RereadsThatVerifyReachTheDisc) {
  struct Check {
    const char* name;
    int c2, paranoid;
  } checks[] = {{"C2", 1, 0}, {"vote", 0, 1}, {"C2 and vote", 1, 1}};
  for (int mode : {0, 1})
    for (const auto& c : checks) {
      SCOPED_TRACE(std::string(mode ? "synchronised, " : "normal, ") + c.name);
      UseDrive("c2-errors = 60-61\nc2-error-tries = 2\ncache-sectors = 64\n");
      TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
      CSCSICD drive(info);
      CopyOptions o;
      o.mode = mode;
      o.sectors = 130;
      o.c2 = c.c2;
      o.paranoid = c.paranoid;
      o.maximumTries = 10;
      o.minimumTries = 3;
      kelt::RecordingCopy* copy = nullptr;
      auto r = RunCopy(drive, o, &copy);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(copy->notReached.load(), 0);
      EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0))
          << "the copy is not the disc's audio";
      if (c.c2) {
        EXPECT_EQ(copy->rereads.load(), 2);
      }
      delete copy;
    }
}

// Damage that the disc gives on its first two reads of three sectors, and
// cleanly after: through caches of one, two and eight segments, filled
// oldest-first or least recently used, every reread that verifies reaches
// the disc, so that each copy is exact and says nothing.
TEST_F(Cached, RereadsReachTheDiscThroughEveryCache) {
  const char* caches[] = {
      "cache-sectors = 64\n",
      "cache-sectors = 10000\n",
      "cache-sectors = 64\ncache-segments = 2\n",
      "cache-sectors = 64\ncache-segments = 2\ncache-lru = 1\n",
      "cache-sectors = 400\ncache-segments = 8\ncache-lru = 1\n",
      "cache-sectors = 400\ncache-segments = 8\n",
  };
  struct Check {
    const char* name;
    int mode, c2, paranoid;
  } checks[] = {{"normal, C2", 0, 1, 0},        {"synchronised, C2", 1, 1, 0}, {"normal, vote", 0, 0, 1},
                {"synchronised, vote", 1, 0, 1}, {"synchronised, C2 and vote", 1, 1, 1}};
  for (const char* cache : caches)
    for (const auto& c : checks) {
      SCOPED_TRACE(std::string(c.name) + ", " + cache);
      UseDrive(std::string("c2-errors = 60-62\nc2-error-tries = 2\n") + cache);
      TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
      CSCSICD drive(info);
      CopyOptions o;
      o.mode = c.mode;
      o.sectors = 130;
      o.c2 = c.c2;
      o.paranoid = c.paranoid;
      o.maximumTries = 10;
      o.minimumTries = 3;
      kelt::RecordingCopy* copy = nullptr;
      auto r = RunCopy(drive, o, &copy);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(r.synchErrors, 0);
      EXPECT_EQ(copy->notReached.load(), 0);
      EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0))
          << "the copy is not the disc's audio";
      delete copy;
    }
}

// A sector whose C2 error was seen and whose clean rereads all equal the
// flagged read byte for byte may never have been read again: it is
// reported, not taken. Here the drive's cache has more segments than the
// rereads can empty, and answers every reread with the damaged bytes.
TEST_F(Cached, AFlaggedSectorThatNoRereadChangesIsReported) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    UseDrive("c2-errors = 70\nc2-error-tries = 2\ncache-sectors = 400\ncache-segments = 16\ncache-lru = 1\n");
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    CSCSICD drive(info);
    CopyOptions o;
    o.mode = mode;
    o.sectors = 130;
    o.c2 = 1;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(drive, o, &copy);
    EXPECT_EQ(r.error, 0);
    ASSERT_EQ(copy->minimum.size(), 1u);
    EXPECT_EQ(copy->minimum[0].first, 70);
    EXPECT_NE(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0));
    delete copy;
  }
}

// Three sectors of one block that each read on their third try take seven
// reads of the block: within the budget of every one of them.
TEST_F(Cached, EachSectorHasItsOwnRereadBudget) {
  for (int mode : {0, 1})
    for (int c2 : {0, 1}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (c2 ? ", C2" : ""));
      UseDrive("read-errors = 30,35,40\nread-error-tries = 2\ncache-sectors = 64\n");
      TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
      CSCSICD drive(info);
      CopyOptions o;
      o.mode = mode;
      o.sectors = 104;
      o.c2 = c2;
      kelt::RecordingCopy* copy = nullptr;
      auto r = RunCopy(drive, o, &copy);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(copy->rereads.load(), 6);
      EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0));
      delete copy;
    }
  // One sector that fails every read still ends the copy after its six.
  UseDrive("read-errors = 30,35\nread-error-tries = 2\nc2-errors = 40\ncache-sectors = 64\n");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  CopyOptions o;
  o.mode = 0;
  o.sectors = 104;
  o.c2 = 1;
  kelt::RecordingCopy* copy = nullptr;
  auto r = RunCopy(drive, o, &copy);
  EXPECT_EQ(r.error, ERR_READ_FAILED);
  EXPECT_EQ(copy->rereads.load(), 4 + 5);
  delete copy;
}

TEST_F(Cached, VoteOnDamageThatDiffersOnEveryRead) {
  // Without C2 the vote sees the damage only as data that never agrees.
  UseDrive("c2-errors = 60\nc2-error-tries = 100000\ncache-sectors = 64\n");
  auto standIn = keldev::Registry::Instance().FindDrive("d");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  CopyOptions o;
  o.mode = 0;
  o.sectors = 104;
  o.paranoid = 1;
  o.maximumTries = 8;
  o.minimumTries = 3;
  kelt::RecordingCopy* copy = nullptr;
  auto r = RunCopy(drive, o, &copy);
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(copy->minimum.size(), 1u);
  EXPECT_EQ(copy->minimum[0], (std::pair<long, unsigned long>(52, 1)));
  // MaximumTries reads of the damaged block and MinimumTries of a clean one
  // (after the first, a sector more on each side).
  EXPECT_EQ(ReadsAt(*standIn, 52) + ReadsAt(*standIn, 51), 8);
  EXPECT_EQ(ReadsAt(*standIn, 26) + ReadsAt(*standIn, 25), 3);
  EXPECT_EQ(copy->reads.load(), 3 * 3 + 8);  // the reads that defeat the cache are not among them
  delete copy;

  // With C2 every verified read fails; all of them together stop at three
  // reads per try, and the block is a read error.
  UseDrive("c2-errors = 60\ncache-sectors = 64\n");
  standIn = keldev::Registry::Instance().FindDrive("d");
  CSCSICD again(info);
  o.c2 = 1;
  o.maximumTries = 4;
  r = RunCopy(again, o, &copy);
  EXPECT_EQ(r.error, ERR_READ_FAILED);
  // (24 sectors a block with C2: the damaged one is the third, from 48.)
  EXPECT_GT(ReadsAt(*standIn, 48) + ReadsAt(*standIn, 47), 4);
  EXPECT_LE(ReadsAt(*standIn, 48) + ReadsAt(*standIn, 47), 4 * 3);
  delete copy;
}

// The sectors read to defeat the cache lie far from the block and on audio:
// after the block, or before it when the block is near the end of the audio.
TEST_F(Cached, TheCacheIsDefeatedFarFromTheBlockOnAudio) {
  keldev::SampleDiscOptions options;
  options.folder = folder_;
  options.name = "long";
  options.tracks = 2;
  options.seconds = {70, 60};
  options.dataTrack = true;
  kelt::MakeDisc(options);
  UseDrive("cache-sectors = 64\n", "long");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  std::vector<std::pair<long, long>> audio;  // first, one past the last
  TTrackList t{};
  for (bool more = drive.ReadFirstTrackInfo(t); more; more = drive.ReadNextTrackInfo(t))
    if (!t.DataTrack) audio.emplace_back(t.Start, t.Start + t.Length);
  ASSERT_EQ(audio.size(), 2u);
  const long audioEnd = audio.back().second;
  const std::vector<DWORD> frames = kelt::DiscFrames(*keldev::Registry::Instance().FindDrive("d")->Disc(), kMargin);
  auto onAudio = [&](long s) {
    return std::any_of(audio.begin(), audio.end(), [s](auto a) { return s >= a.first && s < a.second; });
  };
  struct Case {
    long start, damaged;
    bool after;
  } cases[] = {{100, 110, true}, {audioEnd - 30, audioEnd - 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    UseDrive("cache-sectors = 64\nc2-error-tries = 1\nc2-errors = " + std::to_string(c.damaged) + "\n", "long");
    auto standIn = keldev::Registry::Instance().FindDrive("d");
    CSCSICD fresh(info);
    CopyOptions o;
    o.mode = 0;
    o.c2 = 1;
    o.start = c.start;
    o.sectors = 30;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(fresh, o, &copy);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(copy->rereads.load(), 1);
    // One read at each of as many distinct places as a cache may keep
    // segments, so that a cache of several segments, also one that keeps
    // those used last, holds the block in none.
    std::vector<long> at = SingleSectorReads(*standIn);
    ASSERT_EQ(at.size(), size_t(kel_detail::kCacheSegments));
    EXPECT_EQ(std::set<long>(at.begin(), at.end()).size(), at.size());
    for (long s : at) {
      EXPECT_TRUE(onAudio(s)) << s;
      if (c.after)
        EXPECT_GE(s, c.start + 24 - 1 + 7200);
      else
        EXPECT_LE(s, c.start - 7200);
    }
    EXPECT_EQ(kelt::SliceOffset(r.frames, frames, kMargin, c.start, 0), std::optional<int>(0));
    delete copy;
  }
}

}  // namespace
