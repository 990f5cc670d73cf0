// Tray, disc changes, unit attention, the door lock, the player and the
// command recorder of the stand-in drive.
#include <thread>

#include "tests/devices_drive/drive_fixture.h"

using namespace drivetest;
using keldev::StandInDrive;

namespace {

// The temporary directory is declared before the disc, so it is built first and its path exists
// when MakeDisc is called for the disc member.
class StateTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<keldev::DiscImage> disc = MakeDisc(dir.Path());
};

// TEST UNIT READY: a six-byte CDB with no data phase.
Result Tur(StandInDrive& d) { return Exec(d, {0x00, 0, 0, 0, 0, 0}); }
// REQUEST SENSE asking for 18 bytes, enough for fixed-format sense with the key in byte 2 and the
// ASC in byte 12.
Result Sense(StandInDrive& d) { return Exec(d, {0x03, 0, 0, 0, 18, 0}, 18); }
// The bits go into byte 4 of START STOP UNIT, where bit 0 is Start and bit 1 is LoEj: 0x02 ejects,
// 0x03 loads and starts, 0x01 only starts and 0x00 stops.
Result StartStop(StandInDrive& d, uint8_t bits) { return Exec(d, {0x1B, 0, 0, 0, bits, 0}); }

// Checks a CHECK CONDITION status together with the sense key, ASC and ASCQ that the result
// carries.
void ExpectSense(const Result& r, uint8_t key, uint8_t asc, uint8_t ascq) {
  EXPECT_EQ(r.status, kelscsi::kStatusCheckCondition);
  EXPECT_EQ(r.Key(), key);
  EXPECT_EQ(r.Asc(), asc);
  EXPECT_EQ(r.Ascq(), ascq);
}

TEST_F(StateTest, NoDiscOpenTrayAndUnitAttentionAfterAChange) {
  StandInDrive d("d", P("mmc"));
  // A drive built without a disc reports NOT READY with ASC 0x3A and ASCQ 0x00, the tray-closed
  // form of "no medium".
  ExpectSense(Tur(d), kelscsi::kNotReady, 0x3A, 0x00);
  Result s = Sense(d);
  ASSERT_TRUE(s.Ok());
  // The top bit of byte 0 is masked off so only the response code 0x70 is compared.
  EXPECT_EQ(s.data[0] & 0x7F, 0x70);
  EXPECT_EQ(s.data[2] & 0x0F, kelscsi::kNotReady);
  EXPECT_EQ(s.data[12], 0x3A);
  ExpectSense(ReadAudio(d, 10, 0, 1), kelscsi::kNotReady, 0x3A, 0x00);

  d.InsertDisc(disc);
  // INQUIRY does not report the change; the next other command does, once.
  EXPECT_TRUE(Exec(d, {0x12, 0, 0, 0, 36, 0}, 36).Ok());
  // The pending unit attention appears only on the first TUR; the second TUR below shows it has
  // been consumed.
  ExpectSense(Tur(d), kelscsi::kUnitAttention, 0x28, 0x00);
  EXPECT_TRUE(Tur(d).Ok());

  ASSERT_TRUE(d.OpenTray());
  // With the tray open the ASCQ is 0x02, which tells it apart from the closed-tray 0x00 seen at
  // the start.
  ExpectSense(Tur(d), kelscsi::kNotReady, 0x3A, 0x02);
  d.CloseTray();
  // REQUEST SENSE hands out the pending unit attention and clears it.
  Result ua = Sense(d);
  // Closing the tray on a disc raises a unit attention with ASC 0x28, which REQUEST SENSE returns
  // as data rather than as a check condition.
  EXPECT_EQ(ua.data[2] & 0x0F, kelscsi::kUnitAttention);
  EXPECT_EQ(ua.data[12], 0x28);
  EXPECT_TRUE(Tur(d).Ok());

  // A medium change: another disc replaces this one.
  auto other = std::make_shared<keldev::DiscImage>(*disc);
  // The changed catalogue makes the copy a different disc, and the identity checks below compare
  // pointers, not contents.
  other->catalog = "9999999999999";
  d.InsertDisc(other);
  // READ TOC format 0 with an allocation of 0x0324 = 804 bytes; the first attempt after the change
  // carries the unit attention and the identical retry succeeds.
  ExpectSense(Exec(d, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804), kelscsi::kUnitAttention, 0x28, 0x00);
  EXPECT_TRUE(Exec(d, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804).Ok());
  EXPECT_EQ(d.Disc(), other);
  // RemoveDisc hands back the disc it took out, so the drive is left empty and TUR reports no
  // medium again.
  EXPECT_EQ(d.RemoveDisc(), other);
  ExpectSense(Tur(d), kelscsi::kNotReady, 0x3A, 0x00);
}

