// Verified reading: rereads, C2, speed reduction and the repeated-read vote.
#include "engine/kel_cache.h"
#include "extract_fixture.h"

namespace {

using kelt::CopyOptions;
using kelt::RunCopy;

// Fixture on the one-track disc; UseDrive, disc_ and kMargin come from it.
class Verified : public kelt::OneTrackDisc {};

TEST_F(Verified, SixFailedReadsWithoutSpeedReductionFail) {
  UseDrive("read-errors = 60\n");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  CopyOptions o;
  o.mode = 0;
  o.start = 52;
  o.sectors = 26;
  kelt::RecordingCopy* copy = nullptr;
  // The first read of a range skips its failing first sector; start before
  // the bad one so that the block itself fails: 300 attempts would follow,
  // each of 6 reads, until the bad sector is the first one.
  auto r = RunCopy(drive, o, &copy);
  // Reads that fail at the start of the range are skipped, not fatal, so the copy still succeeds;
  // every failing attempt uses all five of its rereads, so the count is a multiple of 5.
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(copy->rereads.load() % 5, 0);
  delete copy;

  // A later block: exactly 5 rereads, then the copy ends with 11.
  o.start = 0;
  o.sectors = 80;
  r = RunCopy(drive, o, &copy);
  // The first read and its five rereads make six failures; without speed reduction that ends the
  // copy with ERR_READ_FAILED.
  EXPECT_EQ(r.error, ERR_READ_FAILED);
  EXPECT_EQ(copy->rereads.load(), 5);
  delete copy;
}

TEST_F(Verified, ARereadThatSucceedsDeliversTheBlock) {
  UseDrive("read-errors = 40\n");
  auto standIn = keldev::Registry::Instance().FindDrive("d");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  CopyOptions o;
  o.mode = 0;
  o.sectors = 104;
  kelt::RecordingCopy* copy = nullptr;
  auto r = RunCopy(drive, o, &copy, [standIn](kelt::RecordingCopy& c) {
    c.onReRead = [standIn](kelt::RecordingCopy& self) {
      // The count stops at 3, so the reread during which the faults are cleared is the one that
      // succeeds.
      if (self.rereads.load() == 3) standIn->SetFaults(keldev::DriveFaults{});
    };
  });
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(copy->rereads.load(), 3);
  // An offset of 0 means the copy is the disc's audio with no shift.
  EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0));
  delete copy;
}

TEST_F(Verified, SectorThatReadsOnTheThirdTry) {
  UseDrive("read-errors = 40,90\nread-error-tries = 2\n");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    UseDrive("read-errors = 40,90\nread-error-tries = 2\n");
    CSCSICD fresh(info);
    CopyOptions o;
    o.mode = mode;
    o.sectors = 130;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(fresh, o, &copy);
    EXPECT_EQ(r.error, 0);
    // Each of sectors 40 and 90 fails twice before it reads: 2 sectors × 2 failed tries gives 4
    // rereads in either mode.
    EXPECT_EQ(copy->rereads.load(), 4);  // two per bad sector
    EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0));
    delete copy;
  }
}

TEST_F(Verified, C2FlaggedSectorsAreReadAgain) {
  UseDrive("c2-errors = 45\n");
  auto standIn = keldev::Registry::Instance().FindDrive("d");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  for (bool heal : {true, false}) {
    SCOPED_TRACE(heal ? "the drive reads it cleanly at last" : "the damage stays");
    UseDrive("c2-errors = 45\n");
    standIn = keldev::Registry::Instance().FindDrive("d");
    CSCSICD fresh(info);
    CopyOptions o;
    o.mode = 0;
    o.c2 = 1;
    o.sectors = 104;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(fresh, o, &copy, [standIn, heal](kelt::RecordingCopy& c) {
      c.onReRead = [standIn, heal](kelt::RecordingCopy& self) {
        // Clearing the faults at the second reread heals the C2 damage, so the copy succeeds after
        // exactly 2 rereads.
        if (heal && self.rereads.load() == 2) standIn->SetFaults(keldev::DriveFaults{});
      };
    });
    if (heal) {
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(copy->rereads.load(), 2);
      EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0));
    } else {
      EXPECT_EQ(r.error, ERR_READ_FAILED);
      EXPECT_EQ(copy->rereads.load(), 5);
      // With sector 45 still flagged after five rereads, no block holding it is handed over, so at
      // most sectors 0–44 arrive.
      EXPECT_LE(long(r.frames.size()), 45L * 588);
    }
    delete copy;
  }
}

