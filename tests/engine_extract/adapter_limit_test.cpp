// Adapters that move at most 4, 8, 32 or 64 KB in one command, on both
// routes: every read of a copy, the audio test's included, fits the limit,
// with C2 bytes (2646 a sector) as without, and the copy is the disc's exact
// audio.
#include <algorithm>
#include <string>

#include "engine/mapdrive_rules.h"
#include "extract_fixture.h"

namespace {

using kelt::CopyOptions;
using kelt::RunCopy;

// The sectors per read for a drive's value on an adapter of that limit: the
// bytes of a read decide, 2646 a sector with C2 bytes.
TEST(SectorRule, SectorsPerReadFitTheTransferLimit) {
  struct Case {
    int maxSektors;
    bool c2;
    uint32_t limit;
    int expected;
  } cases[] = {
      // what detection gives on each adapter, with and without C2
      {1, false, 4096, 1},    {1, true, 4096, 1},     {3, false, 8192, 3},    {3, true, 8192, 3},
      {13, false, 32768, 13}, {13, true, 32768, 12},  {27, false, 65536, 27}, {27, true, 65536, 24},
      // a value set by hand above what the adapter takes
      {27, false, 4096, 1},   {27, true, 8192, 3},    {27, false, 32768, 13}, {27, true, 32768, 12},
      // below one sector the read stays one sector; no limit named is 64 KB
      {5, true, 2000, 1},     {27, true, 0, 24},      {27, false, 0, 27},
      // a large adapter: C2 reads stay below 64 KB; the value outside 1..27 gives 24
      {27, true, 131072, 24}, {27, false, 131072, 27}, {0, false, 131072, 24}, {26, true, 0xFFFFFFFFu, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxSektors) + (c.c2 ? " with C2" : "") + " at " + std::to_string(c.limit));
    const int sectors = SektorsPerElement(c.maxSektors, c.c2, c.limit);
    EXPECT_EQ(sectors, c.expected);
    if (c.limit >= kSectorBytesWithC2) {
      EXPECT_LE(uint64_t(sectors) * (c.c2 ? kSectorBytesWithC2 : kAudioSectorBytes), c.limit);
    }
  }
  // The case that failed every read: 13 sectors of 2646 bytes are 34,398.
  EXPECT_GT(13u * kSectorBytesWithC2, 32768u);
}

class AdapterLimit : public ::testing::Test {
 protected:
  static constexpr int kMargin = 4 * 588;
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("limit");
    keldev::SampleDiscOptions options;
    options.folder = folder_;
    options.tracks = 2;
    options.seconds = {4, 4};
    image_ = kelt::MakeDisc(options);
    disc_ = kelt::DiscFrames(*image_, kMargin);
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  // One drive on an adapter of that limit and one drive letter of the same.
  static void UseDrives(uint32_t limit) {
    const std::string bytes = std::to_string(limit);
    kelt::UseStandIns("[adapter 0]\nmax-transfer = " + bytes +
                          "\n[drive a]\nroute = aspi 0:1:0\npersonality = mmc\nimage = disc.cue\n"
                          "[drive l]\nroute = letter\npersonality = mmc\nimage = disc.cue\nmax-transfer = " +
                          bytes + "\n",
                      folder_);
  }
  static std::string folder_;
  static std::shared_ptr<keldev::DiscImage> image_;
  static std::vector<DWORD> disc_;
};
std::string AdapterLimit::folder_;
std::shared_ptr<keldev::DiscImage> AdapterLimit::image_;
std::vector<DWORD> AdapterLimit::disc_;

TEST_F(AdapterLimit, EveryReadFitsTheLimitOnBothRoutes) {
  const struct {
    uint32_t limit;
    int c2Sectors;  // the sectors of a C2 read there
  } limits[] = {{4096, 1}, {8192, 3}, {32768, 12}, {65536, 24}};
  for (const auto& l : limits) {
    UseDrives(l.limit);
    for (bool letter : {false, true}) {
      TDriveInfo info = letter ? kelt::MakeDriveInfo(g_nHostAdapters, 'd' - 'a', 0) : kelt::MakeDriveInfo(0, 1, 0);
      CSCSICD drive(info);
      ASSERT_EQ(drive.GetMaxTransferBytes(), l.limit);
      auto standIn = keldev::Registry::Instance().FindDrive(letter ? "l" : "a");
      // What detection gives there, and the largest value one can set.
      const int detected = kelmap::ComputeMaxSektors(0xFFFFFFFFu, int(l.limit), false);
      for (int maxSektors : {detected, 27}) {
        for (int mode : {0, 1, 2}) {
          for (int c2 : {0, 1}) {
            if (mode == 2 && c2) continue;  // burst reads without C2
            const int block = SektorsPerElement(maxSektors, c2 != 0, l.limit);
            if (mode == 1 && block < 2) continue;  // synchronisation overlaps within a read
            SCOPED_TRACE(std::to_string(l.limit) + (letter ? " letter" : " aspi") + " MaxSektors " +
                         std::to_string(maxSektors) + " mode " + std::to_string(mode) + (c2 ? " C2" : ""));
            standIn->ClearRecorded();
            CopyOptions o;
            o.mode = mode;
            o.c2 = c2;
            o.maxSektors = maxSektors;
            o.synchSektors = DefaultSynchSektors(maxSektors);
            o.audioTest = 1;
            o.start = 40;
            o.sectors = 150;
            auto r = RunCopy(drive, o);
            EXPECT_EQ(r.error, 0);
            uint32_t largest = 0;
            int reads = 0;
            for (const auto& cmd : standIn->RecordedCommands())
              if (cmd.Opcode() == 0xBE) {
                EXPECT_LE(cmd.dataLength, l.limit);
                largest = std::max(largest, cmd.dataLength);
                ++reads;
              }
            EXPECT_GT(reads, 0);
            if (c2) {
              EXPECT_EQ(largest, uint32_t(std::min(l.c2Sectors, maxSektors)) * kSectorBytesWithC2);
            }
            ASSERT_EQ(r.frames.size(), size_t(150 * 588));
            EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 40, 0), std::optional<int>(0));
          }
        }
      }
    }
  }
}

}  // namespace