TEST_F(StateTest, StartStopUnitEjectsAndClosesUnlessRemovalIsPrevented) {
  StandInDrive d("d", P("plextor"), disc);
  // PREVENT ALLOW MEDIUM REMOVAL with 1 in byte 4 locks the door.
  ASSERT_TRUE(Exec(d, {0x1E, 0, 0, 0, 1, 0}).Ok());
  // While the door is locked, an eject command fails with ILLEGAL REQUEST 0x53/0x02, OpenTray
  // returns false, and the disc stays ready.
  ExpectSense(StartStop(d, 0x02), kelscsi::kIllegalRequest, 0x53, 0x02);
  EXPECT_FALSE(d.OpenTray());
  EXPECT_FALSE(d.TrayOpen());
  EXPECT_TRUE(Tur(d).Ok());

  ASSERT_TRUE(Exec(d, {0x1E, 0, 0, 0, 2, 0}).Ok());  // only bit 0 counts: unlock
  ASSERT_TRUE(StartStop(d, 0x02).Ok());
  EXPECT_TRUE(d.TrayOpen());
  ExpectSense(Tur(d), kelscsi::kNotReady, 0x3A, 0x02);
  ExpectSense(StartStop(d, 0x01), kelscsi::kNotReady, 0x3A, 0x02);  // start with the tray open
  // Load plus start closes the tray, and the disc coming back shows up as a unit attention on the
  // next command.
  ASSERT_TRUE(StartStop(d, 0x03).Ok());
  // Once this attention is consumed, start and stop both succeed with the tray shut.
  ExpectSense(Tur(d), kelscsi::kUnitAttention, 0x28, 0x00);
  EXPECT_TRUE(StartStop(d, 0x01).Ok());
  EXPECT_TRUE(StartStop(d, 0x00).Ok());
  EXPECT_TRUE(Exec(d, {0x01, 0, 0, 0, 0, 0}).Ok());  // REZERO UNIT
}

// READ SUB-CHANNEL with the MSF bit and SubQ set, format 1 (current position), 16 bytes: byte 1 is
// the audio status, byte 6 the track and bytes 9 to 11 the absolute M:S:F.
Result Position(StandInDrive& d) { return Exec(d, {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 16, 0}, 16); }
// Converts the absolute MSF to an LBA by removing the 150-frame offset; for example 00:03:25 gives
// 3 * 75 + 25 - 150 = 100.
int32_t Absolute(const Result& r) { return r.data[9] * 4500 + r.data[10] * 75 + r.data[11] - 150; }
// PLAY AUDIO(10) takes the start LBA big-endian in bytes 2 to 5 and the sector count in bytes 7
// and 8.
Result PlayAudio(StandInDrive& d, int32_t lba, uint16_t n) {
  return Exec(d, {0x45, 0, B(lba, 24), B(lba, 16), B(lba, 8), B(lba, 0), 0, B(n, 8), B(n, 0), 0});
}

