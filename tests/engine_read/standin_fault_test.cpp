// The read faults of the stand-in drive as the engine's drive object meets
// them through the transport: caches of several segments, a read that
// repeats its previous read's last sector, a short transfer without
// residue, a landing and a drift that change once at a sector. Each is
// configured by its devices-file keys.
#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/drive_fixture.h"

namespace {

constexpr size_t kSector = 2352;
constexpr size_t kC2Sector = 2646;

class StandInFault : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("fault");
    keldev::SampleDiscOptions options;
    options.folder = folder_;
    options.tracks = 2;
    options.seconds = {6, 6};
    options.pregapTracks = {};
    image_ = kelt::MakeDisc(options);
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  // A fresh MMC stand-in with these faults, and the drive object on it.
  void UseDrive(const std::string& faults) {
    drive_.reset();
    kelt::UseStandIns("[drive d]\nroute = aspi 0:1:0\npersonality = mmc\nimage = disc.cue\n" + faults, folder_);
    info_ = kelt::MakeDriveInfo(0, 1, 0);
    drive_ = std::make_unique<CSCSICD>(info_);
  }
  // Reads through the drive object into a buffer filled with 0xEE first;
  // false when the drive object reports an error.
  bool Read(int lba, int count, bool c2 = false) {
    buffer_.assign(size_t(count) * (c2 ? kC2Sector : kSector), 0xEE);
    CCDAdress start;
    start.SetHSG(lba);
    drive_->ReadCDDA(start, count, buffer_.data(), c2 ? 1 : 0);
    while (!drive_->WaitCDDA(0)) {
    }
    per_ = c2 ? kC2Sector : kSector;
    return drive_->Lasterror() == 0;
  }
  // Audio bytes of sector i of the last read.
  std::vector<uint8_t> Sector(int i) const {
    auto at = buffer_.begin() + long(size_t(i) * per_);
    return std::vector<uint8_t>(at, at + long(kSector));
  }
  bool C2Clear(int i) const {
    auto at = buffer_.begin() + long(size_t(i) * per_ + kSector);
    return std::all_of(at, at + long(per_ - kSector), [](uint8_t b) { return b == 0; });
  }
  static std::vector<uint8_t> Image(int lba) {
    std::vector<uint8_t> s(kSector, 0);
    image_->ReadSector(lba, s.data());
    return s;
  }
  // The shift in frames of the last read's audio against the image, within
  // ±limit; nothing when none fits.
  std::optional<int> Shift(int lba, int count, int limit) const {
    const int margin = limit / 588 + 1;
    std::vector<uint8_t> around;
    for (int s = lba - margin; s < lba + count + margin; ++s) {
      auto v = Image(s);
      around.insert(around.end(), v.begin(), v.end());
    }
    std::vector<uint8_t> audio;
    for (int i = 0; i < count; ++i) {
      auto v = Sector(i);
      audio.insert(audio.end(), v.begin(), v.end());
    }
    for (int k = -limit; k <= limit; ++k)
      if (std::equal(audio.begin(), audio.end(), around.begin() + long(margin) * long(kSector) + 4L * k)) return k;
    return std::nullopt;
  }
  static std::shared_ptr<keldev::StandInDrive> StandIn() { return keldev::Registry::Instance().FindDrive("d"); }

  static std::string folder_;
  static std::shared_ptr<keldev::DiscImage> image_;
  TDriveInfo info_{};
  std::unique_ptr<CSCSICD> drive_;
  std::vector<uint8_t> buffer_;
  size_t per_ = kSector;
};
std::string StandInFault::folder_;
std::shared_ptr<keldev::DiscImage> StandInFault::image_;