TEST_F(Verified, SpeedIsLoweredAfterSixFailuresAndRestored) {
  UseDrive("read-errors = 40\n");
  auto standIn = keldev::Registry::Instance().FindDrive("d");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  info.Speed = -1;
  CSCSICD drive(info);
  drive.InitSpeedTable();
  ASSERT_GE(drive.GetSupportedSpeeds(), 2);
  const int top = drive.GetSpeed(static_cast<unsigned char>(drive.GetSupportedSpeeds() - 1));
  const int below = drive.GetSpeed(static_cast<unsigned char>(drive.GetSupportedSpeeds() - 2));
  std::vector<int> speedsAtRereads;
  // The lock guards speedsAtRereads, which the callback fills.
  std::mutex m;
  CopyOptions o;
  o.mode = 0;
  o.sectors = 104;
  o.speedReduction = 1;
  kelt::RecordingCopy* copy = nullptr;
  auto r = RunCopy(drive, o, &copy, [&, standIn](kelt::RecordingCopy& c) {
    c.onReRead = [&, standIn](kelt::RecordingCopy& self) {
      std::lock_guard<std::mutex> lock(m);
      speedsAtRereads.push_back(int(standIn->CurrentSpeedKb()) * 1000);
      // Faults cleared at the seventh reread: rereads 1–5 run at top speed, the sixth failure
      // steps down once and restarts the count, and the seventh reread succeeds.
      if (self.rereads.load() == 7) standIn->SetFaults(keldev::DriveFaults{});
    };
  });
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(copy->rereads.load(), 7);
  ASSERT_EQ(speedsAtRereads.size(), 7u);
  EXPECT_EQ(speedsAtRereads[4], top);    // five rereads at full speed
  EXPECT_EQ(speedsAtRereads[5], below);  // then one step down, the count restarted
  // After the block succeeds the speed returns to the top step.
  EXPECT_EQ(int(standIn->CurrentSpeedKb()) * 1000, top);  // and back up for the next block
  delete copy;
}

TEST_F(Verified, ParanoidVote) {
  UseDrive("");
  auto standIn = keldev::Registry::Instance().FindDrive("d");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  struct Case {
    int maximum, minimum;
    int readsPerBlock;
    bool reached;
  } cases[] = {{20, 5, 5, true}, {3, 5, 3, false}, {1, 1, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maximum) + "/" + std::to_string(c.minimum));
    standIn->ClearRecorded();
    CopyOptions o;
    o.mode = 0;
    o.sectors = 52;
    o.paranoid = 1;
    o.maximumTries = c.maximum;
    o.minimumTries = c.minimum;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(drive, o, &copy);
    EXPECT_EQ(r.error, 0);
    // Every read of a block after its first is preceded by reads of a
    // single sector at as many places elsewhere as a cache may keep
    // segments, which defeat the drive's cache.
    int reads = 0, defeats = 0;
    for (const auto& cmd : standIn->RecordedCommands())
      if (cmd.Opcode() == 0xBE) (cmd.cdb[7] == 0 && cmd.cdb[8] == 1 ? defeats : reads) += 1;
    EXPECT_EQ(reads, 2 * c.readsPerBlock);
    // With 20/5: 2 blocks × 4 later reads × kCacheSegments defeating reads.
    EXPECT_EQ(defeats, 2 * (c.readsPerBlock - 1) * kel_detail::kCacheSegments);
    EXPECT_EQ(copy->notReached.load(), c.reached ? 0 : 2);
    if (!c.reached) {
      ASSERT_FALSE(copy->minimum.empty());
      // The recorded count for a block that missed the minimum is the maximum of tries it was
      // given.
      EXPECT_EQ(copy->minimum[0].second, unsigned(c.maximum));
    }
    EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0));
    delete copy;
  }
}

TEST_F(Verified, ParanoidWithJitterAgreesOnReadsPlacedByContent) {
  UseDrive("jitter = 1\nseed = 4\n");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  CopyOptions o;
  o.mode = 0;
  o.sectors = 26;
  o.paranoid = 1;
  o.maximumTries = 9;
  o.minimumTries = 9;
  kelt::RecordingCopy* copy = nullptr;
  auto r = RunCopy(drive, o, &copy);
  EXPECT_EQ(r.error, 0);
  // Three shifts are possible; each read is placed by its content where
  // the first one stands, and all nine agree.
  EXPECT_TRUE(copy->minimum.empty());
  // Only that the copy is found in the disc is checked, not a particular offset.
  EXPECT_TRUE(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 1).has_value());
  delete copy;
}

TEST_F(Verified, AudioTestRefusesADriveThatDeliversNothing) {
  UseDrive("");
  TDriveInfo good = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(good);
  CopyOptions o;
  o.mode = 0;
  o.sectors = 52;
  o.audioTest = 1;
  // On a clean drive the audio test passes and the copy succeeds.
  EXPECT_EQ(RunCopy(drive, o).error, 0);
  UseDrive("read-errors = 0-1000\n");
  CSCSICD failing(good);
  // Every sector from 0 to 1000 fails, so the audio test gets no audio and refuses the drive with
  // ERR_NO_AUDIO_READ.
  EXPECT_EQ(RunCopy(failing, o).error, ERR_NO_AUDIO_READ);
}

}  // namespace