// Polls the position until pred holds, for at most about two seconds.
template <class Pred>
Result PollUntil(StandInDrive& d, Pred pred) {
  Result r;
  // The predicate is checked before each 5 ms sleep, so a match on the first poll returns at once;
  // after 400 polls the last position is returned and the caller's assertions fail on it.
  for (int i = 0; i < 400; ++i) {
    r = Position(d);
    if (pred(r)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return r;
}

TEST_F(StateTest, PlayPositionMovesPausesResumesAndCompletes) {
  StandInDrive d("d", P("mmc"), disc);
  // PAUSE/RESUME while nothing is playing is refused with ASC 0x2C.
  ExpectSense(Exec(d, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}), kelscsi::kIllegalRequest, 0x2C, 0x00);
  // Playing 150 sectors from LBA 100 keeps every reported position within 100 and 249, which is
  // why later must stay below 250.
  ASSERT_TRUE(PlayAudio(d, 100, 150).Ok());
  Result first = Position(d);
  // 0x11 is the "play in progress" audio status.
  EXPECT_EQ(first.data[1], 0x11);
  EXPECT_GE(Absolute(first), 100);
  Result later = PollUntil(d, [&](const Result& r) { return Absolute(r) > Absolute(first); });
  EXPECT_GT(Absolute(later), Absolute(first));
  EXPECT_LT(Absolute(later), 250);
  // The play range lies inside track 1.
  EXPECT_EQ(later.data[6], 1);

  // PAUSE/RESUME with bit 0 of byte 8 clear pauses; status 0x12 follows, and the position must not
  // move during the 30 ms wait.
  ASSERT_TRUE(Exec(d, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Ok());
  Result paused = Position(d);
  EXPECT_EQ(paused.data[1], 0x12);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Absolute(Position(d)), Absolute(paused));
  // Setting bit 0 of byte 8 resumes, and the status returns to 0x11.
  ASSERT_TRUE(Exec(d, {0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}).Ok());
  EXPECT_EQ(Position(d).data[1], 0x11);

  // A short play completes; the completion is reported once.
  ASSERT_TRUE(PlayAudio(d, 20, 3).Ok());
  // The poll waits until the status leaves 0x11; a completed play reports 0x13 exactly once, and
  // the following query already reads 0x15 (no status).
  Result done = PollUntil(d, [](const Result& r) { return r.data[1] != 0x11; });
  EXPECT_EQ(done.data[1], 0x13);
  EXPECT_EQ(Position(d).data[1], 0x15);

  // SEEK stops a play; a play on the data track is refused.
  ASSERT_TRUE(PlayAudio(d, 0, 300).Ok());
  // SEEK(10) to LBA 0 ends the running play, so the status drops straight to 0x15 without a
  // completion report.
  ASSERT_TRUE(Exec(d, {0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Ok());
  EXPECT_EQ(Position(d).data[1], 0x15);
  // A play that starts on the data track is refused with ASC 0x64; one that starts just past the
  // audio area is refused with ASC 0x21 (address out of range).
  ExpectSense(PlayAudio(d, kDataStart, 10), kelscsi::kIllegalRequest, 0x64, 0x00);
  EXPECT_EQ(PlayAudio(d, kAudioSectors + 1, 10).Asc(), 0x21);
}

TEST_F(StateTest, RecorderKeepsEveryCommandWithItsParameterData) {
  StandInDrive d("d", P("toshiba"), disc);
  // The recorder holds every command sent: the two commands Prepare issues, then the one READ(10).
  Prepare(d, 0);
  ReadAudio(d, 0, 5, 2);
  auto rec = d.RecordedCommands();
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[0].Opcode(), 0x1A);
  EXPECT_EQ(rec[1].Opcode(), 0x15);
  // The MODE SELECT(6) entry keeps the 12 bytes of parameter data that went out with it.
  EXPECT_EQ(rec[1].dataOut.size(), 12u);
  EXPECT_EQ(rec[1].dataOut[4], 0x82);
  EXPECT_EQ(rec[2].Opcode(), 0x28);
  EXPECT_EQ(rec[2].cdbLength, 10);
  // Two sectors of 2352 bytes each make the expected transfer length of the READ(10).
  EXPECT_EQ(rec[2].dataLength, 2u * 2352);
  d.ClearRecorded();
  EXPECT_TRUE(d.RecordedCommands().empty());
}

TEST_F(StateTest, ControlMethodsRaceWithCommands) {
  // The drive is held by a shared pointer because the reader thread and the main thread use the
  // same drive at once.
  auto d = std::make_shared<StandInDrive>("d", P("mmc"), disc);
  keldev::DriveFaults f;
  // Jitter and a C2 error range send the reads through the fault paths while the race runs.
  f.jitter = 3;
  f.c2Errors = {{10, 20}};
  d->SetFaults(f);
  std::atomic<bool> stop{false};
  // The reader's results are ignored; the test only needs the drive to survive concurrent use
  // without crashing or deadlocking, and the start LBA wraps at 500.
  std::thread reader([&] {
    int32_t lba = 0;
    while (!stop) {
      ReadAudio(*d, 10, lba, 4, true);
      Position(*d);
      lba = (lba + 4) % 500;
    }
  });
  // The different moduli make tray, disc, fault and recorder calls land in changing combinations
  // across the 200 rounds.
  for (int i = 0; i < 200; ++i) {
    if (i % 3 == 0) d->OpenTray();
    if (i % 3 == 1) d->CloseTray();
    if (i % 5 == 0) d->InsertDisc(disc);
    if (i % 7 == 0) d->SetFaults(f);
    d->RecordedCommands();
    if (i % 11 == 0) d->ClearRecorded();
  }
  stop = true;
  reader.join();
  // After the race the tray is closed; the first TUR may take a pending unit attention, so only
  // the second one must succeed.
  d->CloseTray();
  Tur(*d);
  EXPECT_TRUE(Tur(*d).Ok());
}

}  // namespace