// A block read, far reads of one sector each, and rereads of the block:
// whether a reread is answered from the cache shows in a sector whose
// damage differs on every read from the disc.
TEST_F(StandInFault, CacheSegmentsKeepABlockOverFarReads) {
  constexpr int kBlock = 100, kDamaged = 1;  // sector 101
  struct Row {
    const char* name;
    std::string cache;
    std::vector<int> reads;  // 0: the block again, else a far read of one sector there
    std::vector<bool> hits;  // per reread of the block: answered from the cache
  } rows[] = {
      {"one segment", "cache-sectors = 30\n", {400, 0}, {false}},
      {"one segment, no far read", "cache-sectors = 30\n", {0}, {true}},
      {"two segments", "cache-sectors = 30\ncache-segments = 2\n", {400, 0}, {true}},
      {"two segments, two far reads", "cache-sectors = 30\ncache-segments = 2\n", {400, 600, 0}, {false}},
      {"two segments, two far reads in one place", "cache-sectors = 30\ncache-segments = 2\n", {400, 401, 0},
       {true}},
      // A hit between the far reads: the oldest segment goes, or the one
      // used least recently.
      {"two segments, oldest first", "cache-sectors = 30\ncache-segments = 2\n", {400, 0, 600, 0}, {true, false}},
      {"two segments, LRU", "cache-sectors = 30\ncache-segments = 2\ncache-lru = 1\n", {400, 0, 600, 0},
       {true, true}},
      {"eight segments", "cache-sectors = 30\ncache-segments = 8\n", {300, 400, 500, 600, 700, 800, 850, 0, 0},
       {true, true}},
      {"eight segments, eight far reads", "cache-sectors = 30\ncache-segments = 8\n",
       {300, 350, 400, 500, 600, 700, 800, 850, 0}, {false}},
      // A segment holds its last sectors only: a long far read fills it.
      {"two segments of 4 sectors", "cache-sectors = 4\ncache-segments = 2\n", {0}, {true}},
      {"two segments of 3 sectors", "cache-sectors = 3\ncache-segments = 2\n", {0}, {false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UseDrive(row.cache + "noisy-errors = " + std::to_string(kBlock + kDamaged) + "\n");
    ASSERT_TRUE(Read(kBlock, 4));
    const std::vector<uint8_t> first = Sector(kDamaged);
    EXPECT_NE(first, Image(kBlock + kDamaged));
    std::vector<bool> hits;
    for (int at : row.reads) {
      if (at) {
        ASSERT_TRUE(Read(at, 1));
        continue;
      }
      ASSERT_TRUE(Read(kBlock, 4));
      EXPECT_EQ(Sector(0), Image(kBlock));
      hits.push_back(Sector(kDamaged) == first);
    }
    EXPECT_EQ(hits, row.hits);
  }
}

// A read that ends at the listed sector delivers there the last sector of
// the read before it; everything else of it is the disc's, the status GOOD.
TEST_F(StandInFault, RepeatLastSectorDeliversThePreviousReadsLastSector) {
  for (bool c2 : {false, true})
    for (int tries : {0, 1}) {
      SCOPED_TRACE(std::string(c2 ? "C2, " : "") + "tries " + std::to_string(tries));
      UseDrive("repeat-last-at = 109\nrepeat-last-tries = " + std::to_string(tries) + "\n");
      ASSERT_TRUE(Read(50, 4, c2));
      ASSERT_TRUE(Read(100, 10, c2));
      for (int i = 0; i < 9; ++i) EXPECT_EQ(Sector(i), Image(100 + i)) << i;
      EXPECT_EQ(Sector(9), Image(53)) << "not the previous read's last sector";
      if (c2) {
        EXPECT_TRUE(C2Clear(9));
      }
      // Again: the previous read's last sector is now the repeated one, or
      // the tries are used up.
      ASSERT_TRUE(Read(100, 10, c2));
      EXPECT_EQ(Sector(9), tries ? Image(109) : Image(53));
      // Reads that do not end there are the disc's.
      ASSERT_TRUE(Read(100, 11, c2));
      EXPECT_EQ(Sector(9), Image(109));
      EXPECT_EQ(Sector(10), Image(110));
      ASSERT_TRUE(Read(101, 8, c2));
      EXPECT_EQ(Sector(7), Image(108));
      // A read of the sector alone repeats the one read before.
      ASSERT_TRUE(Read(109, 1, c2));
      EXPECT_EQ(Sector(0), tries ? Image(109) : Image(108));
    }
}

// A read that ends at the listed sector moves one sector less, with GOOD
// status and no residue: the caller's last sector keeps its bytes, and the
// drive object sees a read that went well. A short read with residue is one
// that failed.
TEST_F(StandInFault, ShortTransferWithoutResidueGoesUnnoticed) {
  for (bool c2 : {false, true})
    for (int tries : {0, 2}) {
      SCOPED_TRACE(std::string(c2 ? "C2, " : "") + "tries " + std::to_string(tries));
      UseDrive("short-silent-at = 109, 200\nshort-silent-tries = " + std::to_string(tries) + "\n");
      for (int read = 1; read <= 3; ++read) {
        SCOPED_TRACE("read " + std::to_string(read));
        ASSERT_TRUE(Read(100, 10, c2));
        for (int i = 0; i < 9; ++i) EXPECT_EQ(Sector(i), Image(100 + i)) << i;
        const bool cut = tries == 0 || read <= tries;
        EXPECT_EQ(Sector(9) == std::vector<uint8_t>(kSector, 0xEE), cut);
        if (!cut) {
          EXPECT_EQ(Sector(9), Image(109));
        }
      }
      // A read of the sector alone moves nothing.
      ASSERT_TRUE(Read(200, 1, c2));
      EXPECT_EQ(Sector(0), std::vector<uint8_t>(kSector, 0xEE));
      // Reads that end elsewhere are whole.
      ASSERT_TRUE(Read(100, 11, c2));
      EXPECT_EQ(Sector(9), Image(109));
      EXPECT_EQ(Sector(10), Image(110));
    }
  UseDrive("short-read-every = 1\n");
  EXPECT_FALSE(Read(100, 10));
}

// From the first read of the change sector on, every read after a jump
// lands that much further, wherever it reads; a read that continues the
// stream keeps its shift; a new disc lands as before.
TEST_F(StandInFault, LandingChangesOnceAtItsSector) {
  for (int by : {37, -588 - 37}) {
    SCOPED_TRACE(by);
    UseDrive("landing-change-at = 300\nlanding-change-by = " + std::to_string(by) + "\n");
    const int limit = 2 * 588;
    struct Step {
      int lba, count;
      bool changed;
    } steps[] = {{100, 4, false}, {290, 10, false}, {50, 4, false}, {295, 10, true},
                 {100, 4, true},  {104, 4, true},   {700, 4, true}, {296, 1, true}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.lba);
      ASSERT_TRUE(Read(s.lba, s.count));
      EXPECT_EQ(Shift(s.lba, s.count, limit), std::optional<int>(s.changed ? by : 0));
    }
    auto standIn = StandIn();
    standIn->OpenTray();
    standIn->CloseTray();
    EXPECT_FALSE(Read(100, 4));  // the new disc's unit attention
    ASSERT_TRUE(Read(120, 4));
    EXPECT_EQ(Shift(120, 4, limit), std::optional<int>(0));
  }
  // The first read after a seek on a drive that lands exactly then moves too.
  UseDrive("exact-after-seek = 1\njitter = 20\nlanding-change-at = 300\nlanding-change-by = 37\n");
  ASSERT_TRUE(Read(298, 4));
  EXPECT_EQ(Shift(298, 4, 100), std::optional<int>(37));
  ASSERT_TRUE(Read(100, 4));
  const auto moved = Shift(100, 4, 100);
  ASSERT_TRUE(moved.has_value());
  EXPECT_GE(*moved, 37 - 20);
  EXPECT_LE(*moved, 37 + 20);
}

// An overlapping reader's reads (each a short jump back) land `drift`
// further each; from the first read of the change sector on, `to` further.
TEST_F(StandInFault, DriftChangesSpeedOrSignAtItsSector) {
  struct Row {
    int drift, to;
  } rows[] = {{40, -150}, {40, 150}, {-40, 0}, {0, 30}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.drift) + " to " + std::to_string(row.to));
    UseDrive("drift = " + std::to_string(row.drift) + "\ndrift-change-at = 300\ndrift-change-to = " +
             std::to_string(row.to) + "\n");
    std::vector<int> shifts, starts;
    for (int lba = 200; lba < 400; lba += 7) {
      ASSERT_TRUE(Read(lba, 10));
      const auto k = Shift(lba, 10, 3000);
      ASSERT_TRUE(k.has_value()) << lba;
      shifts.push_back(*k);
      starts.push_back(lba);
    }
    for (size_t i = 2; i < shifts.size(); ++i) {
      // The read that follows the first one touching 300 lands by the new step.
      const bool after = starts[i - 1] + 10 > 300;
      EXPECT_EQ(shifts[i] - shifts[i - 1], after ? row.to : row.drift) << "read at " << starts[i];
    }
  }
}

}  // namespace
